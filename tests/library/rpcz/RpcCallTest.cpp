// The call object, its text form and error, the one-shot event, closures and
// the transport's fatal checks. No sockets here.
#include "library/rpcz/closure.h"
#include "library/rpcz/rpc.h"
#include "library/rpcz/rpc_error.h"
#include "library/rpcz/sync_event.h"

#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using rpcz::rpc;
namespace status = rpcz::status;

// One row: the status, code and text set on a call, and the exact text expected for them.
struct TextCase {
  rpcz::status_code status;
  int32_t code;
  const char* text;
  const char* expected;
};

TEST(RpcText, FormsOfEveryOutcome) {
  const TextCase cases[] = {
      {status::DEADLINE_EXCEEDED, 0, "", "status: DEADLINE_EXCEEDED"},
      {status::APPLICATION_ERROR, -4, "", "status: APPLICATION_ERROR(-4)"},
      {status::APPLICATION_ERROR, 3, "abc", "status: APPLICATION_ERROR(3): abc"},
      {status::APPLICATION_ERROR, 0, "connection closed", "status: APPLICATION_ERROR(0): connection closed"},
      {status::OK, 0, "", "status: OK"},
      {status::INACTIVE, 0, "", "status: INACTIVE"},
      // The code only shows for an application error.
      {status::DEADLINE_EXCEEDED, 7, "late", "status: DEADLINE_EXCEEDED: late"},
      // A value outside the enum has no name.
      {static_cast<rpcz::status_code>(42), 0, "", "status: "},
      {static_cast<rpcz::status_code>(42), 0, "x", "status: : x"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.expected);
    // Each row checks both the static form and a call carrying the same values, so the two texts
    // must agree.
    EXPECT_EQ(rpc::to_string(c.status, c.code, c.text), c.expected);
    rpc call;
    // set_failed sets APPLICATION_ERROR, as RpcError shows, so set_status must come after it to
    // put in the row's status.
    call.set_failed(c.code, c.text);
    call.set_status(c.status);
    EXPECT_EQ(call.to_string(), c.expected);
  }
}

TEST(RpcError, CarriesTheFinishedCall) {
  rpc call;
  call.set_failed(3, "abc");
  const rpcz::rpc_error error(call);
  // The message is built from the call's status, code and text in the same form as to_string.
  EXPECT_STREQ(error.what(), "status: APPLICATION_ERROR(3): abc");
  EXPECT_EQ(error.get_status(), status::APPLICATION_ERROR);
  EXPECT_EQ(error.get_application_error_code(), 3);
  EXPECT_EQ(error.get_error_message(), "abc");

  // The copy must keep the same message, since exceptions are copied when thrown.
  const rpcz::rpc_error copy = error;  // copyable, as an exception must be
  EXPECT_STREQ(copy.what(), error.what());
  const std::exception& asStd = copy;
  EXPECT_STREQ(asStd.what(), "status: APPLICATION_ERROR(3): abc");
}

TEST(RpcState, StartsInactiveWithoutDeadline) {
  rpc call;
  EXPECT_EQ(call.get_status(), status::INACTIVE);
  // A deadline of -1 means the call has none.
  EXPECT_EQ(call.get_deadline_ms(), -1);
  EXPECT_EQ(call.get_application_error_code(), 0);
  EXPECT_TRUE(call.get_error_message().empty());
  // ok() is false for a call that has not been sent, not only for errors.
  EXPECT_FALSE(call.ok());
}

// Fatal checks go through protobuf's log handler, then throw its
// FatalException.
class FatalCheck : public ::testing::Test {
 protected:
  static std::vector<std::string>& logged() {
    // A function-local static gives the handler, a plain function pointer with no object,
    // somewhere to store messages.
    static std::vector<std::string> messages;
    return messages;
  }
  static void capture(google::protobuf::LogLevel level, const char*, int, const std::string& message) {
    // Only fatal messages are kept, so other log output does not change the count.
    if (level == google::protobuf::LOGLEVEL_FATAL) logged().push_back(message);
  }
  void SetUp() override {
    logged().clear();
    // The previous handler is saved here and restored in TearDown, so later tests log as usual.
    previous_ = google::protobuf::SetLogHandler(&FatalCheck::capture);
  }
  void TearDown() override { google::protobuf::SetLogHandler(previous_); }

 private:
  google::protobuf::LogHandler* previous_ = nullptr;
};

TEST_F(FatalCheck, WaitingOnAnUnsentCall) {
  rpc call;
  try {
    call.wait();
    // This is reached only if wait() returns instead of throwing.
    FAIL() << "wait() on an unsent call returned";
  } catch (const google::protobuf::FatalException& e) {
    EXPECT_EQ(e.message(), "CHECK failed: (status) != (status::INACTIVE): Request must be sent before calling wait()");
  }
  // The check logs exactly one fatal message before it throws.
  ASSERT_EQ(logged().size(), 1u);
  // rfind at position 0 tests for the prefix only.
  EXPECT_EQ(logged()[0].rfind("CHECK failed: ", 0), 0u);
}

TEST(SyncEvent, OneShotAndWaitAfterSignalReturnsAtOnce) {
  rpcz::sync_event event;
  // An event that was never signalled times out, and wait_for returns false.
  EXPECT_FALSE(event.wait_for(std::chrono::milliseconds(1)));
  event.signal();
  event.wait();
  event.wait();
  // Even a zero timeout returns true once the event is signalled, because the signal stays set.
  EXPECT_TRUE(event.wait_for(std::chrono::milliseconds(0)));
}

// The waiter destroys the event as soon as wait() returns; signal() must not
// touch it afterwards (ASan and TSan watch this loop).
TEST(SyncEvent, SignalThenDestroyRace) {
  // Many rounds widen the chance of catching signal() still running when the event is deleted.
  for (int i = 0; i < 500; ++i) {
    auto* event = new rpcz::sync_event;
    std::thread signaller([event] { event->signal(); });
    event->wait();
    delete event;
    // The join comes after the delete on purpose, so signal() may still be returning while the
    // event is gone.
    signaller.join();
  }
}

// Free-function callbacks have no object, so their results go into globals.
std::atomic<int> closureRuns{0};
int lastSum = 0;

void record0() { ++closureRuns; }
void record1(int a) { ++closureRuns, lastSum = a; }
// The sum is a plus the length of b plus c.
void record3(int a, const std::string& b, long c) { ++closureRuns, lastSum = a + static_cast<int>(b.size() + c); }
void record5(int a, int b, int c, int d, int e) { ++closureRuns, lastSum = a + b + c + d + e; }

struct Counter {
  int total = 0;
  void add(int value) { total += value; }
  void addTwo(int a, int b) { total += a + b; }
};

TEST(Closure, OneShotRunsOnceAndFreesItself) {
  closureRuns = 0;
  rpcz::new_callback(&record0)->run();
  rpcz::new_callback(&record1, 7)->run();
  EXPECT_EQ(lastSum, 7);
  std::string text = "abcd";
  rpcz::closure* three = rpcz::new_callback(&record3, 1, text, 10L);
  text = "changed";  // values are bound when the closure is made
  three->run();
  // 1 + 4 (length of "abcd") + 10 = 15; if the string had been taken by reference, "changed" would
  // give 18.
  EXPECT_EQ(lastSum, 15);
  rpcz::new_callback(&record5, 1, 2, 3, 4, 5)->run();
  // 1 + 2 + 3 + 4 + 5 also gives 15, so only the run count tells the calls apart.
  EXPECT_EQ(lastSum, 15);
  EXPECT_EQ(closureRuns, 4);
  // Nothing to delete: ASan's leak check reports a closure that did not free
  // itself.
}

TEST(Closure, PermanentRunsAgainUntilDeleted) {
  Counter counter;
  // A permanent closure does not free itself after run, so the unique_ptr owns it.
  std::unique_ptr<rpcz::closure> add(rpcz::new_permanent_callback(&counter, &Counter::add, 2));
  add->run();
  add->run();
  std::unique_ptr<rpcz::closure> addTwo(rpcz::new_permanent_callback(&counter, &Counter::addTwo, 1, 3));
  addTwo->run();
  // 2 + 2 from the two runs of add, plus 1 + 3 from addTwo, gives 8.
  EXPECT_EQ(counter.total, 8);
  // A one-shot closure bound to a method frees itself after its single run, which brings the total
  // to 108.
  rpcz::new_callback(&counter, &Counter::add, 100)->run();
  EXPECT_EQ(counter.total, 108);
}

}  // namespace
