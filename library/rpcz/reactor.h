#pragma once

#include <zmq.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace rpcz {

class closure;

// The broker's event loop: polls its sockets, runs a permanent handler for
// each socket with input, and runs one-shot closures at given times.
class reactor {
 public:
  typedef std::multimap<uint64_t, closure*>::iterator timer_handle;

  reactor();
  // Closes every registered socket and deletes the handlers and the timer
  // closures that have not run.
  ~reactor();

  reactor(const reactor&) = delete;
  reactor& operator=(const reactor&) = delete;

  // Takes ownership of the socket and of its (permanent) handler. A socket
  // added while handlers run is polled from the next pass on.
  zmq::socket_t* add_socket(std::unique_ptr<zmq::socket_t> socket, std::unique_ptr<closure> handler);

  // Stops polling the socket at once and closes it at the end of the pass.
  void remove_socket(zmq::socket_t* socket);

  // Runs a one-shot closure (it deletes itself) on the first pass at or after
  // the time on the now_ms() scale. Closures due at the same time run in the
  // order they were scheduled.
  timer_handle run_closure_at(uint64_t time_ms, closure* callback);

  // Deletes a scheduled closure that has not run yet.
  void cancel_timer(timer_handle handle);

  // Runs passes until set_should_quit or a terminated context.
  void loop();
  void set_should_quit() { should_quit_ = true; }

 private:
  struct entry {
    std::unique_ptr<zmq::socket_t> socket;
    std::unique_ptr<closure> handler;
    bool removed;
  };

  long process_timers();
  void rebuild_poll_items();
  void collect_removed();

  std::vector<entry> entries_;
  std::vector<zmq_pollitem_t> poll_items_;
  std::multimap<uint64_t, closure*> timers_;
  bool entries_changed_;
  bool should_quit_;
};

}  // namespace rpcz
