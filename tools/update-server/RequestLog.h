#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace UpdateServer {

/** One HTTP request as the server received it, logged before it is answered. */
struct RequestRecord
{
    std::string method;
    std::string target;         // the request target as sent
    std::string path;           // percent-decoded
    std::string query;          // as sent, without the "?"
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::chrono::steady_clock::time_point time;

    /** The first header of that name (compared without case), or "". */
    std::string header (const std::string& name) const;
    bool hasHeader (const std::string& name) const;
};

/** Every request the server received, safe to use from any thread. */
class RequestLog
{
public:
    void add (RequestRecord record);
    void clear();

    std::vector<RequestRecord> all() const;
    /** The requests of one path, in the order they arrived. */
    std::vector<RequestRecord> of (const std::string& path) const;
    std::size_t count (const std::string& path) const;
    std::size_t size() const;

    /** Waits until at least `count` requests of `path` have arrived, at most
        `timeout`; returns whether they did. */
    bool waitFor (const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;

private:
    std::size_t countLocked (const std::string& path) const;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<RequestRecord> records;
};

} // namespace UpdateServer
