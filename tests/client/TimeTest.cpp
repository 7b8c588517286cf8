/*
 * Checks the Time counters against the test hooks and against the system's monotonic clock. A
 * pinned time freezes getMillisecondCounterHiRes at a given value. An offset shifts the running or
 * pinned reading forward. clearTestHooks, which the fixture runs after each test, restores the
 * real reading. The 32-bit millisecond counter and the microsecond counter both truncate the same
 * high-resolution value, and the millisecond one also wraps modulo 2^32.
 */
#include "client/Time.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <time.h>

namespace {

using Lumerant::Time;

class TimeTest : public ::testing::Test
{
protected:
    // The hooks are static state shared by every test, so a pinned time or offset left set would
    // leak into the next test.
    void TearDown() override { Time::clearTestHooks(); }
};

struct WrapCase
{
    double milliseconds;
    std::uint32_t counter;
};

class TimeWrapTest : public TimeTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P (TimeWrapTest, MillisecondCounterIsTheHiResValueModulo2To32)
{
    Time::setTestPinnedTime (GetParam().milliseconds);
    EXPECT_EQ (Time::getMillisecondCounter(), GetParam().counter);
}

INSTANTIATE_TEST_SUITE_P (Wrap, TimeWrapTest, ::testing::Values (
    WrapCase { 0.0, 0u },
    WrapCase { 1234.9, 1234u },
    WrapCase { 4294967294.999, 4294967294u },
    WrapCase { 4294967295.0, 4294967295u },
    WrapCase { 4294967295.75, 4294967295u },
    WrapCase { 4294967296.0, 0u },
    WrapCase { 4294967301.5, 5u },
    WrapCase { 2.0 * 4294967296.0 + 7.0, 7u }));

TEST_F (TimeWrapTest, WrapsFrom4294967295ToZeroWhileTheHiResClockGoesOn)
{
    Time::setTestPinnedTime (4294967295.5);
    const double before = Time::getMillisecondCounterHiRes();
    EXPECT_EQ (Time::getMillisecondCounter(), 4294967295u);

    // The 1 ms offset lifts the pinned 4294967295.5 to 4294967296.5, so the counter wraps to 0.
    Time::setTestOffset (1.0);
    EXPECT_EQ (Time::getMillisecondCounter(), 0u);
    EXPECT_GT (Time::getMillisecondCounterHiRes(), before) << "only the 32-bit counter wraps";
}

TEST_F (TimeTest, CountersAgreeOnOneReading)
{
    Time::setTestPinnedTime (1234.5678);
    EXPECT_DOUBLE_EQ (Time::getMillisecondCounterHiRes(), 1234.5678);
    EXPECT_EQ (Time::getMillisecondCounter(), 1234u);
    // 1234.5678 ms is 1234567.8 microseconds, truncated to 1234567.
    EXPECT_EQ (Time::getMicrosecondCounter(), 1234567u);
}

TEST_F (TimeTest, RealClockIsMonotonicAndCountsFromSystemStart)
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    const double monotonicMs = static_cast<double> (now.tv_sec) * 1000.0 + static_cast<double> (now.tv_nsec) / 1.0e6;

    double previous = Time::getMillisecondCounterHiRes();
    // A reading taken after clock_gettime is no smaller than it, so the counter starts from the
    // monotonic clock's origin.
    EXPECT_GE (previous, monotonicMs);
    for (int i = 0; i < 100000; ++i)
    {
        const double current = Time::getMillisecondCounterHiRes();
        // ASSERT stops at the first backward step instead of reporting every later one.
        ASSERT_GE (current, previous);
        previous = current;
    }
}

// The system's monotonic clock in milliseconds, read as the counters read it.
double monotonicMilliseconds()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return static_cast<double> (static_cast<std::int64_t> (now.tv_sec) * 1000000000 + now.tv_nsec) / 1.0e6;
}

TEST_F (TimeTest, OffsetMovesTheRunningClockForward)
{
    // Each reading is bracketed by the system clock's, so however long the
    // machine takes between the lines, the offset is all that can differ.
    // (A microsecond is allowed for the rounding of the divisions.)
    constexpr double rounding = 1.0e-3;
    const double before = monotonicMilliseconds();
    Time::setTestOffset (20001.0);
    const double shifted = Time::getMillisecondCounterHiRes();
    const double afterShifted = monotonicMilliseconds();
    EXPECT_GE (shifted, before + 20001.0 - rounding);
    EXPECT_LE (shifted, afterShifted + 20001.0 + rounding);

    Time::clearTestHooks();
    const double beforeCleared = monotonicMilliseconds();
    const double cleared = Time::getMillisecondCounterHiRes();
    const double afterCleared = monotonicMilliseconds();
    EXPECT_GE (cleared, beforeCleared - rounding);
    EXPECT_LE (cleared, afterCleared + rounding);
}

TEST_F (TimeTest, PinnedTimeStandsStillUntilMoved)
{
    Time::setTestPinnedTime (5000.0);
    EXPECT_EQ (Time::getMillisecondCounterHiRes(), 5000.0);
    EXPECT_EQ (Time::getMillisecondCounterHiRes(), 5000.0);

    Time::setTestPinnedTime (25000.5);
    EXPECT_EQ (Time::getMillisecondCounterHiRes(), 25000.5);
}

} // namespace
