/*
 * Turns a protobuf or byte call into two frames, a serialized request header naming the service
 * and method and then the payload, and hands them to the connection with the rpc's deadline and a
 * completion holding a copy of the call's context. When the connection manager reports an outcome,
 * complete maps it onto the rpc: a reply is read as a header frame then a payload frame, a passed
 * deadline becomes DEADLINE_EXCEEDED, and a transport failure becomes a failed call. It then
 * signals the rpc's sync_event and runs done, in that order. The rpc goes from INACTIVE to ACTIVE
 * when sent, and back to INACTIVE if the handover throws.
 */
#include "library/rpcz/rpc_channel_impl.h"

#include "library/rpcz/closure.h"
#include "library/rpcz/invalid_message_error.h"
#include "library/rpcz/message_iterator.h"
#include "library/rpcz/rpc.h"
#include "library/rpcz/rpcz.pb.h"
#include "library/rpcz/sync_event.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <climits>
#include <vector>

namespace rpcz {

namespace {

// Holds its own copy of the context, with its raw pointers, so completing a call never goes
// through the channel object.
class response_completion : public connection_manager::completion {
 public:
  explicit response_completion(const rpc_response_context& context) : context_(context) {}
  // Forwards to the static complete together with the base completion's failure text.
  void run(connection_manager::status outcome, message_iterator& frames) override {
    rpc_channel_impl::complete(context_, outcome, frames, failure_text());
  }

 private:
  rpc_response_context context_;
};

// Frame 4 of a reply, into what the caller gave for it.
bool read_response(const rpc_response_context& context, message_iterator& frames) {
  // A reply that ends after its header is incomplete, whatever the caller
  // wanted of it.
  if (!frames.has_more()) return false;
  zmq::message_t& payload = frames.next();
  if (context.response_message != nullptr) {
    // ParseFromArray takes an int length, so a larger payload counts as invalid instead of being
    // narrowed.
    if (payload.size() > static_cast<size_t>(INT_MAX)) return false;
    return context.response_message->ParseFromArray(payload.data(), static_cast<int>(payload.size()));
  }
  // With only a byte target the payload is copied verbatim; with neither target it is consumed and
  // dropped, and the reply still counts as complete.
  if (context.response_bytes != nullptr) {
    context.response_bytes->assign(static_cast<const char*>(payload.data()), payload.size());
  }
  return true;
}

// Checks in order: a missing header frame, an unparseable header, a non-OK status from the server,
// then the payload. Each failure ends in set_failed. With no rpc every outcome is dropped.
void read_reply(const rpc_response_context& context, message_iterator& frames) {
  rpc* call = context.rpc_;
  if (!frames.has_more()) {
    if (call) call->set_failed(application_error::INVALID_MESSAGE, "");
    return;
  }
  zmq::message_t& header_frame = frames.next();
  rpc_response_header header;
  if (header_frame.size() > static_cast<size_t>(INT_MAX) ||
      !header.ParseFromArray(header_frame.data(), static_cast<int>(header_frame.size()))) {
    if (call) call->set_failed(application_error::INVALID_MESSAGE, "");
    return;
  }
  if (header.status() != status::OK) {
    // The server's application error code and message are passed on unchanged.
    if (call) call->set_failed(header.application_error(), header.error());
    return;
  }
  if (!read_response(context, frames)) {
    if (call) call->set_failed(application_error::INVALID_MESSAGE, "");
    return;
  }
  if (call) call->set_status(status::OK);
}

}  // namespace

rpc_channel_impl::rpc_channel_impl(connection_handle connection) : connection_(std::move(connection)) {}

// Destructors are implicitly noexcept, so a std::exception escaping close here would terminate; it
// is logged instead.
rpc_channel_impl::~rpc_channel_impl() {
  try {
    connection_.close();
  } catch (const std::exception& e) {
    GOOGLE_LOG(ERROR) << "rpcz: cannot close a connection: " << e.what();
  }
}

void rpc_channel_impl::call_method(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                                   const google::protobuf::Message& request, google::protobuf::Message* response,
                                   rpc* rpc_, closure* done) {
  // Only a fresh rpc may start a call; passing one that is still in use aborts through the check.
  if (rpc_ != nullptr) GOOGLE_CHECK_EQ(rpc_->get_status(), status::INACTIVE);
  const size_t size = request.ByteSizeLong();
  // SerializeToArray also takes an int length, so oversized requests are rejected before any
  // buffer is allocated.
  if (size > static_cast<size_t>(INT_MAX)) throw invalid_message_error("Request serialization failed.");
  // The frame is sized exactly and the request is serialized straight into it, with no
  // intermediate string.
  zmq::message_t payload(size);
  if (!request.SerializeToArray(payload.data(), static_cast<int>(size))) {
    throw invalid_message_error("Request serialization failed.");
  }
  rpc_response_context context;
  context.rpc_ = rpc_;
  context.response_message = response;
  context.done = done;
  // name() is the method's short name, so the header carries service and method separately.
  send(service_name, method->name(), std::move(payload), context);
}

void rpc_channel_impl::call_method_bytes(const std::string& service_name, const std::string& method_name,
                                         const std::string& request, std::string* response, rpc* rpc_,
                                         closure* done) {
  if (rpc_ != nullptr) GOOGLE_CHECK_EQ(rpc_->get_status(), status::INACTIVE);
  rpc_response_context context;
  context.rpc_ = rpc_;
  context.response_bytes = response;
  context.done = done;
  // The bytes are copied into a new frame, so the caller's string need not outlive the call.
  send(service_name, method_name, zmq::message_t(request.data(), request.size()), context);
}

void rpc_channel_impl::send(const std::string& service_name, const std::string& method_name,
                            zmq::message_t request, const rpc_response_context& context) {
  rpc_request_header header;
  header.set_service(service_name);
  header.set_method(method_name);
  const size_t header_size = header.ByteSizeLong();
  zmq::message_t header_frame(header_size);
  // Unlike the payload, a header serialization failure aborts instead of throwing.
  GOOGLE_CHECK(header.SerializeToArray(header_frame.data(), static_cast<int>(header_size)));

  std::vector<zmq::message_t> frames;
  frames.reserve(2);
  frames.push_back(std::move(header_frame));
  frames.push_back(std::move(request));

  if (context.rpc_ != nullptr) context.rpc_->set_status(status::ACTIVE);
  std::unique_ptr<connection_manager::completion> completion(new response_completion(context));
  try {
    // Without an rpc, -1 is passed in place of a deadline.
    connection_.send_request(frames, context.rpc_ != nullptr ? context.rpc_->get_deadline_ms() : -1,
                             std::move(completion));
  } catch (...) {
    // Nothing was handed over: the rpc may be used again.
    if (context.rpc_ != nullptr) context.rpc_->set_status(status::INACTIVE);
    throw;
  }
}

void rpc_channel_impl::handle_response(const rpc_response_context& context, connection_manager::status outcome,
                                       message_iterator& frames) {
  // Passes no failure text, so a transport failure reported here reads "transport failure".
  complete(context, outcome, frames);
}

void rpc_channel_impl::complete(const rpc_response_context& context, connection_manager::status outcome,
                                message_iterator& frames, const std::string& failure_text) {
  rpc* call = context.rpc_;
  switch (outcome) {
    case connection_manager::REPLY_RECEIVED:
      read_reply(context, frames);
      break;
    case connection_manager::DEADLINE_PASSED:
      // A passed deadline sets only the status, with no error message.
      if (call) call->set_status(status::DEADLINE_EXCEEDED);
      break;
    case connection_manager::TRANSPORT_FAILED:
      // Transport failures carry NO_ERROR as the application code, and an empty text is replaced
      // by a fixed message.
      if (call) call->set_failed(application_error::NO_ERROR, failure_text.empty() ? "transport failure" : failure_text);
      break;
    default:
      // Any other outcome stops the process.
      GOOGLE_CHECK(false) << "Unexpected status: " << static_cast<int>(outcome);
  }
  // The caller may destroy the rpc as soon as this returns.
  if (call) call->sync_event_->signal();
  // done runs last and even without an rpc. Nothing here touches the rpc after the signal.
  if (context.done != nullptr) context.done->run();
}

}  // namespace rpcz
