#pragma once

#include <cstdint>

namespace rpcz {

// The transport's clock for deadlines and timers, in milliseconds. Monotonic,
// so a change of the wall clock neither expires calls early nor holds them
// past their deadline; only differences of its values mean anything.
uint64_t now_ms();

}  // namespace rpcz
