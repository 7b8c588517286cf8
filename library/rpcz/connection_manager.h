#pragma once

#include "library/rpcz/sync_event.h"

#include <zmq.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rpcz {

class closure;
class connection_handle;
class message_iterator;

// Carries every call between the calling threads and the sockets connected to
// the instrument: one broker thread owns those sockets, the pending calls and
// their deadline timers; worker threads run the calls' completions. Each
// calling thread reaches the broker through an in-process socket of its own.
class connection_manager {
 public:
  // How a call ended, as handed to its completion.
  enum status {
    REPLY_RECEIVED = 2,    // the reply's frames after the event id follow
    DEADLINE_PASSED = 3,   // no frames follow
    TRANSPORT_FAILED = 4,  // connection closed or a ZeroMQ error; see failure_text()
  };

  // What to do when a call ends. Runs exactly once, on a worker thread, unless
  // the manager is destroyed first (then it is destroyed without running).
  // Owned by the transport from send_request on and handed between its
  // threads as an owning pointer.
  class completion {
   public:
    completion();
    virtual ~completion();
    virtual void run(status outcome, message_iterator& frames) = 0;

    const std::string& failure_text() const { return failure_text_; }

   private:
    friend class connection_manager;
    friend class connection_manager_thread;
    int64_t deadline_ms_;
    uint64_t start_ms_;
    std::string failure_text_;
  };

  // Starts the workers and the broker; returns once all of them run.
  // threads < 1 is rejected with std::invalid_argument.
  connection_manager(zmq::context_t* context, int threads, std::function<void()> worker_start_hook = {});

  // Stops the broker and the workers, closes every socket the manager opened
  // (the calling threads' too), and abandons the calls still pending: their
  // completions never run.
  virtual ~connection_manager();

  connection_manager(const connection_manager&) = delete;
  connection_manager& operator=(const connection_manager&) = delete;

  // Opens a new connection (a DEALER socket owned by the broker) and returns
  // its handle; ZeroMQ connects in the background. Throws zmq::error_t when
  // the broker cannot open it (bad endpoint, no sockets left).
  virtual connection_handle connect(const std::string& endpoint);

  // Runs the closure once on a worker thread.
  virtual void add(closure* callback);

  // run() blocks until terminate(); neither stops any thread.
  virtual void run();
  virtual void terminate();

  zmq::context_t* context() const { return context_; }
  const std::string& frontend_endpoint() const { return frontend_endpoint_; }

  // A calling thread's socket to the broker (internal).
  struct frontend_link;

 private:
  friend class connection_handle;

  void send_request(uint64_t connection_index, std::vector<zmq::message_t>& frames, int64_t deadline_ms,
                    std::unique_ptr<completion> done);
  void close_connection(uint64_t connection_index);
  frontend_link& link_for_this_thread();
  void close_all_links();

  zmq::context_t* context_;
  const uint64_t generation_;
  std::string frontend_endpoint_;
  std::thread broker_thread_;
  std::vector<std::thread> worker_threads_;
  sync_event terminated_;
  // Handles check it, so a channel that outlives its manager does nothing.
  std::shared_ptr<int> alive_;

  std::mutex links_mutex_;
  std::vector<std::weak_ptr<frontend_link>> links_;
};

}  // namespace rpcz
