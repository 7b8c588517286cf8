#pragma once

#include "client/BonjourBinding.h"
#include "client/BonjourProcessResultHandler.h"
#include "client/BonjourService.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Bonjour {

/**
 * Browses one service type in one domain and keeps one Service record per
 * announced instance (name, type and domain compared byte for byte). The
 * library may report an instance several times (once per interface, say); the
 * delegate hears exactly one serviceAdded and one serviceRemoved per instance.
 *
 * Reports arrive on the "Bonjour" thread. stop() and the destructor return only
 * once no report into this browser can run any more.
 */
class ServiceBrowser
{
public:
    /** Every operation does nothing by default; all but browseStarted and
        browseStopped run on the "Bonjour" thread. */
    class Delegate
    {
    public:
        virtual ~Delegate() = default;

        virtual void serviceAdded (ServiceBrowser*, Service*, bool /*moreComing*/) {}

        /** The record is deleted as soon as this returns. */
        virtual void serviceRemoved (ServiceBrowser*, Service*, bool /*moreComing*/) {}

        virtual void browseStarted (ServiceBrowser*) {}
        virtual void browseFailed (ServiceBrowser*, std::uint32_t /*interfaceIndex*/, DNSServiceErrorType /*errorCode*/) {}
        virtual void browseStopped (ServiceBrowser*) {}
    };

    /** The handler of the running browse. */
    class ServiceEnumerator : public ProcessResultHandler
    {
    public:
        explicit ServiceEnumerator (ServiceBrowser* owner);
        ~ServiceEnumerator() override;

        std::atomic<ServiceBrowser*> browser;
    };

    ServiceBrowser();
    virtual ~ServiceBrowser();

    ServiceBrowser (const ServiceBrowser&) = delete;
    ServiceBrowser& operator= (const ServiceBrowser&) = delete;

    /** The delegate must outlive the browser; null stands for "nobody". */
    void setDelegate (Delegate* newDelegate);

    /** Starts browsing; meant to be called once. Records held from an earlier
        browse are deleted without being reported. */
    void browse (const std::string& type, const std::string& domain);

    /** Ends the browse; the records stay. */
    void stop();

    /** The index of the record with exactly this identity, or getNumServices(). */
    std::size_t findService (const std::string& name, const std::string& type, const std::string& domain) const;

    std::size_t getNumServices() const;

    /** The record at index, or null. Records change on the "Bonjour" thread:
        the pointer is safe to use only while the browse is stopped or from
        inside a delegate call. */
    Service* getService (std::size_t index) const;

    void handleBrowseReply (DNSServiceFlags flags, std::uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                            const char* name, const char* type, const char* domain);

    static void browseReplyCallback (DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                     DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                                     const char* replyDomain, void* context);

private:
    Delegate& getDelegate() const noexcept { return *delegate.load(); }

    // Stops reports of the running browse without telling the delegate.
    ServiceEnumerator* detachBrowseOperation();

    std::size_t findServiceLocked (const std::string& name, const std::string& type,
                                   const std::string& domain) const;

    std::atomic<Delegate*> delegate;
    ServiceEnumerator* browseOperation = nullptr;  // the owner's thread only

    // Guards the list, not the records; never held during a delegate call.
    mutable std::mutex recordsMutex;
    std::vector<std::unique_ptr<Service>> services;
};

} // namespace Bonjour
