#include "Products/Common/Applications/Source/NetworkDiscovery.h"

namespace Lumerant
{
NetworkDiscovery::NetworkDiscovery (const juce::StringArray& namePrefixes)
    : browser (std::make_unique<Bonjour::ServiceBrowser>()),
      prefixes (namePrefixes)
{
    browser->setDelegate (this);
    browser->browse (serviceType, serviceDomain);
}

NetworkDiscovery::~NetworkDiscovery()
{
    // Stopping the browse waits for a report that is already running; deleting
    // the browser deletes every record, and each waits for its own running
    // resolve reply. Only then is nothing here reachable from the "Bonjour"
    // thread, so the lock and the arrays go last.
    browser->stop();
    browser.reset();
    stopTimer();
}

void NetworkDiscovery::setDelegate (Delegate* newDelegate)
{
    const juce::ScopedLock sl (lock);
    delegate = newDelegate;
}

void NetworkDiscovery::serviceAdded (Bonjour::ServiceBrowser*, Bonjour::Service* service, bool)
{
    service->setDelegate (this);
    service->resolve();

    const juce::ScopedLock sl (lock);
    services.add (service);
    startTimer (settleTimeMs);
}

void NetworkDiscovery::serviceRemoved (Bonjour::ServiceBrowser*, Bonjour::Service* service, bool)
{
    const juce::ScopedLock sl (lock);
    services.removeAllInstancesOf (service);
    startTimer (settleTimeMs);
}

void NetworkDiscovery::resolveFailed (Bonjour::Service*, std::uint32_t, Bonjour::DNSServiceErrorType)
{
    startTimer (settleTimeMs);
}

void NetworkDiscovery::resolved (Bonjour::Service*)
{
    startTimer (settleTimeMs);
}

void NetworkDiscovery::timerCallback()
{
    const juce::ScopedLock sl (lock);
    stopTimer();

    devices.clearQuick();
    int unresolvedCount = 0;

    for (auto* service : services)
    {
        if (! service->isResolved())
        {
            ++unresolvedCount;
            continue;
        }

        if (prefixes.isEmpty())
        {
            devices.add (service);
            continue;
        }

        const auto& utf8 = service->getName();
        const auto name = juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size()));
        for (const auto& prefix : prefixes)
        {
            if (name.startsWith (prefix))
            {
                devices.add (service);
                break;
            }
        }
    }

    if (delegate != nullptr)
        delegate->networkDevicesChanged (devices, unresolvedCount);
}
} // namespace Lumerant
