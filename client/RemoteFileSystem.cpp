#include "client/RemoteFileSystem.h"

#include "client/BinaryFileRead.h"
#include "client/Client.h"
#include "client/FileHelpers.h"
#include "client/MD5.h"
#include "client/ProgressUpdater.h"
#include "client/Thread.h"

#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/FileSystemMessages.rpcz.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/StringTokenizer.h>

#include <google/protobuf/io/coded_stream.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <utility>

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
    try
    {
        const auto stub = client->getFileSystemServiceStub();
        if (stub == nullptr)
            return false;
        ((*stub).*method) (request, &response, deadlineMs);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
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
    WriteFileRequest request;
    request.set_file_path (unixText (path));
    request.set_file_offset_bytes (offset);
    request.set_buffer (bytes);
    request.set_override_path_safety_checks (overrideText (overrideChecks));
    WriteFileResponse response;
    return call (client, &FileSystemService_Stub::WriteFile, request, response, client->getLongDeadline())
        && response.result() == RESULT_OK;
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
        if (! writeFile (remote, offset, buffer, false))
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
        const std::string name = local.toString();
        Descriptor fd (openFileForReading (name.c_str()));
        if (fd.value < 0)
            return false;
        const std::uint64_t size = Poco::File (local).getSize();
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
    const std::string name = local.toString();
    // Truncated: a longer earlier file must not keep its tail behind the new bytes.
    Descriptor fd (openFileForWriting (name.c_str(), true));
    if (fd.value < 0)
        return false;
    return downloadLoop ([&fd] (const char* buffer, std::size_t length) { return writeAll (fd.value, buffer, length); },
                         remote, progress);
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
    return true;
}

bool RemoteFileSystem::transferUpdateFolder (const Poco::Path& localFolder, ProgressUpdater& progress)
{
    try
    {
        // Every name is checked before the instrument is touched.
        std::vector<std::pair<Poco::Path, std::string>> files;
        for (Poco::DirectoryIterator it (localFolder), end; it != end; ++it)
        {
            if (it->isDirectory())
                continue;
            const std::string name = it.name();
            if (! isSafePackageFileName (name))
                return false;
            files.emplace_back (it.path(), name);
        }

        // Stale bytes of an earlier update must not survive under a new file,
        // since writes neither create nor truncate.
        int result = -1;
        deleteFile (Poco::Path (updaterFolder, Poco::Path::PATH_UNIX), true, false, result);
        if (result != RESULT_OK && result != RESULT_NO_OBJECT)
            return false;

        for (const auto& [path, name] : files)
        {
            if (progress.isCancelled())
                return false;
            const Poco::Path remote (std::string (updaterFolder) + "/" + name, Poco::Path::PATH_UNIX);
            if (! uploadFile (path, remote, &progress))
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
        std::ifstream info (Poco::Path (folder, packageInfoName).toString());
        if (! info.is_open())
            return 0;

        std::string versionText, timeText;
        std::int32_t estimate = 0;
        std::map<std::string, std::string> digests;
        std::string line;
        while (std::getline (info, line))
        {
            if (! line.empty() && line.back() == '\r')
                line.pop_back();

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
        if (versionText.empty() || timeText.empty() || estimate == 0 || digests.empty())
            return 0;

        std::uint64_t sum = 0;
        for (const auto& entry : digests)
        {
            if (progress.isCancelled())
                return 0;
            Poco::File file (Poco::Path (folder, entry.first));
            if (! file.exists() || ! file.isFile())
                return 0;
            sum += file.getSize();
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
            if (! computeFileMD5 (Poco::Path (folder, entry.first), digest, &progress, pause))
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
        MD5Context context;
        md5Init (context);
        BinaryFileRead reader;
        if (! reader.open (file.toString().c_str()))
            return false;
        const std::int64_t size = reader.getSize();
        std::uint64_t remaining = size > 0 ? static_cast<std::uint64_t> (size) : 0;
        std::string buffer (std::min<std::uint64_t> (remaining, chunkSize), '\0');
        while (remaining > 0)
        {
            if (cancelRequested (progress))
            {
                reader.close();
                md5Final (digest, context);
                return false;
            }
            const auto chunk = static_cast<std::uint32_t> (std::min<std::uint64_t> (remaining, chunkSize));
            if (! reader.read (&buffer[0], chunk))
            {
                reader.close();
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
        reader.close();
        md5Final (digest, context);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace Lumerant
