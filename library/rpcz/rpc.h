#pragma once

#include "library/rpcz/rpcz.pb.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace rpcz {

class sync_event;

typedef rpc_response_header::status_code status_code;
typedef rpc_response_header::application_error_code application_error_code;

// The status of a call, also as the instrument reports it.
namespace status {
constexpr status_code OK = rpc_response_header::OK;
constexpr status_code INACTIVE = rpc_response_header::INACTIVE;
constexpr status_code ACTIVE = rpc_response_header::ACTIVE;
constexpr status_code CANCELLED = rpc_response_header::CANCELLED;
constexpr status_code APPLICATION_ERROR = rpc_response_header::APPLICATION_ERROR;
constexpr status_code DEADLINE_EXCEEDED = rpc_response_header::DEADLINE_EXCEEDED;
constexpr status_code TERMINATED = rpc_response_header::TERMINATED;
}  // namespace status

namespace application_error {
constexpr application_error_code NO_ERROR = rpc_response_header::NO_ERROR;
constexpr application_error_code INVALID_HEADER = rpc_response_header::INVALID_HEADER;
constexpr application_error_code NO_SUCH_SERVICE = rpc_response_header::NO_SUCH_SERVICE;
constexpr application_error_code NO_SUCH_METHOD = rpc_response_header::NO_SUCH_METHOD;
constexpr application_error_code INVALID_MESSAGE = rpc_response_header::INVALID_MESSAGE;
constexpr application_error_code METHOD_NOT_IMPLEMENTED = rpc_response_header::METHOD_NOT_IMPLEMENTED;
}  // namespace application_error

// One call: its deadline and, once it has ended, its outcome. Serves one call
// only. The caller reads the outcome after wait() returns (or in the call's
// completion closure).
class rpc {
 public:
  rpc();
  ~rpc();

  rpc(const rpc&) = delete;
  rpc& operator=(const rpc&) = delete;

  bool ok() const { return get_status() == status::OK; }
  // May be read while the call runs: ACTIVE until the outcome is complete.
  status_code get_status() const { return status_.load(); }
  const std::string& get_error_message() const { return error_message_; }
  int32_t get_application_error_code() const { return application_error_code_; }

  // Milliseconds from the moment the call is handed over; -1 for none.
  int64_t get_deadline_ms() const { return deadline_ms_; }
  void set_deadline_ms(int64_t deadline_ms) { deadline_ms_ = deadline_ms; }

  // Blocks until the call has ended; at once when it already has.
  void wait();

  // "status: NAME", then "(code)" for an application error, then ": text"
  // when there is an error text.
  std::string to_string() const;
  static std::string to_string(status_code status, int32_t error_code, const std::string& error_message);

  // Used by the channel while it carries the call.
  void set_status(status_code status) { status_.store(status); }
  void set_failed(int32_t error_code, const std::string& error_message);

 private:
  friend class rpc_channel_impl;

  // Atomic because wait() and a polling caller read it while the worker
  // stores the outcome; the other fields are written before it.
  std::atomic<status_code> status_;
  std::string error_message_;
  int32_t application_error_code_;
  int64_t deadline_ms_;
  std::unique_ptr<sync_event> sync_event_;
};

}  // namespace rpcz
