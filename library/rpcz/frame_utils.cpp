/*
 * Turns chars, strings and 64-bit integers into single ZeroMQ frames and sends or forwards
 * multipart messages, all through send_frame, while receive_frame is the one receive path.
 * Integers travel as 8 little-endian bytes, written by send_uint64 and read back by
 * message_to_uint64, which also carries the pointers of send_pointer. The frame helpers move a
 * frame's contents when sending it.
 */
#include "library/rpcz/frame_utils.h"

#include "library/rpcz/message_iterator.h"

#include <cerrno>
#include <cstring>

namespace rpcz {

bool send_frame(zmq::socket_ref socket, zmq::message_t& frame, int flags) {
  for (;;) {
    if (zmq_msg_send(frame.handle(), socket.handle(), flags) >= 0) return true;
    const int error = zmq_errno();
    if (error == EINTR) continue;
    if (error == EAGAIN) return false;
    throw zmq::error_t();
  }
}

bool send_empty_message(zmq::socket_ref socket, int flags) {
  zmq::message_t frame;
  return send_frame(socket, frame, flags);
}

bool send_char(zmq::socket_ref socket, char value, int flags) {
  zmq::message_t frame(&value, 1);
  return send_frame(socket, frame, flags);
}

bool send_uint64(zmq::socket_ref socket, uint64_t value, int flags) {
  unsigned char bytes[8];
  // Byte i holds bits 8i to 8i+7, so 0x0102 becomes {0x02, 0x01, 0, 0, 0, 0, 0, 0}.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  zmq::message_t frame(bytes, sizeof bytes);
  return send_frame(socket, frame, flags);
}

bool send_string(zmq::socket_ref socket, const std::string& value, int flags) {
  zmq::message_t frame(value.data(), value.size());
  return send_frame(socket, frame, flags);
}

bool send_frames(zmq::socket_ref socket, std::vector<zmq::message_t>& frames, int flags) {
  for (size_t i = 0; i < frames.size(); ++i) {
    // Only the last frame lacks ZMQ_SNDMORE, so the peer gets one message of frames.size() parts;
    // an empty vector sends nothing and returns true.
    const int more = i + 1 < frames.size() ? ZMQ_SNDMORE : 0;
    if (!send_frame(socket, frames[i], flags | more)) return false;
  }
  return true;
}

bool forward_messages(message_iterator& iter, zmq::socket_ref socket, int flags) {
  bool first = true;
  while (iter.has_more()) {
    // After next(), has_more() tells whether this frame is the last, which sets its more-flag.
    zmq::message_t& frame = iter.next();
    // Once the first frame is taken, ZeroMQ takes the rest of the message.
    if (!send_frame(socket, frame, flags | (iter.has_more() ? ZMQ_SNDMORE : 0)) && first) return false;
    first = false;
  }
  return true;
}

void receive_frame(zmq::socket_ref socket, zmq::message_t& frame) {
  for (;;) {
    // Flags 0 make the receive block, so only an interruption retries; any other error, such as
    // ETERM, throws.
    if (zmq_msg_recv(frame.handle(), socket.handle(), 0) >= 0) return;
    if (zmq_errno() == EINTR) continue;
    throw zmq::error_t();
  }
}

std::string message_to_string(const zmq::message_t& frame) {
  return std::string(static_cast<const char*>(frame.data()), frame.size());
}

zmq::message_t string_to_message(const std::string& value) {
  return zmq::message_t(value.data(), value.size());
}

bool message_to_uint64(const zmq::message_t& frame, uint64_t* value) {
  // A frame longer than 8 bytes is accepted; only its first 8 bytes are read.
  if (frame.size() < 8) return false;
  const unsigned char* bytes = static_cast<const unsigned char*>(frame.data());
  uint64_t result = 0;
  // Walks from byte 7 down to byte 0, undoing send_uint64's order.
  for (int i = 7; i >= 0; --i) result = (result << 8) | bytes[i];
  *value = result;
  return true;
}

}  // namespace rpcz
