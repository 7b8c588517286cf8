// A bare ROUTER socket that plays the instrument's RPC endpoint for transport
// tests, written on cppzmq alone so that a fault of the transport cannot hide
// on both sides. The test scripts every reply frame by frame.
#pragma once

#include "library/rpcz/rpcz.pb.h"

#include <zmq.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk_test {

// One message as the ROUTER read it: the sender's identity and the frames
// that followed it ([empty][id][header][request] for a well-formed request).
struct RawRequest {
  std::string identity;
  std::vector<std::string> frames;

  // The 8 identifier bytes exactly as sent.
  std::string idFrame() const { return frames.size() > 1 ? frames[1] : std::string(); }

  uint64_t eventId() const {
    const std::string id = idFrame();
    uint64_t value = 0;
    for (size_t i = 0; i < id.size() && i < 8; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(id[i])) << (8 * i);
    return value;
  }

  rpcz::rpc_request_header header() const {
    rpcz::rpc_request_header parsed;
    if (frames.size() > 2) parsed.ParseFromString(frames[2]);
    return parsed;
  }

  std::string payload() const { return frames.size() > 3 ? frames[3] : std::string(); }
};

inline std::string idBytes(uint64_t id) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(id >> (8 * i));
  return bytes;
}

inline std::string responseHeader(rpcz::rpc_response_header::status_code status, int32_t applicationError = 0,
                                  const std::string& error = std::string()) {
  rpcz::rpc_response_header header;
  header.set_status(status);
  header.set_application_error(applicationError);
  header.set_error(error);
  return header.SerializeAsString();
}

inline std::string okHeader() { return responseHeader(rpcz::rpc_response_header::OK); }

class RawRouterPeer {
 public:
  // Binds a ROUTER on its own context to a free loopback port, or on the
  // given context to the given endpoint.
  explicit RawRouterPeer(zmq::context_t* context = nullptr, const std::string& bindTo = "tcp://127.0.0.1:*") {
    if (context == nullptr) {
      ownContext_.reset(new zmq::context_t(1));
      context = ownContext_.get();
    }
    socket_.reset(new zmq::socket_t(*context, zmq::socket_type::router));
    socket_->set(zmq::sockopt::linger, 0);
    socket_->set(zmq::sockopt::sndhwm, 0);
    socket_->set(zmq::sockopt::rcvhwm, 0);
    socket_->bind(bindTo);
    endpoint_ = socket_->get(zmq::sockopt::last_endpoint);
  }

  ~RawRouterPeer() {
    socket_.reset();
    ownContext_.reset();
  }

  RawRouterPeer(const RawRouterPeer&) = delete;
  RawRouterPeer& operator=(const RawRouterPeer&) = delete;

  const std::string& endpoint() const { return endpoint_; }

  // Reads one whole message; false when none came in time.
  bool receive(RawRequest* request, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    zmq::pollitem_t item = {socket_->handle(), 0, ZMQ_POLLIN, 0};
    if (zmq::poll(&item, 1, timeout) == 0) return false;
    request->identity.clear();
    request->frames.clear();
    bool first = true;
    for (;;) {
      zmq::message_t frame;
      (void)socket_->recv(frame);
      std::string bytes(static_cast<const char*>(frame.data()), frame.size());
      if (first) {
        request->identity = bytes;
        first = false;
      } else {
        request->frames.push_back(bytes);
      }
      if (!frame.more()) break;
    }
    return true;
  }

  // Sends the frames to the peer with that identity, exactly as given.
  void send(const std::string& identity, const std::vector<std::string>& frames) {
    socket_->send(zmq::buffer(identity), frames.empty() ? zmq::send_flags::none : zmq::send_flags::sndmore);
    for (size_t i = 0; i < frames.size(); ++i) {
      socket_->send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
    }
  }

  // A well-formed reply: [empty][the request's id][header][payload].
  void reply(const RawRequest& request, const std::string& header, const std::string& payload) {
    send(request.identity, {std::string(), request.idFrame(), header, payload});
  }

  void replyOk(const RawRequest& request, const std::string& payload) { reply(request, okHeader(), payload); }

 private:
  std::unique_ptr<zmq::context_t> ownContext_;
  std::unique_ptr<zmq::socket_t> socket_;
  std::string endpoint_;
};

}  // namespace vesk_test
