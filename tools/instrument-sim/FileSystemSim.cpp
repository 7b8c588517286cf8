/*
 * Simulates an instrument's file-system service on a private temporary host folder, together with
 * the reboot that follows a system update. The constructor creates the folder, registers request
 * handlers on the SimulatedInstrument through install, and starts a reboot thread. Every handler
 * holds a State shared with this object. Handlers map instrument paths to host paths through
 * State::resolve, keep a simulated free-space counter, and honour the fault settings that the
 * setters store under State's mutex. An accepted StartSystemUpdate sets rebootRequested after the
 * reply, which wakes rebootThread; that thread stops the instrument, waits, gives it a new
 * identity and starts it again. The destructor calls shutDown first, then removes the handlers and
 * deletes the folder.
 */
#include "instrument-sim/FileSystemSim.h"

#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace InstrumentSim {

using namespace VeskProtocolMessage;
namespace fs = std::filesystem;

namespace {

// Service name for every handler registered in install; the destructor removes handlers under this
// name by method, so its method list has to match the names installed.
const std::string service = "FileSystemService";

// Largest ReadFile answer; a request for more gets this much.
constexpr std::uint64_t maxReadBytes = 64u << 20;

// Returns the size of a regular file, or the sum of the regular files in a folder, descending into
// subfolders only when recurse is set; for a folder holding a.txt (10 bytes) and sub/b (5 bytes)
// that is 15 with recurse and 10 without.
std::uint64_t sizeOfTree (const fs::path& path, bool recurse)
{
    std::error_code ec;
    if (fs::is_regular_file (path, ec))
        return fs::file_size (path, ec);
    std::uint64_t sum = 0;
    // With the error_code overload a path that cannot be opened ends the loop at once, so a
    // missing folder sums to 0 instead of throwing.
    for (const auto& entry : fs::directory_iterator (path, ec))
    {
        if (entry.is_regular_file (ec))
            sum += entry.file_size (ec);
        else if (recurse && entry.is_directory (ec))
            sum += sizeOfTree (entry.path(), true);
    }
    return sum;
}

// Appends one node per entry of folder to out, recursing into subfolders through each node's child
// list when recurse is set.
void listFolder (const fs::path& folder, bool recurse,
                 google::protobuf::RepeatedPtrField<GetFileListResponse_FileNode>& out)
{
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator (folder, ec))
        entries.push_back (entry);
    // Directory iteration order is unspecified, so entries are sorted by path to give clients the
    // same listing order on every call.
    std::sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& entry : entries)
    {
        auto* node = out.Add();
        node->set_name (entry.path().filename().string());
        const bool folderEntry = entry.is_directory (ec);
        node->set_is_folder (folderEntry);
        // Folders report size 0; only files carry a byte count.
        node->set_size_bytes (folderEntry ? 0 : static_cast<std::int64_t> (entry.file_size (ec)));
        if (folderEntry && recurse)
            listFolder (entry.path(), true, *node->mutable_child_node());
    }
}

// Hashes the file in 64 KiB chunks and returns the hex digest, or an empty string when the file
// cannot be opened; that empty string cannot equal the 32-character digests checkPackage accepts,
// so a listed but missing file ends in a digest mismatch.
std::string md5Of (const fs::path& file)
{
    std::ifstream in (file, std::ios::binary);
    if (! in)
        return {};
    Poco::MD5Engine engine;
    std::vector<char> buffer (1 << 16);
    while (in)
    {
        in.read (buffer.data(), static_cast<std::streamsize> (buffer.size()));
        // The last read is usually short and sets the stream's fail state, so gcount is what makes
        // sure only the bytes actually read are hashed and the loop then ends.
        engine.update (buffer.data(), static_cast<unsigned> (in.gcount()));
    }
    return Poco::DigestEngine::digestToHex (engine.digest());
}

// The instrument's own reading of a package description: strict, and with the
// keywords at the start of their lines.
bool checkPackage (const fs::path& folder, std::string& version, std::string& why)
{
    // The package folder must hold install.info; every other file counts only if install.info
    // lists it.
    std::ifstream info (folder / "install.info");
    if (! info)
    {
        why = "install.info missing";
        return false;
    }
    std::map<std::string, std::string> digests;
    std::string line;
    bool haveTime = false;
    while (std::getline (info, line))
    {
        // Drops a trailing carriage return so files written with CRLF line endings parse the same
        // as LF files.
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        // rfind at position 0 is a prefix test; the value starts after one separator, so "VERSION
        // 1.2.3" gives "1.2.3", and for "TIME_EST 30" atoi reads 30, which marks the time estimate
        // as present.
        if (line.rfind ("VERSION", 0) == 0 && line.size() > 8)
            version = line.substr (8);
        else if (line.rfind ("TIME_EST", 0) == 0 && line.size() > 9)
            haveTime = std::atoi (line.c_str() + 9) > 0;
        else
        {
            // Every other line, including an empty one, must be exactly two words: a file name
            // with no '/' or "..", and a 32-character digest. An empty line fails the first
            // extraction, so it is reported as malformed.
            std::istringstream words (line);
            std::string name, digest, extra;
            if (! (words >> name >> digest) || (words >> extra) || digest.size() != 32
                || name.find ('/') != std::string::npos || name.find ("..") != std::string::npos)
            {
                why = "malformed line: " + line;
                return false;
            }
            // A name listed twice keeps the digest from its last line.
            digests[name] = digest;
        }
    }
    // A package needs a version, a positive time estimate and at least one listed file before any
    // hashing is done.
    if (version.empty() || ! haveTime || digests.empty())
    {
        why = "incomplete install.info";
        return false;
    }
    for (const auto& [name, digest] : digests)
    {
        // Plain string comparison, so the listed digest must match md5Of's hex text character for
        // character, including case.
        if (md5Of (folder / name) != digest)
        {
            why = "digest mismatch: " + name;
            return false;
        }
    }
    return true;
}

} // namespace

// Shared through shared_ptr by this object, the handler lambdas and the reboot thread. root and
// canonicalRoot are set once in the constructor before any handler or thread exists and are read
// without the lock; mutex guards every other field, and changed signals reboot-state changes and
// shutdown.
struct FileSystemSim::State
{
    fs::path root;
    fs::path canonicalRoot;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Simulated free space, 1 GiB by default, unrelated to the host disk; WriteFile deducts growth
    // from it and DeleteFile credits freed bytes back.
    std::uint64_t freeSpace = 1ull << 30;
    std::optional<int> deleteResult;
    int writesUntilFailure = 0; // 0: none planned
    int failingWriteResult = RESULT_FILE_IO_ERROR;
    std::chrono::milliseconds writeDelay { 0 };
    // Subtracted from each ReadFile count, clamped so the count does not drop below zero.
    std::uint64_t shortRead = 0;
    std::string acceptedOverride;
    std::vector<std::string> overrides;
    std::string calibration;

    // Copied by rebootThread when a reboot starts, so changing it later does not affect a reboot
    // already under way.
    RebootPlan plan;
    RebootState rebootState = RebootState::idle;
    std::string version;
    // Set by the after-reply callback of StartSystemUpdate and cleared by rebootThread, which
    // wakes on it.
    bool rebootRequested = false;
    int reboots = 0;
    bool shuttingDown = false;

    // The host path of an instrument path, or nothing when it would leave the root.
    std::optional<fs::path> resolve (const std::string& path) const
    {
        // Only absolute paths are resolved; NUL and backslash are refused before splitting because
        // they could make one segment mean something else on the host.
        if (path.empty() || path.front() != '/' || path.find ('\0') != std::string::npos
            || path.find ('\\') != std::string::npos)
            return std::nullopt;
        fs::path out = root;
        std::size_t start = 1;
        // Splits on '/'; the <= bound lets the text after the last slash be handled as a segment.
        // For example "/a//./b" becomes root/a/b, while "/a/../b" is refused outright even though
        // it would stay inside the root.
        while (start <= path.size())
        {
            const std::size_t end = std::min (path.find ('/', start), path.size());
            const std::string part = path.substr (start, end - start);
            start = end + 1;
            if (part.empty() || part == ".")
                continue;
            if (part == "..")
                return std::nullopt;
            out /= part;
        }
        // A link inside the root must not lead out of it either.
        std::error_code ec;
        // weakly_canonical resolves links along the existing part of the path. For "/" the
        // relative path is ".", which is neither empty nor "..", so the root itself resolves.
        const fs::path real = fs::weakly_canonical (out, ec);
        if (ec)
            return std::nullopt;
        const auto rel = real.lexically_relative (canonicalRoot);
        if (rel.empty() || *rel.begin() == "..")
            return std::nullopt;
        // Returns the path built under root, not the canonical one, so callers act on the path as
        // the client named it.
        return out;
    }

    // False when an override was sent that the instrument does not accept.
    bool overrideAccepted (const std::string& text)
    {
        // An empty text means no override was sent: it is accepted and not recorded. A non-empty
        // text is recorded, and accepted only when an accepted override is configured and equals
        // it exactly.
        if (text.empty())
            return true;
        std::lock_guard<std::mutex> lock (mutex);
        overrides.push_back (text);
        return ! acceptedOverride.empty() && text == acceptedOverride;
    }
};

FileSystemSim::FileSystemSim (SimulatedInstrument& instrument) : sim (instrument), state (std::make_shared<State>())
{
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string
    // and not a literal.
    std::string pattern = (fs::temp_directory_path() / "vesk-instrument-fs-XXXXXX").string();
    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create the instrument's folder");
    state->root = pattern;
    // Canonicalised once so resolve compares against the same form that weakly_canonical produces,
    // even when the temporary directory's path passes through a link.
    state->canonicalRoot = fs::canonical (state->root);
    // root must be set before install and before the thread starts, because both read it without
    // the lock.
    install();
    rebooter = std::thread ([this] { rebootThread(); });
}

FileSystemSim::~FileSystemSim()
{
    // Joins the reboot thread first, so it cannot call stop or start on the instrument while this
    // object is being torn down.
    shutDown();
    for (const char* method : { "GetExternalRootPath", "GetRootPath", "GetFileList", "Synchronize",
                                "WriteGlobalSettings", "WriteFile", "ReadFile", "DeleteFile", "StartSystemUpdate",
                                "GetCalibrationData", "SetCalibrationData", "GetAvailableUserStorageSpace",
                                "GetFolderSize", "GetFileSize" })
        sim.removeHandler (service, method);
    std::error_code ignored;
    fs::remove_all (state->root, ignored);
}

fs::path FileSystemSim::root() const
{
    return state->root;
}

fs::path FileSystemSim::hostPath (const std::string& instrumentPath) const
{
    // relative_path drops the leading "/", so "/a/b" maps to root/a/b; unlike resolve, ".." and
    // links are not checked.
    return state->root / fs::path (instrumentPath).relative_path();
}

void FileSystemSim::putFile (const std::string& instrumentPath, const std::string& bytes)
{
    // Creates any missing parent folders and replaces existing content; the simulated free space
    // is not changed.
    const fs::path path = hostPath (instrumentPath);
    fs::create_directories (path.parent_path());
    std::ofstream (path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string FileSystemSim::fileContents (const std::string& instrumentPath) const
{
    // A file that cannot be opened gives an empty string, because the buffer yields no characters.
    std::ifstream in (hostPath (instrumentPath), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void FileSystemSim::setAvailableSpace (std::uint64_t bytes)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->freeSpace = bytes;
}

std::uint64_t FileSystemSim::availableSpace() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->freeSpace;
}

void FileSystemSim::setDeleteResult (std::optional<int> result)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->deleteResult = result;
}

void FileSystemSim::failWriteAt (int k, int result)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    // Each WriteFile counts this down. With k = 2 the next write takes it to 1 and goes ahead, and
    // the one after takes it to 0 and fails; 0 or less plans no failure.
    state->writesUntilFailure = k;
    state->failingWriteResult = result;
}

void FileSystemSim::setWriteDelay (std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->writeDelay = delay;
}

void FileSystemSim::setShortRead (std::uint64_t missingBytes)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->shortRead = missingBytes;
}

void FileSystemSim::setAcceptedOverride (const std::string& text)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->acceptedOverride = text;
}

std::vector<std::string> FileSystemSim::overridesReceived() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->overrides;
}

void FileSystemSim::setCalibrationData (const std::string& data)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->calibration = data;
}

std::string FileSystemSim::calibrationData() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->calibration;
}

void FileSystemSim::setRebootPlan (const RebootPlan& plan)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->plan = plan;
}

FileSystemSim::RebootState FileSystemSim::rebootState() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->rebootState;
}

bool FileSystemSim::waitForRebootState (RebootState wanted, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock (state->mutex);
    // Checks the predicate before waiting, so it returns true at once if the state is already
    // reached; false means the timeout passed first.
    return state->changed.wait_for (lock, timeout, [&] { return state->rebootState == wanted; });
}

std::string FileSystemSim::acceptedVersion() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->version;
}

int FileSystemSim::rebootCount() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->reboots;
}

void FileSystemSim::shutDown()
{
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        // The flag is set under the lock before notifying, so a waiter cannot check its predicate
        // between the change and the wakeup and miss it.
        state->shuttingDown = true;
    }
    state->changed.notify_all();
    // Only the first caller joins; once told, the thread ends at once.
    std::lock_guard<std::mutex> lock (joinMutex);
    if (rebooter.joinable())
        rebooter.join();
}

//==============================================================================
void FileSystemSim::install()
{
    // The handlers hold the state, not this object, so a call already under way
    // when the object goes still finds it.
    auto s = state;

    // Builds a handler that answers RESULT_OK with a fixed path; GetRootPath and
    // GetExternalRootPath differ only in that path.
    auto rootPath = [] (const std::string& path) {
        return [path] (const GetRootPathRequest&, GetRootPathResponse& response, CallContext&) {
            response.set_result (RESULT_OK);
            response.set_root_path (path);
        };
    };
    sim.on<GetRootPathRequest, GetRootPathResponse> (service, "GetRootPath", rootPath ("/"));
    sim.on<GetRootPathRequest, GetRootPathResponse> (service, "GetExternalRootPath", rootPath ("/External"));

    sim.on<GetFileListRequest, GetFileListResponse> (service, "GetFileList",
        [s] (const GetFileListRequest& request, GetFileListResponse& response, CallContext&) {
            // A path that fails resolve is a parameter error; a resolved path that is not a folder
            // is reported as a missing object.
            const auto path = s->resolve (request.folder_path());
            std::error_code ec;
            if (! path)
                response.set_result (RESULT_WRONG_PARAMETER);
            else if (! fs::is_directory (*path, ec))
                response.set_result (RESULT_NO_OBJECT);
            else
            {
                response.set_result (RESULT_OK);
                listFolder (*path, request.recurse_directories(), *response.mutable_file_node());
            }
        });

    // Synchronize and WriteGlobalSettings do no work and answer RESULT_OK.
    sim.on<SynchronizeRequest, SynchronizeResponse> (service, "Synchronize",
        [] (const auto&, auto& response, auto&) { response.set_result (RESULT_OK); });
    sim.on<WriteGlobalSettingsRequest, WriteGlobalSettingsResponse> (service, "WriteGlobalSettings",
        [] (const auto&, auto& response, auto&) { response.set_result (RESULT_OK); });

    sim.on<WriteFileRequest, WriteFileResponse> (service, "WriteFile",
        [s] (const WriteFileRequest& request, WriteFileResponse& response, CallContext&) {
            {
                std::unique_lock<std::mutex> lock (s->mutex);
                // The planned failure is counted before the request is checked, so an invalid
                // write still uses up a place in the countdown; the write that takes the count to
                // 0 fails without writing.
                if (s->writesUntilFailure > 0 && --s->writesUntilFailure == 0)
                {
                    response.set_result (static_cast<QueryResult> (s->failingWriteResult));
                    return;
                }
                // A stopping program must not wait out a long delay.
                s->changed.wait_for (lock, s->writeDelay, [&s] { return s->shuttingDown; });
            }
            const auto path = s->resolve (request.file_path());
            std::error_code ec;
            if (! path || ! s->overrideAccepted (request.override_path_safety_checks())
                || request.file_offset_bytes() > static_cast<std::uint64_t> (std::numeric_limits<off_t>::max() / 2))
            {
                response.set_result (RESULT_WRONG_PARAMETER);
                return;
            }
            if (fs::is_directory (*path, ec))
            {
                response.set_result (RESULT_FILE_IO_ERROR);
                return;
            }
            fs::create_directories (path->parent_path(), ec);
            // Growth is measured against the current size: a 100-byte file written at offset 80
            // with 50 bytes ends at 130 and grows by 30, while a write that stays inside the file
            // grows it by 0.
            const std::uint64_t oldSize = fs::exists (*path, ec) ? fs::file_size (*path, ec) : 0;
            const std::uint64_t end = request.file_offset_bytes() + request.buffer().size();
            const std::uint64_t growth = end > oldSize ? end - oldSize : 0;
            {
                std::lock_guard<std::mutex> lock (s->mutex);
                // The growth is taken from free space before any byte is written, so a write that
                // does not fit leaves the file untouched.
                if (growth > s->freeSpace)
                {
                    response.set_result (RESULT_FILE_IO_ERROR);
                    return;
                }
                s->freeSpace -= growth;
            }
            // Writes at the offset: no create-or-truncate on the wire.
            const int fd = ::open (path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            bool ok = fd >= 0;
            std::size_t written = 0;
            const std::string& bytes = request.buffer();
            // pwrite may write less than asked, so it repeats from the new position; a return of 0
            // or -1 ends the loop as an I/O error.
            while (ok && written < bytes.size())
            {
                const ssize_t n = ::pwrite (fd, bytes.data() + written, bytes.size() - written,
                                            static_cast<off_t> (request.file_offset_bytes() + written));
                ok = n > 0;
                written += ok ? static_cast<std::size_t> (n) : 0;
            }
            if (fd >= 0)
                ::close (fd);
            response.set_result (ok ? RESULT_OK : RESULT_FILE_IO_ERROR);
        });

    sim.on<ReadFileRequest, ReadFileResponse> (service, "ReadFile",
        [s] (const ReadFileRequest& request, ReadFileResponse& response, CallContext&) {
            const auto path = s->resolve (request.file_path());
            std::error_code ec;
            if (! path)
                return response.set_result (RESULT_WRONG_PARAMETER);
            if (! fs::is_regular_file (*path, ec))
                return response.set_result (RESULT_NO_OBJECT);
            const std::uint64_t size = fs::file_size (*path, ec);
            const std::uint64_t offset = request.file_offset_bytes();
            // Reads at most what lies past the offset, what was asked and 64 MiB. For a 1000-byte
            // file at offset 900 with 500 asked, count is 100, and a short read of 30 leaves 70;
            // an offset at or past the end returns 0 bytes with RESULT_OK.
            std::uint64_t count = offset < size ? std::min ({ size - offset, request.read_bytes(), maxReadBytes }) : 0;
            {
                std::lock_guard<std::mutex> lock (s->mutex);
                count -= std::min (count, s->shortRead);
            }
            std::string bytes (count, '\0');
            const int fd = ::open (path->c_str(), O_RDONLY | O_CLOEXEC);
            const ssize_t n = fd >= 0 && count > 0 ? ::pread (fd, bytes.data(), count, static_cast<off_t> (offset)) : 0;
            if (fd >= 0)
                ::close (fd);
            if (fd < 0 || n < 0)
                return response.set_result (RESULT_FILE_IO_ERROR);
            // pread can return fewer bytes than asked, so the buffer is cut to what was actually
            // read.
            bytes.resize (static_cast<std::size_t> (n));
            response.set_result (RESULT_OK);
            response.set_buffer (std::move (bytes));
        });

    sim.on<DeleteFileRequest, DeleteFileResponse> (service, "DeleteFile",
        [s] (const DeleteFileRequest& request, DeleteFileResponse& response, CallContext&) {
            {
                std::lock_guard<std::mutex> lock (s->mutex);
                // A forced result answers before any check, so nothing is deleted and free space
                // does not change.
                if (s->deleteResult)
                    return response.set_result (static_cast<QueryResult> (*s->deleteResult));
            }
            const auto path = s->resolve (request.file_path());
            std::error_code ec;
            // The root itself cannot be deleted, whatever spelling of "/" reaches it.
            if (! path || ! s->overrideAccepted (request.override_path_safety_checks())
                || fs::weakly_canonical (*path, ec) == s->canonicalRoot)
                return response.set_result (RESULT_WRONG_PARAMETER);
            if (! fs::exists (*path, ec))
                return response.set_result (RESULT_NO_OBJECT);
            // Measured before deletion, because the tree is gone once remove_all succeeds; the
            // bytes are credited only when removal works.
            const std::uint64_t freed = sizeOfTree (*path, true);
            // A non-empty folder needs the recursive flag; an empty folder is deleted either way.
            if (fs::is_directory (*path, ec) && ! request.recursive() && ! fs::is_empty (*path, ec))
                return response.set_result (RESULT_FILE_IO_ERROR);
            fs::remove_all (*path, ec);
            if (ec)
                return response.set_result (RESULT_FILE_IO_ERROR);
            std::lock_guard<std::mutex> lock (s->mutex);
            s->freeSpace += freed;
            response.set_result (RESULT_OK);
        });

    sim.on<GetCalibrationDataRequest, GetCalibrationDataResponse> (service, "GetCalibrationData",
        [s] (const auto&, GetCalibrationDataResponse& response, CallContext&) {
            std::lock_guard<std::mutex> lock (s->mutex);
            response.set_result (RESULT_OK);
            // Held under the lock because setCalibrationData and SetCalibrationData can replace
            // the text from other threads.
            response.set_calibration_data (s->calibration);
        });
    sim.on<SetCalibrationDataRequest, SetCalibrationDataResponse> (service, "SetCalibrationData",
        [s] (const SetCalibrationDataRequest& request, SetCalibrationDataResponse& response, CallContext&) {
            std::lock_guard<std::mutex> lock (s->mutex);
            s->calibration = request.calibration_data();
            response.set_result (RESULT_OK);
        });

    sim.on<GetAvailableUserStorageSpaceRequest, GetAvailableUserStorageSpaceResponse> (
        service, "GetAvailableUserStorageSpace",
        [s] (const GetAvailableUserStorageSpaceRequest& request, GetAvailableUserStorageSpaceResponse& response,
             CallContext&) {
            // Only device 0 is simulated; any other index is a parameter error.
            if (request.device_index() != 0)
                return response.set_result (RESULT_WRONG_PARAMETER);
            std::lock_guard<std::mutex> lock (s->mutex);
            response.set_result (RESULT_OK);
            response.set_available_space_bytes (s->freeSpace);
        });

    sim.on<GetFolderSizeRequest, GetFolderSizeResponse> (service, "GetFolderSize",
        [s] (const GetFolderSizeRequest& request, GetFolderSizeResponse& response, CallContext&) {
            const auto path = s->resolve (request.folder_path());
            std::error_code ec;
            if (! path)
                return response.set_result (RESULT_WRONG_PARAMETER);
            if (! fs::is_directory (*path, ec))
                return response.set_result (RESULT_NO_OBJECT);
            response.set_result (RESULT_OK);
            // Whether subfolders are counted follows the request's recurse flag, as in sizeOfTree.
            response.set_used_bytes (sizeOfTree (*path, request.recurse()));
        });

    sim.on<GetFileSizeRequest, GetFileSizeResponse> (service, "GetFileSize",
        [s] (const GetFileSizeRequest& request, GetFileSizeResponse& response, CallContext&) {
            const auto path = s->resolve (request.file_path());
            std::error_code ec;
            if (! path)
                return response.set_result (RESULT_WRONG_PARAMETER);
            if (! fs::is_regular_file (*path, ec))
                return response.set_result (RESULT_NO_OBJECT);
            response.set_result (RESULT_OK);
            // Folders are refused above, so only a regular file's size is reported.
            response.set_used_bytes (fs::file_size (*path, ec));
        });

    sim.on<StartSystemUpdateRequest, StartSystemUpdateResponse> (service, "StartSystemUpdate",
        [s] (const StartSystemUpdateRequest& request, StartSystemUpdateResponse& response, CallContext& context) {
            const auto path = s->resolve (request.updater_path());
            std::error_code ec;
            // A path that fails resolve is reported here as a missing update, not as a parameter
            // error as in the other handlers.
            if (! path || ! fs::is_directory (*path, ec))
            {
                response.set_result (RESULT_NO_OBJECT);
                response.set_result_string ("No update in " + request.updater_path());
                return;
            }
            std::string version, why;
            if (! checkPackage (*path, version, why))
            {
                response.set_result (RESULT_FILE_CONTENT_ERROR);
                response.set_result_string ("Update refused: " + why);
                return;
            }
            response.set_result (RESULT_OK);
            response.set_result_string ("Installing version " + version);
            bool reboot = false;
            {
                std::lock_guard<std::mutex> lock (s->mutex);
                s->version = version;
                // The state becomes updateAccepted even when the plan is disabled, so callers can
                // wait for acceptance without a reboot following.
                s->rebootState = RebootState::updateAccepted;
                reboot = s->plan.enabled;
            }
            s->changed.notify_all();
            if (! reboot)
                return;
            // The callback keeps a pointer to the instrument because the call context belongs to
            // this one call.
            SimulatedInstrument* instrument = &context.instrument;
            context.afterReply ([s, instrument] {
                bool quitNow;
                {
                    std::lock_guard<std::mutex> lock (s->mutex);
                    // The notice mode is read again when the callback runs, so a plan changed
                    // between the reply and the callback is honoured here.
                    quitNow = s->plan.quitNotice == RebootPlan::QuitNotice::atOnce;
                }
                if (quitNow)
                {
                    ServerPublishMessage quitting;
                    quitting.mutable_server_quitting();
                    instrument->publish (quitting);
                }
                {
                    std::lock_guard<std::mutex> lock (s->mutex);
                    // Wakes rebootThread, which then uses the plan and version as they stand when
                    // it wakes.
                    s->rebootRequested = true;
                }
                s->changed.notify_all();
            });
        });
}

// Waits for a reboot request, then carries out the stored plan; the mutex is held while waiting
// and dropped around every call into the instrument, whose handlers take the same mutex.
void FileSystemSim::rebootThread()
{
    std::unique_lock<std::mutex> lock (state->mutex);
    for (;;)
    {
        state->changed.wait (lock, [this] { return state->shuttingDown || state->rebootRequested; });
        if (state->shuttingDown)
            return;
        state->rebootRequested = false;
        // Copies taken under the lock, so a later setRebootPlan or another accepted update does
        // not change this reboot.
        const RebootPlan plan = state->plan;
        const std::string version = state->version;

        // Lets the quitting notice leave before the endpoints close.
        if (state->changed.wait_for (lock, plan.quitDelay, [this] { return state->shuttingDown; }))
            return;
        lock.unlock();
        if (plan.quitNotice == RebootPlan::QuitNotice::beforeClosing)
        {
            // The publish socket belongs to the instrument's thread, which may
            // be slow to get to it: the endpoints close once the notice has
            // been handed to the socket there (a stop would drop it otherwise),
            // and a moment later, for ZeroMQ to put it on the wire.
            auto handedOver = std::make_shared<std::promise<void>>();
            auto sent = handedOver->get_future();
            SimulatedInstrument& instrument = sim;
            if (sim.schedule (std::chrono::milliseconds (0), [&instrument, handedOver] {
                    ServerPublishMessage quitting;
                    quitting.mutable_server_quitting();
                    instrument.publish (quitting);
                    handedOver->set_value();
                }))
                sent.wait_for (std::chrono::seconds (10));
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        sim.stop();
        lock.lock();
        // Counted at every stop, including when the plan has no comeback.
        ++state->reboots;
        state->rebootState = RebootState::away;
        state->changed.notify_all();
        if (plan.comeback == RebootPlan::Comeback::never)
            continue;
        if (state->changed.wait_for (lock, plan.downTime, [this] { return state->shuttingDown; }))
            return;

        lock.unlock();
        auto identity = sim.clientService().identity();
        // The identity is copied, changed and set back; newVersion reports the VERSION from the
        // accepted install.info, otherVersion reports the plan's fixed text.
        identity.set_product_version (plan.comeback == RebootPlan::Comeback::newVersion ? version : plan.otherVersion);
        if (! plan.uniqueSystemId.empty())
            identity.set_unique_system_id (plan.uniqueSystemId);
        sim.clientService().setIdentity (identity);
        bool started = false;
        auto isShuttingDown = [this] {
            std::lock_guard<std::mutex> guard (state->mutex);
            return state->shuttingDown;
        };
        // A port just closed may need a moment before it can be bound again.
        for (int attempt = 0; attempt < 50 && ! started && ! isShuttingDown(); ++attempt)
        {
            try
            {
                sim.start();
                started = true;
            }
            catch (const std::exception&)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            }
        }
        lock.lock();
        // If the instrument could not be started, the state stays away.
        if (started)
        {
            state->rebootState = RebootState::back;
            state->changed.notify_all();
        }
    }
}

} // namespace InstrumentSim
