/*
 * Runs the resolve and the registration of one DNS-SD record through the dns_sd calls. Each runs
 * as a handler object that carries a back-pointer to the record and is passed to the library as
 * the callback context. The static reply callbacks turn that context back into the handler, load
 * its back-pointer and forward to the record. The record stores the resolution under resultMutex
 * and tells its delegate. operationMutex guards which handlers are held. stop() swaps them out,
 * clears their back-pointers, waits out any running reply and gives back the reference taken at
 * start, so a record can be deleted once stop() returns.
 */
#include "client/BonjourService.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <arpa/inet.h>

namespace Bonjour {

namespace {

Service::Delegate& nobody()
{
    // Made on the heap and never deleted, so the default delegate stays valid even for records
    // destroyed during static teardown.
    static auto* delegate = new Service::Delegate;
    return *delegate;
}

// Avahi reads "" literally where the interface means "the default": an empty
// text goes as NULL.
const char* textOrNull (const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

std::string textOrEmpty (const char* text)
{
    return text != nullptr ? std::string (text) : std::string();
}

} // namespace

//==============================================================================
Service::Resolver::Resolver (Service* owner)
    : service (owner)
{
}

Service::Resolver::~Resolver()
{
    DNSServiceRefDeallocate (serviceRef);
}

Service::Publisher::Publisher (Service* owner)
    : service (owner)
{
}

Service::Publisher::~Publisher()
{
    DNSServiceRefDeallocate (serviceRef);
}

//==============================================================================
Service::Service (const std::string& domainName, const std::string& serviceType, const std::string& instanceName)
    : Service (domainName, serviceType, instanceName, 0)
{
}

Service::Service (const std::string& domainName, const std::string& serviceType, const std::string& instanceName,
                  std::uint16_t portNumber)
    : domain (domainName),
      type (serviceType),
      name (instanceName),
      port (portNumber),
      delegate (&nobody())
{
}

Service::~Service()
{
    stop();
}

void Service::setDelegate (Delegate* newDelegate)
{
    // A null delegate is replaced by the shared do-nothing one, so getDelegate() never has to test
    // for null.
    delegate.store (newDelegate != nullptr ? newDelegate : &nobody());
}

void Service::resolve()
{
    const std::lock_guard<std::mutex> lock (operationMutex);
    // The handler is held even after a failed reply, so a second resolve does nothing until stop()
    // has cleared resolveOperation.
    if (resolveOperation != nullptr)
        return;

    {
        const std::lock_guard<std::mutex> resultLock (resultMutex);
        // Cleared before the new resolve starts, so resolveAndWait waits for a reply of this
        // resolve and not for an old result.
        resolvedFlag = false;
    }

    auto* resolver = new Resolver (this);
    DNSServiceResolve (resolver->getReferenceSlot(), 0, 0, textOrNull (name), type.c_str(), textOrNull (domain),
                       &Service::resolveReplyCallback, resolver);
    // The handler is started and given a reference of its own before it goes into
    // resolveOperation; stop() gives that reference back with release().
    resolver->startProcessing();
    resolver->addRef();
    resolveOperation = resolver;
}

bool Service::resolveAndWait (std::int32_t timeoutMs)
{
    if (isResolved())
        return true;

    resolve();

    std::unique_lock<std::mutex> lock (resultMutex);
    // A negative timeout is clamped to 0: timeoutMs -5 waits 0 ms and returns whatever
    // resolvedFlag holds. The predicate also catches a reply that set the flag before this thread
    // began to wait.
    resolvedCondition.wait_for (lock, std::chrono::milliseconds (std::max<std::int32_t> (timeoutMs, 0)),
                                [this] { return resolvedFlag; });
    return resolvedFlag;
}

void Service::publish (DNSServiceFlags flags)
{
    {
        const std::lock_guard<std::mutex> lock (operationMutex);
        if (publishOperation != nullptr)
            return;
    }

    // Told without the lock held, so that the delegate may stop the record.
    getDelegate().publishStarted (this);

    const std::lock_guard<std::mutex> lock (operationMutex);
    // Tested again because the lock was let go while the delegate ran, and another publish may
    // have come in between.
    if (publishOperation != nullptr)
        return;

    auto* publisher = new Publisher (this);

    std::string host;
    std::vector<unsigned char> txt;
    std::uint16_t hostPort = 0;
    {
        // Copied under resultMutex because a resolve reply on the Bonjour thread may be rewriting
        // these fields at the same time.
        const std::lock_guard<std::mutex> resultLock (resultMutex);
        host = hostTarget;
        txt = txtRecord;
        hostPort = port;
    }

    const auto txtLength = static_cast<std::uint16_t> (txt.size());
    // htons turns the host-order port into the network order the call expects. An empty TXT goes
    // as length 0 with a NULL pointer.
    DNSServiceRegister (publisher->getReferenceSlot(), flags, 0, textOrNull (name), type.c_str(),
                        textOrNull (domain), textOrNull (host), htons (hostPort), txtLength,
                        txtLength != 0 ? txt.data() : nullptr, &Service::publishReplyCallback, publisher);
    publisher->startProcessing();
    publisher->addRef();
    publishOperation = publisher;
}

void Service::stop()
{
    Publisher* publisher = nullptr;
    Resolver* resolver = nullptr;
    {
        const std::lock_guard<std::mutex> lock (operationMutex);
        // Swapping under the lock hands each handler to exactly one caller: a second stop() finds
        // both slots empty and returns without telling the delegate.
        std::swap (publisher, publishOperation);
        std::swap (resolver, resolveOperation);
    }

    if (publisher == nullptr && resolver == nullptr)
        return;

    // Cleared first, so that replies arriving from now on find no record and do nothing.
    if (publisher != nullptr)
        publisher->service.store (nullptr);
    if (resolver != nullptr)
        resolver->service.store (nullptr);

    // A reply that read its back-pointer before it was cleared may still be
    // working on this record.
    if (publisher != nullptr)
        publisher->waitForRunningReply();
    if (resolver != nullptr)
        resolver->waitForRunningReply();

    // Released only after the wait, so a handler is not let go while one of its replies still uses
    // this record.
    if (publisher != nullptr)
        publisher->release();
    if (resolver != nullptr)
        resolver->release();

    // Reached only when a resolve or a registration was actually ended, and called outside
    // operationMutex.
    getDelegate().stopped (this);
}

std::string Service::getHostTarget() const
{
    const std::lock_guard<std::mutex> lock (resultMutex);
    return hostTarget;
}

std::uint16_t Service::getPort() const
{
    const std::lock_guard<std::mutex> lock (resultMutex);
    return port;
}

std::vector<unsigned char> Service::getTxtRecord() const
{
    const std::lock_guard<std::mutex> lock (resultMutex);
    return txtRecord;
}

bool Service::isResolved() const
{
    const std::lock_guard<std::mutex> lock (resultMutex);
    return resolvedFlag;
}

void Service::resolveReplyCallback (DNSServiceRef, DNSServiceFlags, std::uint32_t interfaceIndex,
                                    DNSServiceErrorType errorCode, const char*, const char* hosttarget,
                                    std::uint16_t networkPort, std::uint16_t txtLen, const unsigned char* txt,
                                    void* context)
{
    auto* resolver = static_cast<Resolver*> (context);
    if (resolver == nullptr)
        return;

    // No exception may unwind through the library that called us.
    ProcessResultHandler::runGuarded ("reply", [&] {
        // A null back-pointer means the record has stopped, and the reply is dropped.
        if (auto* service = resolver->service.load())
            service->handleResolveReply (interfaceIndex, errorCode, hosttarget, networkPort, txtLen, txt);
    });
}

void Service::handleResolveReply (std::uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                  const char* hosttarget, std::uint16_t networkPort, std::uint16_t txtLen,
                                  const unsigned char* txt)
{
    // resolvedFlag stays false, so a resolveAndWait in progress waits out its whole timeout.
    if (errorCode != kDNSServiceErr_NoError)
    {
        // Deliberately no retry: the record keeps its resolve operation.
        getDelegate().resolveFailed (this, interfaceIndex, errorCode);
        std::printf ("DNSServiceResolve Error #%d\n", static_cast<int> (errorCode));
        std::fflush (stdout);
        return;
    }

    {
        const std::lock_guard<std::mutex> lock (resultMutex);
        hostTarget = textOrEmpty (hosttarget);
        // The library gives the port in network order; ntohs makes it host order, which getPort()
        // returns and publish() expects.
        port = ntohs (networkPort);
        // Null TXT bytes leave an empty record rather than the bytes of an earlier reply.
        if (txt != nullptr)
            txtRecord.assign (txt, txt + txtLen);
        else
            txtRecord.clear();
        resolvedFlag = true;
    }
    // Notified after the lock is released. The delegate is also called outside the lock, so
    // resolved() may call the getters, which take resultMutex, without a deadlock.
    resolvedCondition.notify_all();

    getDelegate().resolved (this);
}

void Service::publishReplyCallback (DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode,
                                    const char* replyName, const char* regtype, const char* replyDomain,
                                    void* context)
{
    auto* publisher = static_cast<Publisher*> (context);
    if (publisher == nullptr)
        return;

    // No exception may unwind through the library that called us.
    ProcessResultHandler::runGuarded ("reply", [&] {
        auto* service = publisher->service.load();
        if (service == nullptr)
            return;

        // Null texts from the library become empty strings before the delegate sees them.
        const auto reportedName = textOrEmpty (replyName);
        const auto reportedType = textOrEmpty (regtype);
        const auto reportedDomain = textOrEmpty (replyDomain);

        // errorCode picks the delegate call, so published always receives kDNSServiceErr_NoError.
        if (errorCode != kDNSServiceErr_NoError)
            service->getDelegate().publishFailed (service, errorCode, reportedName, reportedType, reportedDomain);
        else
            service->getDelegate().published (service, errorCode, reportedName, reportedType, reportedDomain);
    });
}

} // namespace Bonjour
