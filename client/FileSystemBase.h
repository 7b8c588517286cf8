#pragma once

namespace Lumerant
{

/** The client library's abstract view of the instrument's file system. */
class FileSystemBase
{
public:
    virtual ~FileSystemBase();
};

} // namespace Lumerant
