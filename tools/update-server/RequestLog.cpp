/*
 * Keeps every received request in one vector guarded by a single mutex. add appends a record and
 * wakes waiters on the condition variable. The readers copy records out under the lock, and
 * waitFor sleeps until the count for one path reaches a target.
 */
#include "update-server/RequestLog.h"

#include <Poco/String.h>

#include <algorithm>

namespace UpdateServer {

std::string RequestRecord::header (const std::string& name) const
{
    // A linear scan in received order, so the first of several same-named headers wins. A header
    // that is present but empty also yields "", so use hasHeader to tell the two cases apart.
    for (const auto& h : headers)
        if (Poco::icompare (h.first, name) == 0)
            return h.second;
    return {};
}

bool RequestRecord::hasHeader (const std::string& name) const
{
    return std::any_of (headers.begin(), headers.end(),
                        [&] (const auto& h) { return Poco::icompare (h.first, name) == 0; });
}

void RequestLog::add (RequestRecord record)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        records.push_back (std::move (record));
    }
    // The notify happens after the lock is released, so woken waiters do not block on the mutex at
    // once. clear does not notify, because counts only fall.
    changed.notify_all();
}

void RequestLog::clear()
{
    std::lock_guard<std::mutex> lock (mutex);
    records.clear();
}

std::vector<RequestRecord> RequestLog::all() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return records;
}

std::vector<RequestRecord> RequestLog::of (const std::string& path) const
{
    std::lock_guard<std::mutex> lock (mutex);
    std::vector<RequestRecord> out;
    for (const auto& r : records)
        if (r.path == path)
            out.push_back (r);
    return out;
}

// The caller must already hold `mutex`; count and waitFor's predicate both do. Paths are compared
// exactly and with case, against the decoded path.
std::size_t RequestLog::countLocked (const std::string& path) const
{
    return static_cast<std::size_t> (std::count_if (records.begin(), records.end(),
                                                    [&] (const RequestRecord& r) { return r.path == path; }));
}

std::size_t RequestLog::count (const std::string& path) const
{
    std::lock_guard<std::mutex> lock (mutex);
    return countLocked (path);
}

std::size_t RequestLog::size() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return records.size();
}

bool RequestLog::waitFor (const std::string& path, std::size_t wanted, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock (mutex);
    // The predicate is checked before any sleep, so a count that is already met, or `wanted` of 0,
    // returns true at once. A clear() during the wait can make the wait time out.
    return changed.wait_for (lock, timeout, [&] { return countLocked (path) >= wanted; });
}

} // namespace UpdateServer
