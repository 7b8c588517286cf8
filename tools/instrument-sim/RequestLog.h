#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace InstrumentSim {

/** One request as the instrument received it. */
struct RequestRecord
{
    std::string service;
    std::string method;
    std::string request;        // payload bytes; empty when payload logging is off
    std::size_t requestSize = 0;
    std::string peer;           // the sender's routing identity
    std::string eventId;        // the identifier frame as received
    std::chrono::steady_clock::time_point time;

    /** The payload parsed as M; throws std::runtime_error when it does not parse. */
    template <class M>
    M as() const
    {
        M m;
        if (! m.ParseFromString (request))
            throw std::runtime_error ("logged " + service + "." + method + " request does not parse");
        return m;
    }
};

/** Every request the instrument received, safe to read from any thread. */
class RequestLog
{
public:
    void add (RequestRecord record);
    void clear();

    std::vector<RequestRecord> all() const;
    std::vector<RequestRecord> of (const std::string& service, const std::string& method) const;
    std::size_t count (const std::string& service, const std::string& method) const;
    std::size_t size() const;

    /** Waits until at least `count` requests of (service, method) have arrived,
        at most `timeout`; returns whether they did. */
    bool waitFor (const std::string& service, const std::string& method, std::size_t count,
                  std::chrono::milliseconds timeout) const;

    /** Number of different sender identities seen since the last clear. */
    std::size_t distinctPeers() const;

    template <class M>
    std::vector<M> parsed (const std::string& service, const std::string& method) const
    {
        std::vector<M> out;
        for (const auto& r : of (service, method))
            out.push_back (r.template as<M>());
        return out;
    }

private:
    std::size_t countLocked (const std::string& service, const std::string& method) const;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<RequestRecord> records;
    std::set<std::string> peers;
};

} // namespace InstrumentSim
