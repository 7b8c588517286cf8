/*
 * Implements a call's blocking wait, its failure record and its text form. wait() refuses an
 * unsent call, then blocks on the call's sync_event.
 */
#include "library/rpcz/rpc.h"

#include "library/rpcz/sync_event.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/logging.h>

namespace rpcz {

rpc::rpc()
    : status_(status::INACTIVE),
      application_error_code_(0),
      deadline_ms_(-1),
      sync_event_(new sync_event) {}

rpc::~rpc() = default;

void rpc::wait() {
  status_code status = get_status();
  GOOGLE_CHECK_NE(status, status::INACTIVE) << "Request must be sent before calling wait()";
  sync_event_->wait();
}

void rpc::set_failed(int32_t error_code, const std::string& error_message) {
  application_error_code_ = error_code;
  error_message_ = error_message;
  // Stored last, after the code and text, so a reader that sees APPLICATION_ERROR also sees both.
  status_.store(status::APPLICATION_ERROR);
}

std::string rpc::to_string() const {
  return to_string(get_status(), application_error_code_, error_message_);
}

// Status APPLICATION_ERROR with code 5 and text "bad" gives "status: APPLICATION_ERROR(5): bad";
// OK with empty text gives "status: OK".
std::string rpc::to_string(status_code status, int32_t error_code, const std::string& error_message) {
  std::string text = "status: ";
  // A value outside the enum has no name: nothing follows the prefix.
  const google::protobuf::EnumValueDescriptor* value =
      rpc_response_header::status_code_descriptor()->FindValueByNumber(status);
  if (value != nullptr) text += value->name();
  // The code in parentheses is added only for an application error.
  if (status == status::APPLICATION_ERROR) {
    text += "(";
    text += std::to_string(error_code);
    text += ")";
  }
  if (!error_message.empty()) {
    text += ": ";
    text += error_message;
  }
  return text;
}

}  // namespace rpcz
