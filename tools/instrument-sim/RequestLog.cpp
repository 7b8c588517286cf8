/*
 * Keeps every received request in arrival order, together with the set of sender identities, all
 * under one mutex. Each add wakes waiters through the condition variable. Readers get copies or
 * counts, never references into the vector.
 */
#include "instrument-sim/RequestLog.h"

namespace InstrumentSim {

void RequestLog::add (RequestRecord record)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        peers.insert (record.peer);
        records.push_back (std::move (record));
    }
    // Notified after the lock is released, so woken waiters can take the mutex at once. Each
    // waiter re-checks its own count.
    changed.notify_all();
}

// No notification is sent, because clearing can only lower counts and so can never satisfy a
// waitFor.
void RequestLog::clear()
{
    std::lock_guard<std::mutex> lock (mutex);
    records.clear();
    peers.clear();
}

std::vector<RequestRecord> RequestLog::all() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return records;
}

std::vector<RequestRecord> RequestLog::of (const std::string& service, const std::string& method) const
{
    std::lock_guard<std::mutex> lock (mutex);
    std::vector<RequestRecord> out;
    for (const auto& r : records)
        if (r.service == service && r.method == method)
            out.push_back (r);
    return out;
}

// The caller must already hold mutex. This lets waitFor's predicate count while wait_for holds the
// lock.
std::size_t RequestLog::countLocked (const std::string& service, const std::string& method) const
{
    std::size_t n = 0;
    for (const auto& r : records)
        if (r.service == service && r.method == method)
            ++n;
    return n;
}

std::size_t RequestLog::count (const std::string& service, const std::string& method) const
{
    std::lock_guard<std::mutex> lock (mutex);
    return countLocked (service, method);
}

std::size_t RequestLog::size() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return records.size();
}

bool RequestLog::waitFor (const std::string& service, const std::string& method, std::size_t wanted,
                          std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock (mutex);
    // The predicate runs first and again after every wake-up, so a count already reached returns
    // true at once. On timeout, the predicate's final result is returned.
    return changed.wait_for (lock, timeout, [&] { return countLocked (service, method) >= wanted; });
}

std::size_t RequestLog::distinctPeers() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return peers.size();
}

} // namespace InstrumentSim
