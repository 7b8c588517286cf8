#pragma once

#include <cstdint>

namespace Lumerant {

/**
 * The library clock: time since the system started, from CLOCK_MONOTONIC.
 * It never steps with wall-clock changes and has no wrap of its own; only
 * getMillisecondCounter wraps, at 2^32 ms.
 */
class Time
{
public:
    /** Milliseconds since system start, with nanosecond resolution. */
    static double getMillisecondCounterHiRes() noexcept;

    /** The same truncated to whole milliseconds, modulo 2^32 (wraps after
        about 49.7 days). */
    static std::uint32_t getMillisecondCounter() noexcept;

    /** The same in whole microseconds. */
    static std::uint64_t getMicrosecondCounter() noexcept;

    /**
     * Test hooks, for time-outs and heartbeat rules that tests cannot wait
     * for. Every counter reads (pinned time, or the real clock when none is
     * pinned) plus the offset. Both are process-wide and may be changed from
     * any thread; clearTestHooks returns to the real clock.
     */
    static void setTestOffset (double offsetMs) noexcept;
    static void setTestPinnedTime (double milliseconds) noexcept;
    static void clearTestHooks() noexcept;

private:
    static std::int64_t readNanoseconds() noexcept;
};

} // namespace Lumerant
