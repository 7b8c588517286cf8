#include "library/rpcz/message_iterator.h"

#include "library/rpcz/frame_utils.h"

#include <google/protobuf/stubs/logging.h>

namespace rpcz {

message_iterator::message_iterator(zmq::socket_ref socket) : socket_(socket), has_more_(true) {}

message_iterator::~message_iterator() {
  try {
    while (has_more_) next();
  } catch (...) {
    // Only a terminating context gets here; the rest of the message is moot.
  }
}

zmq::message_t& message_iterator::next() {
  GOOGLE_CHECK(has_more_) << "no frame left in the message";
  has_more_ = false;  // stays so if the receive throws
  receive_frame(socket_, message_);
  has_more_ = message_.more();
  return message_;
}

}  // namespace rpcz
