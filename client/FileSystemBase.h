#pragma once

#include <Poco/Path.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Lumerant
{

/** The client library's abstract view of the instrument's file system. */
class FileSystemBase
{
public:
    /** One entry of a listing, as the instrument reports it. */
    struct FileNode
    {
        std::string name;
        bool isFolder = false;
        std::int64_t sizeBytes = 0;
        std::vector<FileNode> children;
    };

    virtual ~FileSystemBase();

    /** The instrument's root folder; an empty path when it cannot be had. */
    virtual Poco::Path getRootPath() = 0;
    /** Appends one node per entry to out (never cleared); out is untouched on failure. */
    virtual bool getFileList (const Poco::Path& folder, std::vector<FileNode>& out, bool recurse) = 0;
    virtual bool synchronize() = 0;
    virtual bool writeFile (const Poco::Path& path, std::uint64_t offset, const std::string& bytes) = 0;
    /** On success out holds what the instrument sent, whatever its length. */
    virtual bool readFile (const Poco::Path& path, std::uint64_t offset, std::uint64_t length, std::string& out) = 0;
    virtual bool deleteFile (const Poco::Path& path, bool recursive) = 0;
    virtual bool getAvailableUserStorageSpace (std::uint64_t& out, std::int32_t deviceIndex) = 0;
    virtual bool getFolderSize (const Poco::Path& folder, bool recurse, std::uint64_t& out) = 0;
    virtual bool getFileSize (const Poco::Path& path, std::uint64_t& out) = 0;
};

} // namespace Lumerant
