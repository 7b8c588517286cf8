/*
 * Builds the exception by copying a call's status, error message and application error code at the
 * time it is thrown.
 */
#include "library/rpcz/rpc_error.h"

namespace rpcz {

rpc_error::rpc_error(const rpc& rpc)
    : std::runtime_error(rpc.to_string()),
      status_(rpc.get_status()),
      error_message_(rpc.get_error_message()),
      application_error_code_(rpc.get_application_error_code()) {}

}  // namespace rpcz
