// The vesk-instrument-sim program as a person or a script starts it: its
// options, what it serves over loopback TCP, a system update with its reboot,
// and its end on Ctrl-C. Spoken to with bare cppzmq sockets.
#include "API/Message/ClientMessages.pb.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "Products/Common/MainLib/CommonProductMessages.pb.h"
#include "library/rpcz/rpcz.pb.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <gtest/gtest.h>
#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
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
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() { return "called_from_lib:libzmq.so\n"; }
#endif

namespace {

using namespace std::chrono_literals;
using namespace VeskProtocolMessage;
namespace fs = std::filesystem;
using Frames = std::vector<std::string>;

constexpr auto hangBound = 10s;
constexpr auto replyWait = 3s;
const std::string host = "127.0.0.3";

// Waits for the process to end, at most `bound`; kills it past that.
int exitCode(Poco::ProcessHandle& process, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    const int rc = process.tryWait();
    if (rc != -1) return rc;
    std::this_thread::sleep_for(10ms);
  }
  Poco::Process::kill(process);
  process.wait();
  return -1000;
}

// One running program and what it printed at start ("rpc", "publish", "files").
class RunningSim {
 public:
  // Tries a few ports from a point that depends on the process: another test
  // program may hold one. Fails the test when none starts.
  explicit RunningSim(std::vector<std::string> options) {
    const int first = 31000 + static_cast<int>(::getpid() % 2000) * 2;
    for (int attempt = 0; attempt < 10 && !process; ++attempt) {
      std::vector<std::string> args{"--host", host, "--port", std::to_string(first + 2 * attempt), "--ping-ms", "0"};
      args.insert(args.end(), options.begin(), options.end());
      auto out = std::make_unique<Poco::Pipe>();
      auto handle = std::make_unique<Poco::ProcessHandle>(
          Poco::Process::launch(VESK_INSTRUMENT_SIM_PROGRAM, args, nullptr, out.get(), nullptr));
      auto printed = std::async(std::launch::async, [pipe = out.get()] {
        Poco::PipeInputStream in(*pipe);
        std::map<std::string, std::string> lines;
        std::string line;
        for (int n = 0; n < 3 && std::getline(in, line); ++n) {
          const auto blank = line.find(' ');
          if (blank != std::string::npos) lines[line.substr(0, blank)] = line.substr(blank + 1);
        }
        return lines;
      });
      if (printed.wait_for(hangBound) != std::future_status::ready) {
        Poco::Process::kill(*handle);
        handle->wait();
        printed.wait();
        ADD_FAILURE() << "the program printed no endpoints";
        return;
      }
      auto lines = printed.get();
      if (lines.count("rpc") == 0 || lines.count("files") == 0) {
        exitCode(*handle, hangBound);  // could not bind: the next port
        continue;
      }
      printedLines = std::move(lines);
      pipe = std::move(out);
      process = std::move(handle);
    }
    if (!process) ADD_FAILURE() << "the program did not start on any port";
  }

  ~RunningSim() {
    if (process) {
      Poco::Process::kill(*process);
      process->wait();
    }
  }

  bool started() const { return process != nullptr; }
  std::string printed(const std::string& key) const {
    const auto it = printedLines.find(key);
    return it == printedLines.end() ? std::string() : it->second;
  }

  // SIGINT, as Ctrl-C sends it; the exit code, or -1000 when it hangs.
  int interrupt() {
    ::kill(static_cast<pid_t>(process->id()), SIGINT);
    const int rc = exitCode(*process, hangBound);
    process.reset();
    return rc;
  }

 private:
  std::unique_ptr<Poco::Pipe> pipe;
  std::unique_ptr<Poco::ProcessHandle> process;
  std::map<std::string, std::string> printedLines;
};

// A bare DEALER speaking the RPC framing: "", id, header, payload.
class Peer {
 public:
  explicit Peer(const std::string& endpoint) : socket(context, zmq::socket_type::dealer) {
    socket.set(zmq::sockopt::linger, 0);
    socket.connect(endpoint);
  }

  // The reply's status and payload; nullopt without a reply in time.
  std::optional<std::pair<int, std::string>> call(const std::string& service, const std::string& method,
                                                   const std::string& payload,
                                                   std::chrono::milliseconds wait = replyWait) {
    rpcz::rpc_request_header header;
    header.set_service(service);
    header.set_method(method);
    std::string id(8, '\0');
    id[0] = static_cast<char>(++nextId);
    const Frames frames{"", id, header.SerializeAsString(), payload};
    for (std::size_t i = 0; i < frames.size(); ++i)
      socket.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);

    zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
    if (zmq::poll(&item, 1, wait) == 0) return std::nullopt;
    std::vector<zmq::message_t> parts;
    if (!zmq::recv_multipart(socket, std::back_inserter(parts), zmq::recv_flags::dontwait) || parts.size() < 3)
      return std::nullopt;
    rpcz::rpc_response_header response;
    EXPECT_TRUE(response.ParseFromString(parts[2].to_string()));
    return std::make_pair(static_cast<int>(response.status()), parts.size() > 3 ? parts[3].to_string() : "");
  }

  template <class Resp, class Req>
  Resp typed(const std::string& service, const std::string& method, const Req& request) {
    Resp response;
    const auto reply = call(service, method, request.SerializeAsString());
    EXPECT_TRUE(reply.has_value()) << service << "." << method << " got no reply";
    if (reply) {
      EXPECT_EQ(reply->first, rpcz::rpc_response_header::OK) << service << "." << method;
      EXPECT_TRUE(response.ParseFromString(reply->second));
    }
    return response;
  }

 private:
  zmq::context_t context;
  zmq::socket_t socket;
  int nextId = 0;
};

ClientIdentifyServerResponse identify(Peer& peer) {
  return peer.typed<ClientIdentifyServerResponse>("ClientService", "IdentifyServer", ClientIdentifyServerRequest());
}

QueryResult writeFile(Peer& peer, const std::string& path, const std::string& bytes) {
  WriteFileRequest request;
  request.set_file_path(path);
  request.set_buffer(bytes);
  return peer.typed<WriteFileResponse>("FileSystemService", "WriteFile", request).result();
}

std::string md5(const std::string& bytes) {
  Poco::MD5Engine engine;
  engine.update(bytes);
  return Poco::DigestEngine::digestToHex(engine.digest());
}

TEST(InstrumentSimProgram, ServesIdentityFilesAndFreeSpaceAndEndsOnCtrlC) {
  RunningSim sim({"--product", "Vesk dornhelia", "--code", "VD", "--version", "1.9", "--system-id", "SIM-42",
                  "--architecture", "cm3", "--free-space", "10000"});
  ASSERT_TRUE(sim.started());
  EXPECT_EQ(sim.printed("rpc").rfind("tcp://" + host + ":", 0), 0u) << sim.printed("rpc");
  const fs::path folder = sim.printed("files");
  EXPECT_TRUE(fs::is_directory(folder)) << folder;
  Peer peer(sim.printed("rpc"));

  const auto identity = identify(peer);
  EXPECT_EQ(identity.product_name(), "Vesk dornhelia");
  EXPECT_EQ(identity.product_model_name(), "Vesk dornhelia");
  EXPECT_EQ(identity.product_name_code(), "VD");
  EXPECT_EQ(identity.product_version(), "1.9");
  EXPECT_EQ(identity.unique_system_id(), "SIM-42");
  EXPECT_EQ(identity.system_architecture(), "cm3");

  const std::string bytes(1000, 'x');
  EXPECT_EQ(writeFile(peer, "/Updater/CurrentUpdater/payload.bin", bytes), RESULT_OK);
  GetFileListRequest list;
  list.set_folder_path("/Updater/CurrentUpdater");
  const auto listed = peer.typed<GetFileListResponse>("FileSystemService", "GetFileList", list);
  EXPECT_EQ(listed.result(), RESULT_OK);
  ASSERT_EQ(listed.file_node_size(), 1);
  EXPECT_EQ(listed.file_node(0).name(), "payload.bin");
  EXPECT_EQ(listed.file_node(0).size_bytes(), 1000);
  EXPECT_TRUE(fs::is_regular_file(folder / "Updater/CurrentUpdater/payload.bin"));

  // Free space shrinks by what was written, and a write past it is refused.
  const auto space = peer.typed<GetAvailableUserStorageSpaceResponse>("FileSystemService",
                                                                      "GetAvailableUserStorageSpace",
                                                                      GetAvailableUserStorageSpaceRequest());
  EXPECT_EQ(space.result(), RESULT_OK);
  EXPECT_EQ(space.available_space_bytes(), 9000u);
  EXPECT_NE(writeFile(peer, "/big.bin", std::string(9001, 'y')), RESULT_OK);

  // The product service answers too (no "not implemented").
  const auto layer = peer.typed<CommonProduct::GetSelectedLayerResponse>("ProductService", "GetSelectedLayer",
                                                                         CommonProduct::GetSelectedLayerRequest());
  EXPECT_EQ(layer.result(), RESULT_OK);

  EXPECT_EQ(sim.interrupt(), 0);
  EXPECT_FALSE(fs::exists(folder)) << "the instrument's folder outlived the program";
}

// A sound package in the updater folder: the update is accepted, the
// instrument goes away and comes back reporting what --after-update says.
TEST(InstrumentSimProgram, RebootsAfterAStartedUpdateAsToldAndComesBack) {
  const struct {
    std::vector<std::string> options;
    std::string versionAfter;
    std::string idAfter;
  } cases[] = {
      {{"--after-update", "new"}, "2.0", "SIM-0000-0001"},
      {{"--after-update", "other", "--other-version", "1.5", "--after-update-system-id", "SIM-OTHER"}, "1.5",
       "SIM-OTHER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.versionAfter);
    auto options = c.options;
    options.insert(options.end(), {"--version", "1.0", "--quit-ms", "50", "--reboot-ms", "300"});
    RunningSim sim(options);
    ASSERT_TRUE(sim.started());
    Peer peer(sim.printed("rpc"));

    const std::string payload = "payload bytes\n";
    ASSERT_EQ(writeFile(peer, "/Updater/CurrentUpdater/update.bin", payload), RESULT_OK);
    ASSERT_EQ(writeFile(peer, "/Updater/CurrentUpdater/install.info",
                        "VERSION 2.0\nTIME_EST 60\nupdate.bin " + md5(payload) + "\n"),
              RESULT_OK);
    StartSystemUpdateRequest start;
    start.set_updater_path("/Updater/CurrentUpdater");
    const auto started = peer.typed<StartSystemUpdateResponse>("FileSystemService", "StartSystemUpdate", start);
    EXPECT_EQ(started.result(), RESULT_OK) << started.result_string();

    // Away, then back: identification answers again with the new identity.
    std::optional<ClientIdentifyServerResponse> after;
    const auto until = std::chrono::steady_clock::now() + hangBound;
    while (!after && std::chrono::steady_clock::now() < until) {
      Peer fresh(sim.printed("rpc"));
      const auto reply = fresh.call("ClientService", "IdentifyServer", "", 500ms);
      ClientIdentifyServerResponse identity;
      if (reply && reply->first == rpcz::rpc_response_header::OK && identity.ParseFromString(reply->second) &&
          identity.product_version() != "1.0")
        after = identity;
    }
    ASSERT_TRUE(after.has_value()) << "the instrument never came back with another version";
    EXPECT_EQ(after->product_version(), c.versionAfter);
    EXPECT_EQ(after->unique_system_id(), c.idAfter);
    EXPECT_EQ(sim.interrupt(), 0);
  }
}

// "never": the instrument stays away, and Ctrl-C still ends it cleanly.
TEST(InstrumentSimProgram, StaysAwayForeverWhenToldAndStillEndsOnCtrlC) {
  RunningSim sim({"--after-update", "never", "--quit-ms", "50"});
  ASSERT_TRUE(sim.started());
  Peer peer(sim.printed("rpc"));
  const std::string payload = "p";
  ASSERT_EQ(writeFile(peer, "/Updater/CurrentUpdater/p.bin", payload), RESULT_OK);
  ASSERT_EQ(writeFile(peer, "/Updater/CurrentUpdater/install.info",
                      "VERSION 3.0\nTIME_EST 5\np.bin " + md5(payload) + "\n"),
            RESULT_OK);
  StartSystemUpdateRequest start;
  start.set_updater_path("/Updater/CurrentUpdater");
  EXPECT_EQ(peer.typed<StartSystemUpdateResponse>("FileSystemService", "StartSystemUpdate", start).result(),
            RESULT_OK);
  // Well past the default time away: still no answer.
  std::this_thread::sleep_for(1500ms);
  Peer fresh(sim.printed("rpc"));
  EXPECT_FALSE(fresh.call("ClientService", "IdentifyServer", "", 500ms).has_value());
  EXPECT_EQ(sim.interrupt(), 0);
}

TEST(InstrumentSimProgram, RefusesBadOptionsWithExitCodeTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--host", "0.0.0.0"},       {"--host", "localhost"},       {"--host", "192.168.1.10"},
      {"--host", "inproc"},        {"--port", "70000"},           {"--port", "0"},
      {"--free-space", "-1"},      {"--free-space", "lots"},      {"--after-update", "later"},
      {"--reboot-ms", "-5"},       {"--quit-ms", "x"},            {"--product", ""},
      {"--bogus", "1"},            {"--port"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    Poco::Pipe err;
    auto process = Poco::Process::launch(VESK_INSTRUMENT_SIM_PROGRAM, args, nullptr, nullptr, &err);
    std::string text;
    {
      Poco::PipeInputStream in(err);
      std::string line;
      while (std::getline(in, line)) text += line + "\n";
    }
    EXPECT_EQ(exitCode(process, hangBound), 2);
    EXPECT_NE(text.find("usage: vesk-instrument-sim"), std::string::npos) << text;
  }

  Poco::Pipe out;
  auto help = Poco::Process::launch(VESK_INSTRUMENT_SIM_PROGRAM, {"--help"}, nullptr, &out, nullptr);
  std::string text;
  {
    Poco::PipeInputStream in(out);
    std::string line;
    while (std::getline(in, line)) text += line + "\n";
  }
  EXPECT_EQ(exitCode(help, hangBound), 0);
  EXPECT_NE(text.find("--after-update"), std::string::npos) << text;
}

}  // namespace
