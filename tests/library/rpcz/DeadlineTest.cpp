// Deadlines: counted by the broker from when the call is handed over, on a
// monotonic clock; a reply and a deadline end a call exactly once.
#include "AsyncCall.h"
#include "RawRouterPeer.h"
#include "TransportFixture.h"

#include "API/Message/ClientMessages.pb.h"
#include "library/rpcz/clock.h"
#include "library/rpcz/rpc_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using VeskProtocolMessage::ClientIdentifyServerRequest;
using VeskProtocolMessage::ClientIdentifyServerResponse;
using vesk_test::AsyncCall;
using vesk_test::RawRequest;
namespace status = rpcz::status;

class Deadline : public vesk_test::TransportFixture, public ::testing::WithParamInterface<int64_t> {};

// 0 and any negative value other than -1 are already due: the call ends on
// the broker's next pass, yet the request still goes out and its reply is
// dropped.
TEST_P(Deadline, AlreadyDueStillSendsAndDropsTheReply) {
  AsyncCall<ClientIdentifyServerResponse> call(GetParam());
  stub_->IdentifyServer(ClientIdentifyServerRequest(), &call.response, &call.rpc, call.done());
  ASSERT_TRUE(call.waitDone());
  EXPECT_EQ(call.rpc.get_status(), status::DEADLINE_EXCEEDED);
  EXPECT_EQ(call.rpc.to_string(), "status: DEADLINE_EXCEEDED");

  const RawRequest request = nextRequest();
  EXPECT_EQ(request.header().method(), "IdentifyServer");
  peer_.replyOk(request, "");

  // A later call shows the broker is past that reply, which changed nothing.
  AsyncCall<ClientIdentifyServerResponse> next(5000);
  stub_->IdentifyServer(ClientIdentifyServerRequest(), &next.response, &next.rpc, next.done());
  peer_.replyOk(nextRequest(), "");
  ASSERT_TRUE(next.waitDone());
  EXPECT_EQ(call.runs, 1);
  EXPECT_EQ(call.rpc.get_status(), status::DEADLINE_EXCEEDED);
}

INSTANTIATE_TEST_SUITE_P(ZeroAndNegative, Deadline, ::testing::Values(0, -5, -1000000000000LL));

class Deadlines : public vesk_test::TransportFixture {};

TEST_F(Deadlines, ShortDeadlineEndsAnUnansweredCallNoEarlier) {
  const int64_t deadline = 80;
  AsyncCall<ClientIdentifyServerResponse> call(deadline);
  const uint64_t start = rpcz::now_ms();
  stub_->IdentifyServer(ClientIdentifyServerRequest(), &call.response, &call.rpc, call.done());
  ASSERT_TRUE(call.waitDone());
  const uint64_t elapsed = rpcz::now_ms() - start;
  EXPECT_EQ(call.rpc.get_status(), status::DEADLINE_EXCEEDED);
  EXPECT_GE(elapsed, static_cast<uint64_t>(deadline));
  EXPECT_TRUE(call.rpc.get_error_message().empty());
  EXPECT_EQ(call.rpc.get_application_error_code(), 0);
}

TEST_F(Deadlines, NoDeadlineWaitsForTheReply) {
  AsyncCall<ClientIdentifyServerResponse> call(-1);
  stub_->IdentifyServer(ClientIdentifyServerRequest(), &call.response, &call.rpc, call.done());
  const RawRequest request = nextRequest();
  EXPECT_FALSE(call.waitDone(std::chrono::milliseconds(300)));
  ClientIdentifyServerResponse reply;
  reply.set_product_name("patient");
  peer_.replyOk(request, reply.SerializeAsString());
  ASSERT_TRUE(call.waitDone());
  EXPECT_EQ(call.rpc.get_status(), status::OK);
  EXPECT_EQ(call.response.product_name(), "patient");
}

TEST_F(Deadlines, SynchronousDeadlineZeroThrowsWithoutWaitingForTheInstrument) {
  ClientIdentifyServerResponse response;
  try {
    stub_->IdentifyServer(ClientIdentifyServerRequest(), &response, 0);
    FAIL() << "no exception";
  } catch (const rpcz::rpc_error& e) {
    EXPECT_EQ(e.get_status(), status::DEADLINE_EXCEEDED);
    EXPECT_STREQ(e.what(), "status: DEADLINE_EXCEEDED");
  }
}

TEST_F(Deadlines, SynchronousCallWithAReplyInTime) {
  std::thread instrument([this] {
    RawRequest request;
    if (peer_.receive(&request)) {
      ClientIdentifyServerResponse reply;
      reply.set_api_version(1);
      peer_.replyOk(request, reply.SerializeAsString());
    }
  });
  ClientIdentifyServerResponse response;
  EXPECT_NO_THROW(stub_->IdentifyServer(ClientIdentifyServerRequest(), &response, 5000));
  EXPECT_EQ(response.api_version(), 1);
  instrument.join();
}

// Replies timed to land around the deadline: whichever comes first ends the
// call, the other is dropped; the closure runs exactly once either way.
TEST_F(Deadlines, ReplyRacingItsDeadlineCompletesExactlyOnce) {
  const int count = 300;
  const int64_t deadline = 25;
  std::vector<std::unique_ptr<AsyncCall<ClientIdentifyServerResponse>>> calls;
  for (int i = 0; i < count; ++i) calls.emplace_back(new AsyncCall<ClientIdentifyServerResponse>(deadline));

  // The peer answers each request at its arrival plus the deadline, give or
  // take a few milliseconds.
  std::thread instrument([this, count, deadline] {
    using clock = std::chrono::steady_clock;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> jitter(-3, 3);
    std::multimap<clock::time_point, RawRequest> due;
    int replied = 0;
    while (replied < count) {
      auto wait = std::chrono::milliseconds(5000);
      if (!due.empty()) {
        wait = std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(due.begin()->first - clock::now()));
      }
      RawRequest request;
      if (peer_.receive(&request, wait)) {
        due.emplace(clock::now() + std::chrono::milliseconds(deadline - 2 + jitter(random)), request);
        continue;
      }
      if (due.empty()) return;  // nothing came for five seconds
      while (!due.empty() && due.begin()->first <= clock::now()) {
        peer_.replyOk(due.begin()->second, "");
        due.erase(due.begin());
        ++replied;
      }
    }
  });
  for (int i = 0; i < count; ++i) {
    stub_->IdentifyServer(ClientIdentifyServerRequest(), &calls[i]->response, &calls[i]->rpc, calls[i]->done());
    if (i % 30 == 29) {
      EXPECT_TRUE(calls[i]->waitDone());
    }
  }
  for (auto& call : calls) EXPECT_TRUE(call->waitDone());
  instrument.join();

  // One more round trip lets any late duplicate completion show itself.
  AsyncCall<ClientIdentifyServerResponse> last(5000);
  stub_->IdentifyServer(ClientIdentifyServerRequest(), &last.response, &last.rpc, last.done());
  peer_.replyOk(nextRequest(), "");
  ASSERT_TRUE(last.waitDone());

  int ok = 0, expired = 0;
  for (auto& call : calls) {
    EXPECT_EQ(call->runs, 1);
    if (call->rpc.get_status() == status::OK) ++ok;
    if (call->rpc.get_status() == status::DEADLINE_EXCEEDED) ++expired;
  }
  EXPECT_EQ(ok + expired, count);
  RecordProperty("answered", ok);
  RecordProperty("expired", expired);
}

}  // namespace
