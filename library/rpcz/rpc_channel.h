#pragma once

#include <string>

namespace google {
namespace protobuf {
class Message;
class MethodDescriptor;
}  // namespace protobuf
}  // namespace google

namespace rpcz {

class closure;
class rpc;

// Sends calls to one service endpoint. call_method returns at once; when the
// call has ended the outcome is in the rpc, the reply in the response (when
// one was given) and then done runs on a transport worker thread.
class rpc_channel {
 public:
  virtual void call_method(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                           const google::protobuf::Message& request, google::protobuf::Message* response,
                           rpc* rpc, closure* done) = 0;

  // The same with an already serialized request, and the reply's bytes
  // copied into response (when given).
  virtual void call_method_bytes(const std::string& service_name, const std::string& method_name,
                                 const std::string& request, std::string* response, rpc* rpc, closure* done) = 0;

  virtual ~rpc_channel();
};

}  // namespace rpcz
