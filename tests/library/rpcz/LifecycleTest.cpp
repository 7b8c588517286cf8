// Start-up, shutdown and the lifetime of connections and of the sockets the
// transport opens.
#include "AsyncCall.h"
#include "EchoPeer.h"
#include "RawRouterPeer.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "library/rpcz/application.h"
#include "library/rpcz/closure.h"
#include "library/rpcz/connection_manager.h"
#include "library/rpcz/rpc_channel.h"
#include "library/rpcz/rpc_error.h"
#include "library/rpcz/sync_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using VeskProtocolMessage::ClientAddRequest;
using VeskProtocolMessage::ClientAddResponse;
using VeskProtocolMessage::ClientService_Stub;
using vesk_test::AsyncCall;
using vesk_test::EchoPeer;
using vesk_test::RawRequest;
using vesk_test::RawRouterPeer;
namespace status = rpcz::status;

// How long ZeroMQ's reaper thread may take to free closed sockets' slots.
constexpr std::chrono::seconds reaperBound{10};

// Runs a step that must not hang; a hang ends the test program with a
// message instead of stalling the whole suite.
void withinSeconds(int seconds, const char* what, const std::function<void()>& step) {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < seconds * 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
      std::fprintf(stderr, "HANG: %s did not finish within %d s\n", what, seconds);
      std::abort();
    }
  });
  step();
  done = true;
  watchdog.join();
}

// A channel to `endpoint`. ZeroMQ frees a closed socket's slot on its own
// reaper thread, which a busy machine may run late: while the slots are all
// taken the channel is asked for again, for a bounded time. Slots that ended
// channels kept would never come back, and the last attempt throws.
rpcz::rpc_channel* channelOnceASlotIsFree(rpcz::application& app, const std::string& endpoint) {
  const auto until = std::chrono::steady_clock::now() + reaperBound;
  for (;;) {
    try {
      return app.create_rpc_channel(endpoint);
    } catch (const zmq::error_t& e) {
      if (e.num() != EMFILE || std::chrono::steady_clock::now() >= until) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

std::unique_ptr<zmq::context_t> contextWithMaxSockets(int maxSockets) {
  std::unique_ptr<zmq::context_t> context(new zmq::context_t(1));
  context->set(zmq::ctxopt::max_sockets, maxSockets);
  return context;
}

rpcz::application::options borrowing(zmq::context_t* context) {
  rpcz::application::options options;
  options.zeromq_context = context;
  return options;
}

TEST(Startup, OwnContextAllowsTheUsualNumberOfSockets) {
  rpcz::application app;
  ASSERT_NE(app.context(), nullptr);
  EXPECT_EQ(app.context()->get(zmq::ctxopt::max_sockets), 1023);
}

TEST(Startup, RejectsAManagerWithoutWorkers) {
  rpcz::application::options options;
  options.connection_manager_threads = 0;
  EXPECT_THROW(rpcz::application app(options), std::invalid_argument);
}

TEST(Startup, WorkerStartHookRunsOnEveryWorker) {
  std::atomic<int> started{0};
  std::mutex idsMutex;
  std::vector<std::thread::id> ids;
  rpcz::application::options options;
  options.connection_manager_threads = 3;
  options.worker_start_hook = [&] {
    ++started;
    std::lock_guard<std::mutex> lock(idsMutex);
    ids.push_back(std::this_thread::get_id());
  };
  {
    rpcz::application app(options);
    EXPECT_EQ(started, 3);  // all of them before the constructor returns
  }
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_NE(ids[0], std::this_thread::get_id());
}

void signalEvent(rpcz::sync_event* event) { event->signal(); }

TEST(Startup, AddRunsAClosureOnAWorker) {
  rpcz::application app;
  rpcz::sync_event ran;
  app.get_connection_manager()->add(rpcz::new_callback(&signalEvent, &ran));
  EXPECT_TRUE(ran.wait_for(std::chrono::milliseconds(10000)));
}

TEST(RunAndTerminate, TerminateThenRunReturnsAtOnce) {
  rpcz::application app;
  app.terminate();
  withinSeconds(10, "run after terminate", [&] { app.run(); });
  withinSeconds(10, "a second run", [&] { app.run(); });
}

TEST(RunAndTerminate, RunBlocksUntilTerminate) {
  rpcz::application app;
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    app.run();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned);
  app.terminate();
  runner.join();
  EXPECT_TRUE(returned);
}

TEST(Connections, ABadEndpointThrowsAndTheTransportCarriesOn) {
  EchoPeer peer;
  rpcz::application app;
  EXPECT_THROW(delete app.create_rpc_channel("nonsense://nowhere"), zmq::error_t);
  EXPECT_THROW(delete app.create_rpc_channel("tcp://"), zmq::error_t);
  ClientService_Stub stub(app.create_rpc_channel(peer.endpoint()), true);
  ClientAddResponse response;
  ClientAddRequest request;
  request.set_client_name("still here");
  stub.Add(request, &response, 10000);
  EXPECT_EQ(response.rejection_reason(), "still here");
}

// The broker runs out of sockets: connect fails with ZeroMQ's error instead
// of ending the process, and closing channels gives the sockets back.
TEST(Connections, RunningOutOfSocketsFailsTheConnectOnly) {
  EchoPeer peer;
  std::unique_ptr<zmq::context_t> context = contextWithMaxSockets(16);
  {
    rpcz::application app(borrowing(context.get()));
    std::vector<std::unique_ptr<rpcz::rpc_channel>> channels;
    int error = 0;
    for (int i = 0; i < 32 && error == 0; ++i) {
      try {
        channels.emplace_back(app.create_rpc_channel(peer.endpoint()));
      } catch (const zmq::error_t& e) {
        error = e.num();
      }
    }
    EXPECT_EQ(error, EMFILE);
    EXPECT_FALSE(channels.empty());
    channels.clear();
    // Closing is asynchronous; a few attempts may be needed while ZeroMQ
    // reaps the closed sockets, which a busy machine may do late.
    std::unique_ptr<ClientService_Stub> stub;
    const auto until = std::chrono::steady_clock::now() + reaperBound;
    while (!stub && std::chrono::steady_clock::now() < until) {
      try {
        stub.reset(new ClientService_Stub(app.create_rpc_channel(peer.endpoint()), true));
      } catch (const zmq::error_t&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ASSERT_TRUE(stub);
    ClientAddResponse response;
    EXPECT_NO_THROW(stub->Add(ClientAddRequest(), &response, 10000));
  }
  withinSeconds(10, "terminating the context", [&] { context.reset(); });
}

// Every channel opens a connection and closing the channel closes it: far
// more create/destroy cycles than the context has sockets.
TEST(Connections, ThreeHundredChannelCyclesDoNotRunOutOfSockets) {
  EchoPeer peer;
  std::unique_ptr<zmq::context_t> context = contextWithMaxSockets(64);
  {
    rpcz::application app(borrowing(context.get()));
    for (int i = 0; i < 300; ++i) {
      ClientService_Stub stub(channelOnceASlotIsFree(app, peer.endpoint()), true);
      ClientAddRequest request;
      request.set_client_name("cycle " + std::to_string(i));
      ClientAddResponse response;
      ASSERT_NO_THROW(stub.Add(request, &response, 10000)) << "cycle " << i;
      ASSERT_EQ(response.rejection_reason(), "cycle " + std::to_string(i));
    }
  }
  EXPECT_EQ(peer.identitiesSeen(), 300u);
  withinSeconds(10, "terminating the context", [&] { context.reset(); });
}

TEST(Connections, ClosingAChannelEndsItsPendingCalls) {
  RawRouterPeer peer;
  rpcz::application app;
  std::unique_ptr<ClientService_Stub> stub(new ClientService_Stub(app.create_rpc_channel(peer.endpoint()), true));
  AsyncCall<ClientAddResponse> noDeadline(-1), withDeadline(60000);
  stub->Add(ClientAddRequest(), &noDeadline.response, &noDeadline.rpc, noDeadline.done());
  stub->Add(ClientAddRequest(), &withDeadline.response, &withDeadline.rpc, withDeadline.done());
  RawRequest first, second;
  ASSERT_TRUE(peer.receive(&first));
  ASSERT_TRUE(peer.receive(&second));

  stub.reset();
  ASSERT_TRUE(noDeadline.waitDone());
  ASSERT_TRUE(withDeadline.waitDone());
  for (auto* call : {&noDeadline, &withDeadline}) {
    EXPECT_EQ(call->rpc.get_status(), status::APPLICATION_ERROR);
    EXPECT_EQ(call->rpc.get_error_message(), "connection closed");
    EXPECT_EQ(call->runs, 1);
  }
  // Replies to a closed connection go nowhere.
  peer.replyOk(first, "");
}

TEST(Connections, AChannelOutlivingItsApplicationIsHarmless) {
  RawRouterPeer peer;
  std::unique_ptr<rpcz::application> app(new rpcz::application());
  std::unique_ptr<ClientService_Stub> stub(new ClientService_Stub(app->create_rpc_channel(peer.endpoint()), true));
  app.reset();
  rpcz::rpc call;
  EXPECT_THROW(stub->Add(ClientAddRequest(), nullptr, &call, nullptr), zmq::error_t);
  EXPECT_EQ(call.get_status(), status::INACTIVE);
  stub.reset();
}

struct CountedClosure {
  std::atomic<int> runs{0};
  static void run(CountedClosure* self) { ++self->runs; }
};

// Calls still pending at shutdown are abandoned: no closure runs, nothing
// hangs, and the sockets are all closed so the context terminates.
TEST(Shutdown, PendingCallsAreAbandonedWithoutRunningTheirClosures) {
  RawRouterPeer peer;
  std::unique_ptr<zmq::context_t> context(new zmq::context_t(1));
  CountedClosure counter;
  std::vector<std::unique_ptr<rpcz::closure>> closures;  // permanent: the test owns them
  std::vector<std::unique_ptr<rpcz::rpc>> rpcs;
  std::vector<std::unique_ptr<ClientAddResponse>> responses;
  std::unique_ptr<rpcz::application> app(new rpcz::application(borrowing(context.get())));
  std::unique_ptr<ClientService_Stub> stub(new ClientService_Stub(app->create_rpc_channel(peer.endpoint()), true));
  for (int i = 0; i < 10; ++i) {
    closures.emplace_back(rpcz::new_permanent_callback(&CountedClosure::run, &counter));
    rpcs.emplace_back(new rpcz::rpc);
    rpcs.back()->set_deadline_ms(i % 2 == 0 ? -1 : 600000);  // with and without a timer
    responses.emplace_back(new ClientAddResponse);
    stub->Add(ClientAddRequest(), responses.back().get(), rpcs.back().get(), closures.back().get());
  }
  for (int i = 0; i < 10; ++i) {
    RawRequest request;
    ASSERT_TRUE(peer.receive(&request));
  }

  withinSeconds(10, "destroying the application", [&] { app.reset(); });
  EXPECT_EQ(counter.runs, 0);
  for (auto& call : rpcs) EXPECT_EQ(call->get_status(), status::ACTIVE);
  stub.reset();  // its manager is gone: closing does nothing
  EXPECT_EQ(counter.runs, 0);
  withinSeconds(10, "terminating the context", [&] { context.reset(); });
}

// A thread that made calls and still lives keeps its link to the broker;
// shutdown closes that link too, or terminating the context would hang.
TEST(Shutdown, ContextTerminatesWhileCallingThreadsStillLive) {
  EchoPeer peer;
  std::unique_ptr<zmq::context_t> context(new zmq::context_t(1));
  std::unique_ptr<rpcz::application> app(new rpcz::application(borrowing(context.get())));
  std::unique_ptr<ClientService_Stub> stub(new ClientService_Stub(app->create_rpc_channel(peer.endpoint()), true));

  rpcz::sync_event called, finish;
  std::thread caller([&] {
    ClientAddResponse response;
    try {
      stub->Add(ClientAddRequest(), &response, 10000);
    } catch (const std::exception&) {
    }
    called.signal();
    finish.wait_for(std::chrono::milliseconds(30000));
  });
  ASSERT_TRUE(called.wait_for(std::chrono::milliseconds(10000)));
  stub.reset();
  withinSeconds(10, "destroying the application", [&] { app.reset(); });
  withinSeconds(10, "terminating the context", [&] { context.reset(); });
  finish.signal();
  caller.join();
}

TEST(Shutdown, ManyApplicationsComeAndGoOnOneContext) {
  EchoPeer peer;
  std::unique_ptr<zmq::context_t> context = contextWithMaxSockets(40);
  for (int i = 0; i < 40; ++i) {
    // ZeroMQ frees a closed socket's slot on its own reaper thread, which a
    // busy machine may run late: the next round waits for it, for a bounded
    // time. Sockets an ended application kept would never come
    // back, and every round would run out.
    bool added = false;
    const auto until = std::chrono::steady_clock::now() + reaperBound;
    while (!added && std::chrono::steady_clock::now() < until) {
      try {
        rpcz::application app(borrowing(context.get()));
        ClientService_Stub stub(app.create_rpc_channel(peer.endpoint()), true);
        ClientAddResponse response;
        ASSERT_NO_THROW(stub.Add(ClientAddRequest(), &response, 10000)) << "round " << i;
        added = true;
      } catch (const zmq::error_t& e) {
        if (e.num() != EMFILE) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ASSERT_TRUE(added) << "round " << i << ": the sockets of ended applications were not released";
  }
  withinSeconds(10, "terminating the context", [&] { context.reset(); });
}

}  // namespace
