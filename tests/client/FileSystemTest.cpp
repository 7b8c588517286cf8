// The instrument's file system through RemoteFileSystem, against the simulated
// instrument's file system over inproc.

#include "FileSystemTestSupport.h"

#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/FileSystemMessages.rpcz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace FileSystemTest;
using InstrumentSim::Fault;
using Lumerant::FileSystemBase;
using Lumerant::RemoteFileSystem;
using namespace VeskProtocolMessage;

// How a single call may end: the instrument answers with success, answers with a failure result
// code, or never answers before the client's deadline.
enum class Outcome
{
    ok,
    notOk,
    noReply
};

// Gives the suffix of each instantiated test's name, so the readFile case with Outcome::noReply
// runs as "readFile_noReply".
const char* outcomeName (Outcome o)
{
    return o == Outcome::ok ? "ok" : o == Outcome::notOk ? "notOk" : "noReply";
}

// One operation: what the instrument holds first, the call, and what the
// outputs must be afterwards for each outcome.
struct OperationCase
{
    // name only labels the test; method is the FileSystemService RPC name, used both to inject the
    // fault and to count the calls the instrument received.
    const char* name;
    const char* method;
    // prepare and check may be null, and the test then skips them; the synchronize and
    // writeGlobalSettings rows are checked only through the return value and the call count.
    std::function<void (InstrumentSim::FileSystemSim&)> prepare;
    std::function<bool (RemoteFileSystem&)> run;
    std::function<void (Outcome, InstrumentSim::FileSystemSim&)> check;
};

// The captureless lambdas in the table pass outputs through these globals: run writes them and
// check reads them. Before each call the test seeds them with "keep", 77, one "sentinel" node and
// "/previous", so a check can tell whether the call touched them.
std::string outString;
std::uint64_t outNumber = 0;
std::vector<FileSystemBase::FileNode> outNodes;
Poco::Path outPath;

// Stages a 1000-byte file plus an install.info that names the given version and the file's MD5,
// forming the update package that startSystemUpdate installs.
void putValidPackage (InstrumentSim::FileSystemSim& fs, const std::string& version)
{
    const std::string data = patternBytes (1000);
    fs.putFile ("/Updater/CurrentUpdater/a.bin", data);
    fs.putFile ("/Updater/CurrentUpdater/install.info",
                "VERSION " + version + "\nTIME_EST 60\na.bin " + md5Text (data) + "\n");
}

std::vector<OperationCase> operationCases()
{
    // Builds the check for a numeric output. ok expects the instrument's value, notOk expects 0
    // because a failure reply clears the output, and noReply expects the untouched seed 77. For
    // example getFolderSize over "12345" and "123" expects 5 + 3 = 8.
    auto threeWay = [] (std::uint64_t expectedOk) {
        return [expectedOk] (Outcome o, InstrumentSim::FileSystemSim&) {
            EXPECT_EQ (outNumber, o == Outcome::ok ? expectedOk : o == Outcome::notOk ? 0u : 77u);
        };
    };
    // Thirteen operations; combined with three outcomes they make 39 test rows.
    return {
        { "getRootPath", "GetRootPath", nullptr,
          [] (RemoteFileSystem& r) { outPath = r.getRootPath(); return ! outPath.toString().empty(); },
          [] (Outcome o, auto&) { EXPECT_EQ (outPath.toString (Poco::Path::PATH_UNIX), o == Outcome::ok ? "/" : ""); } },
        { "getFileList", "GetFileList", [] (auto& fs) { fs.putFile ("/d/a.txt", "abc"); },
          [] (RemoteFileSystem& r) { return r.getFileList (Poco::Path ("/d/"), outNodes, false); },
          [] (Outcome o, auto&) {
              // getFileList appends to the vector it is given, so the seeded sentinel stays first
              // in every outcome and the one listed file follows only on ok.
              ASSERT_EQ (outNodes.size(), o == Outcome::ok ? 2u : 1u);
              EXPECT_EQ (outNodes[0].name, "sentinel");
              if (o == Outcome::ok)
              {
                  EXPECT_EQ (outNodes[1].name, "a.txt");
                  // 3 is the length of "abc" put at /d/a.txt by prepare.
                  EXPECT_EQ (outNodes[1].sizeBytes, 3);
                  EXPECT_FALSE (outNodes[1].isFolder);
              }
          } },
        { "synchronize", "Synchronize", nullptr, [] (RemoteFileSystem& r) { return r.synchronize(); }, nullptr },
        { "writeGlobalSettings", "WriteGlobalSettings", nullptr,
          [] (RemoteFileSystem& r) { return r.writeGlobalSettings(); }, nullptr },
        { "writeFile", "WriteFile", nullptr,
          [] (RemoteFileSystem& r) { return r.writeFile (Poco::Path ("/w.bin"), 0, "hello"); },
          [] (Outcome o, auto& fs) {
              if (o == Outcome::ok)
              {
                  EXPECT_EQ (fs.fileContents ("/w.bin"), "hello");
              }
          } },
        { "readFile", "ReadFile", [] (auto& fs) { fs.putFile ("/r.bin", "0123456789"); },
          [] (RemoteFileSystem& r) { return r.readFile (Poco::Path ("/r.bin"), 2, 5, outString); },
          [] (Outcome o, auto&) { EXPECT_EQ (outString, o == Outcome::ok ? "23456" : "keep"); } },
        { "deleteFile", "DeleteFile", [] (auto& fs) { fs.putFile ("/gone/x", "x"); },
          [] (RemoteFileSystem& r) { return r.deleteFile (Poco::Path ("/gone"), true); },
          [] (Outcome o, auto& fs) {
              if (o == Outcome::ok)
              {
                  // recursive = true, so the folder goes together with the file inside it;
                  // hostPath maps the instrument path onto the simulator's host directory.
                  EXPECT_FALSE (std::filesystem::exists (fs.hostPath ("/gone")));
              }
          } },
        { "getAvailableUserStorageSpace", "GetAvailableUserStorageSpace",
          [] (auto& fs) { fs.setAvailableSpace (12345); },
          [] (RemoteFileSystem& r) { return r.getAvailableUserStorageSpace (outNumber, 0); }, threeWay (12345) },
        { "getFolderSize", "GetFolderSize",
          [] (auto& fs) { fs.putFile ("/f/a", "12345"); fs.putFile ("/f/sub/b", "123"); },
          [] (RemoteFileSystem& r) { return r.getFolderSize (Poco::Path ("/f"), true, outNumber); }, threeWay (8) },
        { "getFileSize", "GetFileSize", [] (auto& fs) { fs.putFile ("/s.bin", std::string (4000, 'x')); },
          [] (RemoteFileSystem& r) { return r.getFileSize (Poco::Path ("/s.bin"), outNumber); }, threeWay (4000) },
        { "getCalibrationData", "GetCalibrationData", [] (auto& fs) { fs.setCalibrationData (std::string ("\0\xff", 2)); },
          [] (RemoteFileSystem& r) { return r.getCalibrationData (outString); },
          [] (Outcome o, auto&) {
              // Handed back whenever a reply arrives, whatever its result.
              EXPECT_EQ (outString, o == Outcome::noReply ? "keep" : std::string ("\0\xff", 2));
          } },
        { "setCalibrationData", "SetCalibrationData", nullptr,
          [] (RemoteFileSystem& r) { return r.setCalibrationData ("cal"); },
          [] (Outcome o, auto& fs) {
              if (o == Outcome::ok)
              {
                  EXPECT_EQ (fs.calibrationData(), "cal");
              }
          } },
        { "startSystemUpdate", "StartSystemUpdate",
          [] (auto& fs) {
              InstrumentSim::FileSystemSim::RebootPlan plan;
              plan.enabled = false;
              fs.setRebootPlan (plan);
              // Version 2.0.0 yields the text "Installing version 2.0.0". The check expects it for
              // notOk as well as ok, so any reply carries it.
              putValidPackage (fs, "2.0.0");
          },
          [] (RemoteFileSystem& r) { return r.startSystemUpdate (outString); },
          [] (Outcome o, auto&) { EXPECT_EQ (outString, o == Outcome::noReply ? "keep" : "Installing version 2.0.0"); } },
    };
}

class FileSystemOperationTest : public ::testing::TestWithParam<std::tuple<OperationCase, Outcome>>
{
};

TEST_P (FileSystemOperationTest, ResultAndOutputs)
{
    // Each row gets a fresh Instrument, so files, faults and call counts from one row never reach
    // the next.
    const auto& [op, outcome] = GetParam();
    Instrument instrument;
    instrument.connect();
    // A short wait only where no reply comes; a call that is answered gets
    // the client's normal deadlines, or a slow machine would turn it into a
    // no-reply row.
    if (outcome == Outcome::noReply)
    {
        // Both deadlines are cut because readFile and writeFile run on the long deadline, as
        // DeadlinesLongForReadAndWriteOnly shows, and the others on the default one.
        instrument.client().setDefaultDeadline (300);
        instrument.client().setLongDeadline (300);
    }
    // prepare runs before the faults are added, so any setup it does is not hit by them.
    if (op.prepare)
        op.prepare (instrument.sim());

    outString = "keep";
    outNumber = 77;
    outNodes.assign (1, FileSystemBase::FileNode { "sentinel", false, 0, {} });
    outPath = Poco::Path ("/previous");

    // notOk makes the instrument answer with RESULT_GENERIC_FAILURE; noReply leaves the request
    // unanswered.
    if (outcome == Outcome::notOk)
        instrument.instrument().addFault ("FileSystemService", op.method, Fault::resultCode (RESULT_GENERIC_FAILURE));
    else if (outcome == Outcome::noReply)
        // StartSystemUpdate waits 30 s for its answer; an error status is the
        // same "no reply" to the client without the wait.
        instrument.instrument().addFault ("FileSystemService", op.method,
                                          std::string (op.method) == "StartSystemUpdate"
                                              ? Fault::errorStatus (-1, "busy")
                                              : Fault::noAnswer());

    // Only the ok outcome may return true.
    EXPECT_EQ (op.run (instrument.remote()), outcome == Outcome::ok);
    // An unanswered call returns at its deadline, maybe before the instrument
    // got to the request.
    EXPECT_TRUE (instrument.waitForCalls (op.method, 1));
    // Exactly one request per operation, so a failure or a timeout is never retried.
    EXPECT_EQ (instrument.calls (op.method), 1u);
    if (op.check)
        op.check (outcome, instrument.sim());
    instrument.connection.expectNoViolations();
}

INSTANTIATE_TEST_SUITE_P (
    Operations, FileSystemOperationTest,
    ::testing::Combine (::testing::ValuesIn (operationCases()),
                        ::testing::Values (Outcome::ok, Outcome::notOk, Outcome::noReply)),
    [] (const auto& p) {
        // Joins the case name and the outcome name, e.g. "getFileSize_notOk".
        return std::string (std::get<0> (p.param).name) + "_" + outcomeName (std::get<1> (p.param));
    });

//==============================================================================
class RemoteFileSystemTest : public ::testing::Test
{
protected:
    // Every test in this fixture starts with the client connected to the simulated instrument.
    void SetUp() override { instrument.connect(); }

    Instrument instrument;
};

// Two listings go into the same vector. The recursive one adds d (with child f) and e, and the
// flat one adds d and e again, giving 2 + 2 = 4 nodes.
TEST_F (RemoteFileSystemTest, ListingAppendsAndCarriesTheTree)
{
    instrument.sim().putFile ("/top/d/f", "12345");
    instrument.sim().putFile ("/top/e", "");
    std::vector<FileSystemBase::FileNode> nodes;
    ASSERT_TRUE (instrument.remote().getFileList (Poco::Path ("/top"), nodes, true));
    ASSERT_TRUE (instrument.remote().getFileList (Poco::Path ("/top"), nodes, false));
    ASSERT_EQ (nodes.size(), 4u);
    EXPECT_EQ (nodes[0].name, "d");
    EXPECT_TRUE (nodes[0].isFolder);
    ASSERT_EQ (nodes[0].children.size(), 1u);
    EXPECT_EQ (nodes[0].children[0].name, "f");
    EXPECT_EQ (nodes[0].children[0].sizeBytes, 5);
    // nodes[2] is the second listing's d.
    EXPECT_TRUE (nodes[2].children.empty()) << "no recursion asked the second time";
    // Only the first logged request asked for recursion.
    EXPECT_EQ (instrument.instrument().log().parsed<GetFileListRequest> ("FileSystemService", "GetFileList")[0].recurse_directories(), true);
}

TEST_F (RemoteFileSystemTest, FolderPathKeepsItsTrailingSlash)
{
    instrument.sim().putFile ("/d/x", "x");
    std::uint64_t size = 0;
    ASSERT_TRUE (instrument.remote().getFolderSize (Poco::Path ("/d/"), false, size));
    const auto requests = instrument.instrument().log().parsed<GetFolderSizeRequest> ("FileSystemService", "GetFolderSize");
    ASSERT_EQ (requests.size(), 1u);
    // The folder path goes out as "/d/", trailing slash included.
    EXPECT_EQ (requests[0].folder_path(), "/d/");
}

// An override token is sent only when the caller asks for one on writeFile or deleteFile and a
// token has been set on the client.
TEST_F (RemoteFileSystemTest, OverrideTextComesOnlyFromTheSetting)
{
    auto& remote = instrument.remote();
    ASSERT_TRUE (remote.writeFile (Poco::Path ("/a"), 0, "x"));           // virtual: never an override
    ASSERT_TRUE (remote.writeFile (Poco::Path ("/a"), 0, "x", true));     // asked, but nothing configured
    ASSERT_TRUE (remote.deleteFile (Poco::Path ("/a"), false, true));
    EXPECT_TRUE (instrument.sim().overridesReceived().empty());

    const std::string token = "abcdefghijklmnopqrstuvwx";
    remote.setPathSafetyOverride (token);
    instrument.sim().setAcceptedOverride (token);
    // With a token set, a write that does not ask for an override still sends none.
    ASSERT_TRUE (remote.writeFile (Poco::Path ("/a"), 0, "x"));
    EXPECT_TRUE (instrument.sim().overridesReceived().empty());
    ASSERT_TRUE (remote.writeFile (Poco::Path ("/a"), 0, "x", true));
    ASSERT_TRUE (remote.deleteFile (Poco::Path ("/a"), false, true));
    // One token each from the asking write and the asking delete.
    EXPECT_EQ (instrument.sim().overridesReceived(), (std::vector<std::string> { token, token }));
}

TEST_F (RemoteFileSystemTest, PathsLeavingTheInstrumentsFolderAreRefused)
{
    // The target lies beside the simulator's root and is removed first, so its absence afterwards
    // proves no write escaped.
    const auto outside = instrument.sim().root().parent_path() / "vesk-escape-test";
    std::filesystem::remove (outside);
    // Sent as raw text: a path object would already have folded the "..".
    const auto stub = instrument.client().getFileSystemServiceStub();
    ASSERT_NE (stub, nullptr);
    // Climbing out with "..", a relative path, a backslash and an empty path must each be refused
    // with RESULT_WRONG_PARAMETER.
    for (const char* path : { "/../vesk-escape-test", "/a/../../vesk-escape-test", "vesk-escape-test", "/a\\b", "" })
    {
        SCOPED_TRACE (path);
        WriteFileRequest request;
        request.set_file_path (path);
        request.set_buffer ("x");
        WriteFileResponse response;
        // 2000 ms deadline per raw call.
        stub->WriteFile (request, &response, 2000);
        EXPECT_EQ (response.result(), RESULT_WRONG_PARAMETER);
    }
    EXPECT_FALSE (std::filesystem::exists (outside));

    auto& remote = instrument.remote();
    // Through RemoteFileSystem a relative path fails too, and deleting "/" is refused even when
    // recursive.
    EXPECT_FALSE (remote.writeFile (Poco::Path ("relative"), 0, "x"));
    EXPECT_FALSE (remote.deleteFile (Poco::Path ("/"), true)) << "the root itself stays";
    EXPECT_TRUE (std::filesystem::exists (instrument.sim().root()));
}

TEST_F (RemoteFileSystemTest, MovedBlockIsWrittenAndHandedBack)
{
    // A full block and a short last one, as the updater writes them, then the
    // same call refused and unanswered: the caller's buffer comes back with
    // its bytes every time, in the same storage.
    const std::string first = patternBytes (RemoteFileSystem::chunkSize, 3);
    const std::string last = patternBytes (1000, 4);
    auto& remote = instrument.remote();

    std::string block = first;
    // The buffer's address is recorded to show the moved-in string comes back in the same storage.
    const char* storage = block.data();
    ASSERT_TRUE (remote.writeFile (Poco::Path ("/m.bin"), 0, std::move (block), false));
    EXPECT_EQ (block, first);
    EXPECT_EQ (block.data(), storage);

    block.assign (last);
    // The offset of chunkSize appends the short block right after the full one.
    ASSERT_TRUE (remote.writeFile (Poco::Path ("/m.bin"), first.size(), std::move (block), false));
    EXPECT_EQ (block, last);
    EXPECT_EQ (instrument.sim().fileContents ("/m.bin"), first + last);

    // Only the unanswered write waits briefly: the refusal is a reply.
    const struct
    {
        // Each failure pairs a fault with the long deadline it runs under. The refusal restores
        // the client's normal long deadline; only the unanswered write gets 300 ms.
        const char* name;
        Fault fault;
        std::int32_t deadlineMs;
    } failures[] = { { "refused", Fault::resultCode (RESULT_GENERIC_FAILURE), Lumerant::Client::defaultLongDeadlineMs },
                     { "unanswered", Fault::noAnswer(), 300 } };
    // Two WriteFile calls so far; each loop pass waits for one more.
    std::size_t writes = instrument.calls ("WriteFile");
    for (const auto& [name, fault, deadlineMs] : failures)
    {
        SCOPED_TRACE (name);
        instrument.client().setLongDeadline (deadlineMs);
        instrument.instrument().addFault ("FileSystemService", "WriteFile", fault);
        block.assign (first);
        storage = block.data();
        EXPECT_FALSE (remote.writeFile (Poco::Path ("/failed.bin"), 0, std::move (block), false));
        EXPECT_EQ (block, first);
        EXPECT_EQ (block.data(), storage);
        // The fault stays until the instrument has had the request.
        EXPECT_TRUE (instrument.waitForCalls ("WriteFile", ++writes));
        // Clearing the faults leaves the next pass with only its own fault.
        instrument.instrument().clearFaults();
    }
}

TEST_F (RemoteFileSystemTest, ShortReadReplyIsTakenAtItsLength)
{
    instrument.sim().putFile ("/r", "0123456789");
    // The reply then comes back 3 bytes short: 10 bytes are asked for, 7 arrive, and readFile
    // still succeeds with those 7.
    instrument.sim().setShortRead (3);
    std::string out;
    ASSERT_TRUE (instrument.remote().readFile (Poco::Path ("/r"), 0, 10, out));
    EXPECT_EQ (out, "0123456");
}

TEST_F (RemoteFileSystemTest, DeadlinesLongForReadAndWriteOnly)
{
    // Each reply comes 600 ms late: past the short default deadline, well
    // within the client's normal long one.
    instrument.client().setDefaultDeadline (200);
    instrument.sim().putFile ("/r", "abc");
    auto& sim = instrument.instrument();
    // "*" puts the 600 ms delay on every FileSystemService method.
    sim.addFault ("FileSystemService", "*", Fault::delayed (std::chrono::milliseconds (600)));
    std::string out;
    std::uint64_t size = 0;
    EXPECT_TRUE (instrument.remote().readFile (Poco::Path ("/r"), 0, 3, out));
    EXPECT_TRUE (instrument.remote().writeFile (Poco::Path ("/w"), 0, "x"));
    // getFileSize runs on the 200 ms default deadline, so the 600 ms delay makes it fail, while
    // the read and the write above succeed on the long deadline.
    EXPECT_FALSE (instrument.remote().getFileSize (Poco::Path ("/r"), size));
}

} // namespace
