#pragma once

#include <zmq.hpp>

#include <functional>
#include <memory>
#include <string>

namespace rpcz {

class connection_manager;
class rpc_channel;

// The transport of one instrument client: a ZeroMQ context (borrowed or its
// own) and a connection manager with its broker and worker threads.
class application {
 public:
  struct options {
    int connection_manager_threads = 3;
    // Borrowed when set; it must outlive the application.
    zmq::context_t* zeromq_context = nullptr;
    // I/O threads of a context the application makes itself.
    int zeromq_io_threads = 1;
    // Runs first on every worker thread.
    std::function<void()> worker_start_hook;
  };

  application();
  explicit application(const options& opts);
  // Stops the manager (pending calls are abandoned), then terminates an
  // owned context.
  virtual ~application();

  application(const application&) = delete;
  application& operator=(const application&) = delete;

  // A channel on a new connection to the endpoint; the caller owns it, and
  // destroying it closes the connection. Throws zmq::error_t when the
  // connection cannot be opened.
  virtual rpc_channel* create_rpc_channel(const std::string& endpoint);

  virtual void run();
  virtual void terminate();

  zmq::context_t* context() const { return context_; }
  connection_manager* get_connection_manager() const { return connection_manager_.get(); }

 private:
  void init(const options& opts);

  bool owns_context_;
  zmq::context_t* context_;
  std::unique_ptr<connection_manager> connection_manager_;
};

}  // namespace rpcz
