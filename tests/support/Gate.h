#pragma once

// A one-way gate for holding a thread at a known point: waiters block until
// the gate opens; "reached" tells the test that a waiter has arrived.

#include <chrono>
#include <condition_variable>
#include <mutex>

class Gate
{
public:
    void open()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            isOpen = true;
        }
        changed.notify_all();
    }

    // Called by the held thread: announces itself, then waits for open().
    void pass()
    {
        std::unique_lock<std::mutex> lock (mutex);
        ++arrivals;
        changed.notify_all();
        changed.wait (lock, [this] { return isOpen; });
    }

    bool waitUntilReached (int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return arrivals > 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;
    int arrivals = 0;
};
