#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace Lumerant
{

// Listener pointers (not owned) with their own mutex. A walk calls every
// listener with the mutex released, so listeners may add or remove listeners,
// or start another walk, from inside a call and from any thread.
//
// While any walk is in progress entries keep their positions: a removed entry
// is only nulled, and the list is compacted when the outermost walk ends.
// Entries added during a walk are not called by it.
template <typename ListenerClass>
class LockedListenerList
{
public:
    LockedListenerList() = default;
    LockedListenerList (const LockedListenerList&) = delete;
    LockedListenerList& operator= (const LockedListenerList&) = delete;

    // Appends the listener unless it is already in the list.
    void add (ListenerClass* listener)
    {
        if (listener == nullptr)
            return;

        const std::lock_guard<std::mutex> lock (mutex);
        if (findEntry (listener) == listeners.end())
            listeners.push_back ({ listener, listener, 0 });
    }

    // The listener is not called by any walk after this returns, but a call
    // already running on another thread may still be under way; see
    // removeAndWait. A listener not in the list is ignored.
    void remove (ListenerClass* listener)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        removeLocked (listener);
    }

    // As remove, then waits until no other thread is inside a call to the
    // listener, so that the caller may destroy it. Calls to it on this thread
    // (a listener removing itself) are not waited for. Must not be called
    // while holding a lock that a running listener call may wait for, nor
    // from inside a call to a listener that another thread may be waiting to
    // remove.
    void removeAndWait (ListenerClass* listener)
    {
        std::unique_lock<std::mutex> lock (mutex);
        removeLocked (listener);

        if (listener == nullptr)
            return;

        int ownCalls = 0;
        for (const CallFrame* frame = callStack; frame != nullptr; frame = frame->next)
            if (frame->list == this && frame->listener == listener)
                ++ownCalls;

        ++waiters;
        callFinished.wait (lock, [&] { return callsRunning (listener) <= ownCalls; });
        --waiters;
    }

    // Calls operation on every listener: a pointer to a member function of
    // ListenerClass, or anything invocable with a ListenerClass& followed by
    // the arguments. Arguments are passed on as lvalues, to every listener.
    template <typename Operation, typename... Args>
    void call (Operation&& operation, Args&&... args)
    {
        std::unique_lock<std::mutex> lock (mutex);
        const WalkScope walk (*this, lock);

        const std::size_t count = listeners.size();
        for (std::size_t i = 0; i < count; ++i)
        {
            ListenerClass* const listener = listeners[i].listener;
            if (listener == nullptr)
                continue;

            const CallScope callScope (*this, lock, i);
            std::invoke (operation, *listener, args...);
        }
    }

    bool contains (ListenerClass* listener) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return listener != nullptr && findEntry (listener) != listeners.end();
    }

    // Registered listeners, not counting entries waiting for compaction.
    std::size_t size() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return static_cast<std::size_t> (std::count_if (listeners.begin(), listeners.end(),
                                                        [] (const Entry& e) { return e.listener != nullptr; }));
    }

    bool isEmpty() const { return size() == 0; }

private:
    struct Entry
    {
        ListenerClass* listener;   // null once removed during a walk
        ListenerClass* registered; // kept after removal, to find calls still running
        int callsInProgress;
    };

    // One per listener call running on this thread, linked through the stack,
    // so that removeAndWait can tell its own calls from other threads'.
    struct CallFrame
    {
        const LockedListenerList* list;
        const ListenerClass* listener;
        CallFrame* next;
    };

    inline static thread_local CallFrame* callStack = nullptr;

    // Counts the walk; whatever way the walk ends (a listener may throw) the
    // count drops again and the list is compacted, or it would never be.
    class WalkScope
    {
    public:
        WalkScope (LockedListenerList& l, std::unique_lock<std::mutex>& heldLock) : owner (l), lock (heldLock)
        {
            ++owner.depth;
        }

        ~WalkScope()
        {
            if (! lock.owns_lock())
                lock.lock();

            if (--owner.depth == 0 && owner.needsCompaction)
            {
                owner.listeners.erase (std::remove_if (owner.listeners.begin(), owner.listeners.end(),
                                                       [] (const Entry& e) { return e.listener == nullptr; }),
                                       owner.listeners.end());
                owner.needsCompaction = false;
            }
        }

        WalkScope (const WalkScope&) = delete;
        WalkScope& operator= (const WalkScope&) = delete;

    private:
        LockedListenerList& owner;
        std::unique_lock<std::mutex>& lock;
    };

    // Marks one listener call and releases the mutex for its duration.
    class CallScope
    {
    public:
        CallScope (LockedListenerList& l, std::unique_lock<std::mutex>& heldLock, std::size_t entryIndex)
            : owner (l), lock (heldLock), index (entryIndex),
              frame { &l, l.listeners[entryIndex].listener, callStack }
        {
            ++owner.listeners[index].callsInProgress;
            callStack = &frame;
            lock.unlock();
        }

        ~CallScope()
        {
            lock.lock();
            callStack = frame.next;
            --owner.listeners[index].callsInProgress; // positions are stable while depth > 0
            if (owner.waiters > 0)
                owner.callFinished.notify_all();
        }

        CallScope (const CallScope&) = delete;
        CallScope& operator= (const CallScope&) = delete;

    private:
        LockedListenerList& owner;
        std::unique_lock<std::mutex>& lock;
        std::size_t index;
        CallFrame frame;
    };

    typename std::vector<Entry>::const_iterator findEntry (ListenerClass* listener) const
    {
        return std::find_if (listeners.begin(), listeners.end(),
                             [listener] (const Entry& e) { return e.listener == listener; });
    }

    void removeLocked (ListenerClass* listener)
    {
        if (listener == nullptr)
            return;

        const auto found = std::find_if (listeners.begin(), listeners.end(),
                                         [listener] (const Entry& e) { return e.listener == listener; });
        if (found == listeners.end())
            return;

        if (depth < 1)
        {
            listeners.erase (found);
        }
        else
        {
            found->listener = nullptr;
            needsCompaction = true;
        }
    }

    int callsRunning (const ListenerClass* listener) const
    {
        int calls = 0;
        for (const Entry& e : listeners)
            if (e.registered == listener)
                calls += e.callsInProgress;
        return calls;
    }

    std::vector<Entry> listeners;
    int depth = 0;
    bool needsCompaction = false;
    int waiters = 0;
    mutable std::mutex mutex;
    std::condition_variable callFinished;
};

} // namespace Lumerant
