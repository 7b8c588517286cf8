// The vesk-instrument-sim program as a person or a script starts it: its
// options, what it serves over loopback TCP, a system update with its reboot,
// the record it prints at the end, and its end on Ctrl-C or SIGTERM. Spoken to
// with bare cppzmq sockets.
#include "API/Message/ClientMessages.pb.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "Products/Common/MainLib/CommonProductMessages.pb.h"
#include "library/rpcz/rpcz.pb.h"

#include "ChildProcess.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <gtest/gtest.h>
#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define PROGRAM_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PROGRAM_TEST_TSAN 1
#endif
#endif

#ifdef PROGRAM_TEST_TSAN
// libzmq is not instrumented, so ThreadSanitizer cannot see how its queues hand
// messages to its I/O thread; its own accesses are ignored. Nothing here pulls
// in the simulator's object that says the same.
extern "C" __attribute__ ((weak)) const char* __tsan_default_suppressions()
{
    return "called_from_lib:libzmq.so\n";
}
#endif

namespace {

using namespace std::chrono_literals;
using namespace VeskProtocolMessage;
namespace fs = std::filesystem;
using Frames = std::vector<std::string>;

// Bounds of waits for what is bound to happen (a program starting or ending, a
// reply): generous, as a sanitizer build on a busy machine is slow to start.
constexpr auto hangBound = 30s;
constexpr auto replyWait = 10s;
// Only for showing absence: what does not come within this is taken as not
// coming at all.
constexpr auto quietWait = 500ms;
const std::string host = "127.0.0.3";

// One running program and what it printed at start ("rpc", "publish", "files").
class RunningSim
{
public:
    // Tries a few ports from a point that depends on the process: another test
    // program may hold one. Fails the test when none starts.
    explicit RunningSim (const std::vector<std::string>& options)
    {
        const int first = 31000 + static_cast<int> (::getpid() % 2000) * 2;
        for (int attempt = 0; attempt < 10 && ! process; ++attempt)
        {
            std::vector<std::string> args { "--host", host, "--port", std::to_string (first + 2 * attempt),
                                            "--ping-ms", "0" };
            args.insert (args.end(), options.begin(), options.end());
            auto child = std::make_unique<ChildProcess> (VESK_INSTRUMENT_SIM_PROGRAM, args);
            if (! child->waitForLines (3, hangBound))
            {
                // Could not bind, or said nothing: the next port.
                const int rc = child->waitForExit (hangBound);
                if (rc == ChildProcess::hung)
                {
                    ADD_FAILURE() << "the program printed no endpoints";
                    return;
                }
                continue;
            }
            for (const auto& line : child->lines())
            {
                const auto blank = line.find (' ');
                if (blank != std::string::npos)
                    printedLines[line.substr (0, blank)] = line.substr (blank + 1);
            }
            process = std::move (child);
        }
        if (! process)
            ADD_FAILURE() << "the program did not start on any port";
    }

    bool started() const { return process != nullptr; }

    std::string printed (const std::string& key) const
    {
        const auto it = printedLines.find (key);
        return it == printedLines.end() ? std::string() : it->second;
    }

    // Sends `number` (SIGINT as Ctrl-C does, or SIGTERM); the exit code, or
    // ChildProcess::hung when it does not end within `bound`.
    int stop (int number = SIGINT, std::chrono::milliseconds bound = hangBound)
    {
        return process->stop (number, bound);
    }

    // The first line starting with `prefix` printed while it runs, waited for.
    std::string waitForLineStarting (const std::string& prefix) const
    {
        return process->waitForLineStarting (prefix, hangBound);
    }

    // What it printed after its endpoints, once it has ended, but the write
    // counts it reports while it runs (when they come depends on its clock).
    std::vector<std::string> record() const
    {
        const auto all = process->lines();
        std::vector<std::string> lines;
        for (auto it = all.begin() + std::min<std::ptrdiff_t> (3, all.size()); it != all.end(); ++it)
            if (it->rfind ("writes so far ", 0) != 0)
                lines.push_back (*it);
        return lines;
    }

private:
    std::unique_ptr<ChildProcess> process;
    std::map<std::string, std::string> printedLines;
};

// A bare DEALER speaking the RPC framing: "", id, header, payload.
class Peer
{
public:
    explicit Peer (const std::string& endpoint) : socket (context, zmq::socket_type::dealer)
    {
        socket.set (zmq::sockopt::linger, 0);
        socket.connect (endpoint);
    }

    // The reply's status and payload; nullopt without a reply in time.
    std::optional<std::pair<int, std::string>> call (const std::string& service, const std::string& method,
                                                     const std::string& payload,
                                                     std::chrono::milliseconds wait = replyWait)
    {
        rpcz::rpc_request_header header;
        header.set_service (service);
        header.set_method (method);
        std::string id (8, '\0');
        id[0] = static_cast<char> (++nextId);
        const Frames frames{ "", id, header.SerializeAsString(), payload };
        for (std::size_t i = 0; i < frames.size(); ++i)
            socket.send (zmq::buffer (frames[i]),
                         i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);

        zmq::pollitem_t item{ socket.handle(), 0, ZMQ_POLLIN, 0 };
        if (zmq::poll (&item, 1, wait) == 0)
            return std::nullopt;
        std::vector<zmq::message_t> parts;
        if (! zmq::recv_multipart (socket, std::back_inserter (parts), zmq::recv_flags::dontwait) || parts.size() < 3)
            return std::nullopt;
        rpcz::rpc_response_header response;
        EXPECT_TRUE (response.ParseFromString (parts[2].to_string()));
        return std::make_pair (static_cast<int> (response.status()), parts.size() > 3 ? parts[3].to_string() : "");
    }

    template <class Resp, class Req>
    Resp typed (const std::string& service, const std::string& method, const Req& request)
    {
        Resp response;
        const auto reply = call (service, method, request.SerializeAsString());
        EXPECT_TRUE (reply.has_value()) << service << "." << method << " got no reply";
        if (reply)
        {
            EXPECT_EQ (reply->first, rpcz::rpc_response_header::OK) << service << "." << method;
            EXPECT_TRUE (response.ParseFromString (reply->second));
        }
        return response;
    }

private:
    zmq::context_t context;
    zmq::socket_t socket;
    int nextId = 0;
};

// Whether `subscriber` hears the instrument's publish channel: a PUB drops
// what it sends before the subscription reaches it, so checkpoints are asked
// for until the notice of one arrives.
bool subscribed (Peer& peer, zmq::socket_t& subscriber)
{
    const auto until = std::chrono::steady_clock::now() + hangBound;
    while (std::chrono::steady_clock::now() < until)
    {
        if (! peer.call ("ClientService", "Checkpoint", CheckpointRequest().SerializeAsString()))
            return false;
        zmq::pollitem_t item { subscriber.handle(), 0, ZMQ_POLLIN, 0 };
        if (zmq::poll (&item, 1, 100ms) == 0)
            continue;
        zmq::message_t message;
        while (subscriber.recv (message, zmq::recv_flags::dontwait))
        {
        }
        return true;
    }
    return false;
}

ClientIdentifyServerResponse identify (Peer& peer)
{
    return peer.typed<ClientIdentifyServerResponse> ("ClientService", "IdentifyServer", ClientIdentifyServerRequest());
}

QueryResult writeFile (Peer& peer, const std::string& path, const std::string& bytes)
{
    WriteFileRequest request;
    request.set_file_path (path);
    request.set_buffer (bytes);
    return peer.typed<WriteFileResponse> ("FileSystemService", "WriteFile", request).result();
}

std::string md5 (const std::string& bytes)
{
    Poco::MD5Engine engine;
    engine.update (bytes);
    return Poco::DigestEngine::digestToHex (engine.digest());
}

// A package that the instrument's own check accepts, written to the updater folder.
void writeUpdatePackage (Peer& peer, const std::string& version)
{
    const std::string payload = "payload bytes\n";
    ASSERT_EQ (writeFile (peer, "/Updater/CurrentUpdater/update.bin", payload), RESULT_OK);
    ASSERT_EQ (writeFile (peer, "/Updater/CurrentUpdater/install.info",
                          "VERSION " + version + "\nTIME_EST 60\nupdate.bin " + md5 (payload) + "\n"),
               RESULT_OK);
}

std::optional<std::pair<int, std::string>> startUpdate (Peer& peer, std::chrono::milliseconds wait = replyWait)
{
    StartSystemUpdateRequest start;
    start.set_updater_path ("/Updater/CurrentUpdater");
    return peer.call ("FileSystemService", "StartSystemUpdate", start.SerializeAsString(), wait);
}

// The result of an update start, or -1 when it was not answered or the answer
// did not parse.
int startResult (Peer& peer)
{
    const auto reply = startUpdate (peer);
    StartSystemUpdateResponse response;
    if (! reply || ! response.ParseFromString (reply->second))
        return -1;
    return response.result();
}

TEST (InstrumentSimProgram, ServesIdentityFilesAndFreeSpaceAndEndsOnCtrlC)
{
    RunningSim sim ({ "--product", "Vesk dornhelia", "--code", "VD", "--version", "1.9", "--system-id", "SIM-42",
                      "--architecture", "cm3", "--free-space", "10000" });
    ASSERT_TRUE (sim.started());
    EXPECT_EQ (sim.printed ("rpc").rfind ("tcp://" + host + ":", 0), 0u) << sim.printed ("rpc");
    const fs::path folder = sim.printed ("files");
    EXPECT_TRUE (fs::is_directory (folder)) << folder;
    Peer peer (sim.printed ("rpc"));

    const auto identity = identify (peer);
    EXPECT_EQ (identity.product_name(), "Vesk dornhelia");
    EXPECT_EQ (identity.product_model_name(), "Vesk dornhelia");
    EXPECT_EQ (identity.product_name_code(), "VD");
    EXPECT_EQ (identity.product_version(), "1.9");
    EXPECT_EQ (identity.unique_system_id(), "SIM-42");
    EXPECT_EQ (identity.system_architecture(), "cm3");

    const std::string bytes (1000, 'x');
    EXPECT_EQ (writeFile (peer, "/Updater/CurrentUpdater/payload.bin", bytes), RESULT_OK);
    GetFileListRequest list;
    list.set_folder_path ("/Updater/CurrentUpdater");
    const auto listed = peer.typed<GetFileListResponse> ("FileSystemService", "GetFileList", list);
    EXPECT_EQ (listed.result(), RESULT_OK);
    ASSERT_EQ (listed.file_node_size(), 1);
    EXPECT_EQ (listed.file_node (0).name(), "payload.bin");
    EXPECT_EQ (listed.file_node (0).size_bytes(), 1000);
    EXPECT_TRUE (fs::is_regular_file (folder / "Updater/CurrentUpdater/payload.bin"));

    // Free space shrinks by what was written, and a write past it is refused.
    const auto space = peer.typed<GetAvailableUserStorageSpaceResponse> (
        "FileSystemService", "GetAvailableUserStorageSpace", GetAvailableUserStorageSpaceRequest());
    EXPECT_EQ (space.result(), RESULT_OK);
    EXPECT_EQ (space.available_space_bytes(), 9000u);
    EXPECT_NE (writeFile (peer, "/big.bin", std::string (9001, 'y')), RESULT_OK);

    // The product service answers too (no "not implemented").
    const auto layer = peer.typed<CommonProduct::GetSelectedLayerResponse> ("ProductService", "GetSelectedLayer",
                                                                            CommonProduct::GetSelectedLayerRequest());
    EXPECT_EQ (layer.result(), RESULT_OK);

    EXPECT_EQ (sim.stop(), 0);
    EXPECT_FALSE (fs::exists (folder)) << "the instrument's folder outlived the program";
}

// A sound package in the updater folder: the update is accepted, the
// instrument goes away and comes back reporting what --after-update says.
TEST (InstrumentSimProgram, RebootsAfterAStartedUpdateAsToldAndComesBack)
{
    const struct
    {
        std::vector<std::string> options;
        std::string versionAfter;
        std::string idAfter;
    } cases[] = {
        { { "--after-update", "new" }, "2.0", "SIM-0000-0001" },
        { { "--after-update", "other", "--other-version", "1.5", "--after-update-system-id", "SIM-OTHER" },
          "1.5",
          "SIM-OTHER" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.versionAfter);
        auto options = c.options;
        options.insert (options.end(), { "--version", "1.0", "--quit-ms", "50", "--reboot-ms", "300" });
        RunningSim sim (options);
        ASSERT_TRUE (sim.started());
        Peer peer (sim.printed ("rpc"));

        writeUpdatePackage (peer, "2.0");
        EXPECT_EQ (startResult (peer), RESULT_OK);

        // Away, then back: identification answers again with the new identity.
        std::optional<ClientIdentifyServerResponse> after;
        const auto until = std::chrono::steady_clock::now() + hangBound;
        while (! after && std::chrono::steady_clock::now() < until)
        {
            Peer fresh (sim.printed ("rpc"));
            const auto reply = fresh.call ("ClientService", "IdentifyServer", "", 500ms);
            ClientIdentifyServerResponse identity;
            if (reply && reply->first == rpcz::rpc_response_header::OK && identity.ParseFromString (reply->second) &&
                identity.product_version() != "1.0")
                after = identity;
        }
        ASSERT_TRUE (after.has_value()) << "the instrument never came back with another version";
        EXPECT_EQ (after->product_version(), c.versionAfter);
        EXPECT_EQ (after->unique_system_id(), c.idAfter);
        // Reported as it happened, for scripts that cannot watch the port.
        EXPECT_EQ (sim.waitForLineStarting ("went away "), "went away 1");
        EXPECT_EQ (sim.stop(), 0);
    }
}

// "never": the instrument stays away, and Ctrl-C still ends it cleanly.
TEST (InstrumentSimProgram, StaysAwayForeverWhenToldAndStillEndsOnCtrlC)
{
    RunningSim sim ({ "--after-update", "never", "--quit-ms", "50" });
    ASSERT_TRUE (sim.started());
    Peer peer (sim.printed ("rpc"));
    writeUpdatePackage (peer, "3.0");
    EXPECT_EQ (startResult (peer), RESULT_OK);
    EXPECT_EQ (sim.waitForLineStarting ("went away "), "went away 1");
    // Well past the default time away: still no answer.
    std::this_thread::sleep_for (1500ms);
    Peer fresh (sim.printed ("rpc"));
    EXPECT_FALSE (fresh.call ("ClientService", "IdentifyServer", "", 500ms).has_value());
    EXPECT_EQ (sim.stop(), 0);
}

TEST (InstrumentSimProgram, RefusesBadOptionsWithExitCodeTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        { "--host", "0.0.0.0" },
        { "--host", "localhost" },
        { "--host", "192.168.1.10" },
        { "--host", "inproc" },
        { "--port", "70000" },
        { "--port", "0" },
        { "--free-space", "-1" },
        { "--free-space", "lots" },
        { "--after-update", "later" },
        { "--reboot-ms", "-5" },
        { "--quit-ms", "x" },
        { "--product", "" },
        { "--start-reply", "maybe" },
        { "--start-reply", "" },
        { "--fail-write-at", "0" },
        { "--fail-write-at", "-1" },
        { "--fail-write-at", "two" },
        { "--write-delay-ms", "-1" },
        { "--write-delay-ms", "soon" },
        { "--quit-notice", "later" },
        { "--quit-notice", "" },
        { "--refuse-add" },
        { "--start-refusal" },
        { "--bogus", "1" },
        { "--port" },
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE (args[0] + (args.size() > 1 ? " " + args[1] : ""));
        ChildProcess program (VESK_INSTRUMENT_SIM_PROGRAM, args);
        EXPECT_EQ (program.waitForExit (hangBound), 2);
        EXPECT_NE (program.errors().find ("usage: vesk-instrument-sim"), std::string::npos) << program.errors();
        EXPECT_TRUE (program.lines().empty());
    }

    ChildProcess help (VESK_INSTRUMENT_SIM_PROGRAM, { "--help" });
    EXPECT_EQ (help.waitForExit (hangBound), 0);
    std::string text;
    for (const auto& line : help.lines())
        text += line + "\n";
    for (const char* option : { "--after-update", "--start-reply", "--start-refusal", "--fail-write-at",
                                "--write-delay-ms", "--refuse-add", "--quit-notice" })
        EXPECT_NE (text.find (option), std::string::npos) << option;
}

bool contains (const std::vector<std::string>& lines, const std::string& line)
{
    return std::find (lines.begin(), lines.end(), line) != lines.end();
}

// The answer to a start of the system update, whatever the package: accepted
// (and the reboot played), refused with the given text, also an empty one, or
// never answered; only an accepted start reboots.
TEST (InstrumentSimProgram, AnswersTheStartOfAnUpdateAsTold)
{
    const struct
    {
        std::vector<std::string> options;
        std::optional<int> result; // nullopt: no reply
        std::string text;
        int reboots;
    } cases[] = {
        { {}, RESULT_OK, "Installing version 2.0", 1 },
        { { "--start-reply", "ok" }, RESULT_OK, "Installing version 2.0", 1 },
        { { "--start-reply", "refused", "--start-refusal", "Battery too low" }, RESULT_FILE_CONTENT_ERROR,
          "Battery too low", 0 },
        { { "--start-reply", "refused", "--start-refusal", "" }, RESULT_FILE_CONTENT_ERROR, "", 0 },
        { { "--start-reply", "refused" }, RESULT_FILE_CONTENT_ERROR, "", 0 },
        { { "--start-reply", "silent" }, std::nullopt, "", 0 },
    };
    for (const auto& c : cases)
    {
        std::string trace;
        for (const auto& o : c.options)
            trace += "[" + o + "] ";
        SCOPED_TRACE (trace);
        auto options = c.options;
        options.insert (options.end(), { "--version", "1.0", "--quit-ms", "50", "--reboot-ms", "100" });
        RunningSim sim (options);
        ASSERT_TRUE (sim.started());
        Peer peer (sim.printed ("rpc"));
        writeUpdatePackage (peer, "2.0");

        const auto reply = startUpdate (peer, c.result ? replyWait : 1500ms);
        ASSERT_EQ (reply.has_value(), c.result.has_value());
        if (reply)
        {
            EXPECT_EQ (reply->first, rpcz::rpc_response_header::OK);
            StartSystemUpdateResponse response;
            ASSERT_TRUE (response.ParseFromString (reply->second));
            EXPECT_EQ (response.result(), *c.result);
            EXPECT_EQ (response.result_string(), c.text);
        }
        if (c.reboots > 0)
        {
            // Away and back with the package's version.
            std::string version;
            const auto until = std::chrono::steady_clock::now() + hangBound;
            while (version != "2.0" && std::chrono::steady_clock::now() < until)
            {
                Peer fresh (sim.printed ("rpc"));
                const auto answer = fresh.call ("ClientService", "IdentifyServer", "", 500ms);
                ClientIdentifyServerResponse identity;
                if (answer && identity.ParseFromString (answer->second))
                    version = identity.product_version();
            }
            EXPECT_EQ (version, "2.0");
        }
        else
        {
            // Still there, with the version it had.
            std::this_thread::sleep_for (300ms);
            EXPECT_EQ (identify (peer).product_version(), "1.0");
        }

        EXPECT_EQ (sim.stop (SIGTERM), 0);
        const auto record = sim.record();
        EXPECT_TRUE (contains (record, "start system update requests 1"));
        EXPECT_TRUE (contains (record, "reboots " + std::to_string (c.reboots)));
    }
}

// The k-th write fails with an I/O error and writes nothing; the ones around
// it succeed.
TEST (InstrumentSimProgram, FailsTheWriteItIsToldTo)
{
    RunningSim sim ({ "--fail-write-at", "2" });
    ASSERT_TRUE (sim.started());
    Peer peer (sim.printed ("rpc"));
    EXPECT_EQ (writeFile (peer, "/Updater/CurrentUpdater/a.bin", "first"), RESULT_OK);
    EXPECT_EQ (writeFile (peer, "/Updater/CurrentUpdater/b.bin", "second"), RESULT_FILE_IO_ERROR);
    EXPECT_EQ (writeFile (peer, "/Updater/CurrentUpdater/c.bin", "third"), RESULT_OK);
    EXPECT_EQ (writeFile (peer, "/Updater/CurrentUpdater/b.bin", "again"), RESULT_OK);
    // Counted while it runs, failed writes too.
    EXPECT_EQ (sim.waitForLineStarting ("writes so far 4"), "writes so far 4");
    EXPECT_EQ (sim.stop (SIGTERM), 0);

    const auto record = sim.record();
    EXPECT_TRUE (contains (record, "write requests 4"));
    EXPECT_TRUE (contains (record, "file \"/Updater/CurrentUpdater/b.bin\" 5 " + md5 ("again")));
}

// Every client registration refused with the reason given, as the client
// library reads a refusal: no client id, and the reason.
TEST (InstrumentSimProgram, RefusesClientsWithTheReasonGiven)
{
    for (const std::string reason : { "busy", "" })
    {
        SCOPED_TRACE (reason);
        RunningSim sim ({ "--refuse-add", reason });
        ASSERT_TRUE (sim.started());
        Peer peer (sim.printed ("rpc"));
        ClientAddRequest add;
        add.set_client_name ("Vesk System Updater");
        add.set_client_version ("1.0.7");
        const auto response = peer.typed<ClientAddResponse> ("ClientService", "Add", add);
        EXPECT_EQ (response.client_id(), 0);
        EXPECT_EQ (response.rejection_reason(), reason);
        // Reported while the instrument runs, not only in the record at the end.
        EXPECT_EQ (sim.waitForLineStarting ("added client "), "added client \"Vesk System Updater\" \"1.0.7\"");
        EXPECT_EQ (sim.stop(), 0);
        EXPECT_TRUE (contains (sim.record(), "added client \"Vesk System Updater\" \"1.0.7\""));
    }
}

// The whole record at the end: the counts, every delete in order (paths from
// the wire escaped, so they cannot forge lines), and every file held with its
// size and digest, listed before the folder goes.
TEST (InstrumentSimProgram, PrintsWhatTheClientsDidWhenItEnds)
{
    RunningSim sim ({});
    ASSERT_TRUE (sim.started());
    const fs::path folder = sim.printed ("files");
    Peer peer (sim.printed ("rpc"));

    const std::string image (300000, 'i');
    EXPECT_EQ (writeFile (peer, "/Updater/CurrentUpdater/system-image.bin", image), RESULT_OK);
    EXPECT_EQ (writeFile (peer, "/Updater/CurrentUpdater/install.info", "VERSION 2.0\n"), RESULT_OK);
    EXPECT_EQ (writeFile (peer, "/Updater/Old/stale.txt", "stale"), RESULT_OK);
    EXPECT_EQ (writeFile (peer, "/empty.txt", ""), RESULT_OK);
    ClientAddRequest add;
    add.set_client_name ("Updater\nreboots 7");
    add.set_client_version ("1.0.7");
    peer.typed<ClientAddResponse> ("ClientService", "Add", add);
    for (const std::string path : { "/Updater/Old", "/Updater/Missing", "/a\"b\nfile \"/forged\" 0 x\\" })
    {
        DeleteFileRequest request;
        request.set_file_path (path);
        request.set_recursive (true);
        peer.typed<DeleteFileResponse> ("FileSystemService", "DeleteFile", request);
    }

    EXPECT_EQ (sim.stop (SIGTERM), 0);
    const std::vector<std::string> expected {
        "added client \"Updater\\x0areboots 7\" \"1.0.7\"",
        "clock set 0 times",
        "start system update requests 0",
        "write requests 4",
        "deleted \"/Updater/Old\"",
        "deleted \"/Updater/Missing\"",
        "deleted \"/a\\\"b\\x0afile \\\"/forged\\\" 0 x\\\\\"",
        "file \"/Updater/CurrentUpdater/install.info\" 12 " + md5 ("VERSION 2.0\n"),
        "file \"/Updater/CurrentUpdater/system-image.bin\" 300000 " + md5 (image),
        "file \"/empty.txt\" 0 " + md5 (""),
        "reboots 0",
    };
    EXPECT_EQ (sim.record(), expected);
    EXPECT_FALSE (fs::exists (folder)) << "the instrument's folder outlived the program";
}

// SIGTERM ends the program promptly in the middle of a long write delay and
// while the instrument is away after an update, and the record still comes.
TEST (InstrumentSimProgram, EndsPromptlyWhileBusyOrAway)
{
    {
        SCOPED_TRACE ("write delay");
        RunningSim sim ({ "--write-delay-ms", "60000" });
        ASSERT_TRUE (sim.started());
        Peer peer (sim.printed ("rpc"));
        WriteFileRequest request;
        request.set_file_path ("/slow.bin");
        request.set_buffer ("slow");
        // Long enough for the request to reach the program, which counts it
        // only if it had taken it before the signal.
        EXPECT_FALSE (peer.call ("FileSystemService", "WriteFile", request.SerializeAsString(), 2s).has_value());
        // Far below the delay: a program that waited it out fails here.
        EXPECT_EQ (sim.stop (SIGTERM, 20s), 0);
        EXPECT_TRUE (contains (sim.record(), "write requests 1"));
    }
    {
        SCOPED_TRACE ("away");
        RunningSim sim ({ "--quit-ms", "0", "--reboot-ms", "60000" });
        ASSERT_TRUE (sim.started());
        Peer peer (sim.printed ("rpc"));
        writeUpdatePackage (peer, "2.0");
        ASSERT_TRUE (startUpdate (peer).has_value());
        // Gone, as it reports itself.
        ASSERT_EQ (sim.waitForLineStarting ("went away "), "went away 1");
        EXPECT_EQ (sim.stop (SIGTERM, 20s), 0);
        EXPECT_TRUE (contains (sim.record(), "reboots 1"));
    }
}

// When server_quitting goes out after an accepted start: at once, just before
// the endpoints close, or never.
TEST (InstrumentSimProgram, SendsTheQuitNoticeAsTold)
{
    const struct
    {
        const char* notice;
        bool sent;
    } cases[] = { { "at-once", true }, { "before-closing", true }, { "none", false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.notice);
        RunningSim sim ({ "--quit-notice", c.notice, "--quit-ms", "300", "--after-update", "never" });
        ASSERT_TRUE (sim.started());
        zmq::context_t context;
        zmq::socket_t subscriber (context, zmq::socket_type::sub);
        subscriber.set (zmq::sockopt::linger, 0);
        subscriber.set (zmq::sockopt::subscribe, "");
        subscriber.connect (sim.printed ("publish"));
        Peer peer (sim.printed ("rpc"));
        writeUpdatePackage (peer, "2.0");
        ASSERT_TRUE (subscribed (peer, subscriber));
        ASSERT_TRUE (startUpdate (peer).has_value());

        // A notice that is sent comes before the endpoints close; after the
        // instrument reported going away, nothing more can come but what was
        // already on its way.
        auto quitting = [&subscriber] (std::chrono::milliseconds bound) {
            const auto until = std::chrono::steady_clock::now() + bound;
            while (std::chrono::steady_clock::now() < until)
            {
                zmq::pollitem_t item { subscriber.handle(), 0, ZMQ_POLLIN, 0 };
                if (zmq::poll (&item, 1, 10ms) == 0)
                    continue;
                zmq::message_t message;
                if (! subscriber.recv (message, zmq::recv_flags::dontwait))
                    continue;
                ServerPublishMessage published;
                if (published.ParseFromString (message.to_string()) && published.has_server_quitting())
                    return true;
            }
            return false;
        };
        if (c.sent)
        {
            EXPECT_TRUE (quitting (hangBound));
        }
        else
        {
            EXPECT_EQ (sim.waitForLineStarting ("went away "), "went away 1");
            EXPECT_FALSE (quitting (quietWait));
        }
        EXPECT_EQ (sim.stop (SIGTERM), 0);
    }
}

} // namespace
