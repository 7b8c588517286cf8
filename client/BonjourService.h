#pragma once

#include "client/BonjourBinding.h"
#include "client/BonjourProcessResultHandler.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Bonjour {

/**
 * One DNS-SD service instance: its identity (instance name, service type,
 * domain) and, once resolved, its host target, port and TXT bytes. A record
 * can also announce a service of its own (publish).
 *
 * Resolve replies arrive on the "Bonjour" thread; the resolution is written and
 * read under the record's lock, so the getters may be called from any thread.
 * Stopping or deleting a record waits until no reply into it is running.
 */
class Service
{
public:
    /** Receives the record's events; every operation does nothing by default.
        All but publishStarted and stopped run on the "Bonjour" thread. */
    class Delegate
    {
    public:
        virtual ~Delegate() = default;

        virtual void publishStarted (Service*) {}
        virtual void publishFailed (Service*, DNSServiceErrorType /*errorCode*/, const std::string& /*name*/,
                                    const std::string& /*type*/, const std::string& /*domain*/) {}
        virtual void published (Service*, DNSServiceErrorType /*errorCode*/, const std::string& /*name*/,
                                const std::string& /*type*/, const std::string& /*domain*/) {}
        virtual void resolveFailed (Service*, std::uint32_t /*interfaceIndex*/, DNSServiceErrorType /*errorCode*/) {}
        virtual void resolved (Service*) {}
        virtual void stopped (Service*) {}
    };

    class Resolver;
    class Publisher;

    /** A record as the browser makes it: unresolved, port 0. */
    Service (const std::string& domain, const std::string& type, const std::string& name);

    /** A record for registration; port in host byte order. */
    Service (const std::string& domain, const std::string& type, const std::string& name, std::uint16_t port);

    ~Service();

    Service (const Service&) = delete;
    Service& operator= (const Service&) = delete;

    /** Null stands for "nobody": events then go nowhere. */
    void setDelegate (Delegate* newDelegate);

    /** Starts resolving unless a resolve is already held (also a failed one:
        a failed resolve is not retried until the record is stopped). */
    void resolve();

    /** True at once when resolved; otherwise resolves and waits up to
        timeoutMs for the first successful reply. On the "Bonjour" thread no
        reply can arrive meanwhile, so it waits out the whole time. */
    bool resolveAndWait (std::int32_t timeoutMs);

    /** Registers the record's name, type, domain, host target, port and TXT
        bytes; empty texts go to the library as NULL (its defaults). */
    void publish (DNSServiceFlags flags);

    /** Ends the resolve and the registration, if any, and tells the delegate. */
    void stop();

    const std::string& getDomain() const noexcept { return domain; }
    const std::string& getType() const noexcept { return type; }
    const std::string& getName() const noexcept { return name; }

    std::string getHostTarget() const;
    std::uint16_t getPort() const;
    std::vector<unsigned char> getTxtRecord() const;
    bool isResolved() const;

    /** Add reports minus remove reports, as the browser counted them. */
    std::int32_t getSeenCount() const noexcept { return seenCount.load(); }

    static void resolveReplyCallback (DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                      DNSServiceErrorType errorCode, const char* fullname, const char* hosttarget,
                                      std::uint16_t port, std::uint16_t txtLen, const unsigned char* txtRecord,
                                      void* context);

    static void publishReplyCallback (DNSServiceRef, DNSServiceFlags flags, DNSServiceErrorType errorCode,
                                      const char* name, const char* regtype, const char* domain, void* context);

private:
    friend class ServiceBrowser;

    Delegate& getDelegate() const noexcept { return *delegate.load(); }

    void handleResolveReply (std::uint32_t interfaceIndex, DNSServiceErrorType errorCode, const char* hosttarget,
                             std::uint16_t port, std::uint16_t txtLen, const unsigned char* txtRecord);

    const std::string domain;
    const std::string type;
    const std::string name;

    // The resolution; written by resolve replies, read by anyone.
    mutable std::mutex resultMutex;
    std::condition_variable resolvedCondition;
    std::string hostTarget;
    std::vector<unsigned char> txtRecord;
    std::uint16_t port = 0;
    bool resolvedFlag = false;

    std::atomic<Delegate*> delegate;

    // Starting and stopping operations.
    std::mutex operationMutex;
    Publisher* publishOperation = nullptr;
    Resolver* resolveOperation = nullptr;

    std::atomic<std::int32_t> seenCount { 0 };
};

/** The handler of a running resolve; its back-pointer is cleared when the
    record lets go of it. */
class Service::Resolver : public ProcessResultHandler
{
public:
    explicit Resolver (Service* owner);
    ~Resolver() override;

    std::atomic<Service*> service;
};

/** The handler of a running registration. */
class Service::Publisher : public ProcessResultHandler
{
public:
    explicit Publisher (Service* owner);
    ~Publisher() override;

    std::atomic<Service*> service;
};

} // namespace Bonjour
