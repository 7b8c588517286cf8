#pragma once

#include <string>

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace rpcz {

class closure;
class rpc;

// What a call's completion needs, fixed when the call is sent.
struct rpc_response_context {
  rpc* rpc_ = nullptr;
  google::protobuf::Message* response_message = nullptr;
  std::string* response_bytes = nullptr;
  closure* done = nullptr;
};

}  // namespace rpcz
