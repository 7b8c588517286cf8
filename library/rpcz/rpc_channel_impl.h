#pragma once

#include "library/rpcz/connection_handle.h"
#include "library/rpcz/connection_manager.h"
#include "library/rpcz/rpc_channel.h"
#include "library/rpcz/rpc_response_context.h"

#include <zmq.hpp>

#include <string>

namespace rpcz {

class message_iterator;

// A channel over one connection of a connection manager. Destroying it closes
// the connection; calls still pending on it end with APPLICATION_ERROR.
class rpc_channel_impl : public rpc_channel {
 public:
  explicit rpc_channel_impl(connection_handle connection);
  ~rpc_channel_impl() override;

  rpc_channel_impl(const rpc_channel_impl&) = delete;
  rpc_channel_impl& operator=(const rpc_channel_impl&) = delete;

  void call_method(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                   const google::protobuf::Message& request, google::protobuf::Message* response, rpc* rpc_,
                   closure* done) override;

  void call_method_bytes(const std::string& service_name, const std::string& method_name,
                         const std::string& request, std::string* response, rpc* rpc_, closure* done) override;

  // Stores a call's outcome, signals its rpc, then runs its done closure.
  // Reads only the context: a call may end after its channel is gone.
  virtual void handle_response(const rpc_response_context& context, connection_manager::status outcome,
                               message_iterator& frames);
  static void complete(const rpc_response_context& context, connection_manager::status outcome,
                       message_iterator& frames, const std::string& failure_text = std::string());

  const connection_handle& connection() const { return connection_; }

 private:
  void send(const std::string& service_name, const std::string& method_name, zmq::message_t request,
            const rpc_response_context& context);

  connection_handle connection_;
};

}  // namespace rpcz
