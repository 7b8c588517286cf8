// The simulated instrument, driven by bare cppzmq sockets: the test peer that
// every transport and client test leans on must itself speak the wire format.
#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/ClientMessages.pb.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "library/rpcz/rpcz.pb.h"

#include <gtest/gtest.h>
#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace VeskProtocolMessage;
using InstrumentSim::ClientServiceSim;
using InstrumentSim::Fault;
using InstrumentSim::SimulatedInstrument;
using rpcz::rpc_response_header;
using Frames = std::vector<std::string>;

// Ports that startOnFreePort scans in the TCP runs. An instrument takes two of them: its RPC
// endpoint is on the port it returns and its publish endpoint on the next one.
constexpr int firstTcpPort = 21000;
constexpr int lastTcpPort = 28999;
// The bound of a wait for what is bound to come: generous, so that only a
// fault runs it out, never a busy machine.
constexpr auto replyWait = 10s;
// Long enough for a reply that is coming to arrive; only used to show absence.
constexpr auto quietWait = 200ms;

// Encodes the id as exactly 8 bytes, least significant first. For example, id 1 gives the byte
// 0x01 followed by seven zero bytes. This is the event identifier frame that the instrument echoes
// back in its replies.
std::string idBytes(uint64_t id) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((id >> (8 * i)) & 0xff));
  return out;
}

// Sets only service and method. The instrument records an event_id or deadline in the header as a
// violation, so neither is ever set here.
std::string requestHeader(const std::string& service, const std::string& method) {
  rpcz::rpc_request_header h;
  h.set_service(service);
  h.set_method(method);
  return h.SerializeAsString();
}

// Every frame but the last carries sndmore, so the vector goes out as one multipart message. An
// empty vector sends nothing.
void sendFrames(zmq::socket_t& socket, const Frames& frames) {
  for (std::size_t i = 0; i < frames.size(); ++i)
    socket.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

// Polls first so that a missing reply gives nullopt after the timeout instead of blocking the test
// forever. The receive that follows can use dontwait because poll has already reported input.
std::optional<Frames> receiveFrames(zmq::socket_t& socket, std::chrono::milliseconds timeout) {
  zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
  // zmq::poll returns the number of ready items, so 0 here means the timeout ran out with nothing
  // to read.
  if (zmq::poll(&item, 1, timeout) == 0) return std::nullopt;
  std::vector<zmq::message_t> parts;
  if (!zmq::recv_multipart(socket, std::back_inserter(parts), zmq::recv_flags::dontwait)) return std::nullopt;
  Frames out;
  for (auto& p : parts) out.push_back(p.to_string());
  return out;
}

// The response header is frame index 2, after the delimiter and the identifier. A reply that is
// too short records a test failure and returns a default header, so the caller's own checks still
// run.
rpc_response_header headerOf(const Frames& reply) {
  rpc_response_header h;
  EXPECT_GE(reply.size(), 3u);
  if (reply.size() >= 3) {
    EXPECT_TRUE(h.ParseFromString(reply[2]));
  }
  return h;
}

// Parses frame index 3 as M and insists on exactly four frames. A reply of any other shape records
// a failure and yields a default M.
template <class M>
M payloadOf(const Frames& reply) {
  M m;
  EXPECT_EQ(reply.size(), 4u);
  if (reply.size() == 4) {
    EXPECT_TRUE(m.ParseFromString(reply[3]));
  }
  return m;
}

// One instrument per test, on inproc or on loopback TCP, with a raw DEALER
// connected to it. Pings are off unless a test turns them on.
class SimulatedInstrumentTest : public ::testing::TestWithParam<bool> {
 protected:
  // Runs for each parameter. Inproc endpoints are scoped to a zmq context and every test has its
  // own context, so all inproc runs can reuse port 50000. TCP runs scan the shared range because
  // other processes may hold ports in it.
  void SetUp() override {
    SimulatedInstrument::Config config;
    config.pingInterval = 0ms;
    if (inproc()) {
      config.host = "inproc";
      config.port = 50000;
      sim = std::make_unique<SimulatedInstrument>(config, &context);
      sim->start();
    } else {
      config.host = "127.0.0.1";
      sim = std::make_unique<SimulatedInstrument>(config, &context);
      sim->startOnFreePort(firstTcpPort, lastTcpPort);
    }
    // The dealer is made only after start, because it connects to the endpoint the start just
    // bound.
    dealer = newDealer();
  }

  bool inproc() const { return GetParam(); }

  // Linger 0 keeps unsent requests from holding up the context's shutdown at teardown when a test
  // ends early.
  zmq::socket_t newDealer() {
    zmq::socket_t s(context, zmq::socket_type::dealer);
    s.set(zmq::sockopt::linger, 0);
    s.connect(sim->rpcEndpoint());
    return s;
  }

  // Subscribes to everything, then keeps publishing probes every 10 ms until one arrives. Only
  // then is the subscription known to be active. Probes already queued behind the first one are
  // skipped by nextPublished.
  zmq::socket_t newSubscriber() {
    zmq::socket_t s(context, zmq::socket_type::sub);
    s.set(zmq::sockopt::linger, 0);
    s.set(zmq::sockopt::subscribe, "");
    s.connect(sim->publishEndpoint());
    // A PUB drops what it sends before the subscription reaches it.
    const auto end = std::chrono::steady_clock::now() + replyWait;
    while (std::chrono::steady_clock::now() < end) {
      sim->publishRaw(probe);
      if (receiveFrames(s, 10ms)) return s;
    }
    ADD_FAILURE() << "subscription never reached the instrument";
    return s;
  }

  // Publishes a marker after everything the instrument was asked to publish
  // so far and reads up to it: afterwards nothing asked for earlier is still
  // on its way. False when the marker does not come.
  bool readThroughMarker(zmq::socket_t& sub) {
    sim->publishRaw(marker);
    const auto end = std::chrono::steady_clock::now() + replyWait;
    while (std::chrono::steady_clock::now() < end) {
      const auto m = receiveFrames(sub, 10ms);
      // Only a single-frame message equal to the marker ends the read. Probes, pings and anything
      // else before it are discarded.
      if (m && m->size() == 1 && (*m)[0] == marker) return true;
    }
    return false;
  }

  // The next publish message that is not a subscription probe.
  std::optional<std::string> nextPublished(zmq::socket_t& sub, std::chrono::milliseconds timeout = replyWait) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      // The remaining time is worked out again on each pass, so probes that arrive keep restarting
      // the poll without stretching the overall bound.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      // Clamped to at least 1 ms because zmq::poll reads a negative timeout as "wait forever".
      auto m = receiveFrames(sub, std::max(left, 1ms));
      if (m && !(m->size() == 1 && (*m)[0] == probe)) return m->size() == 1 ? (*m)[0] : std::string("<multipart>");
    }
    return std::nullopt;
  }

  // Builds the four-frame request: empty delimiter, 8-byte identifier, serialized header, payload.
  void send(zmq::socket_t& s, uint64_t id, const std::string& service, const std::string& method,
            const std::string& payload = {}) {
    sendFrames(s, {"", idBytes(id), requestHeader(service, method), payload});
  }

  // Falls back to an empty Frames when no reply comes, so the callers' size assertions fail
  // visibly instead of throwing from value().
  Frames call(const std::string& service, const std::string& method, const std::string& payload = {},
              uint64_t id = 0x1122334455667788ull) {
    send(dealer, id, service, method, payload);
    auto reply = receiveFrames(dealer, replyWait);
    EXPECT_TRUE(reply.has_value()) << service << "." << method << " got no reply";
    return reply.value_or(Frames{});
  }

  // Reports each recorded violation as its own failure, so that all of them show up and not just
  // the first.
  void expectNoViolations() {
    for (const auto& v : sim->violations())
      ADD_FAILURE() << "violation: " << v.what << " (" << v.service << "." << v.method << ")";
  }

  // These single-frame texts only have to be recognisable. Tests that need an exact count drain
  // them with readThroughMarker.
  const std::string probe = "probe";
  const std::string marker = "marker";
  // Declared before sim and dealer, so it is destroyed after both. The zmq context's destructor
  // waits until every socket on it is closed.
  zmq::context_t context;
  std::unique_ptr<SimulatedInstrument> sim;
  zmq::socket_t dealer;
};

// true runs the fixture over inproc and false over loopback TCP. The lambda names the two
// instances "inproc" and "tcp".
INSTANTIATE_TEST_SUITE_P(Transports, SimulatedInstrumentTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "inproc" : "tcp"; });

// Framing ----------------------------------------------------------------------

TEST_P(SimulatedInstrumentTest, ReplyEchoesTheIdentifierInFourFrames) {
  // The bytes are all distinct, so a reply that reverses, truncates or pads the identifier fails
  // the comparison of frame 1.
  const uint64_t id = 0x0123456789abcdefull;
  const Frames reply = call("ClientService", "Ping", "", id);
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[0], "");
  EXPECT_EQ(reply[1], idBytes(id));
  EXPECT_EQ(headerOf(reply).status(), rpc_response_header::OK);
  EXPECT_EQ(reply[3], "");  // Ping's response has no fields
  expectNoViolations();
}

// Each peer sends all 200 requests before reading any reply. This tests pipelining and not just
// one request at a time.
TEST_P(SimulatedInstrumentTest, PipelinedRequestsFromManyPeersGetTheirOwnReplies) {
  constexpr int peers = 4;
  constexpr int callsEach = 200;
  std::vector<zmq::socket_t> sockets;
  for (int p = 0; p < peers; ++p) sockets.push_back(newDealer());

  std::vector<std::thread> threads;
  // One set per peer, and each thread writes only its own set and uses only its own socket, so no
  // locking is needed.
  std::vector<std::set<uint64_t>> answered(peers);
  for (int p = 0; p < peers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < callsEach; ++i)
        send(sockets[p], (uint64_t(p) << 32) | uint64_t(i), "ClientService", "Ping");
      for (int i = 0; i < callsEach; ++i) {
        auto reply = receiveFrames(sockets[p], replyWait);
        // A missing or misshapen reply ends this peer's loop, and the size assertion below then
        // reports the shortfall.
        if (!reply || reply->size() != 4 || (*reply)[1].size() != 8) break;
        uint64_t id = 0;
        // Rebuilds the id by reading bytes 7 down to 0, which is the reverse of idBytes'
        // least-significant-first order.
        for (int b = 7; b >= 0; --b) id = (id << 8) | static_cast<unsigned char>((*reply)[1][b]);
        answered[p].insert(id);
      }
    });
  }
  for (auto& t : threads) t.join();

  for (int p = 0; p < peers; ++p) {
    // 200 distinct ids means no reply was lost or duplicated. The smallest and largest id then
    // show that every reply belongs to this peer and not to another one.
    ASSERT_EQ(answered[p].size(), std::size_t(callsEach)) << "peer " << p;
    EXPECT_EQ(*answered[p].begin(), uint64_t(p) << 32);
    EXPECT_EQ(*answered[p].rbegin(), (uint64_t(p) << 32) | (callsEach - 1));
  }
  // The fixture's own dealer sends nothing in this test, so only the four new sockets appear as
  // peers.
  EXPECT_EQ(sim->log().distinctPeers(), std::size_t(peers));
  expectNoViolations();
}

// The violation text is compared exactly. replies says whether the instrument is expected to
// answer despite the fault.
struct MalformedRequest {
  const char* name;
  Frames frames;
  const char* violation;
  bool replies;
};

TEST_P(SimulatedInstrumentTest, MalformedRequestsAreRecordedAsViolations) {
  rpcz::rpc_request_header withEventId;
  withEventId.set_service("ClientService");
  withEventId.set_method("Ping");
  withEventId.set_event_id(42);
  rpcz::rpc_request_header withDeadline;
  withDeadline.set_service("ClientService");
  withDeadline.set_method("Ping");
  withDeadline.set_deadline(1000);
  const std::string ping = requestHeader("ClientService", "Ping");

  // Only the one-frame request expects no reply, and it carries no identifier to echo. Every other
  // case has at least a delimiter and an identifier.
  const MalformedRequest cases[] = {
      {"non-empty delimiter", {"x", idBytes(1), ping, ""}, "non-empty delimiter frame", true},
      {"short identifier", {"", "1234567", ping, ""}, "event identifier of 7 bytes", true},
      {"long identifier", {"", idBytes(1) + "9", ping, ""}, "event identifier of 9 bytes", true},
      {"event_id in header", {"", idBytes(1), withEventId.SerializeAsString(), ""}, "request header carries event_id 42", true},
      {"deadline in header", {"", idBytes(1), withDeadline.SerializeAsString(), ""}, "request header carries deadline 1000", true},
      {"no payload frame", {"", idBytes(1), ping}, "request without a payload frame", true},
      {"extra frame", {"", idBytes(1), ping, "", ""}, "request of 5 frames", true},
      {"header does not parse", {"", idBytes(1), "\xff\xff", ""}, "request header does not parse", true},
      {"ends after identifier", {"", idBytes(1)}, "request ends after the event identifier", true},
      {"identifier only", {""}, "request of 1 frames", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each case, so the single violation asserted below belongs to this case alone.
    sim->clearViolations();
    sendFrames(dealer, c.frames);
    // The case that expects silence waits only quietWait, so that it does not spend the full
    // replyWait.
    auto reply = receiveFrames(dealer, c.replies ? replyWait : quietWait);
    EXPECT_EQ(reply.has_value(), c.replies);
    if (!c.replies) {
      // Requests on one connection are handled in order: once a later one is
      // answered, the unanswered one has been looked at.
      EXPECT_EQ(call("ClientService", "Ping", "", 2).size(), 4u);
    }
    // The follow-up Ping in the silent case is well formed, so it adds no violation of its own.
    const auto violations = sim->violations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].what, c.violation);
  }
}

TEST_P(SimulatedInstrumentTest, UnreadableHeaderIsAnsweredWithInvalidHeader) {
  // The identifier frame is still echoed even though the header cannot be read, so the sender can
  // match the error to its request.
  sendFrames(dealer, {"", idBytes(5), "\xff\xff", ""});
  auto reply = receiveFrames(dealer, replyWait);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 4u);
  EXPECT_EQ((*reply)[1], idBytes(5));
  EXPECT_EQ(headerOf(*reply).status(), rpc_response_header::APPLICATION_ERROR);
  EXPECT_EQ(headerOf(*reply).application_error(), rpc_response_header::INVALID_HEADER);
}

// Dispatch ---------------------------------------------------------------------

struct DispatchCase {
  const char* service;
  const char* method;
  int applicationError;
  const char* text;
};

// Only the bare service name is known. The fully qualified name and the empty name both give
// NO_SUCH_SERVICE, and the text repeats the given name as it was sent.
TEST_P(SimulatedInstrumentTest, CallsWithoutAHandlerGetTheirErrorCode) {
  const DispatchCase cases[] = {
      {"NoSuchService", "Ping", rpc_response_header::NO_SUCH_SERVICE, "No such service: NoSuchService"},
      {"VeskProtocolMessage.ClientService", "Ping", rpc_response_header::NO_SUCH_SERVICE,
       "No such service: VeskProtocolMessage.ClientService"},
      {"", "", rpc_response_header::NO_SUCH_SERVICE, "No such service: "},
      {"ClientService", "Pong", rpc_response_header::NO_SUCH_METHOD, "No such method: ClientService.Pong"},
      {"FileSystemService", "GetRootPath", rpc_response_header::METHOD_NOT_IMPLEMENTED,
       "Method GetRootPath() not implemented."},
      {"ObjectService", "GetName", rpc_response_header::METHOD_NOT_IMPLEMENTED, "Method GetName() not implemented."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + "." + c.method);
    const Frames reply = call(c.service, c.method);
    ASSERT_EQ(reply.size(), 4u);
    const auto header = headerOf(reply);
    EXPECT_EQ(header.status(), rpc_response_header::APPLICATION_ERROR);
    EXPECT_EQ(header.application_error(), c.applicationError);
    EXPECT_EQ(header.error(), c.text);
  }
  // Unknown names are what a broken stub would send; unimplemented ones are not.
  EXPECT_EQ(sim->violations().size(), 4u);
  // Every call is logged, including the ones that were refused.
  EXPECT_EQ(sim->log().size(), std::size(cases));
}

TEST_P(SimulatedInstrumentTest, SoundLibraryListsNoSampleCollections) {
  // With no handler set up by the test, this call is answered OK with a list that is empty.
  const Frames reply = call("SoundLibraryService", "GetAllSampleCollectionInfo");
  ASSERT_EQ(headerOf(reply).status(), rpc_response_header::OK);
  const auto response = payloadOf<GetAllSampleCollectionInfoResponse>(reply);
  EXPECT_EQ(response.result(), RESULT_OK);
  EXPECT_EQ(response.collection_info_size(), 0);
  expectNoViolations();
}

TEST_P(SimulatedInstrumentTest, UnparseableRequestIsAnsweredWithInvalidMessage) {
  ClientAddRequest add;
  add.set_client_name("x");
  // Dropping the last byte leaves the string field shorter than the length it declares, so the
  // payload cannot be parsed.
  std::string truncated = add.SerializeAsString();
  truncated.pop_back();
  const Frames reply = call("ClientService", "Add", truncated);
  EXPECT_EQ(headerOf(reply).status(), rpc_response_header::APPLICATION_ERROR);
  EXPECT_EQ(headerOf(reply).application_error(), rpc_response_header::INVALID_MESSAGE);
  // The failed parse stops the call before its handler, so no client is registered.
  EXPECT_TRUE(sim->clientService().clients().empty());
  ASSERT_EQ(sim->violations().size(), 1u);
  EXPECT_EQ(sim->violations()[0].what, "request payload does not parse");
}

TEST_P(SimulatedInstrumentTest, HandlersCanBeAddedAndRemovedPerMethod) {
  // on registers a typed handler. The request is parsed as the first type and the response is
  // serialized from the second.
  sim->on<GetRootPathRequest, GetRootPathResponse>(
      "FileSystemService", "GetRootPath", [](const auto&, auto& response, auto&) { response.set_root_path("/"); });
  EXPECT_EQ(payloadOf<GetRootPathResponse>(call("FileSystemService", "GetRootPath")).root_path(), "/");

  sim->on<GetRootPathRequest, GetRootPathResponse>("FileSystemService", "GetExternalRootPath",
                                                   [](const auto&, auto&, auto& ctx) { ctx.fail(-7, "no card"); });
  const auto refused = headerOf(call("FileSystemService", "GetExternalRootPath"));
  EXPECT_EQ(refused.status(), rpc_response_header::APPLICATION_ERROR);
  EXPECT_EQ(refused.application_error(), -7);
  EXPECT_EQ(refused.error(), "no card");

  // Removing a handler brings back the same METHOD_NOT_IMPLEMENTED reply that a method without a
  // handler gets.
  sim->removeHandler("FileSystemService", "GetRootPath");
  EXPECT_EQ(headerOf(call("FileSystemService", "GetRootPath")).application_error(),
            rpc_response_header::METHOD_NOT_IMPLEMENTED);

  // setHandler throws for FileSystemService.Format. on throws when its request and response types
  // are not the ones registered for the method, which for GetRootPath are GetRootPathRequest and
  // GetRootPathResponse.
  EXPECT_THROW(sim->setHandler("FileSystemService", "Format", {}), std::invalid_argument);
  EXPECT_THROW((sim->on<ClientPingRequest, ClientPingResponse>("FileSystemService", "GetRootPath",
                                                                [](const auto&, auto&, auto&) {})),
               std::invalid_argument);
  expectNoViolations();
}

// ClientService ------------------------------------------------------------------

TEST_P(SimulatedInstrumentTest, IdentifyServerAnswersTheConfiguredIdentity) {
  auto identity = payloadOf<ClientIdentifyServerResponse>(call("ClientService", "IdentifyServer"));
  EXPECT_EQ(identity.result(), RESULT_OK);
  EXPECT_EQ(identity.api_name(), "Lumerant Development");
  EXPECT_EQ(identity.api_version(), 1);
  EXPECT_EQ(identity.product_name(), "Vesk ulvek");

  // Every field is changed, including the result and an empty architecture, to show that
  // setIdentity replaces the whole response as given.
  identity.set_product_name("Vesk dornhelia");
  identity.set_product_version("2.1.0");
  identity.set_unique_system_id("0042");
  identity.set_system_architecture("");
  identity.set_result(RESULT_GENERIC_FAILURE);
  sim->clientService().setIdentity(identity);
  const auto changed = payloadOf<ClientIdentifyServerResponse>(call("ClientService", "IdentifyServer"));
  // Compared as serialized bytes, so every field has to come back unchanged.
  EXPECT_EQ(changed.SerializeAsString(), identity.SerializeAsString());
}

TEST_P(SimulatedInstrumentTest, AddNumbersClientsAndRemoveIsRecorded) {
  ClientAddRequest add;
  add.set_client_name("Vesk System Updater");
  add.set_client_version("1.0.7");
  // The same name added twice gives two entries, numbered from 1 upward.
  const auto first = payloadOf<ClientAddResponse>(call("ClientService", "Add", add.SerializeAsString()));
  const auto second = payloadOf<ClientAddResponse>(call("ClientService", "Add", add.SerializeAsString()));
  EXPECT_EQ(first.result(), RESULT_OK);
  EXPECT_EQ(first.client_id(), 1);
  EXPECT_EQ(second.client_id(), 2);
  ASSERT_EQ(sim->clientService().clients().size(), 2u);
  EXPECT_EQ(sim->clientService().clients().at(1).name, "Vesk System Updater");
  EXPECT_EQ(sim->clientService().clients().at(1).version, "1.0.7");

  ClientRemoveRequest remove;
  remove.set_client_id(1);
  EXPECT_EQ(payloadOf<ClientRemoveResponse>(call("ClientService", "Remove", remove.SerializeAsString())).result(),
            RESULT_OK);
  // A Remove is both recorded in removedClientIds and taken out of the client map.
  EXPECT_EQ(sim->clientService().removedClientIds(), std::vector<int32_t>{1});
  EXPECT_EQ(sim->clientService().clients().count(1), 0u);
  expectNoViolations();
}

// An override is returned as given even when its result is RESULT_OK, and it registers nothing.
TEST_P(SimulatedInstrumentTest, AddCanRefuseTheClient) {
  ClientAddResponse refusal;
  refusal.set_result(RESULT_OK);
  refusal.set_client_id(-5);
  refusal.set_rejection_reason("too many clients");
  refusal.set_synth_is_unavailable(true);
  sim->clientService().setAddResponse(refusal);
  const auto answer = payloadOf<ClientAddResponse>(call("ClientService", "Add"));
  EXPECT_EQ(answer.client_id(), -5);
  EXPECT_EQ(answer.rejection_reason(), "too many clients");
  EXPECT_TRUE(answer.synth_is_unavailable());
  EXPECT_TRUE(sim->clientService().clients().empty());

  // Clearing the override brings numbering back. Because nothing was registered during the
  // override, the next id is 1.
  sim->clientService().setAddResponse(std::nullopt);
  EXPECT_EQ(payloadOf<ClientAddResponse>(call("ClientService", "Add")).client_id(), 1);
}

TEST_P(SimulatedInstrumentTest, SetDateTimeIsRecordedAndChecked) {
  SetDateTimeRequest lastDay;
  lastDay.set_year(2024);
  // In this field month counts from 0, so 12 is outside the range.
  lastDay.set_month(11);  // December
  lastDay.set_day(31);
  lastDay.set_hour(23);
  lastDay.set_minute(59);
  lastDay.set_second(59);
  EXPECT_EQ(payloadOf<SetDateTimeResponse>(call("ClientService", "SetDateTime", lastDay.SerializeAsString())).result(),
            RESULT_OK);
  expectNoViolations();

  SetDateTimeRequest monthFromOne = lastDay;
  monthFromOne.set_month(12);
  // An out-of-range month is answered with RESULT_WRONG_PARAMETER and is also recorded as a
  // violation.
  EXPECT_EQ(
      payloadOf<SetDateTimeResponse>(call("ClientService", "SetDateTime", monthFromOne.SerializeAsString())).result(),
      RESULT_WRONG_PARAMETER);
  EXPECT_EQ(sim->violations().size(), 1u);

  // Both requests are recorded, including the one that was rejected, in the order they arrived.
  const auto recorded = sim->clientService().dateTimes();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].SerializeAsString(), lastDay.SerializeAsString());
  EXPECT_EQ(recorded[1].month(), 12u);
}

TEST_P(SimulatedInstrumentTest, QuitRepliesAndThenAnnouncesQuitting) {
  // The subscriber is made before the call, so the announcement cannot be lost to a subscription
  // still on its way.
  auto sub = newSubscriber();
  EXPECT_EQ(payloadOf<ServerQuitResponse>(call("ClientService", "Quit")).result(), RESULT_OK);
  auto published = nextPublished(sub);
  ASSERT_TRUE(published);
  ServerPublishMessage message;
  ASSERT_TRUE(message.ParseFromString(*published));
  EXPECT_TRUE(message.has_server_quitting());
  // The announcement concerns the server itself and carries object id 0.
  EXPECT_EQ(message.object_id(), 0);
}

struct CheckpointCase {
  const char* name;
  ClientServiceSim::CheckpointPublish mode;
  int notifications;
};

TEST_P(SimulatedInstrumentTest, CheckpointsCountUpAndAreAnnouncedAsConfigured) {
  auto sub = newSubscriber();
  const CheckpointCase cases[] = {
      {"once", ClientServiceSim::CheckpointPublish::once, 1},
      {"twice", ClientServiceSim::CheckpointPublish::twice, 2},
      {"never", ClientServiceSim::CheckpointPublish::never, 0},
  };
  uint32_t expectedId = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode is changed between calls, and the checkpoint counter is not reset by the change.
    sim->clientService().setCheckpointPublishing(c.mode, 20ms);
    const auto response = payloadOf<CheckpointResponse>(call("ClientService", "Checkpoint"));
    EXPECT_EQ(response.result(), RESULT_OK);
    // The ids continue across the cases: 1 for "once", 2 for "twice" and 3 for "never".
    EXPECT_EQ(response.checkpoint_id(), ++expectedId);
    for (int i = 0; i < c.notifications; ++i) {
      auto published = nextPublished(sub);
      ASSERT_TRUE(published);
      ServerPublishMessage message;
      ASSERT_TRUE(message.ParseFromString(*published));
      ASSERT_TRUE(message.has_checkpoint());
      EXPECT_EQ(message.checkpoint().checkpoint_id(), expectedId);
    }
    // After the expected notifications a short quiet period shows no extra ones arrive. For
    // "never" this is the whole check.
    EXPECT_FALSE(nextPublished(sub, quietWait));
  }
  EXPECT_EQ(sim->clientService().lastCheckpointId(), expectedId);
}

// Faults ---------------------------------------------------------------------------

struct FaultCase {
  const char* name;
  Fault fault;
  std::size_t replies;
  // replies is how many replies the fault should produce. check receives all of them together with
  // the 8-byte identifier that was sent.
  std::function<void(const std::vector<Frames>&, const std::string& id)> check;
};

TEST_P(SimulatedInstrumentTest, FaultsShapeTheReply) {
  // Removes a client that was never added, and the plain Remove at the end is still answered
  // RESULT_OK.
  const std::string remove = [] {
    ClientRemoveRequest r;
    r.set_client_id(7);
    return r.SerializeAsString();
  }();
  // Each fault reshapes one part of the reply. The checks compare only that part, or the frame
  // count where frames are dropped.
  const FaultCase cases[] = {
      {"error status", Fault::errorStatus(123, "boom"), 1,
       [&](const auto& r, const auto&) {
         const auto h = headerOf(r[0]);
         EXPECT_EQ(h.status(), rpc_response_header::APPLICATION_ERROR);
         EXPECT_EQ(h.application_error(), 123);
         EXPECT_EQ(h.error(), "boom");
         EXPECT_TRUE(sim->clientService().removedClientIds().empty()) << "a refused call has no effect";
       }},
      {"status outside the enum", Fault::errorStatus(0, "", 77), 1,
       [](const auto& r, const auto&) { EXPECT_EQ(static_cast<int>(headerOf(r[0]).status()), 77); }},
      {"undeclared result", Fault::resultCode(9), 1,
       [](const auto& r, const auto&) {
         EXPECT_EQ(headerOf(r[0]).status(), rpc_response_header::OK);
         EXPECT_EQ(static_cast<int>(payloadOf<ClientRemoveResponse>(r[0]).result()), 9);
       }},
      {"raw payload", Fault::rawPayload("\x0a\xff"), 1, [](const auto& r, const auto&) { EXPECT_EQ(r[0][3], "\x0a\xff"); }},
      {"empty payload", Fault::emptyPayload(), 1,
       [](const auto& r, const auto&) {
         ASSERT_EQ(r[0].size(), 4u);
         EXPECT_EQ(r[0][3], "");
       }},
      {"bad header", Fault::badHeader(), 1, [](const auto& r, const auto&) { EXPECT_EQ(r[0][2], "\xff\xff\xff"); }},
      {"ends after identifier", Fault::endAfterId(), 1,
       [](const auto& r, const auto& id) { EXPECT_EQ(r[0], (Frames{"", id})); }},
      {"no payload frame", Fault::missingPayloadFrame(), 1,
       [](const auto& r, const auto&) {
         ASSERT_EQ(r[0].size(), 3u);
         EXPECT_EQ(headerOf(r[0]).status(), rpc_response_header::OK);
       }},
      {"non-empty delimiter", Fault::nonEmptyDelimiter(), 1, [](const auto& r, const auto&) { EXPECT_EQ(r[0][0], "x"); }},
      {"5-byte identifier", Fault::idShape(Fault::Id::fiveBytes), 1,
       [](const auto& r, const auto& id) { EXPECT_EQ(r[0][1], id.substr(0, 5)); }},
      {"9-byte identifier", Fault::idShape(Fault::Id::nineBytes), 1,
       [](const auto& r, const auto& id) {
         ASSERT_EQ(r[0][1].size(), 9u);
         EXPECT_EQ(r[0][1].substr(0, 8), id);
       }},
      {"unknown identifier", Fault::idShape(Fault::Id::unknown), 1,
       [](const auto& r, const auto& id) {
         ASSERT_EQ(r[0][1].size(), 8u);
         // Every byte of the returned identifier is the sent byte with all bits flipped, so XOR
         // with the sent byte gives 0xff.
         for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<unsigned char>(r[0][1][i] ^ id[i]), 0xffu);
       }},
      {"duplicate", Fault::duplicated(), 2, [](const auto& r, const auto&) { EXPECT_EQ(r[0], r[1]); }},
  };

  // Ids start at 100, so each case's reply can be told apart and none clashes with the id 1 used
  // by the normal call afterwards.
  uint64_t next = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t id = next++;
    // The count 1 makes this rule apply to the next matching call only.
    sim->addFault("ClientService", "Remove", c.fault, 1);
    send(dealer, id, "ClientService", "Remove", remove);
    std::vector<Frames> replies;
    // Collects exactly the expected number of replies and stops early only when one fails to
    // arrive.
    while (replies.size() < c.replies) {
      auto r = receiveFrames(dealer, replyWait);
      if (!r) break;
      replies.push_back(*r);
    }
    ASSERT_EQ(replies.size(), c.replies);
    c.check(replies, idBytes(id));
  }

  // Each rule was for one call only, and no case sent more than it should:
  // a stray reply would arrive before this one.
  const Frames normal = call("ClientService", "Remove", remove, 1);
  ASSERT_EQ(normal.size(), 4u);
  EXPECT_EQ(normal[1], idBytes(1));
  EXPECT_EQ(payloadOf<ClientRemoveResponse>(normal).result(), RESULT_OK);
  expectNoViolations();
}

TEST_P(SimulatedInstrumentTest, DelayedReplyIsOvertakenByALaterOne) {
  // The instrument is kept busy until both requests are on their way, so that
  // the second is there when the first one's delay begins, however slow the
  // machine.
  auto busy = std::make_shared<std::promise<void>>();
  // Held through shared_ptr so that the task and the test refer to the same promises.
  auto release = std::make_shared<std::promise<void>>();
  // The task signals that it has started and then blocks on the release, with replyWait as the
  // bound in case the release never comes.
  ASSERT_TRUE(sim->schedule(0ms, [busy, waitForRelease = release->get_future().share()] {
    busy->set_value();
    waitForRelease.wait_for(replyWait);
  }));
  ASSERT_EQ(busy->get_future().wait_for(replyWait), std::future_status::ready);
  // The fault is added while the instrument is blocked, so it is in place before either Ping is
  // handled. It delays only the first one, by 150 ms.
  sim->addFault("ClientService", "Ping", Fault::delayed(150ms), 1);
  send(dealer, 1, "ClientService", "Ping");
  send(dealer, 2, "ClientService", "Ping");
  release->set_value();
  auto first = receiveFrames(dealer, replyWait);
  auto second = receiveFrames(dealer, replyWait);
  ASSERT_TRUE(first && second);
  // The second Ping is not delayed, so its reply arrives first.
  EXPECT_EQ((*first)[1], idBytes(2));
  EXPECT_EQ((*second)[1], idBytes(1));
}

TEST_P(SimulatedInstrumentTest, DroppedReplyLeavesTheCallEffectiveButUnanswered) {
  // The Add runs but its reply is dropped. The Ping sent after it shows that the connection still
  // works.
  sim->addFault("ClientService", "Add", Fault::noAnswer(), 1);
  send(dealer, 1, "ClientService", "Add");
  send(dealer, 2, "ClientService", "Ping");
  auto reply = receiveFrames(dealer, replyWait);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)[1], idBytes(2));
  EXPECT_FALSE(receiveFrames(dealer, quietWait));
  // The client was registered even though no reply was sent.
  EXPECT_EQ(sim->clientService().clients().size(), 1u);
}

TEST_P(SimulatedInstrumentTest, HeldRepliesAreReleasedInReverseOrder) {
  // "*" matches every method of the service, and the count 3 covers exactly the three Pings.
  sim->addFault("ClientService", "*", Fault::held(), 3);
  for (uint64_t id = 1; id <= 3; ++id) send(dealer, id, "ClientService", "Ping");
  // Waiting until all three are held makes the silence check that follows meaningful and not just
  // early.
  ASSERT_TRUE(sim->waitForHeld(3, replyWait));
  EXPECT_FALSE(receiveFrames(dealer, quietWait));

  // Released newest first, so the replies arrive as 3, 2, 1.
  sim->releaseHeld();
  for (uint64_t id = 3; id >= 1; --id) {
    auto reply = receiveFrames(dealer, replyWait);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[1], idBytes(id));
  }
  EXPECT_EQ(sim->heldCount(), 0u);
}

TEST_P(SimulatedInstrumentTest, FaultRulesMatchInOrderAndWildcards) {
  // Rules are checked in the order they were added. The first one covers two calls, and after that
  // the wildcard rule takes over.
  sim->addFault("ClientService", "Ping", Fault::errorStatus(-11, "first"), 2);
  sim->addFault("*", "*", Fault::errorStatus(-12, "any"));
  EXPECT_EQ(headerOf(call("ClientService", "Ping")).application_error(), -11);
  EXPECT_EQ(headerOf(call("ClientService", "Ping")).application_error(), -11);
  EXPECT_EQ(headerOf(call("ClientService", "Ping")).application_error(), -12);
  // The wildcard also matches a service the instrument does not know, and the rule still applies
  // on its second use.
  EXPECT_EQ(headerOf(call("NoSuchService", "Ping")).application_error(), -12);
  sim->clearFaults();
  EXPECT_EQ(headerOf(call("ClientService", "Ping")).status(), rpc_response_header::OK);
}

// Publish channel ------------------------------------------------------------------

TEST_P(SimulatedInstrumentTest, PingsFollowTheIntervalAndCanBeStopped) {
  auto sub = newSubscriber();
  // Pings start only now because SetUp turned them off.
  sim->setPingInterval(20ms);
  for (int i = 0; i < 3; ++i) {
    auto published = nextPublished(sub);
    ASSERT_TRUE(published);
    ServerPublishMessage ping;
    ASSERT_TRUE(ping.ParseFromString(*published));
    EXPECT_TRUE(ping.has_server_ping());
    EXPECT_EQ(ping.object_id(), 0);
  }
  sim->setPingInterval(0ms);
  // Draining up to the marker removes pings sent before the stop, so the silence check below sees
  // only pings sent after it.
  ASSERT_TRUE(readThroughMarker(sub));
  EXPECT_FALSE(nextPublished(sub, quietWait));
}

TEST_P(SimulatedInstrumentTest, PublishesAnyMessageOrBytesOnDemand) {
  // Pings and late subscription probes would add to the count on a slow
  // machine: stop the pings and read past whatever is still on its way.
  sim->setPingInterval(0ms);
  auto sub = newSubscriber();
  ASSERT_TRUE(readThroughMarker(sub));
  // Read after the drain, so the probes and the marker are already included in the count.
  const uint64_t before = sim->publishedCount();
  ServerPublishMessage renamed;
  renamed.set_object_id(17);
  renamed.mutable_object_renamed()->set_name("Layer 2");
  // Each publish returns true while the instrument is running, including the empty byte string.
  ASSERT_TRUE(sim->publish(renamed));
  ASSERT_TRUE(sim->publishRaw("\xff\xff"));
  ASSERT_TRUE(sim->publishRaw(""));

  EXPECT_EQ(nextPublished(sub), renamed.SerializeAsString());
  EXPECT_EQ(nextPublished(sub), std::string("\xff\xff"));
  EXPECT_EQ(nextPublished(sub), std::string());
  EXPECT_EQ(sim->publishedCount() - before, 3u);
}

// Request log ---------------------------------------------------------------------

TEST_P(SimulatedInstrumentTest, LogRecordsEachRequestWithItsPeer) {
  // Returns false after the 20 ms bound when nothing matching has been logged.
  EXPECT_FALSE(sim->log().waitFor("ClientService", "Add", 1, 20ms));
  ClientAddRequest add;
  add.set_client_name("tester");
  send(dealer, 9, "ClientService", "Add", add.SerializeAsString());
  ASSERT_TRUE(sim->log().waitFor("ClientService", "Add", 1, replyWait));
  // Logged after its effect: the client is already registered.
  EXPECT_EQ(sim->clientService().clients().size(), 1u);

  auto other = newDealer();
  send(other, 10, "ClientService", "Ping");
  ASSERT_TRUE(sim->log().waitFor("ClientService", "Ping", 1, replyWait));

  const auto adds = sim->log().of("ClientService", "Add");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].as<ClientAddRequest>().client_name(), "tester");
  // requestSize is the byte length of the payload frame, and it matches the serialized size of the
  // request.
  EXPECT_EQ(adds[0].requestSize, add.ByteSizeLong());
  // eventId holds the raw 8-byte identifier frame as it was received.
  EXPECT_EQ(adds[0].eventId, idBytes(9));
  EXPECT_FALSE(adds[0].peer.empty());
  const auto pings = sim->log().of("ClientService", "Ping");
  ASSERT_EQ(pings.size(), 1u);
  // Requests from different dealers are logged under different peers.
  EXPECT_NE(pings[0].peer, adds[0].peer);
  // The Ping was sent after the Add had been logged, so its time cannot be earlier.
  EXPECT_LE(adds[0].time, pings[0].time);
  EXPECT_EQ(sim->log().distinctPeers(), 2u);
  // parsed returns the logged requests of one method parsed as the given type.
  EXPECT_EQ(sim->log().parsed<ClientAddRequest>("ClientService", "Add").size(), 1u);
}

// Life cycle ----------------------------------------------------------------------

TEST(SimulatedInstrumentLifecycle, AcceptsOnlyLoopbackOrInproc) {
  // Each of these hosts makes start throw invalid_argument, and the instrument stays not running.
  for (const char* host : {"0.0.0.0", "192.168.1.10", "localhost", "127.0.0", "127.0.0.1.5", "127.0.0.256",
                           "127.0.0.01a", "", "*"}) {
    SimulatedInstrument::Config config;
    config.host = host;
    SimulatedInstrument sim(config);
    EXPECT_THROW(sim.start(), std::invalid_argument) << host;
    EXPECT_FALSE(sim.isRunning());
  }
  SimulatedInstrument::Config inproc;
  inproc.host = "inproc";
  // An inproc endpoint can only be reached through the same context, so inproc without a context
  // passed in is refused.
  SimulatedInstrument withoutContext(inproc);
  EXPECT_THROW(withoutContext.start(), std::invalid_argument);
}

TEST(SimulatedInstrumentLifecycle, FailedBindLeavesNothingBound) {
  zmq::context_t context;
  SimulatedInstrument::Config config;
  config.host = "inproc";
  config.port = 61000;
  config.pingInterval = 0ms;
  SimulatedInstrument first(config, &context);
  first.start();

  // Its RPC endpoint is free, its publish endpoint is the first one's RPC endpoint.
  config.port = 60999;
  SimulatedInstrument second(config, &context);
  try {
    second.start();
    FAIL() << "bound a taken endpoint";
  } catch (const zmq::error_t& e) {
    // The error thrown by zmq itself reaches the caller unchanged.
    EXPECT_EQ(e.num(), EADDRINUSE);
  }
  EXPECT_FALSE(second.isRunning());
  zmq::socket_t probe(context, zmq::socket_type::router);
  probe.set(zmq::sockopt::linger, 0);
  // Binding 60999 succeeds, which shows the failed start left the second instrument's RPC endpoint
  // unbound.
  EXPECT_NO_THROW(probe.bind("inproc://60999"));
}

TEST(SimulatedInstrumentLifecycle, RestartKeepsStateAndRebindsTheEndpoint) {
  zmq::context_t context;
  SimulatedInstrument::Config config;
  config.host = "inproc";
  config.port = 62000;
  config.pingInterval = 0ms;
  SimulatedInstrument sim(config, &context);

  // Returns -1 when no reply arrives, so a lost reply shows up as a wrong id.
  auto addOnce = [&] {
    zmq::socket_t dealer(context, zmq::socket_type::dealer);
    dealer.set(zmq::sockopt::linger, 0);
    dealer.connect(sim.rpcEndpoint());
    sendFrames(dealer, {"", idBytes(1), requestHeader("ClientService", "Add"), ""});
    auto reply = receiveFrames(dealer, replyWait);
    return reply ? payloadOf<ClientAddResponse>(*reply).client_id() : -1;
  };
  sim.start();
  EXPECT_EQ(addOnce(), 1);
  sim.stop();
  EXPECT_FALSE(sim.isRunning());
  // Publishing on a stopped instrument returns false.
  EXPECT_FALSE(sim.publishRaw("x"));
  sim.start();
  // The client numbering survived the restart, so the second Add gets id 2.
  EXPECT_EQ(addOnce(), 2);
}

TEST(SimulatedInstrumentLifecycle, OwnContextServesTcpAndTakenRangeIsReported) {
  SimulatedInstrument::Config config;
  config.host = "127.0.0.1";
  config.pingInterval = 0ms;
  // No context is passed, so the instrument makes its own. The test's separate context can still
  // reach it because TCP does not depend on sharing a context.
  SimulatedInstrument sim(config);
  const int port = sim.startOnFreePort(firstTcpPort, lastTcpPort);
  EXPECT_EQ(sim.rpcEndpoint(), "tcp://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(sim.publishEndpoint(), "tcp://127.0.0.1:" + std::to_string(port + 1));

  zmq::context_t context;
  zmq::socket_t dealer(context, zmq::socket_type::dealer);
  dealer.set(zmq::sockopt::linger, 0);
  dealer.connect(sim.rpcEndpoint());
  sendFrames(dealer, {"", idBytes(3), requestHeader("ClientService", "Ping"), ""});
  EXPECT_TRUE(receiveFrames(dealer, replyWait));

  // The only pair in the range is the running instrument's.
  SimulatedInstrument other(config);
  // The range holds only the pair this instrument already uses, so the search fails with
  // runtime_error and leaves the other instrument not running.
  EXPECT_THROW(other.startOnFreePort(port, port + 1), std::runtime_error);
  EXPECT_FALSE(other.isRunning());
}

}  // namespace
