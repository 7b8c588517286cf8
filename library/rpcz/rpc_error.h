#pragma once

#include "library/rpcz/rpc.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace rpcz {

// Thrown by a synchronous stub call that ended with any status but OK;
// what() is the call's text form.
class rpc_error : public std::runtime_error {
 public:
  explicit rpc_error(const rpc& rpc);

  status_code get_status() const { return status_; }
  const std::string& get_error_message() const { return error_message_; }
  int32_t get_application_error_code() const { return application_error_code_; }

 private:
  status_code status_;
  std::string error_message_;
  int32_t application_error_code_;
};

}  // namespace rpcz
