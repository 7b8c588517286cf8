#pragma once

#include "client/FileSystemBase.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace google::protobuf::io
{
class CodedInputStream;
class CodedOutputStream;
}

namespace VeskProtocolMessage
{
class GetFileListResponse_FileNode;
}

namespace Lumerant
{

class Client;
class ProgressUpdater;

/**
 * The instrument's file system over its FileSystemService. The client creates
 * its one RemoteFileSystem with itself and keeps it for its whole life; every
 * operation reaches the instrument through the client's stub, blocks until the
 * reply or the deadline, and never throws.
 *
 * Transfers report a cancel as failure with the progress object's `cancelled`
 * still set, never as success.
 */
class RemoteFileSystem : public FileSystemBase
{
public:
    static constexpr std::uint32_t chunkSize = 131072;
    static constexpr std::int32_t startSystemUpdateDeadlineMs = 30000;
    static constexpr const char* updaterFolder = "/Updater/CurrentUpdater";
    static constexpr const char* packageInfoName = "install.info";

    explicit RemoteFileSystem (Client* client);
    ~RemoteFileSystem() override;

    RemoteFileSystem (const RemoteFileSystem&) = delete;
    RemoteFileSystem& operator= (const RemoteFileSystem&) = delete;

    //==============================================================================
    // FileSystemBase

    Poco::Path getRootPath() override;
    bool getFileList (const Poco::Path& folder, std::vector<FileNode>& out, bool recurse) override;
    bool synchronize() override;
    bool writeFile (const Poco::Path& path, std::uint64_t offset, const std::string& bytes) override;
    bool readFile (const Poco::Path& path, std::uint64_t offset, std::uint64_t length, std::string& out) override;
    bool deleteFile (const Poco::Path& path, bool recursive) override;
    bool getAvailableUserStorageSpace (std::uint64_t& out, std::int32_t deviceIndex) override;
    bool getFolderSize (const Poco::Path& folder, bool recurse, std::uint64_t& out) override;
    bool getFileSize (const Poco::Path& path, std::uint64_t& out) override;

    //==============================================================================
    // Further operations

    /** With overrideChecks the configured override text goes along; without a
        configured text none is sent. */
    bool writeFile (const Poco::Path& path, std::uint64_t offset, const std::string& bytes, bool overrideChecks);

    /** The same call with the bytes moved into the request rather than
        copied, which spares a copy of every block of a large transfer. When
        it returns, bytes holds the same bytes again (also on failure), so a
        caller that writes block after block keeps one buffer. */
    bool writeFile (const Poco::Path& path, std::uint64_t offset, std::string&& bytes, bool overrideChecks);
    bool deleteFile (const Poco::Path& path, bool recursive, bool overrideChecks);

    /** out gets the reply's data whenever a reply arrives, whatever its result. */
    bool getCalibrationData (std::string& out);
    bool setCalibrationData (const std::string& data);
    bool writeGlobalSettings();
    /** Starts the update from the updater folder; resultText gets the
        instrument's text whenever a reply arrives. */
    bool startSystemUpdate (std::string& resultText);

    /** The permission text the instrument takes as leave to skip its
        path-safety checks. Empty by default: nothing is built in, and without
        a text no override is ever sent. */
    void setPathSafetyOverride (const std::string& text);

    /** Sends the result code of the DeleteFile reply to resultOut; -1 when no
        reply arrived. */
    bool deleteFile (const Poco::Path& path, bool recursive, bool overrideChecks, int& resultOut);

    //==============================================================================
    // Files and update packages. Sizes and offsets are 64-bit.

    bool uploadStream (google::protobuf::io::CodedInputStream* in, const Poco::Path& remote, std::uint64_t size,
                       ProgressUpdater* progress);
    /** Fails at once, sending nothing, unless local is a regular file (a link
        to one is followed): a FIFO or device never holds the call. */
    bool uploadFile (const Poco::Path& local, const Poco::Path& remote, ProgressUpdater* progress);
    /** Replaces the local file (created when missing) once the whole file
        has arrived: the bytes go to a new file beside it, which is renamed
        over it at the end. On any failure, a cancel included, the local file
        is as it was and nothing is left beside it. An existing local file
        keeps its permissions; one that is not a regular file (a link to one
        is followed), or that may not be written, is refused before the
        instrument is asked. */
    bool downloadFile (const Poco::Path& local, const Poco::Path& remote, ProgressUpdater* progress);
    bool downloadToStream (google::protobuf::io::CodedOutputStream* out, const Poco::Path& remote,
                           ProgressUpdater* progress);

    /** Empties the updater folder and sends the folder's top-level files into
        it. A package folder holds regular files (and folders, which are not
        sent) only. Refused before the instrument is touched: a cancel already
        set, a top-level link, FIFO, device or socket, a file whose name is not
        safe, a file that cannot be opened. Fails when the folder cannot be
        emptied (a missing folder is fine). */
    bool transferUpdateFolder (const Poco::Path& localFolder, ProgressUpdater& progress);

    /** Checks the folder against its package description: the total size of
        the listed files, or 0 when the package is not valid or the check was
        cancelled. The folder is refused as the transfer refuses it. The
        description may start with a UTF-8 byte-order mark and its lines may
        end in carriage returns; a version of only blanks is not valid. Never
        throws. */
    std::uint64_t validateUpdateFolder (const Poco::Path& folder, std::string& version, std::int32_t& timeEstimate,
                                        ProgressUpdater& progress);

    /** The longest package description read; a longer one is not valid. */
    static constexpr std::size_t maxPackageInfoSize = 4 * 1024 * 1024;

    /** False on failure and on a cancel; anything but a regular file (a link
        to one is followed) fails at once, so a FIFO never holds the call. */
    static bool computeFileMD5 (const Poco::Path& file, std::uint8_t* digest, ProgressUpdater* progress,
                                std::int32_t pauseMs);

    /** The per-block pause of the package check for a package of `bytes`. */
    static std::int32_t packageCheckPauseMs (std::uint64_t bytes);

    /** A file name that may be joined to a folder, here or on the instrument:
        valid UTF-8, not empty, not "." or "..", no "/", "\\", "..", NUL or
        control character. */
    static bool isSafePackageFileName (const std::string& name);

    static void copyFileNode (FileNode& target, const VeskProtocolMessage::GetFileListResponse_FileNode& source);

private:
    using ChunkSource = std::function<bool (char* buffer, std::uint32_t length)>;
    using ChunkSink = std::function<bool (const char* buffer, std::size_t length)>;

    bool uploadLoop (const ChunkSource& read, const Poco::Path& remote, std::uint64_t size,
                     ProgressUpdater* progress);
    bool downloadLoop (const ChunkSink& write, const Poco::Path& remote, ProgressUpdater* progress);
    std::string overrideText (bool overrideChecks);

    Client* client; // not owned

    std::mutex settingsMutex;
    std::string pathSafetyOverride;
};

} // namespace Lumerant
