/*
 * Keeps the records of one running DNS-SD browse. The browse runs as a ServiceEnumerator handler,
 * and its back-pointer leads each library report, through the static browseReplyCallback, to
 * handleBrowseReply. There each report finds or creates its record by identity under recordsMutex
 * and moves the record's seen count up for an add and down for a remove. The delegate is told
 * outside the lock, and a record is erased once its count falls to zero or below.
 * detachBrowseOperation clears the handler's back-pointer and waits out a running report before
 * browse or stop lets the handler go.
 */
#include "client/BonjourServiceBrowser.h"

namespace Bonjour {

namespace {

ServiceBrowser::Delegate& nobody()
{
    // Never deleted, so the default delegate outlives every browser.
    static auto* delegate = new ServiceBrowser::Delegate;
    return *delegate;
}

const char* textOrNull (const std::string& text)
{
    // An empty domain goes to DNSServiceBrowse as NULL, which leaves the choice of domain to the
    // library.
    return text.empty() ? nullptr : text.c_str();
}

} // namespace

//==============================================================================
ServiceBrowser::ServiceEnumerator::ServiceEnumerator (ServiceBrowser* owner)
    : browser (owner)
{
}

ServiceBrowser::ServiceEnumerator::~ServiceEnumerator()
{
    DNSServiceRefDeallocate (serviceRef);
}

//==============================================================================
ServiceBrowser::ServiceBrowser()
    : delegate (&nobody())
{
}

ServiceBrowser::~ServiceBrowser()
{
    stop();

    // Taken out of the list first, so the records are destroyed without recordsMutex held. Each
    // destructor calls Service::stop, which can wait for that record's replies and call its
    // delegate.
    std::vector<std::unique_ptr<Service>> records;
    {
        const std::lock_guard<std::mutex> lock (recordsMutex);
        records.swap (services);
    }
    // Each record ends its own operations and waits for its running replies.
    records.clear();
}

void ServiceBrowser::setDelegate (Delegate* newDelegate)
{
    delegate.store (newDelegate != nullptr ? newDelegate : &nobody());
}

ServiceBrowser::ServiceEnumerator* ServiceBrowser::detachBrowseOperation()
{
    auto* operation = browseOperation;
    if (operation == nullptr)
        return nullptr;

    browseOperation = nullptr;
    // Clearing the back-pointer before the wait means no report can start into this browser
    // afterwards. The caller gets the handler still referenced and must release it.
    operation->browser.store (nullptr);
    operation->waitForRunningReply();
    return operation;
}

void ServiceBrowser::browse (const std::string& type, const std::string& domain)
{
    // A report of an earlier browse must not be running while its records go.
    auto* previous = detachBrowseOperation();

    {
        // The old records are destroyed at the end of this block, after recordsMutex is released.
        // The old browse is already detached by then, so none of its reports can still be using
        // them.
        std::vector<std::unique_ptr<Service>> records;
        {
            const std::lock_guard<std::mutex> lock (recordsMutex);
            records.swap (services);
        }
    }

    auto* enumerator = new ServiceEnumerator (this);
    getDelegate().browseStarted (this);

    DNSServiceBrowse (enumerator->getReferenceSlot(), 0, 0, type.c_str(), textOrNull (domain),
                      &ServiceBrowser::browseReplyCallback, enumerator);
    enumerator->startProcessing();
    enumerator->addRef();
    browseOperation = enumerator;

    // The earlier handler is released only after the new browse is running.
    if (previous != nullptr)
        previous->release();
}

void ServiceBrowser::stop()
{
    auto* operation = detachBrowseOperation();
    // Nothing was running, so browseStopped is not sent.
    if (operation == nullptr)
        return;

    operation->release();
    getDelegate().browseStopped (this);
}

std::size_t ServiceBrowser::findServiceLocked (const std::string& name, const std::string& type,
                                               const std::string& domain) const
{
    for (std::size_t i = 0; i < services.size(); ++i)
    {
        const auto& s = *services[i];
        if (s.getName() == name && s.getType() == type && s.getDomain() == domain)
            return i;
    }
    // The list size is the not-found answer, for example 3 for a list of three records. The caller
    // must hold recordsMutex.
    return services.size();
}

std::size_t ServiceBrowser::findService (const std::string& name, const std::string& type,
                                         const std::string& domain) const
{
    const std::lock_guard<std::mutex> lock (recordsMutex);
    return findServiceLocked (name, type, domain);
}

std::size_t ServiceBrowser::getNumServices() const
{
    const std::lock_guard<std::mutex> lock (recordsMutex);
    return services.size();
}

Service* ServiceBrowser::getService (std::size_t index) const
{
    const std::lock_guard<std::mutex> lock (recordsMutex);
    // An index at or past the end gives null instead of failing.
    return index < services.size() ? services[index].get() : nullptr;
}

void ServiceBrowser::browseReplyCallback (DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                          DNSServiceErrorType errorCode, const char* serviceName,
                                          const char* regtype, const char* replyDomain, void* context)
{
    auto* enumerator = static_cast<ServiceEnumerator*> (context);
    if (enumerator == nullptr)
        return;

    // No exception may unwind through the library that called us.
    ProcessResultHandler::runGuarded ("reply", [&] {
        // A null back-pointer means the browse was detached, and the report is dropped.
        if (auto* browser = enumerator->browser.load())
            browser->handleBrowseReply (flags, interfaceIndex, errorCode, serviceName, regtype, replyDomain);
    });
}

void ServiceBrowser::handleBrowseReply (DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                        DNSServiceErrorType errorCode, const char* name, const char* type,
                                        const char* domain)
{
    if (errorCode != kDNSServiceErr_NoError)
    {
        // Only reported: the browse stays held and no record changes.
        getDelegate().browseFailed (this, interfaceIndex, errorCode);
        return;
    }

    const std::string reportedName = name != nullptr ? name : "";
    const std::string reportedType = type != nullptr ? type : "";
    const std::string reportedDomain = domain != nullptr ? domain : "";
    const bool moreComing = (flags & kDNSServiceFlagsMoreComing) != 0;

    Service* record = nullptr;
    bool created = false;
    std::int32_t seen = 0;
    {
        const std::lock_guard<std::mutex> lock (recordsMutex);
        // Finding, creating and counting happen under one lock, so two reports of a new instance
        // cannot make two records.
        const auto index = findServiceLocked (reportedName, reportedType, reportedDomain);
        if (index < services.size())
        {
            record = services[index].get();
        }
        else
        {
            services.push_back (std::make_unique<Service> (reportedDomain, reportedType, reportedName));
            record = services.back().get();
            created = true;
        }

        const std::int32_t delta = (flags & kDNSServiceFlagsAdd) != 0 ? 1 : -1;
        // fetch_add returns the old count, so adding delta gives the new one. An add on a second
        // interface takes 1 to 2, and a remove on one of them takes 2 back to 1.
        seen = record->seenCount.fetch_add (delta) + delta;
    }

    if ((flags & kDNSServiceFlagsAdd) != 0)
    {
        // A further add for a known instance only counts.
        if (created)
            getDelegate().serviceAdded (this, record, moreComing);
        return;
    }

    // A count above zero means another interface still reports the instance; only at zero or below
    // is the record removed.
    if (seen > 0)
        return;

    // Told before the erase, while the record still exists.
    getDelegate().serviceRemoved (this, record, moreComing);

    std::unique_ptr<Service> removed;
    {
        const std::lock_guard<std::mutex> lock (recordsMutex);
        for (auto it = services.begin(); it != services.end(); ++it)
        {
            // Found again by pointer rather than by the earlier index, since the list may have
            // changed while the delegate ran without the lock.
            if (it->get() == record)
            {
                // Moved into removed, which lives outside the locked block, so the record is
                // destroyed after recordsMutex is released and its stop() runs unlocked.
                removed = std::move (*it);
                services.erase (it);
                break;
            }
        }
    }
}

} // namespace Bonjour
