// The service browser: one record per announced instance, exactly one added
// and one removed report per instance, seen counts, and the end of the browse
// while reports are still arriving.

#include "client/BonjourServiceBrowser.h"

#include "FakeDnssd.h"
#include "Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Bonjour;

namespace {

// The type that every browser in this file browses, unless another is named.
const std::string browsed = "_vesk-test._tcp";

// Records every call as one line of text.
class RecordingDelegate : public ServiceBrowser::Delegate
{
public:
    void serviceAdded (ServiceBrowser*, Service* s, bool moreComing) override
    {
        add ("added " + describe (*s) + more (moreComing));
        if (onAdded)
            onAdded (s);
    }

    void serviceRemoved (ServiceBrowser*, Service* s, bool moreComing) override
    {
        add ("removed " + describe (*s) + more (moreComing));
    }

    void browseStarted (ServiceBrowser*) override { add ("started"); }
    void browseStopped (ServiceBrowser*) override { add ("stopped"); }

    void browseFailed (ServiceBrowser*, std::uint32_t interfaceIndex, DNSServiceErrorType errorCode) override
    {
        add ("failed " + std::to_string (interfaceIndex) + " " + std::to_string (errorCode));
    }

    std::vector<std::string> takeCalls()
    {
        // Calls can come from the serving thread while the test reads them, so both sides take the
        // mutex.
        const std::lock_guard<std::mutex> lock (mutex);
        auto taken = std::move (calls);
        // A moved-from vector is only valid in an unspecified state; clear makes it surely empty
        // for the next calls.
        calls.clear();
        return taken;
    }

    // Runs after the call is recorded, so a hook that throws still leaves its "added" line in the
    // list.
    std::function<void (Service*)> onAdded;

private:
    static std::string describe (const Service& s) { return s.getName() + "|" + s.getType() + "|" + s.getDomain(); }
    static std::string more (bool moreComing) { return moreComing ? " more" : ""; }

    void add (std::string call)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        calls.push_back (std::move (call));
    }

    std::mutex mutex;
    std::vector<std::string> calls;
};

class BrowserTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Every browser test must leave the fake with a clean finish.
        fake.expectCleanFinish();
    }

    FakeDnssd fake;
    RecordingDelegate delegate;
};

//==============================================================================
struct Report
{
    // kDNSServiceFlagsAdd for an add, with or without kDNSServiceFlagsMoreComing; the lack of the
    // Add flag makes it a removal.
    DNSServiceFlags flags;
    std::uint32_t interfaceIndex;
    DNSServiceErrorType errorCode;
    std::string name, type, domain;
    std::vector<std::string> expectedCalls;  // made by this report
    std::int32_t expectedSeen;               // of the reported instance afterwards; 0: no record
};

struct ReportSequence
{
    const char* label;
    std::vector<Report> reports;
    std::size_t expectedRecords;
};

// Names the case in test listings.
void PrintTo (const ReportSequence& c, std::ostream* os) { *os << c.label; }

constexpr DNSServiceFlags add = kDNSServiceFlagsAdd;
constexpr DNSServiceFlags more = kDNSServiceFlagsMoreComing;
// A removal is the report without the Add flag, so its flags are 0.
constexpr DNSServiceFlags removal = 0;

// In "twoInterfacesOneInstance" the seen count runs 1, 2, 1, 0: only the first add and the last
// removal reach the delegate, and no record remains; "namesDifferInCase" shows that names are
// matched with case; "errorReportChangesNoRecord" shows that a report with an error code only goes
// to browseFailed.
const std::vector<ReportSequence> sequences = {
    { "twoInterfacesOneInstance",
      { { add, 1, 0, "Synth", browsed, "local.", { "added Synth|" + browsed + "|local." }, 1 },
        { add, 2, 0, "Synth", browsed, "local.", {}, 2 },
        { removal, 1, 0, "Synth", browsed, "local.", {}, 1 },
        { removal, 2, 0, "Synth", browsed, "local.", { "removed Synth|" + browsed + "|local." }, 0 } },
      0 },
    { "removalOfAnUnknownInstance",
      { { removal, 1, 0, "Ghost", browsed, "local.", { "removed Ghost|" + browsed + "|local." }, 0 } },
      0 },
    { "domainsDiffer",
      { { add, 1, 0, "Synth", browsed, "local.", { "added Synth|" + browsed + "|local." }, 1 },
        { add, 1, 0, "Synth", browsed, "other.", { "added Synth|" + browsed + "|other." }, 1 } },
      2 },
    { "typesDiffer",
      { { add, 1, 0, "Synth", browsed, "local.", { "added Synth|" + browsed + "|local." }, 1 },
        { add, 1, 0, "Synth", "_other._tcp", "local.", { "added Synth|_other._tcp|local." }, 1 } },
      2 },
    { "namesDifferInCase",
      { { add, 1, 0, "Synth", browsed, "local.", { "added Synth|" + browsed + "|local." }, 1 },
        { add, 1, 0, "SYNTH", browsed, "local.", { "added SYNTH|" + browsed + "|local." }, 1 } },
      2 },
    { "moreComingPassesThrough",
      { { add | more, 1, 0, "A", browsed, "local.", { "added A|" + browsed + "|local. more" }, 1 },
        { add, 1, 0, "B", browsed, "local.", { "added B|" + browsed + "|local." }, 1 },
        { removal | more, 1, 0, "A", browsed, "local.", { "removed A|" + browsed + "|local. more" }, 0 } },
      1 },
    { "errorReportChangesNoRecord",
      { { add, 1, 0, "Synth", browsed, "local.", { "added Synth|" + browsed + "|local." }, 1 },
        { add, 3, -65540, "Synth", browsed, "local.", { "failed 3 -65540" }, 1 },
        { removal, 3, -65540, "Synth", browsed, "local.", { "failed 3 -65540" }, 1 } },
      1 },
};

class BrowseReports : public BrowserTest, public ::testing::WithParamInterface<ReportSequence> {};

TEST_P (BrowseReports, GiveOneAddedAndOneRemovedPerInstance)
{
    ServiceBrowser browser;
    browser.setDelegate (&delegate);
    browser.browse (browsed, "local.");
    // A browse reports "started" before any report arrives.
    EXPECT_EQ (delegate.takeCalls(), std::vector<std::string> { "started" });

    for (const auto& r : GetParam().reports)
    {
        SCOPED_TRACE (r.name + " " + r.domain + " flags " + std::to_string (r.flags));
        ASSERT_EQ (fake.browseReply (browsed.c_str(), r.flags, r.interfaceIndex, r.errorCode, r.name.c_str(),
                                     r.type.c_str(), r.domain.c_str()), 1);
        // Settled before the delegate's calls are read, so the calls this report made are all in.
        ASSERT_TRUE (fake.settled());

        EXPECT_EQ (delegate.takeCalls(), r.expectedCalls);
        // When no record matches, findService returns getNumServices(), one past the last index.
        const auto index = browser.findService (r.name, r.type, r.domain);
        if (r.expectedSeen == 0)
        {
            EXPECT_EQ (index, browser.getNumServices());
        }
        else
        {
            ASSERT_LT (index, browser.getNumServices());
            EXPECT_EQ (browser.getService (index)->getSeenCount(), r.expectedSeen);
        }
    }
    EXPECT_EQ (browser.getNumServices(), GetParam().expectedRecords);

    browser.stop();
    EXPECT_EQ (delegate.takeCalls(), std::vector<std::string> { "stopped" });
}

INSTANTIATE_TEST_SUITE_P (Sequences, BrowseReports, ::testing::ValuesIn (sequences),
                          [] (const ::testing::TestParamInfo<ReportSequence>& p) { return std::string (p.param.label); });

//==============================================================================
TEST_F (BrowserTest, RecordsKeepTheOrderOfTheirFirstReport)
{
    ServiceBrowser browser;
    browser.browse (browsed, "local.");
    // Announced in the order C, A, B; the removal of A leaves C and B in the order of their first
    // report.
    for (const char* name : { "C", "A", "B" })
        fake.announce (browsed, name);
    fake.withdraw (browsed, "A");
    ASSERT_TRUE (fake.settled());

    ASSERT_EQ (browser.getNumServices(), 2u);
    EXPECT_EQ (browser.getService (0)->getName(), "C");
    EXPECT_EQ (browser.getService (1)->getName(), "B");
    // An index past the end gives a null pointer.
    EXPECT_EQ (browser.getService (2), nullptr);
}

// A delegate's exception is reported once and stays out of the DNS-SD
// library (the fake counts one that passes through it); the next report
// still arrives.
TEST_F (BrowserTest, ADelegateThatThrowsIsReportedOnceAndTheNextReportArrives)
{
    // Throws only for "First", so "Second" shows that the next report still arrives.
    delegate.onAdded = [] (Service* s) {
        if (s->getName() == "First")
            throw std::runtime_error ("delegate failed on purpose");
    };
    ServiceBrowser browser;
    browser.setDelegate (&delegate);
    browser.browse (browsed, "local.");

    ::testing::internal::CaptureStderr();
    fake.announce (browsed, "First");
    fake.announce (browsed, "Second");
    const bool settled = fake.settled();
    const auto printed = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE (settled);
    EXPECT_EQ (printed, "DNS-SD reply ended by an exception: delegate failed on purpose\n");
    // The record and its "added" line remain although the delegate threw: there are two records
    // and both added lines.
    EXPECT_EQ (delegate.takeCalls(), (std::vector<std::string> { "started", "added First|" + browsed + "|local.",
                                                                 "added Second|" + browsed + "|local." }));
    EXPECT_EQ (browser.getNumServices(), 2u);
}

TEST_F (BrowserTest, WithoutABrowseNothingIsCalled)
{
    {
        ServiceBrowser browser;
        browser.setDelegate (&delegate);
        // Without a browse, stopping and destroying the browser must not even report "stopped".
        browser.stop();
    }
    EXPECT_TRUE (delegate.takeCalls().empty());
}

TEST_F (BrowserTest, AReportHeldUpWhileTheBrowseStopsReachesNobody)
{
    // A second browse whose report keeps the "Bonjour" thread busy.
    Gate gate;
    RecordingDelegate blockerDelegate;
    // The gate holds the serving thread inside the blocker's report.
    blockerDelegate.onAdded = [&] (Service*) { gate.pass(); };
    ServiceBrowser blocker;
    blocker.setDelegate (&blockerDelegate);
    blocker.browse ("_blocker._tcp", "local.");

    ServiceBrowser browser;
    browser.setDelegate (&delegate);
    browser.browse (browsed, "local.");
    delegate.takeCalls();

    fake.announce ("_blocker._tcp", "hold");
    ASSERT_TRUE (gate.waitUntilReached());
    fake.announce (browsed, "Late");  // queued in the library, not yet processed

    // The browse stops while "Late" is still queued; once the gate opens, that report must reach
    // neither the delegate nor the records.
    browser.stop();
    gate.open();
    ASSERT_TRUE (fake.settled());

    EXPECT_EQ (delegate.takeCalls(), std::vector<std::string> { "stopped" });
    EXPECT_EQ (browser.getNumServices(), 0u);
}

TEST_F (BrowserTest, DeletionWaitsForAReportThatIsRunning)
{
    Gate gate;
    std::atomic<bool> deleted { false };
    std::string nameReadAfterDeletionStarted;

    auto browser = std::make_unique<ServiceBrowser>();
    ServiceBrowser* raw = browser.get();
    // Runs on the serving thread; after the gate it reads both the record and the browser.
    delegate.onAdded = [&] (Service* s) {
        gate.pass();
        // Without the wait in the destructor the browser and this record
        // would be gone by now.
        nameReadAfterDeletionStarted = s->getName() + "/" + std::to_string (raw->getNumServices());
    };
    browser->setDelegate (&delegate);
    browser->browse (browsed, "local.");

    fake.announce (browsed, "Synth");
    ASSERT_TRUE (gate.waitUntilReached());

    // The deletion runs on another thread, because it must block until the running report returns.
    std::thread owner ([&] {
        browser.reset();
        deleted = true;
    });
    // 100 milliseconds in which the deletion must not finish while the report is held.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_FALSE (deleted) << "the browser was deleted while its report was running";
    gate.open();
    owner.join();

    // "Synth/1" shows that the record and the browser, with its one record, were still alive after
    // the deletion began.
    EXPECT_EQ (nameReadAfterDeletionStarted, "Synth/1");
}

TEST_F (BrowserTest, DeletingWhileReportsArriveIsSafe)
{
    // Bounded: a few rounds of a browser deleted at an arbitrary point of a
    // stream of adds and removes (the sanitizer builds check the memory).
    for (int round = 0; round < 20; ++round)
    {
        auto browser = std::make_unique<ServiceBrowser>();
        browser->setDelegate (&delegate);
        browser->browse (browsed, "local.");

        std::atomic<bool> done { false };
        // Announces five names over and over, withdrawing every third one, until fifty steps are
        // done or the browser is gone.
        std::thread network ([&] {
            for (int i = 0; i < 50 && ! done; ++i)
            {
                const auto name = "Synth " + std::to_string (i % 5);
                fake.announce (browsed, name);
                if (i % 3 == 0)
                    fake.withdraw (browsed, name);
            }
        });

        // Waits 0 to 3 milliseconds, round % 4, so that the deletion lands at a different point of
        // the stream in each round.
        std::this_thread::sleep_for (std::chrono::milliseconds (round % 4));
        browser.reset();
        done = true;
        network.join();
        // Drops the calls from this round; only the lack of crashes and memory faults is checked.
        delegate.takeCalls();
    }
}

} // namespace
