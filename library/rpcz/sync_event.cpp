#include "library/rpcz/sync_event.h"

namespace rpcz {

sync_event::sync_event() : ready_(false) {}

sync_event::~sync_event() = default;

void sync_event::signal() {
  // Notify while holding the mutex: the waiter cannot return, and destroy the
  // condition variable, before the notification is complete.
  std::lock_guard<std::mutex> lock(mutex_);
  ready_ = true;
  cond_.notify_all();
}

void sync_event::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [this] { return ready_; });
}

bool sync_event::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cond_.wait_for(lock, timeout, [this] { return ready_; });
}

}  // namespace rpcz
