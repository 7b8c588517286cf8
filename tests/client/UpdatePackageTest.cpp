// Uploads, downloads, the update transfer and the package check, against the
// simulated instrument's file system over inproc and real files in temp folders.

#include "FileSystemTestSupport.h"

#include "API/Message/FileSystemMessages.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace FileSystemTest;
using Lumerant::RemoteFileSystem;
using namespace VeskProtocolMessage;

// The expected offsets, lengths and counts below are built from this size, so the tables follow
// any change to the chunk size.
constexpr std::size_t chunk = RemoteFileSystem::chunkSize;

// Connects a fresh simulated instrument for each test and then clears its request log. The log and
// the call counts a test sees therefore hold only that test's own requests.
class UpdatePackageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        instrument.connect();
        instrument.connection.sim->log().clear();
    }

    // Lists each logged WriteFile request as a pair of file offset and buffer length, in the order
    // sent. An empty path keeps every file's writes; any other path keeps only that file's.
    std::vector<std::pair<std::uint64_t, std::size_t>> writes (const std::string& path = "")
    {
        std::vector<std::pair<std::uint64_t, std::size_t>> out;
        for (const auto& r : instrument.instrument().log().parsed<WriteFileRequest> ("FileSystemService", "WriteFile"))
            if (path.empty() || r.file_path() == path)
                out.emplace_back (r.file_offset_bytes(), r.buffer().size());
        return out;
    }

    Instrument instrument;
    // A temporary local folder for the files that are uploaded, downloaded and packaged.
    ScopedTempDir local;
};

//==============================================================================
class ChunkTableTest : public UpdatePackageTest, public ::testing::WithParamInterface<std::size_t>
{
};

// Traced for size chunk + 1: the writes are (0, chunk) then (chunk, 1), there are two progress
// calls, and the download's ReadFile requests ask for the same offsets and lengths. Size 0 expects
// no writes and no progress calls.
TEST_P (ChunkTableTest, UploadThenDownloadInChunksAtTheirOffsets)
{
    const std::size_t size = GetParam();
    const std::string data = patternBytes (size, 7);
    writeLocal (local.file ("in.bin"), data);
    RecordingProgress progress;
    // The total lets the fractions reported during a whole upload end at 1.0.
    progress.total = size;

    ASSERT_TRUE (instrument.remote().uploadFile (Poco::Path (local.file ("in.bin")), Poco::Path ("/up/in.bin"), &progress));

    std::vector<std::pair<std::uint64_t, std::size_t>> expected;
    for (std::size_t offset = 0; offset < size; offset += chunk)
        expected.emplace_back (offset, std::min (chunk, size - offset));
    // One WriteFile per chunk, each at the running offset, with only the last one shorter than a
    // chunk.
    EXPECT_EQ (writes(), expected);
    EXPECT_EQ (progress.done.load(), size);
    EXPECT_EQ (progress.calls().size(), expected.size());

    if (size == 0)
    {
        // Nothing is sent for an empty file, so the instrument has none.
        EXPECT_FALSE (std::filesystem::exists (instrument.sim().hostPath ("/up/in.bin")));
        return;
    }
    EXPECT_EQ (instrument.sim().fileContents ("/up/in.bin"), data);
    EXPECT_FLOAT_EQ (progress.calls().back(), 1.0f);

    // Download into a longer file: nothing of its old tail survives.
    writeLocal (local.file ("out.bin"), std::string (size + 1000, 'z'));
    ASSERT_TRUE (instrument.remote().downloadFile (Poco::Path (local.file ("out.bin")), Poco::Path ("/up/in.bin"), nullptr));
    EXPECT_EQ (readLocal (local.file ("out.bin")), data);
    // The download's reads mirror the upload's writes, request by request.
    const auto reads = instrument.instrument().log().parsed<ReadFileRequest> ("FileSystemService", "ReadFile");
    ASSERT_EQ (reads.size(), expected.size());
    for (std::size_t i = 0; i < reads.size(); ++i)
    {
        EXPECT_EQ (reads[i].file_offset_bytes(), expected[i].first);
        EXPECT_EQ (reads[i].read_bytes(), expected[i].second);
    }
}

// Sizes on both sides of the chunk boundary, plus an empty file and an exact multiple of three
// chunks.
INSTANTIATE_TEST_SUITE_P (Sizes, ChunkTableTest,
                          ::testing::Values (0, 1, chunk - 1, chunk, chunk + 1, 3 * chunk));

TEST_F (UpdatePackageTest, StreamDeclaredLongerThanItsBytesFails)
{
    // 2^32 + 1 bytes declared: a 32-bit size would have become 1 and passed.
    const std::string data = "x";
    google::protobuf::io::ArrayInputStream raw (data.data(), static_cast<int> (data.size()));
    google::protobuf::io::CodedInputStream in (&raw);
    // Only one byte is readable, so the upload must find the stream short of the declared size and
    // return false.
    EXPECT_FALSE (instrument.remote().uploadStream (&in, Poco::Path ("/big"), (1ull << 32) + 1, nullptr));
}

TEST_F (UpdatePackageTest, FailedWriteEndsTheUpload)
{
    writeLocal (local.file ("f"), patternBytes (3 * chunk));
    // Of three chunks, the sim refuses one write. The log ends at two WriteFile requests, so no
    // chunk is sent after the refused one.
    instrument.sim().failWriteAt (2, RESULT_FILE_IO_ERROR);
    EXPECT_FALSE (instrument.remote().uploadFile (Poco::Path (local.file ("f")), Poco::Path ("/f"), nullptr));
    EXPECT_EQ (writes().size(), 2u);
}

TEST_F (UpdatePackageTest, ShortReadReplyFailsTheDownload)
{
    instrument.sim().putFile ("/r", patternBytes (chunk + 10));
    // The sim answers the first ReadFile with fewer bytes than asked. A single ReadFile in the log
    // shows the download fails instead of asking for the rest.
    instrument.sim().setShortRead (1);
    std::string out;
    google::protobuf::io::StringOutputStream raw (&out);
    {
        // The inner scope ends the CodedOutputStream, which hands its buffered bytes to the string
        // stream before anything is checked.
        google::protobuf::io::CodedOutputStream coded (&raw);
        EXPECT_FALSE (instrument.remote().downloadToStream (&coded, Poco::Path ("/r"), nullptr));
    }
    EXPECT_EQ (instrument.calls ("ReadFile"), 1u);
}

TEST_F (UpdatePackageTest, DownloadToStreamCarriesTheBytes)
{
    // chunk + 3 bytes need two reads, the second only three bytes long.
    const std::string data = patternBytes (chunk + 3);
    instrument.sim().putFile ("/r", data);
    std::string out;
    google::protobuf::io::StringOutputStream raw (&out);
    {
        // Scoped for the same reason as above: the coded stream must be gone before `out` is
        // compared.
        google::protobuf::io::CodedOutputStream coded (&raw);
        ASSERT_TRUE (instrument.remote().downloadToStream (&coded, Poco::Path ("/r"), nullptr));
    }
    EXPECT_EQ (out, data);
}

//==============================================================================
// Cancel: reported as failure with the flag still set, and taking effect
// within one chunk.

struct CancelCase
{
    const char* name;
    int cancelAfterProgressCalls; // 0: cancelled before the start
    // The number of chunks sent, read or digested before the cancel is seen. A cancel after n
    // progress calls stops after n chunks; a cancel before the start stops after none.
    std::size_t expectedChunks;
};

class CancelTest : public UpdatePackageTest, public ::testing::WithParamInterface<CancelCase>
{
};

// Four chunks of data on both sides, so each cancel point falls before the end. Each operation
// must return false and leave the cancelled flag set.
TEST_P (CancelTest, UploadDownloadAndDigestStopAsCancelled)
{
    const auto& c = GetParam();
    const std::string data = patternBytes (4 * chunk);
    writeLocal (local.file ("f"), data);
    instrument.sim().putFile ("/r", data);

    // Each operation gets its own progress object, since a flag set during one operation would
    // cancel the next before its start.
    auto makeProgress = [&] {
        auto p = std::make_unique<RecordingProgress> (c.cancelAfterProgressCalls);
        p->cancelled = c.cancelAfterProgressCalls == 0;
        p->total = data.size();
        return p;
    };

    auto up = makeProgress();
    EXPECT_FALSE (instrument.remote().uploadFile (Poco::Path (local.file ("f")), Poco::Path ("/f"), up.get()));
    EXPECT_TRUE (up->isCancelled());
    EXPECT_EQ (writes().size(), c.expectedChunks);

    auto down = makeProgress();
    EXPECT_FALSE (instrument.remote().downloadFile (Poco::Path (local.file ("g")), Poco::Path ("/r"), down.get()));
    EXPECT_TRUE (down->isCancelled());
    EXPECT_EQ (instrument.calls ("ReadFile"), c.expectedChunks);

    auto digest = makeProgress();
    std::uint8_t bytes[16];
    EXPECT_FALSE (RemoteFileSystem::computeFileMD5 (Poco::Path (local.file ("f")), bytes, digest.get(), 0));
    // The digest counts bytes, not calls: one chunk per progress call gives expectedChunks * chunk
    // bytes done.
    EXPECT_EQ (digest->done.load(), c.expectedChunks * chunk);
}

// The lambda turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P (Points, CancelTest,
                          ::testing::Values (CancelCase { "beforeStart", 0, 0 }, CancelCase { "afterFirstChunk", 1, 1 },
                                             CancelCase { "beforeLastChunk", 3, 3 }),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (UpdatePackageTest, DigestMatchesWithoutProgress)
{
    const std::string data = patternBytes (2 * chunk + 5);
    writeLocal (local.file ("f"), data);
    std::uint8_t digest[16];
    // The digest, computed with no progress object, must equal the separately computed digest of
    // the same bytes.
    ASSERT_TRUE (RemoteFileSystem::computeFileMD5 (Poco::Path (local.file ("f")), digest, nullptr, 0));
    EXPECT_EQ (Lumerant::md5DigestToText (digest), md5Text (data));
    // A missing file gives false instead of a digest.
    EXPECT_FALSE (RemoteFileSystem::computeFileMD5 (Poco::Path (local.file ("missing")), digest, nullptr, 0));
}

// With a total of 0, every reported fraction is 0: two advances and the reset give three zero
// calls. reset zeroes done but keeps the cancelled flag.
TEST (ProgressUpdater, ZeroTotalReportsZeroAndResetKeepsTheRest)
{
    RecordingProgress progress;
    progress.advance (10);
    progress.advance (5);
    progress.cancelled = true;
    progress.total = 0;
    progress.reset();
    EXPECT_EQ (progress.calls(), (std::vector<float> { 0.0f, 0.0f, 0.0f }));
    EXPECT_EQ (progress.done.load(), 0u);
    EXPECT_TRUE (progress.isCancelled());
}

//==============================================================================
// The transfer

TEST_F (UpdatePackageTest, TransferEmptiesTheFolderAndSendsTopLevelFilesOnly)
{
    instrument.sim().putFile ("/Updater/CurrentUpdater/a.bin", std::string (5000, 's')); // stale, longer
    instrument.sim().putFile ("/Updater/CurrentUpdater/old.bin", "old");
    // The new a.bin is 3 bytes against 5000 stale ones, so reading back exactly "new" shows the
    // old file was removed, not overwritten in place.
    writeLocal (local.file ("a.bin"), "new");
    writeLocal (local.file ("b.bin"), patternBytes (chunk + 1));
    // sub/c.bin sits one level down and must not be sent.
    std::filesystem::create_directory (local.path() / "sub");
    writeLocal (local.file ("sub/c.bin"), "c");

    RecordingProgress progress;
    // 3 bytes of a.bin plus chunk + 1 of b.bin. c.bin's byte is not counted, so done reaching
    // total shows nothing else was sent.
    progress.total = 3 + chunk + 1;
    ASSERT_TRUE (instrument.remote().transferUpdateFolder (Poco::Path (local.path().string() + "/"), progress));

    EXPECT_EQ (instrument.sim().fileContents ("/Updater/CurrentUpdater/a.bin"), "new");
    EXPECT_EQ (instrument.sim().fileContents ("/Updater/CurrentUpdater/b.bin"), patternBytes (chunk + 1));
    EXPECT_FALSE (std::filesystem::exists (instrument.sim().hostPath ("/Updater/CurrentUpdater/old.bin")));
    EXPECT_FALSE (std::filesystem::exists (instrument.sim().hostPath ("/Updater/CurrentUpdater/sub")));
    // The folder is emptied by one recursive DeleteFile of the folder itself, sent without any
    // path-safety override.
    const auto deletes = instrument.instrument().log().parsed<DeleteFileRequest> ("FileSystemService", "DeleteFile");
    ASSERT_EQ (deletes.size(), 1u);
    EXPECT_EQ (deletes[0].file_path(), "/Updater/CurrentUpdater");
    EXPECT_TRUE (deletes[0].recursive());
    EXPECT_TRUE (deletes[0].override_path_safety_checks().empty());
    EXPECT_EQ (progress.done.load(), progress.total.load());
}

// With no local files, the instrument's folder is still removed and the transfer still counts as
// done.
TEST_F (UpdatePackageTest, EmptyFolderStillEmptiesTheInstrumentsFolder)
{
    instrument.sim().putFile ("/Updater/CurrentUpdater/old.bin", "old");
    RecordingProgress progress;
    EXPECT_TRUE (instrument.remote().transferUpdateFolder (Poco::Path (local.path().string() + "/"), progress));
    EXPECT_EQ (instrument.calls ("DeleteFile"), 1u);
    EXPECT_FALSE (std::filesystem::exists (instrument.sim().hostPath ("/Updater/CurrentUpdater")));
}

struct DeleteOutcomeCase
{
    const char* name;
    // The result the sim gives for DeleteFile; nullopt forces none, as in the "ok" case.
    std::optional<int> deleteResult;
    // Whether the transfer succeeds and sends a.bin after that delete outcome.
    bool goesOn;
};

class TransferDeleteTest : public UpdatePackageTest, public ::testing::WithParamInterface<DeleteOutcomeCase>
{
};

// RESULT_NO_OBJECT counts as emptied, since a missing folder has nothing left in it. I/O and
// generic failures stop the transfer before any WriteFile.
TEST_P (TransferDeleteTest, OnlyAnEmptiedOrMissingFolderLetsTheTransferGoOn)
{
    writeLocal (local.file ("a.bin"), "abc");
    instrument.sim().setDeleteResult (GetParam().deleteResult);
    RecordingProgress progress;
    EXPECT_EQ (instrument.remote().transferUpdateFolder (Poco::Path (local.path().string() + "/"), progress),
               GetParam().goesOn);
    EXPECT_EQ (instrument.calls ("WriteFile"), GetParam().goesOn ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P (Outcomes, TransferDeleteTest,
                          ::testing::Values (DeleteOutcomeCase { "ok", std::nullopt, true },
                                             DeleteOutcomeCase { "noObject", RESULT_NO_OBJECT, true },
                                             DeleteOutcomeCase { "ioError", RESULT_FILE_IO_ERROR, false },
                                             DeleteOutcomeCase { "genericFailure", RESULT_GENERIC_FAILURE, false }),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (UpdatePackageTest, TransferWithoutDeleteReplyFails)
{
    writeLocal (local.file ("a.bin"), "abc");
    // A shortened default deadline lets the unanswered DeleteFile end the call.
    instrument.client().setDefaultDeadline (300);
    instrument.instrument().addFault ("FileSystemService", "DeleteFile", InstrumentSim::Fault::noAnswer());
    RecordingProgress progress;
    EXPECT_FALSE (instrument.remote().transferUpdateFolder (Poco::Path (local.path().string() + "/"), progress));
    EXPECT_EQ (instrument.calls ("WriteFile"), 0u);
}

TEST_F (UpdatePackageTest, BadFileNameRefusesThePackageBeforeAnythingIsSent)
{
    // Each name holds a backslash, a control character or a double dot. The whole package is
    // refused even though good.bin beside the bad file is fine.
    for (const char* name : { "a\\b.bin", "tab\tname", "bell\x07", "x..y" })
    {
        SCOPED_TRACE (name);
        // A fresh folder for each name, so one bad file cannot cause the next name's refusal.
        ScopedTempDir folder;
        writeLocal (folder.file ("good.bin"), "g");
        writeLocal (folder.file (name), "bad");
        RecordingProgress progress;
        EXPECT_FALSE (instrument.remote().transferUpdateFolder (Poco::Path (folder.path().string() + "/"), progress));
    }
    // There is no DeleteFile either: a refused package does not empty the instrument's folder.
    EXPECT_EQ (instrument.calls ("DeleteFile"), 0u);
    EXPECT_EQ (instrument.calls ("WriteFile"), 0u);
}

TEST_F (UpdatePackageTest, SafeNameTable)
{
    for (const char* good : { "a.bin", "install.info", "name with space", ".hidden", "a.b.c" })
        EXPECT_TRUE (RemoteFileSystem::isSafePackageFileName (good)) << good;
    // The three-argument constructor keeps the embedded NUL, so "a\0b" is a three-character name
    // rather than a truncated "a".
    for (std::string bad : { std::string(), std::string ("."), std::string (".."), std::string ("../x"),
                             std::string ("/abs"), std::string ("a/b"), std::string ("a\\b"), std::string ("a\0b", 3),
                             std::string ("a\nb"), std::string ("a\x7f") })
        EXPECT_FALSE (RemoteFileSystem::isSafePackageFileName (bad)) << bad;
}

TEST_F (UpdatePackageTest, CancelledTransferStopsAndSaysSo)
{
    writeLocal (local.file ("a.bin"), patternBytes (3 * chunk));
    writeLocal (local.file ("b.bin"), patternBytes (3 * chunk));
    // The progress object cancels after its second call. a.bin's first two chunks are written and
    // b.bin is never sent.
    RecordingProgress progress (2);
    progress.total = 6 * chunk;
    EXPECT_FALSE (instrument.remote().transferUpdateFolder (Poco::Path (local.path().string() + "/"), progress));
    EXPECT_TRUE (progress.isCancelled());
    EXPECT_EQ (instrument.calls ("WriteFile"), 2u);
}

//==============================================================================
// Package folders hold regular files only: every refusal is decided before the
// first call, so nothing reaches the instrument, and no entry can hold a call.

const std::string packedFile = "packed file";
// The bytes of a file outside the package, reachable only by following a link out of the folder.
const std::string outsideBytes = "outside the package";

struct FolderCase
{
    const char* name;
    // Changes the valid package in `folder`; `outside` is a folder beside it.
    std::function<void (const std::filesystem::path& folder, const std::filesystem::path& outside)> change;
    // Whether both the check and the transfer accept the package.
    bool valid = false;
    // Sets the cancelled flag before either call starts.
    bool cancelBefore = false;
};

// Lets gtest print a case by its name instead of its raw bytes, which include a std::function.
void PrintTo (const FolderCase& c, std::ostream* out)
{
    *out << c.name;
}

void makeFifo (const std::filesystem::path& path)
{
    // Read and write for the owner only. On failure, the assert returns from this helper and the
    // test goes on with a failure recorded.
    ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0) << path;
}

// Lets a call blocked on opening a FIFO of the folder go on: a writer opens
// it and leaves at once, so the reader sees its end.
void releaseFifos (const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        if (entry.is_fifo())
        {
            // O_RDWR opens a FIFO at once even with no reader present, where a write-only
            // non-blocking open would fail. Closing it straight away gives a blocked reader its
            // end of file.
            const int fd = ::open (entry.path().c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0)
                ::close (fd);
        }
}

// Runs the call on its own thread and gives its result, or fails the test
// when it has not returned within the deadline (then cancels it and frees the
// FIFOs of the folder, so that the thread can end).
template <class Result>
Result withinDeadline (std::function<Result()> call, Lumerant::ProgressUpdater* progress,
                       const std::filesystem::path& folder)
{
    // launch::async runs the call on its own thread, so a call stuck opening a FIFO cannot hang
    // the test thread.
    auto result = std::async (std::launch::async, std::move (call));
    if (result.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the call did not return within the deadline";
        if (progress != nullptr)
            progress->cancelled = true;
        // The thread must still end before the future is read. The FIFOs are opened again every 50
        // ms, since the call may reach another FIFO after the first is freed.
        while (result.wait_for (std::chrono::milliseconds (50)) != std::future_status::ready)
            releaseFifos (folder);
    }
    // Even after a late return, the test still checks the value the call gave.
    return result.get();
}

class PackageFolderTest : public UpdatePackageTest, public ::testing::WithParamInterface<FolderCase>
{
};

TEST_P (PackageFolderTest, RefusedBeforeTheFirstCallAndWithinTheDeadline)
{
    const auto& c = GetParam();
    ScopedTempDir outside;
    writeLocal (outside.file ("secret.bin"), outsideBytes);
    writeLocal (local.file ("a.bin"), packedFile);
    // A valid description: version, time estimate, and a.bin with the digest of its bytes.
    writeLocal (local.file ("install.info"), "VERSION 2.0\nTIME_EST 30\na.bin " + md5Text (packedFile) + "\n");
    // The case then changes this valid package, or leaves it as it is.
    c.change (local.path(), outside.path());

    // An earlier file on the instrument shows whether its folder was emptied.
    instrument.sim().putFile ("/Updater/CurrentUpdater/earlier.bin", "earlier");
    // Clearing here leaves only the check's and the transfer's requests in the log.
    instrument.instrument().log().clear();
    const Poco::Path folder (local.path().string() + "/");

    RecordingProgress checking;
    checking.cancelled = c.cancelBefore;
    std::string version;
    std::int32_t estimate = 0;
    const std::uint64_t sum = withinDeadline<std::uint64_t> (
        [&] { return instrument.remote().validateUpdateFolder (folder, version, estimate, checking); }, &checking,
        local.path());
    // A valid package gives its byte count (only a.bin is listed); any refusal gives 0.
    EXPECT_EQ (sum, c.valid ? packedFile.size() : 0u);

    RecordingProgress sending;
    sending.cancelled = c.cancelBefore;
    const bool sent = withinDeadline<bool> ([&] { return instrument.remote().transferUpdateFolder (folder, sending); },
                                            &sending, local.path());
    EXPECT_EQ (sent, c.valid);
    // A refusal does not set the flag, and the transfer does not clear it.
    EXPECT_EQ (sending.isCancelled(), c.cancelBefore);
    if (c.valid)
    {
        EXPECT_EQ (instrument.sim().fileContents ("/Updater/CurrentUpdater/a.bin"), packedFile);
        return;
    }
    // Nothing at all reached the instrument, not even the DeleteFile that would empty its folder.
    EXPECT_EQ (instrument.instrument().log().size(), 0u);
    EXPECT_EQ (instrument.sim().fileContents ("/Updater/CurrentUpdater/earlier.bin"), "earlier");
}

// Only the first two cases are valid. Every link, FIFO and bad name is refused, whether
// install.info lists it or not.
INSTANTIATE_TEST_SUITE_P (
    Folders, PackageFolderTest,
    ::testing::Values (
        FolderCase { "plainPackage", [] (auto&, auto&) {}, true },
        FolderCase { "subfolderIsNotSent", [] (auto& f, auto&) {
                        // A subfolder is skipped, not refused, so the package stays valid.
                        std::filesystem::create_directory (f / "docs");
                        writeLocal ((f / "docs" / "x").string(), "x");
                    }, true },
        FolderCase { "linkToAnOutsideFile", [] (auto& f, auto& o) {
                        // The link is not listed in install.info, yet its presence alone refuses
                        // the package.
                        std::filesystem::create_symlink (o / "secret.bin", f / "extra.bin");
                    } },
        FolderCase { "listedLink", [] (auto& f, auto& o) {
                        // Same bytes outside: only the link itself can refuse it.
                        writeLocal ((o / "a.bin").string(), packedFile);
                        std::filesystem::remove (f / "a.bin");
                        std::filesystem::create_symlink (o / "a.bin", f / "a.bin");
                    } },
        FolderCase { "danglingLink", [] (auto& f, auto& o) {
                        // A link to nothing still refuses the package.
                        std::filesystem::create_symlink (o / "gone.bin", f / "gone.bin");
                    } },
        FolderCase { "linkToAFolder", [] (auto& f, auto& o) { std::filesystem::create_directory_symlink (o, f / "more"); } },
        FolderCase { "fifo", [] (auto& f, auto&) { makeFifo (f / "pipe"); } },
        FolderCase { "fifoAsDescription", [] (auto& f, auto&) {
                        std::filesystem::remove (f / "install.info");
                        // Opening this FIFO to read would wait for a writer, so the deadline shows
                        // whether it was refused without that wait.
                        makeFifo (f / "install.info");
                    } },
        FolderCase { "listedDeviceLink", [] (auto& f, auto&) {
                        std::filesystem::remove (f / "a.bin");
                        // A listed file linked to a device whose reads never end.
                        std::filesystem::create_symlink ("/dev/zero", f / "a.bin");
                    } },
        FolderCase { "invalidUtf8Name", [] (auto& f, auto&) { writeLocal ((f / "bad\xff\xfe.bin").string(), "x"); } },
        FolderCase { "overlongUtf8Name", [] (auto& f, auto&) { writeLocal ((f / "slash\xc0\xaf.bin").string(), "x"); } },
        FolderCase { "cancelBeforeStart", [] (auto&, auto&) {}, false, true }),
    [] (const auto& p) { return std::string (p.param.name); });

// Neither an upload nor a digest waits for a writer to open a FIFO.
TEST_F (UpdatePackageTest, UploadAndDigestOfAFifoOrFolderFailAtOnce)
{
    // A FIFO that no writer opens, and a folder: neither is a regular file.
    makeFifo (local.path() / "pipe");
    std::filesystem::create_directory (local.path() / "folder");
    const std::vector<std::pair<const char*, std::function<bool (const Poco::Path&)>>> operations = {
        { "uploadFile", [this] (const Poco::Path& path) {
             return instrument.remote().uploadFile (path, Poco::Path ("/up/x"), nullptr);
         } },
        { "computeFileMD5", [] (const Poco::Path& path) {
             std::uint8_t digest[Lumerant::md5DigestSize];
             return RemoteFileSystem::computeFileMD5 (path, digest, nullptr, 0);
         } },
    };
    for (const auto& [operation, run] : operations)
        for (const char* name : { "pipe", "folder" })
        {
            SCOPED_TRACE (std::string (operation) + " of " + name);
            const Poco::Path path (local.file (name));
            // The structured binding is captured through an init-capture, because a C++17 lambda
            // cannot capture a structured binding directly.
            EXPECT_FALSE (withinDeadline<bool> ([&run = run, &path] { return run (path); }, nullptr, local.path()));
        }
    // No upload of either path reached the instrument.
    EXPECT_EQ (instrument.calls ("WriteFile"), 0u);
}

// A progress object that runs an action at its first call, in the middle of
// the operation.
class ActingProgress : public RecordingProgress
{
public:
    explicit ActingProgress (std::function<void()> action) : act (std::move (action)) {}
    void progress (float fraction) override
    {
        RecordingProgress::progress (fraction);
        // std::exchange empties `act` before the action runs, so the action runs once even if it
        // causes further progress calls.
        if (act)
            std::exchange (act, nullptr)();
    }

private:
    std::function<void()> act;
};

TEST_F (UpdatePackageTest, LinkSwappedInAfterTheCheckIsNotFollowed)
{
    ScopedTempDir outside;
    const std::string fileB = "the checked b";
    writeLocal (outside.file ("b.bin"), fileB); // same bytes: only the link can tell
    writeLocal (outside.file ("other.bin"), "other bytes");
    writeLocal (local.file ("a.bin"), packedFile);
    writeLocal (local.file ("b.bin"), fileB);
    writeLocal (local.file ("install.info"),
                "VERSION 2\nTIME_EST 1\na.bin " + md5Text (packedFile) + "\nb.bin " + md5Text (fileB) + "\n");
    const Poco::Path folder (local.path().string() + "/");
    // Makes an action that replaces b.bin with a link to the named file outside the package.
    auto swapB = [&] (const std::string& target) {
        return [this, &outside, target] {
            std::filesystem::remove (local.path() / "b.bin");
            std::filesystem::create_symlink (outside.path() / target, local.path() / "b.bin");
        };
    };

    // The check digests a.bin first; b.bin turns into a link meanwhile.
    ActingProgress checking (swapB ("b.bin"));
    std::string version;
    std::int32_t estimate = 0;
    // The check works with no client. It gives 0 because b.bin is a link by the time it is
    // digested, even though the bytes it names match the listed digest.
    EXPECT_EQ (RemoteFileSystem (nullptr).validateUpdateFolder (folder, version, estimate, checking), 0u);

    // The transfer sends the file it opened before the first call.
    std::filesystem::remove (local.path() / "b.bin");
    // b.bin becomes a regular file again before the transfer.
    writeLocal (local.file ("b.bin"), fileB);
    // This time the link names other.bin, whose different bytes would show up if the link were
    // followed.
    ActingProgress sending (swapB ("other.bin"));
    sending.total = packedFile.size() + fileB.size();
    ASSERT_TRUE (instrument.remote().transferUpdateFolder (folder, sending));
    // The sent b.bin holds the checked bytes, read from the file opened before the swap.
    EXPECT_EQ (instrument.sim().fileContents ("/Updater/CurrentUpdater/b.bin"), fileB);
}

//==============================================================================
// A download that does not bring the whole file leaves the local file as it
// was and nothing beside it; over loopback TCP.

std::vector<std::string> namesIn (const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        names.push_back (entry.path().filename().string());
    // Sorted, so a listing compares equal whatever order the directory yields.
    std::sort (names.begin(), names.end());
    return names;
}

struct FailedDownloadCase
{
    const char* name;
    // Sets the failure up and gives the progress object the download gets.
    std::function<std::unique_ptr<RecordingProgress> (Instrument&)> arrange;
    // Whether kept.bin exists locally before the download.
    bool targetExists = true;
};

void PrintTo (const FailedDownloadCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailedDownloadTest : public ::testing::TestWithParam<FailedDownloadCase>
{
protected:
    void SetUp() override { instrument.connect(); }

    Instrument instrument { Transport::tcp };
    ScopedTempDir local;
};

TEST_P (FailedDownloadTest, LeavesTheLocalFileAsItWasAndNothingBeside)
{
    const auto& c = GetParam();
    const std::string earlier = "the good file from before";
    const std::string target = local.file ("kept.bin");
    if (c.targetExists)
        writeLocal (target, earlier);
    // Three chunks remote, so a failure after the first chunk leaves the download partly done.
    instrument.sim().putFile ("/r.bin", patternBytes (3 * chunk));

    auto progress = c.arrange (instrument);
    progress->total = 3 * chunk;
    EXPECT_FALSE (instrument.remote().downloadFile (Poco::Path (target), Poco::Path ("/r.bin"), progress.get()));

    if (c.targetExists)
    {
        // Compared with == so that a failure prints only the size, not the whole file.
        EXPECT_TRUE (readLocal (target) == earlier) << readLocal (target).size() << " bytes";
        // No temporary or partial file is left beside kept.bin.
        EXPECT_EQ (namesIn (local.path()), std::vector<std::string> { "kept.bin" });
    }
    else
    {
        // With no earlier file, a failed download creates nothing.
        EXPECT_TRUE (namesIn (local.path()).empty());
    }
}

std::unique_ptr<RecordingProgress> plainProgress (Instrument&)
{
    return std::make_unique<RecordingProgress>();
}

// Once the first chunk has arrived, the instrument answers the next ReadFile
// with `fault`. Only a read left unanswered waits out a short deadline; the
// first chunk's read has the client's own.
std::function<std::unique_ptr<RecordingProgress> (Instrument&)> afterFirstChunk (InstrumentSim::Fault fault)
{
    // The Instrument is captured by reference; it outlives the download during which the action
    // runs.
    return [fault] (Instrument& instrument) -> std::unique_ptr<RecordingProgress> {
        return std::make_unique<ActingProgress> ([&instrument, fault] {
            if (fault.noReply)
                instrument.client().setLongDeadline (300);
            instrument.instrument().addFault ("FileSystemService", "ReadFile", fault, 1);
        });
    };
}

INSTANTIATE_TEST_SUITE_P (
    Failures, FailedDownloadTest,
    ::testing::Values (
        FailedDownloadCase { "remoteFileMissing", [] (Instrument& instrument) {
                                // The instrument no longer has /r.bin, so the download fails
                                // before any bytes arrive.
                                std::filesystem::remove (instrument.sim().hostPath ("/r.bin"));
                                return plainProgress (instrument);
                            } },
        FailedDownloadCase { "remoteFileMissingAndNoLocalFile", [] (Instrument& instrument) {
                                std::filesystem::remove (instrument.sim().hostPath ("/r.bin"));
                                return plainProgress (instrument);
                            }, false },
        FailedDownloadCase { "noReplyToTheSize", [] (Instrument& instrument) {
                                instrument.client().setDefaultDeadline (300);
                                instrument.instrument().addFault ("FileSystemService", "GetFileSize",
                                                                  InstrumentSim::Fault::noAnswer());
                                return plainProgress (instrument);
                            } },
        FailedDownloadCase { "neverConnected", [] (Instrument& instrument) {
                                // A fresh client that never connected replaces the connected one.
                                instrument.connection.client = std::make_unique<Lumerant::QELClient>();
                                return plainProgress (instrument);
                            } },
        FailedDownloadCase { "instrumentGone", [] (Instrument& instrument) {
                                instrument.client().setDefaultDeadline (300);
                                // The sim stops before any request is sent, and the short deadline
                                // lets the download give up.
                                instrument.instrument().stop();
                                return plainProgress (instrument);
                            } },
        FailedDownloadCase { "cancelAlreadySet", [] (Instrument& instrument) {
                                auto progress = plainProgress (instrument);
                                progress->cancelled = true;
                                return progress;
                            } },
        FailedDownloadCase { "readRefusedHalfWay", afterFirstChunk (InstrumentSim::Fault::resultCode (RESULT_FILE_IO_ERROR)) },
        FailedDownloadCase { "noReplyHalfWay", afterFirstChunk (InstrumentSim::Fault::noAnswer()) },
        FailedDownloadCase { "cancelledHalfWay", [] (Instrument&) { return std::make_unique<RecordingProgress> (1); } }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (UpdatePackageTest, AWholeDownloadReplacesTheFileKeepingItsPermissions)
{
    const std::string data = patternBytes (chunk + 7);
    instrument.sim().putFile ("/r.bin", data);
    const std::string target = local.file ("private.bin");
    // Three chunks of 'o' against chunk + 7 new bytes, so any surviving tail would show.
    writeLocal (target, std::string (3 * chunk, 'o'));
    // Owner read and write only; the replaced file must keep exactly these bits.
    std::filesystem::permissions (target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    ASSERT_TRUE (instrument.remote().downloadFile (Poco::Path (target), Poco::Path ("/r.bin"), nullptr));
    EXPECT_EQ (readLocal (target), data);
    EXPECT_EQ (std::filesystem::status (target).permissions(),
               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The replacement leaves nothing else in the folder.
    EXPECT_EQ (namesIn (local.path()), std::vector<std::string> { "private.bin" });
}

TEST_F (UpdatePackageTest, ADownloadOntoAFifoIsRefusedBeforeTheInstrumentIsAsked)
{
    instrument.sim().putFile ("/r.bin", "bytes");
    makeFifo (local.path() / "pipe");
    const Poco::Path target (local.file ("pipe"));
    EXPECT_FALSE (withinDeadline<bool> (
        [&] { return instrument.remote().downloadFile (target, Poco::Path ("/r.bin"), nullptr); }, nullptr,
        local.path()));
    // The FIFO was not replaced by a regular file.
    EXPECT_TRUE (std::filesystem::is_fifo (local.path() / "pipe"));
    EXPECT_EQ (namesIn (local.path()), std::vector<std::string> { "pipe" });
    // No GetFileSize was sent, so the refusal came before the instrument was asked anything.
    EXPECT_EQ (instrument.calls ("GetFileSize"), 0u);
}

// A download to a link writes the file the link names, creating it when the
// link dangles; the link stays as it was.
struct LinkedDownloadCase
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> links; // link name in the folder -> what it names
    const char* written; // the file, in the folder, that receives the download
    // Whether the file the link leads to already held other bytes.
    bool existedBefore;
};

TEST_F (UpdatePackageTest, ADownloadThroughALinkWritesTheFileItNamesAndKeepsTheLink)
{
    // "@/" marks an absolute target inside the case's folder. A target without it is stored as
    // written and resolves relative to the link's folder.
    const std::vector<LinkedDownloadCase> cases {
        { "to an existing file", { { "link.bin", "@/real.bin" } }, "real.bin", true },
        { "dangling", { { "link.bin", "@/real.bin" } }, "real.bin", false },
        { "dangling, relative", { { "link.bin", "real.bin" } }, "real.bin", false },
        { "a chain ending nowhere", { { "link.bin", "middle.bin" }, { "middle.bin", "@/real.bin" } }, "real.bin", false },
    };
    const std::string data = patternBytes (chunk + 3);
    instrument.sim().putFile ("/r.bin", data);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedTempDir folder;
        // rfind at position 0 tests for a prefix: "@/real.bin" becomes the folder's real.bin, and
        // anything else is kept as written.
        const auto expand = [&] (const std::string& to) {
            return to.rfind ("@/", 0) == 0 ? folder.path() / to.substr (2) : std::filesystem::path (to);
        };
        for (const auto& [link, to] : c.links)
            std::filesystem::create_symlink (expand (to), folder.path() / link);
        if (c.existedBefore)
            writeLocal (folder.file (c.written), "the file before");

        // Each case downloads onto link.bin, the head of its chain.
        ASSERT_TRUE (instrument.remote().downloadFile (Poco::Path (folder.file ("link.bin")), Poco::Path ("/r.bin"), nullptr));
        EXPECT_TRUE (readLocal (folder.file (c.written)) == data);
        for (const auto& [link, to] : c.links)
        {
            EXPECT_TRUE (std::filesystem::is_symlink (folder.path() / link)) << link;
            // The link's stored target is unchanged.
            EXPECT_EQ (std::filesystem::read_symlink (folder.path() / link), expand (to)) << link;
        }
        std::vector<std::string> expected { c.written };
        for (const auto& link : c.links)
            expected.push_back (link.first);
        std::sort (expected.begin(), expected.end());
        // The folder holds exactly the written file and the links, and no temporary file.
        EXPECT_EQ (namesIn (folder.path()), expected);
    }
}

TEST_F (UpdatePackageTest, ADownloadThroughALoopOfLinksIsRefusedBeforeTheInstrumentIsAsked)
{
    instrument.sim().putFile ("/r.bin", "bytes");
    // a.link and b.link name each other, so resolving either never reaches a file.
    std::filesystem::create_symlink ("b.link", local.path() / "a.link");
    std::filesystem::create_symlink ("a.link", local.path() / "b.link");

    EXPECT_FALSE (instrument.remote().downloadFile (Poco::Path (local.file ("a.link")), Poco::Path ("/r.bin"), nullptr));
    EXPECT_EQ (namesIn (local.path()), (std::vector<std::string> { "a.link", "b.link" }));
    EXPECT_TRUE (std::filesystem::is_symlink (local.path() / "a.link"));
    // The loop is refused before the size query, and no link is replaced.
    EXPECT_EQ (instrument.calls ("GetFileSize"), 0u);
}

//==============================================================================
// The package check

struct PackageCase
{
    const char* name;
    std::string info; // "@a" and "@b" stand for the digests of a.bin and b.bin
    std::uint64_t expected; // 0: not valid
    std::string version = {};
    // The version and time estimate a valid description must yield.
    std::int32_t estimate = 0;
};

void PrintTo (const PackageCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::string fileA = "first file";
const std::string fileB = "second, longer file";

class PackageCheckTest : public ::testing::TestWithParam<PackageCase>
{
};

std::string expand (std::string text)
{
    // Replaces every occurrence of each key with that file's digest text.
    for (const auto& [key, value] : { std::pair<std::string, std::string> { "@a", md5Text (fileA) },
                                      std::pair<std::string, std::string> { "@b", md5Text (fileB) } })
        for (auto at = text.find (key); at != std::string::npos; at = text.find (key))
            text.replace (at, key.size(), value);
    return text;
}

TEST_P (PackageCheckTest, Fixture)
{
    const auto& c = GetParam();
    ScopedTempDir folder;
    // Every case sees the same files: two with content, one empty, and the case's description.
    writeLocal (folder.file ("a.bin"), fileA);
    writeLocal (folder.file ("b.bin"), fileB);
    writeLocal (folder.file ("empty.bin"), "");
    writeLocal (folder.file ("install.info"), expand (c.info));

    // Sentinel values, checked only for valid cases, where the check must overwrite them.
    std::string version = "untouched";
    std::int32_t estimate = -1;
    RecordingProgress progress;
    const std::uint64_t sum =
        RemoteFileSystem (nullptr).validateUpdateFolder (Poco::Path (folder.path().string() + "/"), version, estimate, progress);
    EXPECT_EQ (sum, c.expected);
    if (c.expected != 0)
    {
        EXPECT_EQ (version, c.version);
        EXPECT_EQ (estimate, c.estimate);
        // Progress is counted in bytes digested: total and done both end at the package size.
        EXPECT_EQ (progress.total.load(), c.expected);
        EXPECT_EQ (progress.done.load(), c.expected);
    }
}

// The sum for a package that lists both files.
const std::uint64_t ab = fileA.size() + fileB.size();

// Traced: "TIME_EST 5min" yields 5. In duplicateNameLastWins, the later a.bin line with the right
// digest replaces the first, and a.bin is counted once. "myVERSION.bin ..." counts as a version
// line: dropping its first eight characters, "myVERSIO", leaves "N.bin " plus b's digest as the
// version, and b.bin is not counted. "VERSION " with nothing after it is refused.
// maxPackageInfoSize nines alone push the description past its limit.
INSTANTIATE_TEST_SUITE_P (
    Fixtures, PackageCheckTest,
    ::testing::Values (
        PackageCase { "valid", "VERSION 2.1.0\nTIME_EST 90\na.bin @a\nb.bin @b\n", ab, "2.1.0", 90 },
        PackageCase { "crlf", "VERSION 2.1.0\r\nTIME_EST 90\r\na.bin @a\r\n", fileA.size(), "2.1.0", 90 },
        PackageCase { "innerSpacesTrimmed", "VERSION 3\nTIME_EST 5min\n  a.bin    @a  \n", fileA.size(), "3", 5 },
        PackageCase { "duplicateNameLastWins", "VERSION 1\nTIME_EST 1\na.bin @b\na.bin @a\n", fileA.size(), "1", 1 },
        PackageCase { "blankLine", "VERSION 1\nTIME_EST 1\n\na.bin @a\n", 0 },
        PackageCase { "nameWithSpace", "VERSION 1\nTIME_EST 1\na b.bin @a\n", 0 },
        PackageCase { "uppercaseDigest", "VERSION 1\nTIME_EST 1\na.bin 3F1A0000000000000000000000000000\n", 0 },
        PackageCase { "digestOf31", "VERSION 1\nTIME_EST 1\na.bin 0123456789abcdef0123456789abcde\n", 0 },
        PackageCase { "oneDigitWrong", "VERSION 1\nTIME_EST 1\na.bin " + md5Text ("first filf") + "\n", 0 },
        PackageCase { "missingVersion", "TIME_EST 1\na.bin @a\n", 0 },
        PackageCase { "missingTime", "VERSION 1\na.bin @a\n", 0 },
        PackageCase { "timeZero", "VERSION 1\nTIME_EST 0\na.bin @a\n", 0 },
        PackageCase { "timeNotANumber", "VERSION 1\nTIME_EST soon\na.bin @a\n", 0 },
        PackageCase { "timeNegative", "VERSION 1\nTIME_EST -5\na.bin @a\n", 0 },
        PackageCase { "timeHuge", "VERSION 1\nTIME_EST 99999999999999999999\na.bin @a\n", 0 },
        PackageCase { "shortVersionLine", "VERSION\nTIME_EST 1\na.bin @a\n", 0 },
        PackageCase { "eightCharVersionLine", "VERSION \nTIME_EST 1\na.bin @a\n", 0 },
        PackageCase { "shortTimeLine", "VERSION 1\nTIME_EST\na.bin @a\n", 0 },
        PackageCase { "nameContainingVersionIsAVersionLine", "VERSION 1\nTIME_EST 1\na.bin @a\nmyVERSION.bin @b\n",
                      fileA.size(), "N.bin " + md5Text (fileB), 1 },
        PackageCase { "noFiles", "VERSION 1\nTIME_EST 1\n", 0 },
        PackageCase { "missingFile", "VERSION 1\nTIME_EST 1\nnope.bin @a\n", 0 },
        PackageCase { "onlyEmptyFile", "VERSION 1\nTIME_EST 1\nempty.bin d41d8cd98f00b204e9800998ecf8427e\n", 0 },
        PackageCase { "nameLeavingTheFolder", "VERSION 1\nTIME_EST 1\n../a.bin @a\n", 0 },
        PackageCase { "absoluteName", "VERSION 1\nTIME_EST 1\n/etc/passwd @a\n", 0 },
        PackageCase { "backslashName", "VERSION 1\nTIME_EST 1\nx\\a.bin @a\n", 0 },
        PackageCase { "controlCharacterName", "VERSION 1\nTIME_EST 1\na\x01.bin @a\n", 0 },
        PackageCase { "noInfoFile", "", 0 },
        // Text forms of the description
        PackageCase { "byteOrderMark", "\xEF\xBB\xBFVERSION 2.0\nTIME_EST 90\na.bin @a\n", fileA.size(), "2.0", 90 },
        PackageCase { "byteOrderMarkBeforeAFileLine", "\xEF\xBB\xBF" "a.bin @a\nVERSION 2.0\nTIME_EST 90\n", fileA.size(),
                      "2.0", 90 },
        PackageCase { "carriageReturnsBeforeTheLineFeed", "VERSION 2.0\r\r\nTIME_EST 90\r\r\r\na.bin @a\r\r\n",
                      fileA.size(), "2.0", 90 },
        PackageCase { "lastLineWithoutLineFeed", "VERSION 2.0\nTIME_EST 90\na.bin @a", fileA.size(), "2.0", 90 },
        PackageCase { "versionKeepsInnerAndTrailingBlanks", "VERSION 2.0 beta \nTIME_EST 90\na.bin @a\n", fileA.size(),
                      "2.0 beta ", 90 },
        PackageCase { "blankVersion", "VERSION    \nTIME_EST 90\na.bin @a\n", 0 },
        PackageCase { "blankVersionOfTabsAndReturns", "VERSION \t \r\nTIME_EST 90\na.bin @a\n", 0 },
        PackageCase { "blankVersionAfterAValidOne", "VERSION 2.0\nTIME_EST 90\na.bin @a\nVERSION  \n", 0 },
        PackageCase { "byteOrderMarkInsideIsNoMark", "VERSION 2.0\nTIME_EST 90\n\xEF\xBB\xBF" "a.bin @a\n", 0 },
        PackageCase { "oversizedDescription",
                      "VERSION " + std::string (RemoteFileSystem::maxPackageInfoSize, '9') + "\nTIME_EST 1\na.bin @a\n", 0 }),
    [] (const auto& p) { return std::string (p.param.name); });

// A missing install.info gives 0 and leaves the version untouched. A valid package then gives 0 as
// well when cancelled before the start or after the first progress call, and the flag stays set.
TEST (PackageCheck, MissingInfoFileAndCancelGiveZeroAndKeepTheFlag)
{
    ScopedTempDir folder;
    std::string version = "untouched";
    std::int32_t estimate = -1;
    RecordingProgress progress;
    EXPECT_EQ (RemoteFileSystem (nullptr).validateUpdateFolder (Poco::Path (folder.path().string() + "/"), version, estimate, progress), 0u);
    EXPECT_EQ (version, "untouched");

    writeLocal (folder.file ("a.bin"), fileA);
    writeLocal (folder.file ("b.bin"), fileB);
    writeLocal (folder.file ("install.info"), expand ("VERSION 1\nTIME_EST 1\na.bin @a\nb.bin @b\n"));
    for (int cancelAfter : { 0, 1 })
    {
        RecordingProgress cancelling (cancelAfter);
        cancelling.cancelled = cancelAfter == 0;
        EXPECT_EQ (RemoteFileSystem (nullptr).validateUpdateFolder (Poco::Path (folder.path().string() + "/"), version,
                                                           estimate, cancelling),
                   0u);
        EXPECT_TRUE (cancelling.isCancelled());
    }
}

TEST (PackageCheck, PausePerBlock)
{
    // Only whole chunks count: chunk - 1 bytes act as zero chunks and 2 * chunk - 1 as one. One,
    // two and 200 chunks give 2000, 1000 and 10, matching 2000 divided by the chunk count. From
    // 201 chunks on, the pause is 0.
    const std::pair<std::uint64_t, std::int32_t> table[] = {
        { 0, 0 }, { chunk - 1, 0 }, { chunk, 2000 }, { 2 * chunk - 1, 2000 }, { 2 * chunk, 1000 },
        { 200 * chunk, 10 }, { 201 * chunk, 0 }, { 1ull << 40, 0 },
    };
    for (const auto& [bytes, pause] : table)
        EXPECT_EQ (RemoteFileSystem::packageCheckPauseMs (bytes), pause) << bytes;
}

} // namespace
