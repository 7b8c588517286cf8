#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace rpcz {

// A one-shot event: once signalled it stays signalled.
class sync_event {
 public:
  sync_event();
  ~sync_event();

  sync_event(const sync_event&) = delete;
  sync_event& operator=(const sync_event&) = delete;

  // Wakes every waiter. Touches nothing of the event after releasing its
  // mutex, so a waiter may destroy the event as soon as wait() returns.
  void signal();

  // Returns when the event has been signalled (at once if it already was).
  void wait();

  // As wait(), but gives up after the timeout; true when signalled.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool ready_;
};

}  // namespace rpcz
