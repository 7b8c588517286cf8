// Many threads calling at once, replies out of order, and completions that
// throw, block or call again.
#include "AsyncCall.h"
#include "EchoPeer.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "library/rpcz/application.h"
#include "library/rpcz/closure.h"
#include "library/rpcz/rpc_channel.h"
#include "library/rpcz/rpc_error.h"
#include "library/rpcz/sync_event.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using VeskProtocolMessage::ClientAddRequest;
using VeskProtocolMessage::ClientAddResponse;
using VeskProtocolMessage::ClientService_Stub;
using vesk_test::AsyncCall;
using vesk_test::EchoPeer;
namespace status = rpcz::status;

// The echo peer sends the client name back as rejection_reason, which is how each test matches a
// reply to the request that caused it.
ClientAddRequest addRequest(const std::string& name) {
  ClientAddRequest request;
  request.set_client_name(name);
  request.set_client_version("1.0.7");
  return request;
}

struct Transport {
  explicit Transport(const std::string& endpoint)
      : app(new rpcz::application()), stub(new ClientService_Stub(app->create_rpc_channel(endpoint), true)) {}
  // The stub goes first, then the application that created its channel.
  ~Transport() {
    stub.reset();
    app.reset();
  }
  std::unique_ptr<rpcz::application> app;
  std::unique_ptr<ClientService_Stub> stub;
};

TEST(Concurrency, EightThreadsOfPipelinedCallsEachGetTheirOwnReply) {
  const int threads = 8;
  const int perThread = 300;
  EchoPeer peer(64);  // answers in shuffled batches
  Transport transport(peer.endpoint());
  // These counters are atomic because all eight caller threads add to them.
  std::atomic<int> wrongReplies{0}, failures{0}, missing{0}, extraRuns{0};

  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value so that each thread builds its own names. Each call object stays in
    // calls until its reply has been checked.
    callers.emplace_back([&, t] {
      std::vector<std::unique_ptr<AsyncCall<ClientAddResponse>>> calls;
      for (int i = 0; i < perThread; ++i) {
        calls.emplace_back(new AsyncCall<ClientAddResponse>(20000));
        AsyncCall<ClientAddResponse>& call = *calls.back();
        transport.stub->Add(addRequest("t" + std::to_string(t) + "-" + std::to_string(i)), &call.response, &call.rpc,
                            call.done());
      }
      // All 300 calls of a thread are issued before any wait, so up to 2400 requests are pending
      // at once and the peer's shuffled batches answer them out of order.
      for (int i = 0; i < perThread; ++i) {
        AsyncCall<ClientAddResponse>& call = *calls[i];
        if (!call.waitDone(std::chrono::milliseconds(30000))) {
          ++missing;
          continue;
        }
        if (call.rpc.get_status() != status::OK) ++failures;
        // A reply counts as right only if it carries this call's own name, e.g. "t3-17" for the
        // eighteenth call of thread 3.
        if (call.response.rejection_reason() != "t" + std::to_string(t) + "-" + std::to_string(i)) ++wrongReplies;
        if (call.runs != 1) ++extraRuns;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wrongReplies, 0);
  EXPECT_EQ(extraRuns, 0);
  // 8 threads times 300 calls gives 2400 requests that the peer must have seen.
  EXPECT_EQ(peer.requestsSeen(), threads * perThread);
}

TEST(Concurrency, SynchronousCallsFromManyThreadsShareOneStub) {
  EchoPeer peer;
  Transport transport(peer.endpoint());
  std::atomic<int> wrong{0}, errors{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string name = "sync" + std::to_string(t) + "/" + std::to_string(i);
        ClientAddResponse response;
        try {
          // This synchronous overload waits up to 10000 ms and reports failure by throwing
          // rpc_error, counted below.
          transport.stub->Add(addRequest(name), &response, 10000);
          if (response.rejection_reason() != name) ++wrong;
        } catch (const rpcz::rpc_error&) {
          ++errors;
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(errors, 0);
}

// A completion that signals entered and then throws, so the test knows the throw has happened.
struct ThrowingCall {
  rpcz::rpc rpc;
  ClientAddResponse response;
  rpcz::sync_event entered;
  static void run(ThrowingCall* call) {
    call->entered.signal();
    throw std::runtime_error("closure failed");
  }
};

TEST(Concurrency, AThrowingClosureDoesNotKillItsWorker) {
  EchoPeer peer;
  Transport transport(peer.endpoint());
  // More throwing closures than workers, so every worker meets one.
  std::vector<std::unique_ptr<ThrowingCall>> throwing;
  for (int i = 0; i < 9; ++i) {
    throwing.emplace_back(new ThrowingCall);
    throwing.back()->rpc.set_deadline_ms(10000);
    transport.stub->Add(addRequest("throw"), &throwing.back()->response, &throwing.back()->rpc,
                        rpcz::new_callback(&ThrowingCall::run, throwing.back().get()));
    // Each throwing call must have run its closure before the next one is issued.
    ASSERT_TRUE(throwing.back()->entered.wait_for(std::chrono::milliseconds(10000)));
  }
  // Thirty ordinary calls must then still complete, each getting its own name back.
  for (int i = 0; i < 30; ++i) {
    AsyncCall<ClientAddResponse> call(10000);
    transport.stub->Add(addRequest("after " + std::to_string(i)), &call.response, &call.rpc, call.done());
    ASSERT_TRUE(call.waitDone()) << "call " << i << " never completed";
    EXPECT_EQ(call.response.rejection_reason(), "after " + std::to_string(i));
  }
}

TEST(Concurrency, ABlockedCompletionDoesNotStallTheOtherWorkers) {
  EchoPeer peer;
  Transport transport(peer.endpoint());
  rpcz::sync_event entered, release;
  AsyncCall<ClientAddResponse> blocked(10000);
  // The completion holds its worker for up to 20 s, until release is signalled.
  blocked.onDone = [&] {
    entered.signal();
    release.wait_for(std::chrono::milliseconds(20000));
  };
  transport.stub->Add(addRequest("blocked"), &blocked.response, &blocked.rpc, blocked.done());
  // The free calls start only once the blocked completion really occupies a worker.
  ASSERT_TRUE(entered.wait_for(std::chrono::milliseconds(10000)));

  bool allDone = true;
  for (int i = 0; i < 20; ++i) {
    AsyncCall<ClientAddResponse> call(10000);
    transport.stub->Add(addRequest("free"), &call.response, &call.rpc, call.done());
    // The 5 s bound is far shorter than the 20 s block, so a call queued behind the blocked worker
    // shows up as a failure.
    if (!call.waitDone(std::chrono::milliseconds(5000))) {
      allDone = false;
      ADD_FAILURE() << "call " << i << " waited behind the blocked completion";
      // Let it finish before its AsyncCall goes out of scope.
      release.signal();
      call.waitDone(std::chrono::milliseconds(20000));
      break;
    }
  }
  EXPECT_TRUE(allDone);
  release.signal();
  ASSERT_TRUE(blocked.waitDone());
}

TEST(Concurrency, ACallFromAThreadThatEndsAtOnceStillArrives) {
  EchoPeer peer;
  Transport transport(peer.endpoint());
  for (int i = 0; i < 50; ++i) {
    AsyncCall<ClientAddResponse> call(10000);
    // The thread's link to the broker closes as the thread ends, right after
    // the request went into it.
    std::thread caller([&] { transport.stub->Add(addRequest("short-lived"), &call.response, &call.rpc, call.done()); });
    // The thread is joined before the wait, so it has already ended when the reply is awaited.
    caller.join();
    ASSERT_TRUE(call.waitDone()) << "request " << i << " was lost";
    EXPECT_EQ(call.rpc.get_status(), status::OK);
  }
}

struct ChainedCall {
  ClientService_Stub* stub;
  AsyncCall<ClientAddResponse> first{10000};
  AsyncCall<ClientAddResponse> second{10000};
};

// This runs as the first call's completion, so the test waits only on the second call.
void callAgain(ChainedCall* chain) {
  // On a worker thread: a completion may start another asynchronous call.
  chain->stub->Add(addRequest("second"), &chain->second.response, &chain->second.rpc, chain->second.done());
}

TEST(Concurrency, ACompletionMayStartAnotherCall) {
  EchoPeer peer;
  Transport transport(peer.endpoint());
  ChainedCall chain;
  chain.stub = transport.stub.get();
  transport.stub->Add(addRequest("first"), &chain.first.response, &chain.first.rpc,
                      rpcz::new_callback(&callAgain, &chain));
  ASSERT_TRUE(chain.second.waitDone());
  EXPECT_EQ(chain.first.response.rejection_reason(), "first");
  EXPECT_EQ(chain.second.response.rejection_reason(), "second");
}

// Nothing else in this program touches this stub type, so the lookup really
// is first here.
TEST(Concurrency, FirstUseOfAStubTypeFromEightThreadsFindsOneDescriptor) {
  // Eight threads fetch the descriptor at the same moment, and every one must get the same
  // non-null pointer.
  std::vector<const google::protobuf::ServiceDescriptor*> found(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&found, i] { found[i] = VeskProtocolMessage::SoundLibraryService_Stub::descriptor(); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto* descriptor : found) EXPECT_EQ(descriptor, found[0]);
  ASSERT_NE(found[0], nullptr);
  EXPECT_EQ(found[0]->full_name(), "VeskProtocolMessage.SoundLibraryService");
}

}  // namespace
