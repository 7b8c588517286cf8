// Network discovery over the fake DNS-SD library: the settled device list 100
// ms after the last event, the name-prefix filter, the unresolved count, and
// deletion while DNS-SD events keep arriving.

#include "Products/Common/Applications/Source/NetworkDiscovery.h"

#include "FakeDnssd.h"
#include "JuceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using Lumerant::NetworkDiscovery;

namespace
{
// Drives NetworkDiscovery through FakeDnssd from the test thread and records each delegate call
// with its devices, its unresolved count and a high-resolution timestamp. Each test first sets up
// the fake's automatic resolves. Then start() builds the discovery and attaches the recording
// delegate, and only after that are events announced or withdrawn. nextCall() waits until the fake
// reports every event handled, then pumps the message loop until one more call is recorded.
// pumpFor() pumps with no exit condition, to show that no call comes. TearDown destroys the
// discovery before the fake's clean-finish check, so every test ends with the discovery gone.
const std::string type = NetworkDiscovery::serviceType;

using Device = std::pair<std::string, std::string>;  // instance name, host target

// One delegate call as the test saw it. The devices are copied out as strings, so they can still
// be read after the Bonjour service records they came from are gone.
struct DevicesCall
{
    std::vector<Device> devices;
    // The unresolvedCount exactly as the discovery passed it, including instances that the prefix
    // filter would reject.
    int unresolved;
    // Time of the call on the high-resolution millisecond counter, compared against the start of a
    // burst to check the settle delay.
    double atMs;
};

class RecordingDelegate : public NetworkDiscovery::Delegate
{
public:
    // Copies each name and host target before running the hook, so a hook that withdraws services
    // cannot change what is recorded. The call is pushed only after the hook returns, so
    // calls.size() grows only once the whole delegate call is over, and nextCall() depends on
    // that.
    void networkDevicesChanged (const juce::Array<Bonjour::Service*>& devices, int unresolvedCount) override
    {
        DevicesCall call { {}, unresolvedCount, juce::Time::getMillisecondCounterHiRes() };
        for (auto* service : devices)
            call.devices.emplace_back (service->getName(), service->getHostTarget());
        // Empty unless a test sets it; only the lock test uses it.
        if (duringCall)
            duringCall (devices);
        calls.push_back (std::move (call));
    }

    std::vector<DevicesCall> calls;  // message thread only
    std::function<void (const juce::Array<Bonjour::Service*>&)> duringCall;
};

class NetworkDiscoveryTest : public ::testing::Test
{
protected:
    // Order matters: the discovery is destroyed first, so the fake's clean-finish check runs with
    // no discovery alive.
    void TearDown() override
    {
        discovery.reset();
        fake.expectCleanFinish();
    }

    void start (const juce::StringArray& prefixes = {})
    {
        // With the default empty prefix list every resolved name is listed, as the noPrefixes case
        // shows.
        discovery = std::make_unique<NetworkDiscovery> (prefixes);
        discovery->setDelegate (&delegate);
    }

    // Every event so far handled; then the message loop until the settled call.
    bool nextCall()
    {
        // Taken before waiting, so only a call made after this point satisfies the condition.
        const auto before = delegate.calls.size();
        // Short-circuits: if the fake does not settle within eventTimeoutMs, the message loop is
        // not pumped and false is returned.
        return fake.settled (eventTimeoutMs)
               && pumpMessagesUntil ([&] { return delegate.calls.size() > before; }, eventTimeoutMs);
    }

    // The message loop for a while, to show that no call comes.
    void pumpFor (int ms)
    {
        // The condition is never true, so the loop is pumped for the full ms.
        pumpMessagesUntil ([] { return false; }, ms);
    }

    FakeDnssd fake;
    RecordingDelegate delegate;
    std::unique_ptr<NetworkDiscovery> discovery;
};

TEST_F (NetworkDiscoveryTest, ABurstOfEventsGivesOneCallAfterTheLast)
{
    // Synth C gets no automatic resolve, so it stays unresolved until it is answered by hand
    // further down.
    fake.setAutoResolve ("Synth A", 0, "a.local.", 50000);
    fake.setAutoResolve ("Synth B", 0, "b.local.", 50000);
    start();

    // The message loop is not run meanwhile, so every event of the burst is in
    // before the timer can fire.
    const double burstStart = juce::Time::getMillisecondCounterHiRes();
    for (const char* name : { "Synth A", "Synth B", "Synth C" })
        fake.announce (type, name);
    // All three announcements arrive before any pumping, so they form one burst.
    ASSERT_TRUE (nextCall());

    // Three events and one call: the countdown restarted on each event and fired once.
    ASSERT_EQ (delegate.calls.size(), 1u);
    const auto& first = delegate.calls[0];
    EXPECT_EQ (first.devices, (std::vector<Device> { { "Synth A", "a.local." }, { "Synth B", "b.local." } }));
    EXPECT_EQ (first.unresolved, 1);
    // Allows 5 ms of slack: with a 100 ms settle time the call must come at least 95 ms after
    // burstStart.
    EXPECT_GE (first.atMs - burstStart, NetworkDiscovery::settleTimeMs - 5);

    // 300 ms is three settle periods, long enough for any second call to show.
    pumpFor (300);
    EXPECT_EQ (delegate.calls.size(), 1u) << "one call per burst";

    // A resolve that comes later restarts the countdown and brings another call.
    fake.answerResolve ("Synth C", type, "c.local.", 50000);
    ASSERT_TRUE (nextCall());
    ASSERT_EQ (delegate.calls.size(), 2u);
    // Synth C is now resolved, so all three are listed and none is unresolved.
    EXPECT_EQ (delegate.calls[1].devices.size(), 3u);
    EXPECT_EQ (delegate.calls[1].unresolved, 0);
}

//==============================================================================
struct Instance
{
    std::string name;
    // False means the instance is announced but never resolved, so it can only add to the
    // unresolved count.
    bool resolves;
};

struct FilterCase
{
    const char* label;
    // Converted with fromUTF8 before use, so multi-byte prefixes reach the discovery intact.
    std::vector<std::string> prefixes;  // UTF-8
    std::vector<Instance> instances;
    // Instance names in the order the delegate lists them.
    std::vector<std::string> expectedListed;
    int expectedUnresolved;
};

// Names the case in test listings.
void PrintTo (const FilterCase& c, std::ostream* os) { *os << c.label; }

// Reuses the discovery fixture, with one FilterCase per instantiation.
class PrefixFilter : public NetworkDiscoveryTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P (PrefixFilter, ListsResolvedInstancesWhoseNamesPass)
{
    const auto& c = GetParam();
    juce::StringArray prefixes;
    for (const auto& p : c.prefixes)
        prefixes.add (juce::String::fromUTF8 (p.c_str()));

    // Resolves are set before start and announce, so resolution needs no manual answer.
    for (const auto& instance : c.instances)
        if (instance.resolves)
            fake.setAutoResolve (instance.name.c_str(), 0, "host.local.", 50000);
    start (prefixes);
    for (const auto& instance : c.instances)
        fake.announce (type, instance.name);
    // All announcements form one burst, so the last call holds the settled list.
    ASSERT_TRUE (nextCall());

    std::vector<std::string> listed;
    for (const auto& device : delegate.calls.back().devices)
        listed.push_back (device.first);
    EXPECT_EQ (listed, c.expectedListed);
    EXPECT_EQ (delegate.calls.back().unresolved, c.expectedUnresolved);
}

// The case-mismatch case shows that a resolved name failing the filter is not counted as
// unresolved either. The unresolved case counts "Other" although it fails the prefix, so 2. The
// multi-byte case keeps the prefix ending in ü from matching a plain u. The lambda names each case
// by its label.
INSTANTIATE_TEST_SUITE_P (
    Cases, PrefixFilter,
    ::testing::Values (
        FilterCase { "noPrefixes", {}, { { "Vesk ulvek", true }, { "Other", true } }, { "Vesk ulvek", "Other" }, 0 },
        FilterCase { "overlappingPrefixesListOnce",
                     { "Vesk ulvek", "Vesk ulvek-" },
                     { { "Vesk ulvek-1234", true } },
                     { "Vesk ulvek-1234" },
                     0 },
        FilterCase { "caseMismatchIsNeitherListedNorUnresolved", { "Vesk" }, { { "vesk ulvek", true } }, {}, 0 },
        FilterCase { "emptyPrefixMatchesEveryName", { "" }, { { "Anything", true } }, { "Anything" }, 0 },
        FilterCase { "unresolvedAreCountedWhateverTheirName",
                     { "Vesk" },
                     { { "Vesk sapinet", true }, { "Vesk dornhelia", false }, { "Other", false } },
                     { "Vesk sapinet" },
                     2 },
        FilterCase { "multiByteNames", { "Vesk ü" }, { { "Vesk über", true }, { "Vesk u", true } }, { "Vesk über" }, 0 }),
    [] (const ::testing::TestParamInfo<FilterCase>& p) { return std::string (p.param.label); });

//==============================================================================
TEST_F (NetworkDiscoveryTest, RemovingTheLastInstanceGivesAnEmptyList)
{
    fake.setAutoResolve ("Synth", 0, "synth.local.", 50000);
    start();
    fake.announce (type, "Synth");
    ASSERT_TRUE (nextCall());
    EXPECT_EQ (delegate.calls.back().devices.size(), 1u);

    // Removing the only device still brings a call, with an empty list.
    fake.withdraw (type, "Synth");
    ASSERT_TRUE (nextCall());
    EXPECT_TRUE (delegate.calls.back().devices.empty());
    EXPECT_EQ (delegate.calls.back().unresolved, 0);
}

TEST_F (NetworkDiscoveryTest, AFailedResolveCountsAsUnresolvedUntilRemoved)
{
    // An automatic resolve that fails with this error code and an empty host.
    fake.setAutoResolve ("Broken", -65537, "", 0);
    start();

    ::testing::internal::CaptureStdout();
    fake.announce (type, "Broken");
    ASSERT_TRUE (nextCall());
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "DNSServiceResolve Error #-65537\n");
    EXPECT_TRUE (delegate.calls.back().devices.empty());
    EXPECT_EQ (delegate.calls.back().unresolved, 1);

    fake.withdraw (type, "Broken");
    ASSERT_TRUE (nextCall());
    EXPECT_EQ (delegate.calls.back().unresolved, 0);
    // Only one resolve was ever started: the failed one is not retried, even after the withdraw.
    EXPECT_EQ (fake.startedOperations (FAKE_DNSSD_RESOLVE), 1) << "no retry";
}

TEST_F (NetworkDiscoveryTest, DeletedBeforeTheFirstExpiryCallsNoDelegate)
{
    fake.setAutoResolve ("Synth", 0, "synth.local.", 50000);
    start();
    fake.announce (type, "Synth");
    // Settled but not pumped, so the settle timer cannot yet have delivered a call on the message
    // thread.
    ASSERT_TRUE (fake.settled (eventTimeoutMs));

    // Deleted before any pumping; the 300 ms pump then shows that no pending call reaches the
    // delegate.
    discovery.reset();
    pumpFor (300);
    EXPECT_TRUE (delegate.calls.empty());
}

TEST_F (NetworkDiscoveryTest, WithoutTheServiceItSaysSoAndGoesOn)
{
    // The fake reports the mDNS service as not running.
    fake.setServiceRunning (0);
    ::testing::internal::CaptureStderr();
    start();
    pumpFor (300);
    // The message goes to stderr and no call is made, yet TearDown still expects a clean finish.
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "mDNS service is not available.\n");
    EXPECT_TRUE (delegate.calls.empty());
}

TEST_F (NetworkDiscoveryTest, RecordsStayWhileTheDelegateReadsThem)
{
    // The delegate runs with the discovery lock held: a removal reported
    // meanwhile waits, so the record it reads is not deleted under it.
    fake.setAutoResolve ("Synth", 0, "synth.local.", 50000);
    start();

    std::string readAfterRemoval;
    // Runs inside networkDevicesChanged. It acts only on the first call that lists a device; later
    // calls, and the empty list after removal, return at once.
    delegate.duringCall = [&] (const juce::Array<Bonjour::Service*>& devices) {
        if (devices.isEmpty() || ! readAfterRemoval.empty())
            return;
        // The withdraw is issued from inside the delegate call.
        fake.withdraw (type, "Synth");
        // Taken off the queue: the report is now running and waits for the lock.
        FakeDnssd::eventually ([this] { return fake.pendingReplies() == 0; });
        // Gives the removal 50 ms to delete the record if it were not held back by the lock.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        // Reads the record after that wait; the expectation below needs it intact.
        readAfterRemoval = devices[0]->getName() + " " + devices[0]->getHostTarget();
    };

    fake.announce (type, "Synth");
    ASSERT_TRUE (nextCall());
    EXPECT_EQ (readAfterRemoval, "Synth synth.local.");

    // Once the delegate returns, the waiting removal goes through and brings a second call with an
    // empty list.
    ASSERT_TRUE (nextCall());
    EXPECT_TRUE (delegate.calls.back().devices.empty());
}

TEST_F (NetworkDiscoveryTest, DeletionWhileEventsArriveIsSafe)
{
    // Bounded rounds of a discovery deleted while a "network" thread announces,
    // resolves and withdraws (the sanitizer build checks the memory).
    for (int i = 0; i < 5; ++i)
        fake.setAutoResolve (("Synth " + std::to_string (i)).c_str(), i == 4 ? -65537 : 0, "synth.local.", 50000);

    ::testing::internal::CaptureStdout();  // the failed resolves' console lines
    // Ten rounds, each with a new discovery and a new network thread.
    for (int round = 0; round < 10; ++round)
    {
        start();
        std::atomic<bool> done { false };
        // At most 40 events, and it stops early once done is set.
        std::thread network ([&] {
            for (int i = 0; i < 40 && ! done; ++i)
            {
                const auto name = "Synth " + std::to_string (i % 5);
                fake.announce (type, name);
                // Every third name is withdrawn right after it is announced (i = 0, 3, 6, ...), so
                // removals mix with additions.
                if (i % 3 == 0)
                    fake.withdraw (type, name);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

        // Pumps for 20, 35, 50 or 65 ms depending on round % 4, so the deletion lands at varied
        // points in the event stream.
        pumpFor (20 + 15 * (round % 4));
        // Deleted while the network thread may still be sending; done is set only afterwards, so
        // events keep reaching the fake during and after the deletion.
        discovery.reset();
        done = true;
        // Joined before the next round's start, so the rounds never overlap.
        network.join();
    }
    ::testing::internal::GetCapturedStdout();
}
} // namespace
