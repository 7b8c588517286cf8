// Network discovery against a real avahi-daemon through the system's DNS-SD
// library: an instance registered here is found, resolved and, once
// withdrawn, removed. scripts/loopback-avahi.sh runs the daemon on the
// loopback interface only and sets VESK_AVAHI_RUNNING=1; without it the test
// is skipped.

#include "Products/Common/Applications/Source/NetworkDiscovery.h"

#include "client/BonjourBinding.h"
#include "client/BonjourService.h"

#include "JuceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

// Avahi's client library keeps allocations it never frees and is unloaded at
// exit, so LeakSanitizer would report its leaks, unsymbolised, as this
// program's. Leak checking stays on for the discovery code in the tests that
// run it against the fake library.
extern "C" int __lsan_is_turned_off() { return 1; }
#include <vector>

#include <unistd.h>

using Lumerant::NetworkDiscovery;

namespace
{
using Device = std::pair<std::string, std::string>;  // instance name, host target

class DeviceList : public NetworkDiscovery::Delegate
{
public:
    void networkDevicesChanged (const juce::Array<Bonjour::Service*>& list, int) override
    {
        devices.clear();
        for (auto* service : list)
            devices.emplace_back (service->getName(), service->getHostTarget());
        ++calls;
    }

    const Device* find (const std::string& name) const
    {
        for (const auto& d : devices)
            if (d.first == name)
                return &d;
        return nullptr;
    }

    std::vector<Device> devices;  // message thread only
    int calls = 0;
};

class Registration : public Bonjour::Service::Delegate
{
public:
    void published (Bonjour::Service*, Bonjour::DNSServiceErrorType, const std::string& name, const std::string&,
                    const std::string&) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        registeredName = name;
        done = true;
    }

    void publishFailed (Bonjour::Service*, Bonjour::DNSServiceErrorType errorCode, const std::string&,
                        const std::string&, const std::string&) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        error = errorCode;
        done = true;
    }

    std::mutex mutex;
    bool done = false;
    Bonjour::DNSServiceErrorType error = 0;
    std::string registeredName;
};

TEST (NetworkDiscoveryAvahi, FindsResolvesAndLosesARegisteredInstance)
{
    const char* running = std::getenv ("VESK_AVAHI_RUNNING");
    if (running == nullptr || std::string (running) != "1")
        GTEST_SKIP() << "no loopback avahi-daemon: VESK_AVAHI_RUNNING is not 1 "
                        "(scripts/test.sh starts one with scripts/loopback-avahi.sh when it can)";
    ASSERT_TRUE (Bonjour::Library::isLoaded()) << Bonjour::Library::systemLibraryName << " did not load";

    const std::string name = "Vesk test " + std::to_string (::getpid());

    DeviceList list;
    NetworkDiscovery discovery ({});
    discovery.setDelegate (&list);

    Registration registration;
    auto instance = std::make_unique<Bonjour::Service> ("", NetworkDiscovery::serviceType, name, 50000);
    instance->setDelegate (&registration);
    instance->publish (0);

    ASSERT_TRUE (pumpMessagesUntil (
        [&] {
            const std::lock_guard<std::mutex> lock (registration.mutex);
            return registration.done;
        },
        eventTimeoutMs))
        << "the daemon did not answer the registration";
    {
        const std::lock_guard<std::mutex> lock (registration.mutex);
        ASSERT_EQ (registration.error, 0);
        EXPECT_EQ (registration.registeredName, name);
    }

    ASSERT_TRUE (pumpMessagesUntil ([&] { return list.find (name) != nullptr; }, eventTimeoutMs))
        << "the registered instance was not found and resolved";
    const auto* found = list.find (name);
    EXPECT_FALSE (found->second.empty()) << "a resolved instance has a host target";
    EXPECT_EQ (found->second.back(), '.') << "host target " << found->second;

    instance.reset();  // withdraws the registration
    EXPECT_TRUE (pumpMessagesUntil ([&] { return list.find (name) == nullptr; }, eventTimeoutMs))
        << "the withdrawn instance was not removed";
}
} // namespace
