#pragma once

#include <Poco/Semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Lumerant {

/**
 * A named POSIX thread whose body is the subclass's run().
 *
 * run() must poll exitRequested at least once per second (its poll interval)
 * and return when it is set. Linux has no safe way to kill a thread, so a run
 * that ignores the flag is never terminated:
 *  - stop(timeout) returns false and leaves the thread running (isRunning()
 *    stays true) until run() returns by itself;
 *  - start() on a thread that is still running asks it to exit, waits up to
 *    5000 ms and, if it is still running, returns false and starts nothing;
 *  - the destructor waits 5000 ms, reports the stuck thread on standard
 *    error, then keeps waiting, because run() works on this object.
 *
 * Subclasses must call stop() in their own destructor: by the time this base
 * destructor runs, the subclass's members that run() uses are already gone.
 */
class Thread
{
public:
    /** The platform levels that the 0..10 priority scale maps to (values as the
        scale's original platform numbered them). */
    enum class PlatformPriority
    {
        idle = -15,
        lowest = -2,
        belowNormal = -1,
        normal = 0,
        aboveNormal = 1,
        highest = 2,
        timeCritical = 15
    };

    static constexpr int normalPriority = 5;
    static constexpr int maxNameLength = 15;
    static constexpr int restartTimeoutMs = 5000;

    explicit Thread (const std::string& name);
    virtual ~Thread();

    Thread (const Thread&) = delete;
    Thread& operator= (const Thread&) = delete;

    /** Starts run() on a new thread at the given priority (0..10, 5 normal);
        a thread still running is stopped first (at most 5000 ms). The two
        trailing arguments are accepted for compatibility and ignored.
        Returns false when no new thread was started. Throws
        Poco::SystemException when the start gate cannot be opened. */
    bool start (int priority = normalPriority, int = 2, int = -1);

    /** Sets exitRequested and waits up to timeoutMs for run() to return
        (negative: without limit). Returns true when no thread is running
        any more. Called from run() itself it only sets the flag. */
    bool stop (int timeoutMs);

    bool isRunning() const;

    /** Changes the priority; only the thread itself may do this. Returns
        whether the system accepted it (raising priority needs privileges). */
    bool setPriority (int priority);

    const std::string& getName() const noexcept { return name; }

    /** The pure mapping of the 0..10 scale to the platform levels. */
    static PlatformPriority getPlatformPriority (int priority) noexcept;

    /** The Linux nice value used for each platform level (SCHED_OTHER). */
    static int getNiceValue (PlatformPriority level) noexcept;

    static void sleep (int milliseconds);
    static void sleepMicroseconds (int microseconds);
    static void yield();

    /** The kernel id of the calling thread (never 0). */
    static std::uint32_t getCurrentThreadId() noexcept;

    /** Names the calling thread for debuggers and tools (first 15 bytes). */
    static void setDebuggerThreadName (const std::string& threadName);

    static std::string getThreadName();

protected:
    /** The thread's body; returns when exitRequested is set. */
    virtual void run() = 0;

    /** Written by the controlling thread, polled by run(); a subclass may
        also set it itself before waking its thread. */
    std::atomic<bool> exitRequested { false };

private:
    struct RunState;
    struct EntryArguments;

    static void* threadEntry (void* arguments);
    static bool applyPriority (std::uint32_t threadId, int priority);

    std::shared_ptr<RunState> getCurrentRun() const;
    bool waitForExit (int timeoutMs);
    bool isCalledFromOwnThread() const;
    void reportStuckThread (int waitedMs) const;

    const std::string name;
    Poco::Semaphore startGate { 0, 1 };

    std::mutex ownerMutex;           // serialises start() and the destructor
    mutable std::mutex runMutex;     // guards currentRun; never held while waiting
    std::shared_ptr<RunState> currentRun;
};

} // namespace Lumerant
