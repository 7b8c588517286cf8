#pragma once

#include <stdexcept>
#include <string>

namespace rpcz {

// Thrown when a request cannot be serialized; nothing was sent.
class invalid_message_error : public std::runtime_error {
 public:
  explicit invalid_message_error(const std::string& message);
};

}  // namespace rpcz
