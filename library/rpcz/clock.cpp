/*
 * Reads the steady clock and truncates its time to whole milliseconds.
 */
#include "library/rpcz/clock.h"

#include <chrono>

namespace rpcz {

uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace rpcz
