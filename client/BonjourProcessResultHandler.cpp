#include "client/BonjourProcessResultHandler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <sys/ioctl.h>

namespace Bonjour {

namespace {

// The list mutex guards the thread pointers, every thread's handler list and
// the handlers' deletion marks. It is process-wide and never destroyed, so a
// handler released during or after shutdown can still take it.
std::mutex& listMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Guarded by listMutex. "dying" is a thread whose destructor has begun: it may
// still be inside a reply, so handlers released meanwhile go to it rather than
// being deleted at once.
ProcessResultHandler::HandlerThread* currentThread = nullptr;
ProcessResultHandler::HandlerThread* dyingThread = nullptr;

// The handler whose reply runs on the "Bonjour" thread, for waitForRunningReply.
struct ReplyInProgress
{
    std::mutex mutex;
    std::condition_variable ended;
    const ProcessResultHandler* handler = nullptr;
};

ReplyInProgress& replyInProgress()
{
    static auto* reply = new ReplyInProgress;
    return *reply;
}

thread_local bool servingReplies = false;

void unlist (std::vector<ProcessResultHandler*>& list, const ProcessResultHandler* handler)
{
    std::replace (list.begin(), list.end(), const_cast<ProcessResultHandler*> (handler),
                  static_cast<ProcessResultHandler*> (nullptr));
}

bool isListed (const std::vector<ProcessResultHandler*>& list, const ProcessResultHandler* handler)
{
    return std::find (list.begin(), list.end(), handler) != list.end();
}

int readableBytes (int fd)
{
    int available = 0;
    if (fd < 0 || ::ioctl (fd, FIONREAD, &available) != 0)
        return 0;
    return available;
}

} // namespace

//==============================================================================
ProcessResultHandler::ProcessResultHandler() = default;

ProcessResultHandler::~ProcessResultHandler() noexcept (false) = default;

void ProcessResultHandler::reportException (const char* what, const char* text) noexcept
{
    std::fprintf (stderr, "DNS-SD %s ended by an exception: %s\n", what, text);
    std::fflush (stderr);
}

void ProcessResultHandler::deleteGuarded (ProcessResultHandler* handler) noexcept
{
    runGuarded ("deletion", [handler] { delete handler; });
}

bool ProcessResultHandler::startProcessing()
{
    const int fd = DNSServiceRefSockFD (serviceRef);
    socket.store (fd);

    if (fd < 0)
    {
        std::fputs ("mDNS service is not available.\n", stderr);
        return false;
    }

    const std::lock_guard<std::mutex> lock (listMutex());
    auto* thread = HandlerThread::instanceLocked();
    if (! isListed (thread->handlers, this))
        thread->handlers.push_back (this);
    deletionMark = false;
    thread->wake();
    return true;
}

void ProcessResultHandler::stopProcessing()
{
    if (socket.load() < 0)
        return;

    {
        const std::lock_guard<std::mutex> lock (listMutex());
        for (auto* thread : { currentThread, dyingThread })
        {
            if (thread != nullptr)
            {
                unlist (thread->handlers, this);
                thread->wake();
            }
        }
    }

    socket.store (-1);
}

void ProcessResultHandler::addRef()
{
    referenceCount.fetch_add (1);
}

void ProcessResultHandler::release()
{
    if (referenceCount.fetch_sub (1) != 1)
        return;

    {
        const std::lock_guard<std::mutex> lock (listMutex());
        auto* thread = currentThread != nullptr ? currentThread : dyingThread;

        if (thread != nullptr && (thread == dyingThread || thread->isRunning()))
        {
            deletionMark = true;
            if (! isListed (thread->handlers, this))
                thread->handlers.push_back (this);
            thread->wake();
            return;
        }

        // No thread will ever look at the list again: leave no entry behind.
        if (thread != nullptr)
            unlist (thread->handlers, this);
    }

    deleteGuarded (this);
}

void ProcessResultHandler::waitForRunningReply() const
{
    if (servingReplies)
        return;

    auto& reply = replyInProgress();
    std::unique_lock<std::mutex> lock (reply.mutex);
    reply.ended.wait (lock, [this, &reply] { return reply.handler != this; });
}

//==============================================================================
ProcessResultHandler::HandlerThread::HandlerThread()
    : Lumerant::Thread ("Bonjour")
{
}

ProcessResultHandler::HandlerThread* ProcessResultHandler::HandlerThread::instance()
{
    const std::lock_guard<std::mutex> lock (listMutex());
    return instanceLocked();
}

ProcessResultHandler::HandlerThread* ProcessResultHandler::HandlerThread::instanceLocked()
{
    if (currentThread == nullptr)
    {
        currentThread = new HandlerThread();
        currentThread->start (normalPriority, 2, -1);
    }
    return currentThread;
}

bool ProcessResultHandler::HandlerThread::isCallingThread()
{
    return servingReplies;
}

ProcessResultHandler::HandlerThread::~HandlerThread()
{
    {
        const std::lock_guard<std::mutex> lock (listMutex());
        if (currentThread == this)
            currentThread = nullptr;
        dyingThread = this;
    }

    exitRequested = true;
    wake();
    // The list below is run()'s: past the usual time (reported on standard
    // error) keep waiting rather than touch it under a running pass.
    if (! stop (restartTimeoutMs))
        stop (-1);

    std::vector<ProcessResultHandler*> left;
    {
        const std::lock_guard<std::mutex> lock (listMutex());
        left.swap (handlers);
        if (dyingThread == this)
            dyingThread = nullptr;

        // Handlers that still have owners are theirs to release; a later
        // release finds no thread and deletes at once.
        left.erase (std::remove_if (left.begin(), left.end(),
                                    [] (ProcessResultHandler* h) { return h == nullptr || ! h->deletionMark; }),
                    left.end());
    }

    // Released but not yet deleted: nobody else will, and each one still holds
    // a DNS-SD reference that keeps the library mapped.
    for (auto* handler : left)
        deleteGuarded (handler);
}

void ProcessResultHandler::HandlerThread::wake()
{
    {
        const std::lock_guard<std::mutex> lock (wakeMutex);
        wakeSignalled = true;
    }
    wakeCondition.notify_one();
}

bool ProcessResultHandler::HandlerThread::waitForWake (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (wakeMutex);
    const bool woken = wakeCondition.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                               [this] { return wakeSignalled; });
    wakeSignalled = false;
    return woken;
}

void ProcessResultHandler::HandlerThread::run()
{
    servingReplies = true;
    auto& reply = replyInProgress();

    while (! exitRequested)
    {
        std::unique_lock<std::mutex> lock (listMutex());

        // Handlers appended during the pass wait for the next one.
        const auto count = handlers.size();
        for (std::size_t i = 0; i < count; ++i)
        {
            auto* handler = handlers[i];
            if (handler == nullptr)
                continue;

            if (handler->deletionMark)
            {
                handlers[i] = nullptr;
                lock.unlock();
                deleteGuarded (handler);
                lock.lock();
                continue;
            }

            if (readableBytes (handler->socket.load()) > 0)
            {
                const auto reference = handler->serviceRef;
                lock.unlock();

                {
                    const std::lock_guard<std::mutex> replyLock (reply.mutex);
                    reply.handler = handler;
                }

                // One reply; its reply function runs here, with no lock held,
                // so it may start and release operations.
                runGuarded ("reply", [reference] { DNSServiceProcessResult (reference); });

                {
                    const std::lock_guard<std::mutex> replyLock (reply.mutex);
                    reply.handler = nullptr;
                }
                reply.ended.notify_all();

                lock.lock();
            }
        }

        handlers.erase (std::remove (handlers.begin(), handlers.end(), nullptr), handlers.end());
        lock.unlock();

        waitForWake (maxWaitMs);
    }

    servingReplies = false;
}

} // namespace Bonjour
