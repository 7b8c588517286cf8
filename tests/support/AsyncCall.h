// One asynchronous call as a transport test makes it: the rpc, the response
// and a one-shot closure that counts its runs and wakes the test.
#pragma once

#include "library/rpcz/closure.h"
#include "library/rpcz/rpc.h"
#include "library/rpcz/sync_event.h"

#include <atomic>
#include <chrono>
#include <functional>

namespace vesk_test {

template <typename Response>
struct AsyncCall {
  rpcz::rpc rpc;
  Response response;
  std::atomic<int> runs{0};
  rpcz::sync_event finished;
  // Runs inside the closure, before the test is woken.
  std::function<void()> onDone;

  explicit AsyncCall(int64_t deadlineMs = -1) { rpc.set_deadline_ms(deadlineMs); }

  // A one-shot closure for this call; the transport owns it once handed over.
  rpcz::closure* done() { return rpcz::new_callback(&AsyncCall::complete, this); }

  bool waitDone(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    return finished.wait_for(timeout);
  }

 private:
  static void complete(AsyncCall* call) {
    ++call->runs;
    if (call->onDone) call->onDone();
    call->finished.signal();
  }
};

}  // namespace vesk_test
