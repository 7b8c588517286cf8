#pragma once

#include "client/DataStreamReadBase.h"

#include <cstdint>
#include <string>

namespace Lumerant
{

// Read-only binary file. Sizes and positions are 64-bit, so files of 2 GiB and
// more work like any other. Belongs to one thread at a time.
class BinaryFileRead : public DataStreamReadBase
{
public:
    // Decides whether a failed open is tried again. Installed process-wide; the
    // reader never deletes one. Called on the thread of the failing open.
    class ErrorHandler
    {
    public:
        ErrorHandler() = default;
        ErrorHandler(const ErrorHandler&) = default;
        ErrorHandler& operator=(const ErrorHandler&) = default;
        virtual ~ErrorHandler();
        // True: try the open again. False: give up.
        virtual bool handleOpenError(BinaryFileRead& reader, const char* path) = 0;
    };

    BinaryFileRead();
    ~BinaryFileRead() override;

    // UTF-8 path. Closes a file already open first. Retries for as long as the
    // process-wide handler asks for it.
    bool open(const char* path);
    // As open, but only a regular file (links followed): a FIFO, device,
    // socket or folder fails at once instead of waiting for a writer.
    bool openRegularFile(const char* path);
    void close() override;

    // The size recorded when the file was opened; 0 when closed.
    int64_t getSize() override;
    bool seek(int64_t offset, int32_t origin) override;
    int64_t getPosition() override;
    // True only when exactly count bytes arrived.
    bool read(void* buffer, uint64_t count) override;
    // The whole file (its recorded size) from the start. On a short read out
    // still holds the recorded size, zero past the bytes read.
    bool readAll(std::string& out);

    // A null pointer reinstalls the default handler, which never retries.
    static void setErrorHandler(ErrorHandler* handler);

private:
    bool openWith(const char* path, bool regularFileOnly);

    int32_t descriptor;
    int64_t size;
};

} // namespace Lumerant
