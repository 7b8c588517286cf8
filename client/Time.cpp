/*
 * Implements the library clock from CLOCK_MONOTONIC nanoseconds, with two process-wide test hooks
 * applied on every read. readNanoseconds is the single source: a pinned time, when set, replaces
 * the real clock, and the offset is added to whichever base is used. The three public counters
 * only differ in how they scale that one reading. The hooks are independent relaxed atomics, so a
 * reader may see one store's effect before the other's.
 */
#include "client/Time.h"

#include <atomic>
#include <cmath>
#include <limits>

#include <time.h>

namespace Lumerant {

namespace {

// Sentinel meaning no pinned time is set.
constexpr std::int64_t notPinned = std::numeric_limits<std::int64_t>::min();

std::atomic<std::int64_t> testOffsetNs { 0 };
std::atomic<std::int64_t> testPinnedNs { notPinned };

// Rounds to the nearest nanosecond, so 1.5 ms becomes 1500000.
std::int64_t toNanoseconds (double milliseconds) noexcept
{
    return static_cast<std::int64_t> (std::llround (milliseconds * 1.0e6));
}

std::int64_t monotonicNanoseconds() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    // Seconds scaled to nanoseconds plus the sub-second part gives one 64-bit count.
    return static_cast<std::int64_t> (now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

std::int64_t Time::readNanoseconds() noexcept
{
    const std::int64_t pinned = testPinnedNs.load (std::memory_order_relaxed);
    // A pinned time freezes the counters; only the offset can then move them.
    const std::int64_t base = pinned != notPinned ? pinned : monotonicNanoseconds();
    return base + testOffsetNs.load (std::memory_order_relaxed);
}

double Time::getMillisecondCounterHiRes() noexcept
{
    return static_cast<double> (readNanoseconds()) / 1.0e6;
}

std::uint32_t Time::getMillisecondCounter() noexcept
{
    // Floor first, so a reading before zero (only possible through the test
    // offset) wraps like the counter would rather than rounding towards it.
    const std::int64_t ns = readNanoseconds();
    // Example: -1 ns floors to -1 ms, which wraps to 4294967295 rather than truncating to 0.
    const std::int64_t ms = ns >= 0 ? ns / 1000000 : -((-ns + 999999) / 1000000);
    return static_cast<std::uint32_t> (static_cast<std::uint64_t> (ms));
}

std::uint64_t Time::getMicrosecondCounter() noexcept
{
    return static_cast<std::uint64_t> (readNanoseconds() / 1000);
}

void Time::setTestOffset (double offsetMs) noexcept
{
    testOffsetNs.store (toNanoseconds (offsetMs), std::memory_order_relaxed);
}

void Time::setTestPinnedTime (double milliseconds) noexcept
{
    testPinnedNs.store (toNanoseconds (milliseconds), std::memory_order_relaxed);
}

void Time::clearTestHooks() noexcept
{
    // Clearing both hooks returns every counter to the real monotonic clock.
    testPinnedNs.store (notPinned, std::memory_order_relaxed);
    testOffsetNs.store (0, std::memory_order_relaxed);
}

} // namespace Lumerant
