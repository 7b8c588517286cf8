#pragma once

#include <cstdint>

namespace Lumerant
{

// A sequential read stream.
class DataStreamReadBase
{
public:
    DataStreamReadBase() = default;
    DataStreamReadBase(const DataStreamReadBase&) = delete;
    DataStreamReadBase& operator=(const DataStreamReadBase&) = delete;
    virtual ~DataStreamReadBase();

    virtual void close();
    virtual int64_t getSize() = 0;
    // origin 0: from the start, 1: from the current position, any other: from the end.
    virtual bool seek(int64_t offset, int32_t origin) = 0;
    virtual int64_t getPosition() = 0;
    virtual bool read(void* buffer, uint64_t count) = 0;
};

} // namespace Lumerant
