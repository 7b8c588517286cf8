// The simulated instrument's server-side views, driven by a bare DEALER: view
// identifiers, unknown views, the reading of offsets and limits, and which
// views hear of a store change.
#include "instrument-sim/SimulatedInstrument.h"
#include "instrument-sim/SoundLibrarySim.h"
#include "instrument-sim/SoundRecordStore.h"
#include "instrument-sim/SoundViewSim.h"

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "library/rpcz/rpcz.pb.h"

#include <gtest/gtest.h>
#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace VeskProtocolMessage;
using namespace VeskProtocolMessage::SoundDatabase;
using InstrumentSim::SimulatedInstrument;
using Frames = std::vector<std::string>;

// Service name carried in every request header.
const std::string service = "SoundLibraryService";
// The bound of a wait for what is bound to come: generous, so that only a
// fault runs it out, never a busy machine.
constexpr std::chrono::milliseconds eventBound = 10s;

// Waits up to timeout for one multipart message and returns its frames as strings. It returns
// nullopt on a timeout or when the non-blocking receive fails.
std::optional<Frames> receiveFrames(zmq::socket_t& socket, std::chrono::milliseconds timeout) {
  zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
  if (zmq::poll(&item, 1, timeout) == 0) return std::nullopt;
  std::vector<zmq::message_t> parts;
  if (!zmq::recv_multipart(socket, std::back_inserter(parts), zmq::recv_flags::dontwait)) return std::nullopt;
  Frames out;
  for (auto& p : parts) out.push_back(p.to_string());
  return out;
}

// Each test gets its own context and instrument on an inproc endpoint, plus a DEALER for calls and
// a SUB for published messages.
class SoundViewSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatedInstrument::Config config;
    config.pingInterval = 0ms;
    config.host = "inproc";
    config.port = 50100;
    sim = std::make_unique<SimulatedInstrument>(config, &context);
    sim->soundLibrary().store().loadSampleContents();  // rows 1 to 6
    sim->start();
    // With linger 0, closing the sockets at teardown does not wait on unsent messages.
    dealer.set(zmq::sockopt::linger, 0);
    dealer.connect(sim->rpcEndpoint());
    subscriber.set(zmq::sockopt::linger, 0);
    // An empty prefix subscribes to every message.
    subscriber.set(zmq::sockopt::subscribe, "");
    subscriber.connect(sim->publishEndpoint());
    // A PUB drops what it sends before the subscription reaches it.
    const auto end = std::chrono::steady_clock::now() + eventBound;
    bool subscribed = false;
    // Publishes a probe every 10 ms until one comes back. Any probe still in flight afterwards is
    // skipped by updatesPublished, which ignores frames it cannot parse.
    while (!subscribed && std::chrono::steady_clock::now() < end) {
      sim->publishRaw("probe");
      subscribed = receiveFrames(subscriber, 10ms).has_value();
    }
    ASSERT_TRUE(subscribed) << "the subscription never reached the instrument";
  }

  // Sends an rpcz request as four frames: an empty delimiter, an 8-byte request id, the header and
  // the request body. It expects a four-frame reply whose last frame is the response. If the reply
  // is missing or malformed, it records a failure and returns a default Response.
  template <class Response, class Request>
  Response call(const std::string& method, const Request& request) {
    rpcz::rpc_request_header header;
    header.set_service(service);
    header.set_method(method);
    // call blocks on its reply before returning, so calls never overlap and one fixed id serves
    // them all.
    const std::string id(8, '\x07');
    const Frames frames{"", id, header.SerializeAsString(), request.SerializeAsString()};
    for (std::size_t i = 0; i < frames.size(); ++i)
      dealer.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
    Response response;
    const auto reply = receiveFrames(dealer, eventBound);
    EXPECT_TRUE(reply && reply->size() == 4) << method;
    if (reply && reply->size() == 4) {
      EXPECT_TRUE(response.ParseFromString((*reply)[3]));
    }
    return response;
  }

  // Returns the new view's id. The view reads only the name column, is optionally filtered by data
  // type, uses a default sort and carries list object id 77, which the first test checks is kept.
  std::int64_t createView(std::vector<DataType> types = {}) {
    CreateViewRequest request;
    request.add_read_column(COLUMN_NAME);
    for (const DataType type : types) request.mutable_search_condition()->add_data_type(type);
    request.mutable_sort_condition();
    request.set_sound_list_object_id(77);
    return call<CreateViewResponse>("CreateView", request).view_id();
  }

  // The view identifiers of the 305 notifications published so far. The
  // instrument publishes in the order it is asked to, so everything asked
  // for before a marker has come once the marker has.
  std::vector<std::int64_t> updatesPublished() {
    // Only single-frame view-updated messages are collected; probes and other messages are passed
    // over.
    const std::string marker = "marker";
    sim->publishRaw(marker);
    std::vector<std::int64_t> ids;
    const auto end = std::chrono::steady_clock::now() + eventBound;
    while (std::chrono::steady_clock::now() < end) {
      const auto m = receiveFrames(subscriber, 10ms);
      if (m && m->size() == 1 && (*m)[0] == marker) return ids;
      ServerPublishMessage message;
      if (m && m->size() == 1 && message.ParseFromString((*m)[0]) &&
          message.server_message_type_case() == ServerPublishMessage::kSoundDatabaseViewUpdated)
        ids.push_back(message.object_id());
    }
    // Reached only when the marker does not arrive within eventBound.
    ADD_FAILURE() << "the marker published after the updates never came";
    return ids;
  }

  // Members are destroyed in reverse order, so both sockets close before the context is torn down.
  zmq::context_t context;
  std::unique_ptr<SimulatedInstrument> sim;
  zmq::socket_t dealer{context, zmq::socket_type::dealer};
  zmq::socket_t subscriber{context, zmq::socket_type::sub};
};

// View ids start at firstViewId and rise by one per view. The program filter keeps rows 1, 2 and 6
// of the sample contents.
TEST_F(SoundViewSimTest, ViewsGetTheirOwnIdentifiersAndKeepTheirSettings) {
  const auto first = createView();
  const auto second = createView({DATA_TYPE_PROGRAM});
  EXPECT_EQ(first, InstrumentSim::SoundViewSim::firstViewId);
  EXPECT_EQ(second, first + 1);

  const auto kept = sim->soundLibrary().views().view(second);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->readColumns, std::vector<int>{COLUMN_NAME});
  EXPECT_EQ(kept->soundListObjectId, 77);
  EXPECT_EQ(kept->rows, (std::vector<std::int64_t>{1, 2, 6}));

  DeleteViewRequest gone;
  gone.set_view_id(first);
  EXPECT_EQ(call<DeleteViewResponse>("DeleteView", gone).result(), RESULT_OK);
  // A second delete of the same view, and a count on the deleted view, both answer
  // RESULT_NO_OBJECT without counting as a violation.
  EXPECT_EQ(call<DeleteViewResponse>("DeleteView", gone).result(), RESULT_NO_OBJECT);
  CountResultsRequest count;
  count.set_view_id(first);
  EXPECT_EQ(call<CountResultsResponse>("CountResults", count).result(), RESULT_NO_OBJECT);
  EXPECT_TRUE(sim->violations().empty());

  // View 0 also answers RESULT_NO_OBJECT, but the instrument records it as a protocol violation.
  count.set_view_id(0);
  EXPECT_EQ(call<CountResultsResponse>("CountResults", count).result(), RESULT_NO_OBJECT);
  EXPECT_EQ(sim->violations().size(), 1u);  // no client asks for view 0
}

TEST_F(SoundViewSimTest, ReadRecordsKeepsWithinTheList) {
  const auto view = createView();
  struct Case {
    std::int64_t offset, limit;
    std::vector<std::int64_t> rows;
  };
  // Offset 4 with limit 10 is clipped to the two remaining rows, and offset 6 is past the end. A
  // negative offset counts as 0 and a negative limit reads nothing. A limit of INT64_MAX must not
  // overflow offset plus limit and reads the rest.
  const std::vector<Case> cases = {
      {0, 2, {1, 2}}, {4, 10, {5, 6}}, {6, 3, {}}, {-3, 2, {1, 2}}, {2, -1, {}}, {1, INT64_MAX, {2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    ReadRecordsRequest request;
    request.set_view_id(view);
    request.set_offset(c.offset);
    request.set_limit(c.limit);
    const auto response = call<ReadRecordsResponse>("ReadRecords", request);
    std::vector<std::int64_t> rows;
    for (const auto& record : response.record()) rows.push_back(record.id());
    EXPECT_EQ(rows, c.rows) << c.offset << " " << c.limit;
  }
  // Each ReadRecords request reaches the views once, so the count equals the number of cases.
  EXPECT_EQ(sim->soundLibrary().views().readRecordsCalls(), cases.size());
}

// Creating views publishes nothing; only a store change whose result alters a view's row list
// does.
TEST_F(SoundViewSimTest, AStoreChangeUpdatesOnlyTheViewsWhoseListChanged) {
  const auto programs = createView({DATA_TYPE_PROGRAM});
  const auto performances = createView({DATA_TYPE_PERFORMANCE});
  EXPECT_TRUE(updatesPublished().empty());

  InstrumentSim::SoundRecordStore::Sound sound;
  sound.record.set_data_type(DATA_TYPE_PERFORMANCE);
  // A performance record enters only the performance view's list, so only that view is announced.
  sim->soundLibrary().store().add(sound);
  EXPECT_EQ(updatesPublished(), std::vector<std::int64_t>{performances});

  // A change that leaves every list as it was publishes nothing.
  sim->soundLibrary().store().withContents([](auto& contents) { contents.find(1)->record.mutable_info()->set_note("x"); });
  EXPECT_TRUE(updatesPublished().empty());
  // The program view still holds its three rows after the note change.
  EXPECT_EQ(sim->soundLibrary().views().view(programs)->rows.size(), 3u);
}

}  // namespace
