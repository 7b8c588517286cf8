/*
 * Builds the transport: init either borrows the caller's ZeroMQ context or creates one with a
 * socket limit, and then starts the connection manager on it; the destructor tears both down in
 * reverse order.
 */
#include "library/rpcz/application.h"

#include "library/rpcz/connection_handle.h"
#include "library/rpcz/connection_manager.h"
#include "library/rpcz/rpc_channel_impl.h"

namespace rpcz {

namespace {
// The same socket limit as the client's shared ZmqContext.
constexpr int kMaxSockets = 1023;
}

application::application() : owns_context_(false), context_(nullptr) { init(options()); }

application::application(const options& opts) : owns_context_(false), context_(nullptr) { init(opts); }

void application::init(const options& opts) {
  if (opts.zeromq_context != nullptr) {
    context_ = opts.zeromq_context;
  } else {
    // Held in a unique_ptr so that a throwing set frees the new context.
    std::unique_ptr<zmq::context_t> context(new zmq::context_t(opts.zeromq_io_threads));
    context->set(zmq::ctxopt::max_sockets, kMaxSockets);
    context_ = context.release();
    owns_context_ = true;
  }
  // The destructor does not run when the constructor throws, so an owned context is freed here.
  try {
    connection_manager_.reset(
        new connection_manager(context_, opts.connection_manager_threads, opts.worker_start_hook));
  } catch (...) {
    if (owns_context_) delete context_;
    throw;
  }
}

application::~application() {
  // The manager goes first because it uses the context.
  connection_manager_.reset();
  if (owns_context_) delete context_;
}

rpc_channel* application::create_rpc_channel(const std::string& endpoint) {
  return new rpc_channel_impl(connection_manager_->connect(endpoint));
}

void application::run() { connection_manager_->run(); }

void application::terminate() { connection_manager_->terminate(); }

}  // namespace rpcz
