#pragma once

#include <cstdint>

namespace rpcz {

// The identifiers that tie a reply to its request. They only tell pending
// requests apart: neither sequential nor secret. Used by the broker thread
// alone.
class event_id_generator {
 public:
  // 2^63 - 165.
  static constexpr uint64_t kModulus = 0x7FFFFFFFFFFFFF5BULL;

  // Seeded from the address of the state itself and the process id.
  event_id_generator();
  explicit event_id_generator(uint64_t state);

  // state = ((state * 2) mod 2^64) mod kModulus; the new state is the id.
  uint64_t get_next();

  uint64_t state() const { return state_; }

  // (address << 32) + pid, modulo 2^64.
  static uint64_t initial_state(const void* address, uint32_t pid);

 private:
  uint64_t state_;
};

}  // namespace rpcz
