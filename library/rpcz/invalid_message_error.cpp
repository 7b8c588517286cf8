/*
 * The exception's one constructor hands its text to std::runtime_error.
 */
#include "library/rpcz/invalid_message_error.h"

namespace rpcz {

invalid_message_error::invalid_message_error(const std::string& message) : std::runtime_error(message) {}

}  // namespace rpcz
