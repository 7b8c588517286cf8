#pragma once

#include "client/BonjourBinding.h"
#include "client/DeletedAtShutdown.h"
#include "client/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

namespace Bonjour {

/**
 * One running DNS-SD operation (a browse, a resolve or a registration).
 *
 * Owners never delete a handler: they clear its back-pointer, release it, and
 * the "Bonjour" thread deletes it between replies, so a handler outlives every
 * reply that may still be running for it. The subclass's destructor ends the
 * operation (DNSServiceRefDeallocate).
 */
class ProcessResultHandler
{
public:
    class HandlerThread;

    /** May throw: wherever a handler is deleted, an exception from its
        destructor is reported (see runGuarded) and goes no further. */
    virtual ~ProcessResultHandler() noexcept (false);

    ProcessResultHandler (const ProcessResultHandler&) = delete;
    ProcessResultHandler& operator= (const ProcessResultHandler&) = delete;

    /** Called right after the DNS-SD call that started the operation: takes
        the reply socket and lists the handler with the thread. With no socket
        prints "mDNS service is not available.\n" on standard error and
        returns false. */
    bool startProcessing();

    /** Takes the handler off the thread's list; the operation itself stays
        allocated until the handler is deleted. */
    void stopProcessing();

    void addRef();

    /** At the last reference the handler goes to the thread to be deleted in
        its next pass, or is deleted at once when no thread runs. */
    void release();

    /** The slot that the starting DNS-SD call fills. */
    DNSServiceRef* getReferenceSlot() noexcept { return &serviceRef; }
    DNSServiceRef getReference() const noexcept { return serviceRef; }
    int getSocket() const noexcept { return socket.load(); }

    /** Returns once no reply of this handler is running on the "Bonjour"
        thread. Owners call it after clearing the back-pointer and before
        freeing what the replies use: a reply that had read the back-pointer
        before it was cleared has then ended. On the "Bonjour" thread it returns
        at once (a reply running there is the caller). */
    void waitForRunningReply() const;

    /** Runs one reply or one deletion: an exception from it is written once
        to standard error, naming `what` ("reply" or "deletion"), and goes no
        further, so that the "Bonjour" thread serves the other handlers on.
        Reply functions run it themselves too, so that no exception unwinds
        through the DNS-SD library, which is C. */
    template <typename Function>
    static void runGuarded (const char* what, Function&& function) noexcept
    {
        try
        {
            function();
        }
        catch (const std::exception& e)
        {
            reportException (what, e.what());
        }
        catch (...)
        {
            reportException (what, "unknown exception");
        }
    }

protected:
    ProcessResultHandler();

    DNSServiceRef serviceRef = nullptr;

private:
    friend class HandlerThread;

    static void reportException (const char* what, const char* text) noexcept;
    static void deleteGuarded (ProcessResultHandler* handler) noexcept;

    std::atomic<int> socket { -1 };
    bool deletionMark = false;        // guarded by the list mutex
    std::atomic<int> referenceCount { 0 };
};

/**
 * The one thread that serves every DNS-SD operation: it looks at each listed
 * handler's socket, lets the library process one waiting reply per handler and
 * pass (the reply function runs on this thread), and deletes released
 * handlers. It waits at most 1000 ms between passes; starting, stopping or
 * releasing a handler wakes it at once. An exception from a reply or from a
 * deletion is reported on standard error and the pass goes on.
 */
class ProcessResultHandler::HandlerThread : public Lumerant::Thread, public Lumerant::DeletedAtShutdown
{
public:
    static constexpr int maxWaitMs = 1000;

    /** The process-wide thread, created and started on first use. */
    static HandlerThread* instance();

    /** Whether the calling thread is the one serving DNS-SD replies. */
    static bool isCallingThread();

    /** Stops the thread, then deletes the handlers that were released but not
        deleted yet (their owners are gone). Handlers that still have owners
        stay; releasing them later deletes them at once. */
    ~HandlerThread() override;

protected:
    void run() override;

private:
    friend class ProcessResultHandler;

    HandlerThread();

    // The list mutex must be held.
    static HandlerThread* instanceLocked();

    void wake();
    bool waitForWake (int timeoutMs);

    // Guarded by the list mutex (process-wide, see the .cpp file).
    std::vector<ProcessResultHandler*> handlers;

    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    bool wakeSignalled = false;

};

} // namespace Bonjour
