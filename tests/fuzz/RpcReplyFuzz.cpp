// Feeds arbitrary reply frames to the transport: the broker's matching and
// the completion that reads header and response. Each input is one reply
// message, sent by a raw ROUTER to a pending call; a well-formed reply follows
// it so that every call ends, whatever the input did.
//
// Input: byte 0 holds flags, then frames as [length byte][bytes]...
//   flag 1: frame 2 becomes the pending call's real id followed by its bytes
//   flag 2: frame 1 is forced empty
//   flag 4: frame 3 becomes a valid OK response header
#include "RawRouterPeer.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "library/rpcz/application.h"
#include "library/rpcz/closure.h"
#include "library/rpcz/rpc.h"
#include "library/rpcz/sync_event.h"

#include <zmq.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Harness {
  zmq::context_t context{1};
  vesk_test::RawRouterPeer peer{&context, "inproc://rpcz-reply-fuzz"};
  std::unique_ptr<rpcz::application> app;
  std::unique_ptr<VeskProtocolMessage::ClientService_Stub> stub;

  Harness() {
    rpcz::application::options options;
    options.zeromq_context = &context;
    app.reset(new rpcz::application(options));
    stub.reset(new VeskProtocolMessage::ClientService_Stub(app->create_rpc_channel(peer.endpoint()), true));
  }
};

struct Call {
  rpcz::rpc rpc;
  VeskProtocolMessage::ClientIdentifyServerResponse response;
  std::atomic<int> runs{0};
  rpcz::sync_event done;
  static void finished(Call* call) {
    ++call->runs;
    call->done.signal();
  }
};

void fail(const char* what) {
  std::fprintf(stderr, "RpcReplyFuzz: %s\n", what);
  std::abort();
}

std::vector<std::string> decodeFrames(const uint8_t* data, size_t size, uint8_t* flags) {
  std::vector<std::string> frames;
  if (size == 0) return frames;
  *flags = data[0];
  size_t at = 1;
  while (at < size && frames.size() < 8) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    frames.emplace_back(reinterpret_cast<const char*>(data + at + 1), length);
    at += 1 + length;
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness;  // lives for the whole run

  Call call;
  harness->stub->IdentifyServer(VeskProtocolMessage::ClientIdentifyServerRequest(), &call.response, &call.rpc,
                                rpcz::new_callback(&Call::finished, &call));
  vesk_test::RawRequest request;
  if (!harness->peer.receive(&request)) fail("the request never arrived");

  uint8_t flags = 0;
  std::vector<std::string> frames = decodeFrames(data, size, &flags);
  if ((flags & 1) && frames.size() >= 2) frames[1] = request.idFrame() + frames[1];
  if ((flags & 2) && !frames.empty()) frames[0].clear();
  if ((flags & 4) && frames.size() >= 3) frames[2] = vesk_test::okHeader();
  if (!frames.empty()) harness->peer.send(request.identity, frames);

  // Ends the call if the input did not; dropped as a duplicate otherwise.
  harness->peer.replyOk(request, "");
  if (!call.done.wait_for(std::chrono::seconds(10))) fail("the call never ended");
  if (call.runs != 1) fail("the completion ran more than once");
  const rpcz::status_code status = call.rpc.get_status();
  if (status != rpcz::status::OK && status != rpcz::status::APPLICATION_ERROR) fail("unexpected final status");
  return 0;
}
