#pragma once

// Small helpers for the frames that the transport's sockets exchange. Every
// send retries while interrupted, returns false when the socket would block
// and throws zmq::error_t for any other error.

#include <zmq.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define RPCZ_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RPCZ_TSAN 1
#endif
#endif

#ifdef RPCZ_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace rpcz {

class message_iterator;

bool send_frame(zmq::socket_ref socket, zmq::message_t& frame, int flags = 0);
bool send_empty_message(zmq::socket_ref socket, int flags = 0);
bool send_char(zmq::socket_ref socket, char value, int flags = 0);
bool send_uint64(zmq::socket_ref socket, uint64_t value, int flags = 0);
bool send_string(zmq::socket_ref socket, const std::string& value, int flags = 0);

// Sends the frames in order, all but the last with the more-flag (and every
// one with the given flags), moving their contents.
bool send_frames(zmq::socket_ref socket, std::vector<zmq::message_t>& frames, int flags = 0);

// Copies the rest of an incoming message to another socket, frame by frame,
// without copying the frames' bytes. False when the first frame would block.
bool forward_messages(message_iterator& iter, zmq::socket_ref socket, int flags = 0);

// Receives one frame; retries while interrupted.
void receive_frame(zmq::socket_ref socket, zmq::message_t& frame);

std::string message_to_string(const zmq::message_t& frame);
zmq::message_t string_to_message(const std::string& value);

// An 8-byte little-endian frame; a shorter frame yields false.
bool message_to_uint64(const zmq::message_t& frame, uint64_t* value);

// In-process handover of an object between the transport's threads: the
// frame carries the pointer and ownership travels with it. Only ever sent
// inside one process.
// Marks a happens-before edge for ThreadSanitizer between a sender and a
// receiver that share the token, for data that crosses threads inside
// ZeroMQ's queues. Nothing outside ThreadSanitizer builds.
inline void annotate_send(const void* token) {
#ifdef RPCZ_TSAN
  __tsan_release(const_cast<void*>(token));
#else
  (void)token;
#endif
}
inline void annotate_receive(const void* token) {
#ifdef RPCZ_TSAN
  __tsan_acquire(const_cast<void*>(token));
#else
  (void)token;
#endif
}

template <typename T>
bool send_pointer(zmq::socket_ref socket, T* object, int flags = 0) {
  annotate_send(object);
  return send_uint64(socket, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)), flags);
}

template <typename T>
T* message_to_pointer(const zmq::message_t& frame) {
  uint64_t value = 0;
  if (!message_to_uint64(frame, &value)) return nullptr;
  T* object = reinterpret_cast<T*>(static_cast<uintptr_t>(value));
  if (object != nullptr) annotate_receive(object);
  return object;
}

}  // namespace rpcz
