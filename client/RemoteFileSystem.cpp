#include "client/RemoteFileSystem.h"

#include "client/BinaryFileRead.h"
#include "client/Client.h"
#include "client/FileHelpers.h"
#include "client/MD5.h"
#include "client/ProgressUpdater.h"
#include "client/StubCall.h"
#include "client/Thread.h"

#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/FileSystemMessages.rpcz.h"

#include <Poco/StringTokenizer.h>

#include <google/protobuf/io/coded_stream.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace Lumerant
{

using namespace VeskProtocolMessage;

namespace
{

std::string unixText (const Poco::Path& path)
{
    return path.toString (Poco::Path::PATH_UNIX);
}

// Sends one request; false when no reply arrived (no stub yet, deadline
// passed, transport failure or error status).
template <class Request, class Response>
bool call (Client* client,
           void (FileSystemService_Stub::*method) (const Request&, Response*, std::int32_t),
           const Request& request, Response& response, std::int32_t deadlineMs)
{
    return callStub (client->getFileSystemServiceStub(), method, request, response, deadlineMs);
}

// Closes a descriptor on every way out.
struct Descriptor
{
    explicit Descriptor (int fd) : value (fd) {}
    ~Descriptor()
    {
        if (value >= 0)
            ::close (value);
    }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;
    int value;
};

bool readExactly (int fd, char* buffer, std::size_t length)
{
    while (length > 0)
    {
        const ssize_t n = ::read (fd, buffer, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer += n;
        length -= static_cast<std::size_t> (n);
    }
    return true;
}

bool writeAll (int fd, const char* buffer, std::size_t length)
{
    while (length > 0)
    {
        const ssize_t n = ::write (fd, buffer, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer += n;
        length -= static_cast<std::size_t> (n);
    }
    return true;
}

bool cancelRequested (const ProgressUpdater* progress)
{
    return progress != nullptr && progress->isCancelled();
}

// A new file beside a local file, to be renamed over it once complete: a
// download that fails half-way must not leave the earlier file cut or
// emptied. Removed on every way out but a successful commit.
class ReplacementFile
{
public:
    explicit ReplacementFile (const std::string& path)
    {
        // Through a link, the file it names is the one replaced, or created
        // when the link dangles: the link itself stays.
        if (char* const resolved = ::realpath (path.c_str(), nullptr))
        {
            target = resolved;
            std::free (resolved);
        }
        else
        {
            target = endOfLinks (path);
            if (target.empty())
                return;
        }

        struct stat existing;
        const bool exists = ::stat (target.c_str(), &existing) == 0;
        // A FIFO, device or folder is nothing a rename may replace; nor is a
        // file that could not be written in place.
        if (exists && (! S_ISREG (existing.st_mode) || ::access (target.c_str(), W_OK) != 0))
            return;

        // In the same folder, so that the rename is atomic; O_EXCL makes the
        // name this download's own, whatever else runs in that folder.
        const auto slash = target.rfind ('/');
        const std::string folder = slash == std::string::npos ? std::string() : target.substr (0, slash + 1);
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
        {
            temporary = folder + ".download-" + uniqueText() + ".part";
            fd = openFileWithMode (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0)
        {
            temporary.clear();
            return;
        }
        if (exists)
            ::fchmod (fd, existing.st_mode & 0777);
    }

    ~ReplacementFile()
    {
        if (fd >= 0)
            ::close (fd);
        if (! temporary.empty())
            ::unlink (temporary.c_str());
    }

    ReplacementFile (const ReplacementFile&) = delete;
    ReplacementFile& operator= (const ReplacementFile&) = delete;

    bool isOpen() const { return fd >= 0; }
    int descriptor() const { return fd; }

    /** The bytes reach the disk before the rename, so that a crash cannot
        leave an empty file where the earlier one was. */
    bool commit()
    {
        if (fd < 0)
            return false;
        const bool synced = ::fsync (fd) == 0;
        const bool closed = ::close (fd) == 0;
        fd = -1;
        if (! synced || ! closed || ::rename (temporary.c_str(), target.c_str()) != 0)
            return false;
        temporary.clear();
        return true;
    }

private:
    /** The name a chain of links ends in, whether or not that file exists;
        empty for a chain that never ends (a loop), which nothing may
        replace. */
    static std::string endOfLinks (std::string path)
    {
        // As many links as the kernel follows before it gives up.
        for (int hop = 0; hop < 40; ++hop)
        {
            struct stat info;
            if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
                return path;
            std::string link (PATH_MAX, '\0');
            const auto length = ::readlink (path.c_str(), &link[0], link.size());
            if (length <= 0 || static_cast<std::size_t> (length) >= link.size())
                return {};
            link.resize (static_cast<std::size_t> (length));
            if (link[0] == '/')
            {
                path = link;
            }
            else
            {
                const auto slash = path.rfind ('/');
                path = (slash == std::string::npos ? std::string() : path.substr (0, slash + 1)) + link;
            }
        }
        return {};
    }

    static std::string uniqueText()
    {
        static std::atomic<std::uint64_t> counter { 0 };
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        char text[64];
        std::snprintf (text, sizeof text, "%ld-%llx-%llx", static_cast<long> (::getpid()),
                       static_cast<unsigned long long> (now), static_cast<unsigned long long> (counter.fetch_add (1)));
        return text;
    }

    std::string target;
    std::string temporary;
    int fd = -1;
};

// The top level of a local update package, read through one descriptor of
// the folder and never following a link. A package holds regular files, and
// folders, which are never sent; a link, FIFO, device or socket among its
// entries refuses it, so that no file from outside the package is read or
// sent and no read can block.
class PackageFolder
{
public:
    struct File
    {
        std::string name;
        std::uint64_t size = 0;
    };

    explicit PackageFolder (const Poco::Path& folder)
    {
        const std::string path = folder.toString();
        do
            fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
    }

    ~PackageFolder()
    {
        if (fd >= 0)
            ::close (fd);
    }

    PackageFolder (const PackageFolder&) = delete;
    PackageFolder& operator= (const PackageFolder&) = delete;

    /** The regular files of the top level, by name; false when the folder
        cannot be read or holds an entry that refuses the package. */
    bool listFiles (std::vector<File>& files) const
    {
        if (fd < 0)
            return false;
        const int listing = ::fcntl (fd, F_DUPFD_CLOEXEC, 0);
        if (listing < 0)
            return false;
        DIR* const dir = ::fdopendir (listing);
        if (dir == nullptr)
        {
            ::close (listing);
            return false;
        }
        bool accepted = true;
        for (;;)
        {
            errno = 0;
            const dirent* const entry = ::readdir (dir);
            if (entry == nullptr)
            {
                accepted = errno == 0;
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat info;
            if (::fstatat (fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            {
                accepted = false;
                break;
            }
            if (S_ISDIR (info.st_mode))
                continue;
            if (! S_ISREG (info.st_mode) || ! RemoteFileSystem::isSafePackageFileName (name))
            {
                accepted = false;
                break;
            }
            files.push_back ({ name, static_cast<std::uint64_t> (info.st_size) });
        }
        ::closedir (dir);
        std::sort (files.begin(), files.end(), [] (const File& a, const File& b) { return a.name < b.name; });
        return accepted;
    }

    /** One of its regular files, opened without following a link; -1 when
        the entry is now anything else. */
    int openFile (const std::string& name, std::uint64_t& size) const
    {
        if (fd < 0)
            return -1;
        int file;
        do
            file = ::openat (fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        while (file < 0 && errno == EINTR);
        return keepRegularFile (file, size);
    }

private:
    int fd = -1;
};

// The bytes of the package description, when it is a regular file of at most
// maxPackageInfoSize bytes.
bool readPackageInfo (const PackageFolder& package, std::string& text)
{
    std::uint64_t size = 0;
    Descriptor fd (package.openFile (RemoteFileSystem::packageInfoName, size));
    if (fd.value < 0 || size > RemoteFileSystem::maxPackageInfoSize)
        return false;
    text.assign (static_cast<std::size_t> (size), '\0');
    if (size > 0 && ! readExactly (fd.value, &text[0], text.size()))
        return false;
    // Nothing may have been added since: the size above was the limit's check.
    char extra;
    return ::read (fd.value, &extra, 1) == 0;
}

// The lines of the package description: a line ends at a line feed, a last
// line may go without one; a byte-order mark before the first line and the
// carriage returns at a line's end are no part of any line.
std::vector<std::string> packageInfoLines (std::string text)
{
    static const std::string byteOrderMark = "\xEF\xBB\xBF";
    if (text.compare (0, byteOrderMark.size(), byteOrderMark) == 0)
        text.erase (0, byteOrderMark.size());

    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr (start, end - start);
        while (! line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back (std::move (line));
        start = end + 1;
    }
    return lines;
}

bool isBlank (const std::string& text)
{
    return std::all_of (text.begin(), text.end(), [] (char c) { return std::isspace (static_cast<unsigned char> (c)) != 0; });
}

// The digest of `size` bytes from read, chunk by chunk, with progress and the
// pause after each chunk. False when a read fails or a cancel stops it.
bool digestChunks (const std::function<bool (char*, std::uint32_t)>& read, std::uint64_t size, std::uint8_t* digest,
                   ProgressUpdater* progress, std::int32_t pauseMs)
{
    MD5Context context;
    md5Init (context);
    std::uint64_t remaining = size;
    std::string buffer (std::min<std::uint64_t> (remaining, RemoteFileSystem::chunkSize), '\0');
    while (remaining > 0)
    {
        if (cancelRequested (progress))
        {
            md5Final (digest, context);
            return false;
        }
        const auto chunk = static_cast<std::uint32_t> (std::min<std::uint64_t> (remaining, RemoteFileSystem::chunkSize));
        if (! read (&buffer[0], chunk))
        {
            md5Final (digest, context);
            return false;
        }
        md5Update (context, buffer.data(), chunk);
        remaining -= chunk;
        if (progress != nullptr)
        {
            progress->advance (chunk);
            if (pauseMs != 0)
                Thread::sleep (pauseMs);
        }
    }
    md5Final (digest, context);
    return true;
}

} // namespace

RemoteFileSystem::RemoteFileSystem (Client* owner) : client (owner) {}

RemoteFileSystem::~RemoteFileSystem() = default;

//==============================================================================
Poco::Path RemoteFileSystem::getRootPath()
{
    GetRootPathRequest request;
    GetRootPathResponse response;
    if (! call (client, &FileSystemService_Stub::GetRootPath, request, response, client->getDefaultDeadline())
        || response.result() != RESULT_OK)
        return {};
    try
    {
        return Poco::Path (response.root_path(), Poco::Path::PATH_UNIX);
    }
    catch (const std::exception&)
    {
        return {};
    }
}

void RemoteFileSystem::copyFileNode (FileNode& target, const GetFileListResponse_FileNode& source)
{
    target.name = source.name();
    target.isFolder = source.is_folder();
    target.sizeBytes = source.size_bytes();
    for (const auto& child : source.child_node())
    {
        target.children.emplace_back();
        copyFileNode (target.children.back(), child);
    }
}

bool RemoteFileSystem::getFileList (const Poco::Path& folder, std::vector<FileNode>& out, bool recurse)
{
    GetFileListRequest request;
    request.set_folder_path (unixText (folder));
    request.set_recurse_directories (recurse);
    GetFileListResponse response;
    if (! call (client, &FileSystemService_Stub::GetFileList, request, response, client->getDefaultDeadline())
        || response.result() != RESULT_OK)
        return false;
    for (const auto& node : response.file_node())
    {
        out.emplace_back();
        copyFileNode (out.back(), node);
    }
    return true;
}

bool RemoteFileSystem::synchronize()
{
    SynchronizeRequest request;
    SynchronizeResponse response;
    return call (client, &FileSystemService_Stub::Synchronize, request, response, client->getDefaultDeadline())
        && response.result() == RESULT_OK;
}

bool RemoteFileSystem::writeFile (const Poco::Path& path, std::uint64_t offset, const std::string& bytes)
{
    return writeFile (path, offset, bytes, false);
}

bool RemoteFileSystem::writeFile (const Poco::Path& path, std::uint64_t offset, const std::string& bytes,
                                  bool overrideChecks)
{
    return writeFile (path, offset, std::string (bytes), overrideChecks);
}

bool RemoteFileSystem::writeFile (const Poco::Path& path, std::uint64_t offset, std::string&& bytes,
                                  bool overrideChecks)
{
    WriteFileRequest request;
    request.set_file_path (unixText (path));
    request.set_file_offset_bytes (offset);
    request.set_override_path_safety_checks (overrideText (overrideChecks));
    // Moved in last: nothing between here and the hand-back below can throw
    // (call catches what the transport throws), so the caller's bytes are
    // never lost.
    request.set_buffer (std::move (bytes));
    WriteFileResponse response;
    const bool written = call (client, &FileSystemService_Stub::WriteFile, request, response,
                               client->getLongDeadline())
                      && response.result() == RESULT_OK;
    bytes.swap (*request.mutable_buffer());
    return written;
}

bool RemoteFileSystem::readFile (const Poco::Path& path, std::uint64_t offset, std::uint64_t length, std::string& out)
{
    ReadFileRequest request;
    request.set_file_path (unixText (path));
    request.set_file_offset_bytes (offset);
    request.set_read_bytes (length);
    ReadFileResponse response;
    if (! call (client, &FileSystemService_Stub::ReadFile, request, response, client->getLongDeadline())
        || response.result() != RESULT_OK)
        return false;
    out = std::move (*response.mutable_buffer());
    return true;
}

bool RemoteFileSystem::deleteFile (const Poco::Path& path, bool recursive)
{
    return deleteFile (path, recursive, false);
}

bool RemoteFileSystem::deleteFile (const Poco::Path& path, bool recursive, bool overrideChecks)
{
    int ignored = 0;
    return deleteFile (path, recursive, overrideChecks, ignored);
}

bool RemoteFileSystem::deleteFile (const Poco::Path& path, bool recursive, bool overrideChecks, int& resultOut)
{
    DeleteFileRequest request;
    request.set_file_path (unixText (path));
    request.set_recursive (recursive);
    request.set_override_path_safety_checks (overrideText (overrideChecks));
    DeleteFileResponse response;
    if (! call (client, &FileSystemService_Stub::DeleteFile, request, response, client->getDefaultDeadline()))
    {
        resultOut = -1;
        return false;
    }
    resultOut = response.result();
    return response.result() == RESULT_OK;
}

bool RemoteFileSystem::getAvailableUserStorageSpace (std::uint64_t& out, std::int32_t deviceIndex)
{
    GetAvailableUserStorageSpaceRequest request;
    request.set_device_index (deviceIndex);
    GetAvailableUserStorageSpaceResponse response;
    if (! call (client, &FileSystemService_Stub::GetAvailableUserStorageSpace, request, response,
                client->getDefaultDeadline()))
        return false;
    const bool ok = response.result() == RESULT_OK;
    out = ok ? response.available_space_bytes() : 0;
    return ok;
}

bool RemoteFileSystem::getFolderSize (const Poco::Path& folder, bool recurse, std::uint64_t& out)
{
    GetFolderSizeRequest request;
    request.set_folder_path (unixText (folder));
    request.set_recurse (recurse);
    GetFolderSizeResponse response;
    if (! call (client, &FileSystemService_Stub::GetFolderSize, request, response, client->getDefaultDeadline()))
        return false;
    const bool ok = response.result() == RESULT_OK;
    out = ok ? response.used_bytes() : 0;
    return ok;
}

bool RemoteFileSystem::getFileSize (const Poco::Path& path, std::uint64_t& out)
{
    GetFileSizeRequest request;
    request.set_file_path (unixText (path));
    GetFileSizeResponse response;
    if (! call (client, &FileSystemService_Stub::GetFileSize, request, response, client->getDefaultDeadline()))
        return false;
    const bool ok = response.result() == RESULT_OK;
    out = ok ? response.used_bytes() : 0;
    return ok;
}

bool RemoteFileSystem::getCalibrationData (std::string& out)
{
    GetCalibrationDataRequest request;
    GetCalibrationDataResponse response;
    if (! call (client, &FileSystemService_Stub::GetCalibrationData, request, response,
                client->getDefaultDeadline()))
        return false;
    out = std::move (*response.mutable_calibration_data());
    return response.result() == RESULT_OK;
}

bool RemoteFileSystem::setCalibrationData (const std::string& data)
{
    SetCalibrationDataRequest request;
    request.set_calibration_data (data);
    SetCalibrationDataResponse response;
    return call (client, &FileSystemService_Stub::SetCalibrationData, request, response,
                 client->getDefaultDeadline())
        && response.result() == RESULT_OK;
}

bool RemoteFileSystem::writeGlobalSettings()
{
    WriteGlobalSettingsRequest request;
    WriteGlobalSettingsResponse response;
    return call (client, &FileSystemService_Stub::WriteGlobalSettings, request, response,
                 client->getDefaultDeadline())
        && response.result() == RESULT_OK;
}

bool RemoteFileSystem::startSystemUpdate (std::string& resultText)
{
    StartSystemUpdateRequest request;
    request.set_updater_path (updaterFolder);
    StartSystemUpdateResponse response;
    if (! call (client, &FileSystemService_Stub::StartSystemUpdate, request, response, startSystemUpdateDeadlineMs))
        return false;
    resultText = response.result_string();
    return response.result() == RESULT_OK;
}

void RemoteFileSystem::setPathSafetyOverride (const std::string& text)
{
    std::lock_guard<std::mutex> lock (settingsMutex);
    pathSafetyOverride = text;
}

std::string RemoteFileSystem::overrideText (bool overrideChecks)
{
    if (! overrideChecks)
        return {};
    std::lock_guard<std::mutex> lock (settingsMutex);
    return pathSafetyOverride;
}

//==============================================================================
bool RemoteFileSystem::uploadLoop (const ChunkSource& read, const Poco::Path& remote, std::uint64_t size,
                                   ProgressUpdater* progress)
{
    std::string buffer;
    std::uint64_t offset = 0;
    while (offset < size)
    {
        if (cancelRequested (progress))
            return false;
        const auto chunk = static_cast<std::uint32_t> (std::min<std::uint64_t> (size - offset, chunkSize));
        buffer.resize (chunk);
        if (! read (&buffer[0], chunk))
            return false;
        if (! writeFile (remote, offset, std::move (buffer), false))
            return false;
        offset += chunk;
        if (progress != nullptr)
            progress->advance (chunk);
    }
    return true;
}

bool RemoteFileSystem::uploadStream (google::protobuf::io::CodedInputStream* in, const Poco::Path& remote,
                                     std::uint64_t size, ProgressUpdater* progress)
{
    if (in == nullptr)
        return false;
    return uploadLoop ([in] (char* buffer, std::uint32_t length) {
        return in->ReadRaw (buffer, static_cast<int> (length));
    }, remote, size, progress);
}

bool RemoteFileSystem::uploadFile (const Poco::Path& local, const Poco::Path& remote, ProgressUpdater* progress)
{
    try
    {
        // Opened without blocking and refused unless a regular file: a FIFO
        // or device would otherwise hold the call, or never end it.
        std::uint64_t size = 0;
        Descriptor fd (openRegularFileForReading (local.toString().c_str(), size));
        if (fd.value < 0)
            return false;
        // Read from the descriptor itself: a coded stream stops at 2 GiB.
        return uploadLoop ([&fd] (char* buffer, std::uint32_t length) { return readExactly (fd.value, buffer, length); },
                           remote, size, progress);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool RemoteFileSystem::downloadLoop (const ChunkSink& write, const Poco::Path& remote, ProgressUpdater* progress)
{
    std::uint64_t size = 0;
    if (! getFileSize (remote, size))
        return false;
    std::string data;
    std::uint64_t offset = 0;
    while (offset < size)
    {
        if (cancelRequested (progress))
            return false;
        const std::uint64_t chunk = std::min<std::uint64_t> (size - offset, chunkSize);
        if (! readFile (remote, offset, chunk, data))
            return false;
        // A reply of another length than asked would shift every later byte.
        if (data.size() != chunk)
            return false;
        if (! write (data.data(), data.size()))
            return false;
        offset += chunk;
        if (progress != nullptr)
            progress->advance (chunk);
    }
    return true;
}

bool RemoteFileSystem::downloadToStream (google::protobuf::io::CodedOutputStream* out, const Poco::Path& remote,
                                         ProgressUpdater* progress)
{
    if (out == nullptr)
        return false;
    const bool ok = downloadLoop ([out] (const char* buffer, std::size_t length) {
        out->WriteRaw (buffer, static_cast<int> (length));
        out->Trim();
        return ! out->HadError();
    }, remote, progress);
    out->Trim();
    return ok && ! out->HadError();
}

bool RemoteFileSystem::downloadFile (const Poco::Path& local, const Poco::Path& remote, ProgressUpdater* progress)
{
    try
    {
        ReplacementFile replacement (local.toString());
        if (! replacement.isOpen())
            return false;
        const int fd = replacement.descriptor();
        return downloadLoop ([fd] (const char* buffer, std::size_t length) { return writeAll (fd, buffer, length); },
                             remote, progress)
            && replacement.commit();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

//==============================================================================
bool RemoteFileSystem::isSafePackageFileName (const std::string& name)
{
    if (name.empty() || name == "." || name.find ("..") != std::string::npos)
        return false;
    for (const char c : name)
    {
        const auto u = static_cast<unsigned char> (c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f)
            return false;
    }
    // The instrument takes names as UTF-8 text; any other name would fail
    // only on the wire, with the updater folder already emptied.
    return ! utf8ToWide (name.c_str()).empty();
}

bool RemoteFileSystem::transferUpdateFolder (const Poco::Path& localFolder, ProgressUpdater& progress)
{
    try
    {
        // Everything that can refuse the package is decided, and every file
        // opened, before the first call: a package refused here leaves the
        // instrument as it was, and what was checked is what is sent.
        if (progress.isCancelled())
            return false;

        const PackageFolder package (localFolder);
        std::vector<PackageFolder::File> files;
        if (! package.listFiles (files))
            return false;

        struct OpenFile
        {
            std::string name;
            std::uint64_t size;
            std::unique_ptr<Descriptor> fd;
        };
        std::vector<OpenFile> opened;
        opened.reserve (files.size());
        for (const auto& file : files)
        {
            std::uint64_t size = 0;
            auto fd = std::make_unique<Descriptor> (package.openFile (file.name, size));
            if (fd->value < 0)
                return false;
            opened.push_back ({ file.name, size, std::move (fd) });
        }

        if (progress.isCancelled())
            return false;

        // Stale bytes of an earlier update must not survive under a new file,
        // since writes neither create nor truncate.
        int result = -1;
        deleteFile (Poco::Path (updaterFolder, Poco::Path::PATH_UNIX), true, false, result);
        if (result != RESULT_OK && result != RESULT_NO_OBJECT)
            return false;

        for (const auto& file : opened)
        {
            if (progress.isCancelled())
                return false;
            const Poco::Path remote (std::string (updaterFolder) + "/" + file.name, Poco::Path::PATH_UNIX);
            const int fd = file.fd->value;
            if (! uploadLoop ([fd] (char* buffer, std::uint32_t length) { return readExactly (fd, buffer, length); },
                              remote, file.size, &progress))
                return false;
        }
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

std::int32_t RemoteFileSystem::packageCheckPauseMs (std::uint64_t bytes)
{
    const std::uint64_t blocks = bytes / chunkSize;
    if (blocks == 0)
        return 0;
    const std::uint64_t pause = 2000 / blocks;
    return pause < 10 ? 0 : static_cast<std::int32_t> (pause);
}

std::uint64_t RemoteFileSystem::validateUpdateFolder (const Poco::Path& folder, std::string& version,
                                                      std::int32_t& timeEstimate, ProgressUpdater& progress)
{
    try
    {
        const PackageFolder package (folder);
        std::vector<PackageFolder::File> files;
        if (! package.listFiles (files))
            return 0;
        std::string text;
        if (! readPackageInfo (package, text))
            return 0;

        std::string versionText, timeText;
        std::int32_t estimate = 0;
        std::map<std::string, std::string> digests;
        for (const std::string& line : packageInfoLines (std::move (text)))
        {
            if (line.find ("VERSION") != std::string::npos)
            {
                if (line.size() <= 8)
                    return 0;
                versionText = line.substr (8);
            }
            else if (line.find ("TIME_EST") != std::string::npos)
            {
                if (line.size() <= 9)
                    return 0;
                timeText = line.substr (9);
                errno = 0;
                const long value = std::strtol (timeText.c_str(), nullptr, 10);
                if (errno == ERANGE || value <= 0 || value > std::numeric_limits<std::int32_t>::max())
                    return 0;
                estimate = static_cast<std::int32_t> (value);
            }
            else
            {
                Poco::StringTokenizer tokens (line, " ",
                                              Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
                if (tokens.count() != 2 || tokens[1].size() != 32 || ! isSafePackageFileName (tokens[0]))
                    return 0;
                digests[tokens[0]] = tokens[1];
            }
        }
        if (isBlank (versionText) || timeText.empty() || estimate == 0 || digests.empty())
            return 0;

        // Every listed name must be one of the regular files of the top level.
        std::map<std::string, std::uint64_t> sizes;
        for (const auto& file : files)
            sizes[file.name] = file.size;
        std::uint64_t sum = 0;
        for (const auto& entry : digests)
        {
            if (progress.isCancelled())
                return 0;
            const auto found = sizes.find (entry.first);
            if (found == sizes.end())
                return 0;
            sum += found->second;
        }
        if (sum == 0)
            return 0;

        version = versionText;
        timeEstimate = estimate;
        progress.total = sum;
        progress.done = 0;

        const std::int32_t pause = packageCheckPauseMs (sum);
        std::uint8_t digest[md5DigestSize] = {};
        for (const auto& entry : digests)
        {
            // A cancel ends the check as not valid, never as a passed check.
            if (progress.isCancelled())
                return 0;
            std::uint64_t size = 0;
            Descriptor fd (package.openFile (entry.first, size));
            // A file that changed since it was listed is not the package checked.
            if (fd.value < 0 || size != sizes[entry.first])
                return 0;
            const int descriptor = fd.value;
            if (! digestChunks ([descriptor] (char* buffer, std::uint32_t length) {
                    return readExactly (descriptor, buffer, length);
                }, size, digest, &progress, pause))
                return 0;
            if (md5DigestToText (digest) != entry.second)
                return 0;
        }
        return sum;
    }
    catch (...)
    {
        return 0;
    }
}

bool RemoteFileSystem::computeFileMD5 (const Poco::Path& file, std::uint8_t* digest, ProgressUpdater* progress,
                                       std::int32_t pauseMs)
{
    try
    {
        // A FIFO or device must not hold the call, as in the package check.
        BinaryFileRead reader;
        if (! reader.openRegularFile (file.toString().c_str()))
            return false;
        const std::int64_t size = reader.getSize();
        return digestChunks ([&reader] (char* buffer, std::uint32_t length) { return reader.read (buffer, length); },
                             size > 0 ? static_cast<std::uint64_t> (size) : 0, digest, progress, pauseMs);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace Lumerant
