#pragma once

#include <zmq.hpp>

namespace rpcz {

// Reads the frames of one incoming multipart message. Whatever a handler
// leaves unread is received and discarded by the destructor, so the socket is
// always left at a message boundary.
class message_iterator {
 public:
  explicit message_iterator(zmq::socket_ref socket);
  ~message_iterator();

  message_iterator(const message_iterator&) = delete;
  message_iterator& operator=(const message_iterator&) = delete;

  // True while the message has frames left to read.
  bool has_more() const { return has_more_; }

  // Receives the next frame; the reference stays valid until the next call.
  // Calling it with no frame left is a fatal check.
  zmq::message_t& next();

  zmq::socket_ref socket() const { return socket_; }

 private:
  zmq::socket_ref socket_;
  zmq::message_t message_;
  bool has_more_;
};

}  // namespace rpcz
