#include "library/rpcz/reactor.h"

#include "library/rpcz/clock.h"
#include "library/rpcz/closure.h"

#include <google/protobuf/stubs/logging.h>

#include <cerrno>

namespace rpcz {

namespace {

// A handler that throws must not take the broker down with it.
void run_guarded(closure* callback, bool* should_quit) {
  try {
    callback->run();
  } catch (const zmq::error_t& e) {
    if (e.num() == ETERM) {
      *should_quit = true;
      return;
    }
    GOOGLE_LOG(ERROR) << "rpcz: ZeroMQ error in the broker: " << e.what();
  } catch (const std::exception& e) {
    GOOGLE_LOG(ERROR) << "rpcz: error in the broker: " << e.what();
  } catch (...) {
    GOOGLE_LOG(ERROR) << "rpcz: unknown error in the broker";
  }
}

constexpr int kMaxMessagesPerPass = 32;

bool has_input(zmq::socket_t& socket) {
  try {
    return (socket.get(zmq::sockopt::events) & ZMQ_POLLIN) != 0;
  } catch (const zmq::error_t&) {
    return false;
  }
}

}  // namespace

reactor::reactor() : entries_changed_(false), should_quit_(false) {}

reactor::~reactor() {
  for (auto& timer : timers_) delete timer.second;
  timers_.clear();
  for (entry& e : entries_) {
    e.handler.reset();
    if (e.socket) e.socket->close();
  }
  entries_.clear();
}

zmq::socket_t* reactor::add_socket(std::unique_ptr<zmq::socket_t> socket, std::unique_ptr<closure> handler) {
  zmq::socket_t* raw = socket.get();
  entries_.push_back(entry{std::move(socket), std::move(handler), false});
  entries_changed_ = true;
  return raw;
}

void reactor::remove_socket(zmq::socket_t* socket) {
  for (entry& e : entries_) {
    if (e.socket.get() == socket && !e.removed) {
      e.removed = true;
      entries_changed_ = true;
      return;
    }
  }
}

reactor::timer_handle reactor::run_closure_at(uint64_t time_ms, closure* callback) {
  // A multimap inserts equal keys at the end of their range: scheduling order.
  return timers_.emplace(time_ms, callback);
}

void reactor::cancel_timer(timer_handle handle) {
  delete handle->second;
  timers_.erase(handle);
}

long reactor::process_timers() {
  const uint64_t now = now_ms();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    closure* callback = timers_.begin()->second;
    timers_.erase(timers_.begin());
    run_guarded(callback, &should_quit_);
  }
  if (timers_.empty()) return -1;
  const uint64_t first = timers_.begin()->first;
  return first > now ? static_cast<long>(first - now) : 1;
}

void reactor::rebuild_poll_items() {
  poll_items_.clear();
  for (entry& e : entries_) {
    zmq_pollitem_t item = {};
    item.socket = e.socket->handle();
    item.events = ZMQ_POLLIN;
    poll_items_.push_back(item);
  }
  entries_changed_ = false;
}

void reactor::collect_removed() {
  for (size_t i = 0; i < entries_.size();) {
    if (entries_[i].removed) {
      entries_[i].handler.reset();
      entries_[i].socket->close();
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void reactor::loop() {
  while (!should_quit_) {
    if (entries_changed_) {
      collect_removed();
      rebuild_poll_items();
    }
    const long timeout = process_timers();
    if (should_quit_) break;
    int rc = zmq_poll(poll_items_.data(), static_cast<int>(poll_items_.size()), timeout);
    if (rc < 0) {
      const int zmq_err = zmq_errno();
      GOOGLE_CHECK_NE(zmq_err, 14);
      if (zmq_err == ETERM) return;
      continue;  // interrupted: nothing to handle this pass
    }
    // Handlers may add or remove entries: the poll items still describe the
    // entries as they were when polled, which stay in place until the pass
    // ends (new ones are appended, removed ones only marked).
    const size_t polled = poll_items_.size();
    for (size_t i = 0; i < polled && rc > 0 && !should_quit_; ++i) {
      if ((poll_items_[i].revents & ZMQ_POLLIN) == 0) continue;
      --rc;
      poll_items_[i].revents = 0;
      // A busy socket gets a few messages per pass: one poll per message
      // would cost a system call each. Timers still run every pass.
      for (int batch = 0; batch < kMaxMessagesPerPass && !should_quit_; ++batch) {
        if (entries_[i].removed) break;
        run_guarded(entries_[i].handler.get(), &should_quit_);
        if (entries_[i].removed || !has_input(*entries_[i].socket)) break;
      }
    }
  }
}

}  // namespace rpcz
