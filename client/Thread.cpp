#include "client/Thread.h"

#include "client/ValueUtilities.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Lumerant {

// One started thread. The thread itself keeps a reference, so it never touches
// the Thread object after run() returns (run() may delete its own object).
struct Thread::RunState
{
    std::mutex mutex;
    std::condition_variable changed;
    pthread_t handle {};
    bool finished = false;  // run() returned
    bool released = false;  // handle joined or detached
    std::atomic<std::uint32_t> threadId { 0 };
};

struct Thread::EntryArguments
{
    Thread* thread;
    std::shared_ptr<RunState> state;
};

Thread::Thread (const std::string& threadName)
    : name (threadName.substr (0, maxNameLength))
{
}

Thread::~Thread()
{
    const std::lock_guard<std::mutex> owner (ownerMutex);
    exitRequested = true;

    const auto state = getCurrentRun();
    if (state == nullptr)
        return;

    if (state->threadId == getCurrentThreadId())
    {
        // Deleted from inside its own run(): it cannot wait for itself, and
        // the thread needs nothing of this object once run() returns.
        const std::lock_guard<std::mutex> lock (state->mutex);
        if (! state->released)
        {
            pthread_detach (state->handle);
            state->released = true;
        }
        return;
    }

    if (! waitForExit (restartTimeoutMs))
    {
        // No safe forced termination exists here; run() uses this object, so
        // leaving it behind would only turn a hang into memory corruption.
        reportStuckThread (restartTimeoutMs);
        waitForExit (-1);
    }
}

bool Thread::start (int priority, int, int)
{
    const std::lock_guard<std::mutex> owner (ownerMutex);

    exitRequested = true;
    if (! waitForExit (restartTimeoutMs))
    {
        // Starting a second run() next to one that cannot be ended would make
        // two threads share this object; the old one keeps its exit request.
        if (! isCalledFromOwnThread())
            reportStuckThread (restartTimeoutMs);
        return false;
    }
    exitRequested = false;

    auto state = std::make_shared<RunState>();
    auto arguments = std::make_unique<EntryArguments> (EntryArguments { this, state });

    pthread_t handle {};
    if (pthread_create (&handle, nullptr, &Thread::threadEntry, arguments.get()) != 0)
        return false;
    arguments.release();

    std::uint32_t threadId = 0;
    {
        std::unique_lock<std::mutex> lock (state->mutex);
        state->handle = handle;
        state->changed.wait (lock, [&state] { return state->threadId != 0; });
        threadId = state->threadId;
    }

    {
        const std::lock_guard<std::mutex> lock (runMutex);
        currentRun = state;
    }

    // A level the system refuses (raising priority needs privileges) leaves
    // the inherited one; the thread runs either way.
    applyPriority (threadId, priority);

    startGate.set();
    return true;
}

bool Thread::stop (int timeoutMs)
{
    exitRequested = true;
    if (waitForExit (timeoutMs))
        return true;

    if (! isCalledFromOwnThread())
        reportStuckThread (timeoutMs);
    return false;
}

bool Thread::isRunning() const
{
    const auto state = getCurrentRun();
    if (state == nullptr)
        return false;

    const std::lock_guard<std::mutex> lock (state->mutex);
    return ! state->finished;
}

bool Thread::setPriority (int priority)
{
    const auto state = getCurrentRun();
    const auto caller = getCurrentThreadId();
    if (state == nullptr || state->threadId != caller)
        return false;

    return applyPriority (caller, priority);
}

Thread::PlatformPriority Thread::getPlatformPriority (int priority) noexcept
{
    if (priority <= 0)  return PlatformPriority::idle;
    if (priority == 1)  return PlatformPriority::lowest;
    if (priority <= 4)  return PlatformPriority::belowNormal;
    if (priority <= 6)  return PlatformPriority::normal;
    if (priority <= 8)  return PlatformPriority::aboveNormal;
    if (priority == 9)  return PlatformPriority::highest;
    return PlatformPriority::timeCritical;
}

int Thread::getNiceValue (PlatformPriority level) noexcept
{
    switch (level)
    {
        case PlatformPriority::idle:         return 19;
        case PlatformPriority::lowest:       return 10;
        case PlatformPriority::belowNormal:  return 5;
        case PlatformPriority::normal:       return 0;
        case PlatformPriority::aboveNormal:  return -5;
        case PlatformPriority::highest:      return -10;
        case PlatformPriority::timeCritical: return -20;
    }
    return 0;
}

bool Thread::applyPriority (std::uint32_t threadId, int priority)
{
    // Linux keeps a nice value per thread; PRIO_PROCESS with a thread id sets it.
    const int nice = getNiceValue (getPlatformPriority (priority));
    return setpriority (PRIO_PROCESS, static_cast<id_t> (threadId), nice) == 0;
}

void Thread::sleep (int milliseconds)
{
    if (milliseconds <= 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}

void Thread::sleepMicroseconds (int microseconds)
{
    sleep (microseconds / 1000);
}

void Thread::yield()
{
    sleep (0);
}

std::uint32_t Thread::getCurrentThreadId() noexcept
{
    return static_cast<std::uint32_t> (gettid());
}

void Thread::setDebuggerThreadName (const std::string& threadName)
{
    // The kernel limit is 16 bytes with the terminating zero.
    pthread_setname_np (pthread_self(), threadName.substr (0, maxNameLength).c_str());
}

std::string Thread::getThreadName()
{
    return "name lookup not implemented";
}

void* Thread::threadEntry (void* rawArguments)
{
    const std::unique_ptr<EntryArguments> arguments (static_cast<EntryArguments*> (rawArguments));
    Thread& thread = *arguments->thread;
    const std::shared_ptr<RunState> state = arguments->state;

    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        state->threadId = getCurrentThreadId();
    }
    state->changed.notify_all();

    // start() stores the handle and sets the priority before run() begins.
    thread.startGate.wait();

    setDebuggerThreadName (thread.name);
    setThreadFloatingPointMode();

    thread.run();

    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        state->finished = true;
        state->threadId = 0;
    }
    state->changed.notify_all();
    return nullptr;
}

std::shared_ptr<Thread::RunState> Thread::getCurrentRun() const
{
    const std::lock_guard<std::mutex> lock (runMutex);
    return currentRun;
}

bool Thread::waitForExit (int timeoutMs)
{
    const auto state = getCurrentRun();
    if (state == nullptr)
        return true;

    if (state->threadId == getCurrentThreadId())
        return false;  // a thread cannot wait for its own end

    {
        std::unique_lock<std::mutex> lock (state->mutex);
        const auto finished = [&state] { return state->finished; };

        if (timeoutMs < 0)
            state->changed.wait (lock, finished);
        else if (! state->changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), finished))
            return false;

        // Only a waiter releases the handle, and only after run() returned.
        if (! state->released)
        {
            pthread_join (state->handle, nullptr);
            state->released = true;
        }
    }

    const std::lock_guard<std::mutex> lock (runMutex);
    if (currentRun == state)
        currentRun.reset();
    return true;
}

bool Thread::isCalledFromOwnThread() const
{
    const auto state = getCurrentRun();
    return state != nullptr && state->threadId == getCurrentThreadId();
}

void Thread::reportStuckThread (int waitedMs) const
{
    std::fprintf (stderr, "Lumerant::Thread \"%s\": run() did not return within %d ms of the stop request\n",
                  name.c_str(), waitedMs);
}

} // namespace Lumerant
