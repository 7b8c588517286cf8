/*
 * Tests Thread, a base class whose subclasses override run(). The cases cover thread names, how a
 * priority scale maps to platform levels and nice values, and the start and stop lifecycle. That
 * lifecycle includes restarts, stops that time out, stopping and deleting from inside run(), and
 * runs that ignore their exit flag. Gate holds a run at a known point, and eventually() polls a
 * condition against a deadline. Names and priorities are read back with pthread_getname_np and
 * getpriority, so the tests see what the system applied, not only what the class reports.
 */
#include "client/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>

namespace {

using Lumerant::Thread;
using Level = Thread::PlatformPriority;

// A latch the test opens to let a run() go on.
class Gate
{
public:
    void open()
    {
        // Notified under the lock: the waiter may destroy the gate as soon as
        // it wakes.
        const std::lock_guard<std::mutex> lock (mutex);
        isOpen = true;
        changed.notify_all();
    }

    // The predicate is checked first, so a gate opened before wait() lets it return at once; the
    // predicate also rules out spurious wakeups.
    void wait()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return isOpen; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;
};

// Polls every millisecond and returns false once the limit passes, so callers ASSERT the result.
template <typename Predicate>
bool eventually (Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds (10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Thread::sleep (1);
    }
    return true;
}

// The usual shape of a library thread: poll the exit flag, sleep briefly.
class PollingThread : public Thread
{
public:
    explicit PollingThread (const std::string& threadName = "Polling") : Thread (threadName) {}
    // Stopping without a limit in the destructor lets run() finish before the counters it updates
    // are destroyed.
    ~PollingThread() override { stop (-1); }

    std::atomic<int> runs { 0 };
    std::atomic<int> active { 0 };
    std::atomic<int> mostActive { 0 };
    std::atomic<bool> inRun { false };

protected:
    // active and mostActive count overlapping runs, so a restart that let two runs overlap would
    // leave mostActive above 1.
    void run() override
    {
        ++runs;
        const int now = ++active;
        if (now > mostActive)
            mostActive = now;
        inRun = true;

        // Checks the exit flag between short sleeps, so a stop sees the run end within about one
        // sleep.
        while (! exitRequested)
            sleep (5);

        inRun = false;
        --active;
    }
};

// Runs a test-supplied body, so each case states what its thread does.
class FunctionThread : public Thread
{
public:
    template <typename Body>
    FunctionThread (const std::string& threadName, Body&& threadBody)
        : Thread (threadName), body (std::forward<Body> (threadBody)) {}
    ~FunctionThread() override { stop (-1); }

    // Exposes the protected flag to the test body.
    bool exitFlag() const { return exitRequested; }

protected:
    // The body gets the thread object, so it can call stop, setPriority or delete on itself.
    void run() override { body (*this); }

private:
    std::function<void (FunctionThread&)> body;
};

// Reads the name the system holds for the calling thread into a zeroed buffer.
std::string nameSeenBySystem()
{
    char buffer[64] = {};
    pthread_getname_np (pthread_self(), buffer, sizeof buffer);
    return buffer;
}

struct NameCase
{
    std::string given;
    std::string expected;
};

class ThreadNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P (ThreadNameTest, NameIsCutTo15CharactersAndVisibleToTheSystem)
{
    const auto& param = GetParam();
    std::string seen;
    Gate seenGate;

    // The name is read inside the thread, so it is the one the system applied at start.
    FunctionThread thread (param.given, [&] (FunctionThread&) {
        seen = nameSeenBySystem();
        seenGate.open();
    });
    // getName() already shows the cut name before start.
    EXPECT_EQ (thread.getName(), param.expected);

    ASSERT_TRUE (thread.start());
    // Waits for the body, not just stop, so the name is read while the thread is alive.
    seenGate.wait();
    ASSERT_TRUE (thread.stop (-1));
    EXPECT_EQ (seen, param.expected);
}

// Names longer than 15 characters keep their first 15; for example, "SixteenCharNames" becomes
// "SixteenCharName".
INSTANTIATE_TEST_SUITE_P (Names, ThreadNameTest, ::testing::Values (
    NameCase { "Client", "Client" },
    NameCase { "Bonjour", "Bonjour" },
    NameCase { "FifteenCharName", "FifteenCharName" },
    NameCase { "SixteenCharNames", "SixteenCharName" },
    NameCase { "AVeryLongThreadNameIndeed", "AVeryLongThread" }));

struct PriorityCase
{
    int priority;
    Level level;
};

class ThreadPriorityTest : public ::testing::TestWithParam<PriorityCase> {};

TEST_P (ThreadPriorityTest, ScaleMapsToPlatformLevel)
{
    EXPECT_EQ (Thread::getPlatformPriority (GetParam().priority), GetParam().level);
}

// Values below 0 clamp to idle and values above 10 to timeCritical. Pairs like 2 and 4 or 7 and 8
// share a level, so the mapping is not one to one.
INSTANTIATE_TEST_SUITE_P (Scale, ThreadPriorityTest, ::testing::Values (
    PriorityCase { -3, Level::idle },
    PriorityCase { 0, Level::idle },
    PriorityCase { 1, Level::lowest },
    PriorityCase { 2, Level::belowNormal },
    PriorityCase { 4, Level::belowNormal },
    PriorityCase { 5, Level::normal },
    PriorityCase { 6, Level::normal },
    PriorityCase { 7, Level::aboveNormal },
    PriorityCase { 8, Level::aboveNormal },
    PriorityCase { 9, Level::highest },
    PriorityCase { 10, Level::timeCritical },
    PriorityCase { 12, Level::timeCritical }));

TEST (ThreadPriority, NiceValuesFollowTheLevelsAndNormalIsZero)
{
    const Level ordered[] = { Level::idle, Level::lowest, Level::belowNormal, Level::normal,
                              Level::aboveNormal, Level::highest, Level::timeCritical };
    // Fixes the two ends of the mapping: normal is nice 0 and idle is nice 19.
    EXPECT_EQ (Thread::getNiceValue (Level::normal), 0);
    EXPECT_EQ (Thread::getNiceValue (Level::idle), 19);

    // Each higher level must get a strictly lower nice value, and none may go below -20.
    for (size_t i = 1; i < std::size (ordered); ++i)
    {
        EXPECT_LT (Thread::getNiceValue (ordered[i]), Thread::getNiceValue (ordered[i - 1]));
        EXPECT_GE (Thread::getNiceValue (ordered[i]), -20);
    }
}

TEST (ThreadPriority, StartAppliesThePriorityToTheNewThread)
{
    // Lowering is always allowed, so idle (nice 19) is checkable anywhere.
    std::atomic<int> nice { 1000 };
    FunctionThread thread ("Idle", [&] (FunctionThread&) {
        errno = 0;
        // errno is cleared because getpriority can legitimately return -1. Passing the thread id
        // reads this thread's own nice value.
        nice = getpriority (PRIO_PROCESS, static_cast<id_t> (Thread::getCurrentThreadId()));
    });

    // Priority 0 maps to idle, so the run should see nice 19.
    ASSERT_TRUE (thread.start (0, 2, -1));
    // stop waits for run(), so nice already holds the body's reading.
    ASSERT_TRUE (thread.stop (-1));
    EXPECT_EQ (nice, 19);
}

TEST (ThreadPriority, OnlyTheThreadItselfMaySetItsPriority)
{
    std::atomic<bool> ownResult { false };
    std::atomic<int> niceAfter { 1000 };
    Gate checkedFromOutside;

    // The body waits until the outside calls are done, so the second refusal happens while the
    // thread is alive.
    FunctionThread thread ("Priority", [&] (FunctionThread& self) {
        checkedFromOutside.wait();
        // 2 maps to belowNormal, which the final check compares against.
        ownResult = self.setPriority (2);
        niceAfter = getpriority (PRIO_PROCESS, static_cast<id_t> (Thread::getCurrentThreadId()));
    });

    EXPECT_FALSE (thread.setPriority (5)) << "not started yet";
    ASSERT_TRUE (thread.start (5));
    EXPECT_FALSE (thread.setPriority (5)) << "called from another thread";
    checkedFromOutside.open();
    ASSERT_TRUE (thread.stop (-1));

    EXPECT_TRUE (ownResult);
    EXPECT_EQ (niceAfter, Thread::getNiceValue (Level::belowNormal));
}

TEST (ThreadLifecycle, StartStopAndRestart)
{
    PollingThread thread;
    EXPECT_FALSE (thread.isRunning());

    // isRunning is true right after start; inRun turns true only once run() has begun, hence the
    // wait.
    ASSERT_TRUE (thread.start());
    EXPECT_TRUE (thread.isRunning());
    ASSERT_TRUE (eventually ([&] { return thread.inRun.load(); }));

    EXPECT_TRUE (thread.stop (-1));
    EXPECT_FALSE (thread.isRunning());
    EXPECT_FALSE (thread.inRun);

    ASSERT_TRUE (thread.start());
    ASSERT_TRUE (eventually ([&] { return thread.inRun.load(); }));
    EXPECT_TRUE (thread.stop (5000));
    // Two starts mean two runs.
    EXPECT_EQ (thread.runs, 2);

    EXPECT_TRUE (thread.stop (-1)) << "stopping a stopped thread is harmless";
}

TEST (ThreadLifecycle, StartOnARunningThreadEndsTheOldRunFirst)
{
    PollingThread thread;
    ASSERT_TRUE (thread.start());
    ASSERT_TRUE (eventually ([&] { return thread.inRun.load(); }));

    // start on a running thread asks the old run to exit and waits for it before launching the new
    // one.
    ASSERT_TRUE (thread.start()) << "the old run polls its flag, so the restart may proceed";
    ASSERT_TRUE (eventually ([&] { return thread.runs == 2 && thread.inRun; }));
    EXPECT_TRUE (thread.stop (-1));

    // mostActive 1 shows the new run began only after the old one ended.
    EXPECT_EQ (thread.mostActive, 1) << "two runs overlapped";
}

TEST (ThreadLifecycle, RestartAfterRunReturnedByItself)
{
    std::atomic<int> runs { 0 };
    FunctionThread thread ("Once", [&] (FunctionThread& self) {
        // This EXPECT runs on the thread itself, and a failure there still counts against this
        // test.
        EXPECT_FALSE (self.exitFlag()) << "start clears the exit flag";
        ++runs;
    });

    for (int expected = 1; expected <= 3; ++expected)
    {
        ASSERT_TRUE (thread.start());
        // A run that returns by itself must clear isRunning without any stop call.
        ASSERT_TRUE (eventually ([&] { return ! thread.isRunning(); }));
        EXPECT_EQ (runs, expected);
    }
}

TEST (ThreadLifecycle, StopWithTimeoutEndsACooperativeRunLoop)
{
    PollingThread thread;
    ASSERT_TRUE (thread.start());
    ASSERT_TRUE (eventually ([&] { return thread.inRun.load(); }));

    // Generous: the loop sees its flag after one short sleep, however busy the machine.
    EXPECT_TRUE (thread.stop (10000));
    EXPECT_FALSE (thread.isRunning());
    EXPECT_FALSE (thread.inRun);
}

TEST (ThreadLifecycle, StopWithoutLimitWaitsForALateRun)
{
    std::atomic<bool> finished { false };
    FunctionThread thread ("Late", [&] (FunctionThread& self) {
        while (! self.exitFlag())
            Thread::sleep (1);
        Thread::sleep (300);  // slow clean-up after the request
        finished = true;
    });

    ASSERT_TRUE (thread.start());
    // An unlimited stop returns only after the slow clean-up, so finished is already true.
    EXPECT_TRUE (thread.stop (-1));
    EXPECT_TRUE (finished);
    EXPECT_FALSE (thread.isRunning());
}

TEST (ThreadLifecycle, StopThatTimesOutLeavesTheThreadRunningUntilItEnds)
{
    Gate release;
    std::atomic<bool> sawExitRequest { false };
    FunctionThread thread ("Stubborn", [&] (FunctionThread& self) {
        release.wait();
        sawExitRequest = self.exitFlag();
    });

    ASSERT_TRUE (thread.start());
    // The body is blocked for the whole 50 ms, so stop gives up and returns false. It has still
    // set the flag, as sawExitRequest shows later.
    EXPECT_FALSE (thread.stop (50));
    EXPECT_TRUE (thread.isRunning()) << "nothing can kill it, so it must still count as running";

    release.open();
    // Once released, the run ends, and an unlimited stop now succeeds.
    EXPECT_TRUE (thread.stop (-1));
    EXPECT_FALSE (thread.isRunning());
    EXPECT_TRUE (sawExitRequest);
}

TEST (ThreadLifecycle, StopFromInsideRunOnlyRequestsExit)
{
    std::atomic<bool> stopResult { true };
    std::atomic<bool> flagAfter { false };
    FunctionThread thread ("SelfStop", [&] (FunctionThread& self) {
        // A thread cannot wait for itself. Per the expectations below, stop from inside only sets
        // the flag and returns false.
        stopResult = self.stop (1000);
        flagAfter = self.exitFlag();
    });

    ASSERT_TRUE (thread.start());
    ASSERT_TRUE (eventually ([&] { return ! thread.isRunning(); }));
    EXPECT_FALSE (stopResult) << "it was still running when it asked";
    EXPECT_TRUE (flagAfter);
}

TEST (ThreadLifecycle, ThreadMayDeleteItsOwnObject)
{
    Gate deleted;
    auto* thread = new FunctionThread ("SelfDelete", [&] (FunctionThread& self) {
        Gate* done = &deleted;  // the closure dies with its object
        delete &self;
        done->open();
    });

    ASSERT_TRUE (thread->start());
    // Waits on the gate, not on the object, which no longer exists once the body has run.
    deleted.wait();
}

// run() ignores its exit flag for longer than the 5000 ms restart wait.
class StuckThread : public Thread
{
public:
    explicit StuckThread (Gate& releaseGate) : Thread ("Stuck"), release (releaseGate) {}

    std::atomic<int> runs { 0 };
    std::atomic<int> touched { 0 };

protected:
    void run() override
    {
        ++runs;
        release.wait();
        touched = 1;  // uses the object after the owner gave up waiting
    }

private:
    Gate& release;
};

TEST (ThreadStuck, RestartRefusesToStartBesideARunThatWillNotEnd)
{
    Gate release;
    StuckThread thread (release);
    ASSERT_TRUE (thread.start());
    ASSERT_TRUE (eventually ([&] { return thread.runs == 1; }));

    // The restart waits its limit and then refuses, because the old run is still blocked. runs
    // stays 1 and no second run starts beside it.
    EXPECT_FALSE (thread.start());
    EXPECT_TRUE (thread.isRunning());
    EXPECT_EQ (thread.runs, 1);

    release.open();
    // After release the run finishes, and its late write to touched lands on a still-living
    // object.
    EXPECT_TRUE (thread.stop (-1));
    EXPECT_EQ (thread.touched, 1);
}

TEST (ThreadStuck, DestructorOutwaitsTheRunInsteadOfAbandoningIt)
{
    Gate release;
    auto thread = std::make_unique<StuckThread> (release);
    ASSERT_TRUE (thread->start());
    ASSERT_TRUE (eventually ([&] { return thread->runs == 1; }));

    std::thread releaser ([&] {
        // 5500 ms is longer than the 5000 ms restart wait, so the destructor must outwait that
        // limit for touched to be written safely.
        Thread::sleep (5500);
        release.open();
    });
    thread.reset();  // would be a use after free if the thread were left behind
    releaser.join();
}

} // namespace
