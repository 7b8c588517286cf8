#pragma once

#include "library/rpcz/connection_manager.h"
#include "library/rpcz/event_id_generator.h"
#include "library/rpcz/reactor.h"

#include <zmq.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace rpcz {

class message_iterator;

// The broker: exists on the broker thread only. It alone touches the
// connection sockets, the pending calls and the timers, so none of them needs
// a lock.
class connection_manager_thread {
 public:
  // sync_token: shared with the calling threads for ThreadSanitizer's sake.
  connection_manager_thread(zmq::context_t* context, int workers, std::unique_ptr<zmq::socket_t> frontend,
                            const void* sync_token);
  ~connection_manager_thread();

  connection_manager_thread(const connection_manager_thread&) = delete;
  connection_manager_thread& operator=(const connection_manager_thread&) = delete;

  // Reads every worker's ready message.
  void wait_for_workers();

  // Runs the loop until the last worker has exited, then drops whatever is
  // still pending.
  void run();

 private:
  struct pending_request {
    std::unique_ptr<connection_manager::completion> done;
    uint64_t connection_index;
    bool has_timer;
    reactor::timer_handle timer;
  };

  void handle_frontend_socket();
  void handle_connection_socket(uint64_t connection_index);
  void handle_deadline(uint64_t event_id);

  void forward_request(message_iterator& iter);
  void open_connection(const std::string& sender, message_iterator& iter);
  void close_connection(uint64_t connection_index);
  void shut_down_workers();
  void worker_exited(const std::string& worker);
  void worker_idle(const std::string& worker);

  const std::string& choose_worker();
  void deliver(std::unique_ptr<connection_manager::completion> done, connection_manager::status outcome,
               message_iterator* reply);
  void fail(std::unique_ptr<connection_manager::completion> done, const std::string& reason);
  uint64_t next_event_id();
  void discard_unread_requests();

  zmq::context_t* context_;
  const int worker_count_;
  const void* sync_token_;
  std::unique_ptr<zmq::socket_t> frontend_owned_;
  zmq::socket_t* frontend_;
  event_id_generator event_ids_;
  reactor reactor_;

  std::unordered_map<uint64_t, pending_request> pending_;
  std::map<uint64_t, zmq::socket_t*> connections_;
  uint64_t next_connection_index_;

  std::vector<std::string> workers_;
  std::vector<std::string> idle_workers_;           // a stack: the last in goes first
  std::map<std::string, int> outstanding_commands_;  // per worker; idle when 0
  size_t round_robin_;
  bool shutting_down_;
};

}  // namespace rpcz
