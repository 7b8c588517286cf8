#pragma once

#include "client/BonjourService.h"
#include "client/BonjourServiceBrowser.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace Lumerant
{
/**
 * Finds the instruments on the local network: browses "_vesk-synth._tcp" in
 * "local.", resolves every instance announced, and 100 ms after the last
 * DNS-SD event hands its delegate, on the message thread, the resolved
 * instances whose names pass the prefix filter and the number still
 * unresolved.
 *
 * Create and delete it on the message thread. The delegate is called with the
 * discovery lock held, so no record it reads is deleted meanwhile; DNS-SD
 * reports wait for it, and it must not wait for the "Bonjour" thread.
 */
class NetworkDiscovery : public Bonjour::ServiceBrowser::Delegate,
                         public Bonjour::Service::Delegate,
                         public juce::Timer
{
public:
    class Delegate
    {
    public:
        virtual ~Delegate() = default;

        /** devices and the records in it may be read only during the call. */
        virtual void networkDevicesChanged (const juce::Array<Bonjour::Service*>& /*devices*/,
                                            int /*unresolvedCount*/) {}
    };

    static constexpr const char* serviceType = "_vesk-synth._tcp";
    static constexpr const char* serviceDomain = "local.";
    static constexpr int settleTimeMs = 100;

    /** Empty prefixes list every resolved instance; otherwise an instance is
        listed when its name begins with any of them (case-sensitive). */
    explicit NetworkDiscovery (const juce::StringArray& namePrefixes);

    /** Returns once no DNS-SD report or reply into this object can run. */
    ~NetworkDiscovery() override;

    void setDelegate (Delegate* newDelegate);

    void serviceAdded (Bonjour::ServiceBrowser*, Bonjour::Service*, bool moreComing) override;
    void serviceRemoved (Bonjour::ServiceBrowser*, Bonjour::Service*, bool moreComing) override;
    void resolveFailed (Bonjour::Service*, std::uint32_t interfaceIndex, Bonjour::DNSServiceErrorType) override;
    void resolved (Bonjour::Service*) override;
    void timerCallback() override;

private:
    std::unique_ptr<Bonjour::ServiceBrowser> browser;

    // The discovery lock guards the services, the device list and the
    // delegate call.
    juce::CriticalSection lock;
    juce::Array<Bonjour::Service*> services;
    juce::Array<Bonjour::Service*> devices;
    const juce::StringArray prefixes;
    Delegate* delegate = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NetworkDiscovery)
};
} // namespace Lumerant
