#include "library/rpcz/event_id_generator.h"

#include <unistd.h>

namespace rpcz {

event_id_generator::event_id_generator()
    : state_(initial_state(&state_, static_cast<uint32_t>(::getpid()))) {
  // A start whose first identifier is 0 would give 0 forever (the modulus is
  // prime); one step further avoids it.
  if ((state_ * 2) % kModulus == 0) ++state_;
}

event_id_generator::event_id_generator(uint64_t state) : state_(state) {}

uint64_t event_id_generator::get_next() {
  state_ = (state_ * 2) % kModulus;  // unsigned: the product wraps modulo 2^64
  return state_;
}

uint64_t event_id_generator::initial_state(const void* address, uint32_t pid) {
  return (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)) << 32) + pid;
}

}  // namespace rpcz
