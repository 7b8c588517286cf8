// The DNS-SD operation handlers and the "Bonjour" thread that serves them:
// listing, deletion between replies, soft failure without the service, and
// what shutdown leaves behind.

#include "client/BonjourProcessResultHandler.h"
#include "client/DeletedAtShutdown.h"

#include "FakeDnssd.h"
#include "Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Bonjour;

namespace {

// Shared with the test through shared_ptr because a handler deletes itself, and the test must
// still read its counts after that.
struct Counters
{
    std::atomic<int> replies { 0 };
    std::atomic<int> deleted { 0 };
    // Set in the destructor from HandlerThread::isCallingThread, to tell whether the serving
    // thread did the deletion.
    std::atomic<bool> deletedOnServingThread { false };
};

// A browse operation whose reply runs a test hook.
class TestHandler : public ProcessResultHandler
{
public:
    // The hook runs on every reply, after the reply count has been raised.
    explicit TestHandler (std::shared_ptr<Counters> c, std::function<void (TestHandler&)> hook = {})
        : counters (std::move (c)), onReply (std::move (hook))
    {
    }

    // noexcept(false) lets an exception from onDelete leave the destructor, which the
    // "deletionThrows" case relies on.
    ~TestHandler() noexcept (false) override
    {
        // Deallocates before onDelete runs, so the reference is given back even when the deletion
        // throws.
        DNSServiceRefDeallocate (serviceRef);
        counters->deletedOnServingThread = HandlerThread::isCallingThread();
        ++counters->deleted;
        if (onDelete)
            onDelete();
    }

    bool browse (const std::string& type)
    {
        // The result is ignored; whether the operation is served is reported by startProcessing,
        // which returns false when there is no service.
        DNSServiceBrowse (getReferenceSlot(), 0, 0, type.c_str(), "local.", &TestHandler::reply, this);
        return startProcessing();
    }

    std::shared_ptr<Counters> counters;
    std::function<void()> onDelete;

private:
    static void reply (DNSServiceRef, DNSServiceFlags, std::uint32_t, DNSServiceErrorType, const char*,
                       const char*, const char*, void* context)
    {
        // The context is the handler itself; it is still alive here because deletion waits until
        // its reply returns.
        auto& handler = *static_cast<TestHandler*> (context);
        ++handler.counters->replies;
        if (handler.onReply)
            handler.onReply (handler);
    }

    std::function<void (TestHandler&)> onReply;
};

class HandlerThreadTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Every test in this fixture must leave the fake settled and without violations.
        EXPECT_TRUE (fake.settled());
        EXPECT_EQ (fake.violations(), 0) << fake.lastViolation();
    }

    // Returns once the thread has made a pass after everything done so far.
    void waitForAPass()
    {
        // A probe that is listed after everything done so far; its reply and then its deletion
        // show that the thread has made a later pass.
        auto counters = std::make_shared<Counters>();
        auto* probe = new TestHandler (counters);
        ASSERT_TRUE (probe->browse ("_probe._tcp"));
        // The reference for the probe's owner; releasing it is what leads to the deletion below.
        probe->addRef();
        fake.announce ("_probe._tcp", "probe");
        ASSERT_TRUE (FakeDnssd::eventually ([&] { return counters->replies == 1; }));
        probe->release();
        ASSERT_TRUE (FakeDnssd::eventually ([&] { return counters->deleted == 1; }));
    }

    FakeDnssd fake;
};

TEST_F (HandlerThreadTest, StartedTwiceIsServedAndDeletedOnce)
{
    auto counters = std::make_shared<Counters>();
    // Starting the same handler twice must neither list it twice nor delete it twice.
    auto* handler = new TestHandler (counters);
    ASSERT_TRUE (handler->browse ("_a._tcp"));
    EXPECT_TRUE (handler->startProcessing());
    handler->addRef();

    fake.announce ("_a._tcp", "one");
    ASSERT_TRUE (FakeDnssd::eventually ([&] { return counters->replies == 1; }));

    handler->release();
    ASSERT_TRUE (FakeDnssd::eventually ([&] { return counters->deleted == 1; }));
    EXPECT_TRUE (counters->deletedOnServingThread);
    // A second deletion would show up after a further pass, which is why the counts are checked
    // only afterwards.
    waitForAPass();

    EXPECT_EQ (counters->deleted, 1);
    EXPECT_EQ (counters->replies, 1);
    // A second deletion would add a third browse deallocation.
    EXPECT_EQ (fake.deallocatedOperations (FAKE_DNSSD_BROWSE), 2);  // the handler and the probe
}

TEST_F (HandlerThreadTest, ReleasedInsideItsOwnReplyIsDeletedAfterTheReplyReturns)
{
    auto counters = std::make_shared<Counters>();
    // Starts at -1, so a hook that never ran cannot pass as 0.
    std::atomic<int> deletedDuringReply { -1 };
    std::atomic<int> repliesReadAfterRelease { 0 };

    auto* handler = new TestHandler (counters, [&] (TestHandler& self) {
        self.release();
        deletedDuringReply = self.counters->deleted.load();
        repliesReadAfterRelease = self.counters->replies.load();  // self must still be alive
    });
    ASSERT_TRUE (handler->browse ("_a._tcp"));
    handler->addRef();

    fake.announce ("_a._tcp", "one");
    ASSERT_TRUE (FakeDnssd::eventually ([&] { return counters->deleted == 1; }));
    // 0 shows that the release inside the reply only marked the handler and the deletion came
    // after the reply returned.
    EXPECT_EQ (deletedDuringReply, 0);
    EXPECT_EQ (repliesReadAfterRelease, 1);
    EXPECT_TRUE (counters->deletedOnServingThread);
}

TEST_F (HandlerThreadTest, ReplyFunctionsStartAndReleaseOperations)
{
    auto first = std::make_shared<Counters>();
    auto second = std::make_shared<Counters>();
    TestHandler* started = nullptr;

    // The reply starts a new handler and releases itself, so the list of handlers changes during
    // the very pass that serves this reply.
    auto* handler = new TestHandler (first, [&] (TestHandler& self) {
        // Served from the next pass: the list changes during this one.
        started = new TestHandler (second);
        started->browse ("_b._tcp");
        started->addRef();
        fake.announce ("_b._tcp", "two");
        self.release();
    });
    ASSERT_TRUE (handler->browse ("_a._tcp"));
    handler->addRef();

    fake.announce ("_a._tcp", "one");
    ASSERT_TRUE (FakeDnssd::eventually ([&] { return second->replies == 1 && first->deleted == 1; }));

    // The started handler still holds the reference from its addRef, so it lives until this
    // release.
    started->release();
    ASSERT_TRUE (FakeDnssd::eventually ([&] { return second->deleted == 1; }));
}

TEST_F (HandlerThreadTest, AReplyIsNoticedWithoutAWakeUp)
{
    auto counters = std::make_shared<Counters>();
    auto* handler = new TestHandler (counters);
    ASSERT_TRUE (handler->browse ("_a._tcp"));
    handler->addRef();
    // After a pass, the thread waits; an announce only queues a reply, and the thread must still
    // notice it.
    waitForAPass();  // the thread now waits, and queuing a reply does not wake it

    fake.announce ("_a._tcp", "one");
    EXPECT_TRUE (FakeDnssd::eventually ([&] { return counters->replies == 1; }));

    handler->release();
    ASSERT_TRUE (FakeDnssd::eventually ([&] { return counters->deleted == 1; }));
}

//==============================================================================
struct NoServiceCase
{
    const char* label;
    bool libraryMissing;
};

// Names the case in test listings.
void PrintTo (const NoServiceCase& c, std::ostream* os) { *os << c.label; }

// The serving-thread fixture combined with a row that says how the service is missing.
class HandlerWithoutService : public HandlerThreadTest, public ::testing::WithParamInterface<NoServiceCase> {};

TEST_P (HandlerWithoutService, PrintsTheMessageOncePerOperationAndStillDeletesOnce)
{
    // The two ways of having no service: no library is bound, or the fake reports that its service
    // is not running.
    if (GetParam().libraryMissing)
        ASSERT_TRUE (Library::useLibraryForTesting ("/nonexistent/vesk-test/libdns_sd.so.1"));
    else
        fake.setServiceRunning (0);

    auto counters = std::make_shared<Counters>();
    auto* first = new TestHandler (counters);
    auto* second = new TestHandler (counters);

    ::testing::internal::CaptureStderr();
    const bool firstStarted = first->browse ("_a._tcp");
    const bool secondStarted = second->browse ("_a._tcp");
    // Exactly two messages are expected, one per failed start.
    const auto printed = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE (firstStarted);
    EXPECT_FALSE (secondStarted);
    EXPECT_EQ (printed, "mDNS service is not available.\nmDNS service is not available.\n");

    // Each handler drops to zero references, and although neither was ever served, each must be
    // deleted exactly once.
    first->addRef();
    second->addRef();
    first->release();
    second->release();
    ASSERT_TRUE (FakeDnssd::eventually ([&] { return counters->deleted == 2; }));

    // The service comes back; nothing of the failed operations reaches it.
    if (GetParam().libraryMissing)
        ASSERT_TRUE (Library::useLibraryForTesting (VESK_FAKE_DNSSD_LIBRARY));
    else
        fake.setServiceRunning (1);
    // The probe's browse is the only one to reach the fake, so the failed handlers' deallocations
    // never got there.
    waitForAPass();
    EXPECT_EQ (counters->deleted, 2);
    EXPECT_EQ (fake.startedOperations (FAKE_DNSSD_BROWSE), 1);  // the probe alone
    EXPECT_EQ (fake.deallocatedOperations (FAKE_DNSSD_BROWSE), 1);
}

INSTANTIATE_TEST_SUITE_P (NoService, HandlerWithoutService,
                          ::testing::Values (NoServiceCase { "serviceNotRunning", false },
                                             NoServiceCase { "libraryMissing", true }),
                          [] (const ::testing::TestParamInfo<NoServiceCase>& p) { return std::string (p.param.label); });

//==============================================================================
// An exception from a reply or from the deletion of a handler ends neither
// the thread nor the program: it is reported once on standard error, and the
// thread serves the next replies.

struct ThrowCase
{
    const char* label;
    // Picks where fail runs: in the handler's deletion, or in its first reply.
    bool inDeletion;  // else in the first reply
    std::function<void()> fail;
    // The exact text that must appear exactly once in the captured standard error.
    const char* reported;  // what standard error shows once
};

void PrintTo (const ThrowCase& c, std::ostream* os) { *os << c.label; }

class ThrowingHandler : public ::testing::TestWithParam<ThrowCase>
{
protected:
    FakeDnssd fake;
};

// Counts occurrences that do not overlap, because the search goes on after each match; e.g. "aa"
// in "aaaa" counts 2.
std::size_t occurrences (const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + part.size()))
        ++count;
    return count;
}

TEST_P (ThrowingHandler, IsReportedOnceAndTheThreadServesOn)
{
    const auto& c = GetParam();
    auto throwing = std::make_shared<Counters>();
    // Throws on the first reply only, so the second reply of the same handler can show that it is
    // still served.
    auto* failing = new TestHandler (throwing, [&c] (TestHandler& self) {
        if (! c.inDeletion && self.counters->replies == 1)
            c.fail();
    });
    if (c.inDeletion)
        failing->onDelete = c.fail;
    auto others = std::make_shared<Counters>();
    auto* other = new TestHandler (others);
    // A second handler on its own type shows that the thread goes on serving other handlers.
    ASSERT_TRUE (failing->browse ("_a._tcp"));
    ASSERT_TRUE (other->browse ("_b._tcp"));
    failing->addRef();
    other->addRef();

    ::testing::internal::CaptureStderr();
    fake.announce ("_a._tcp", "first");
    ASSERT_TRUE (FakeDnssd::eventually ([&] { return throwing->replies == 1; }));
    if (c.inDeletion)
    {
        // The release makes the serving thread delete the handler, and the deletion throws from
        // the destructor.
        failing->release();
        ASSERT_TRUE (FakeDnssd::eventually ([&] { return throwing->deleted == 1; }));
    }
    else
    {
        // A second reply to the handler whose first reply threw.
        fake.announce ("_a._tcp", "second");
    }
    fake.announce ("_b._tcp", "other");
    const bool servedOn = FakeDnssd::eventually (
        [&] { return others->replies == 1 && (c.inDeletion || throwing->replies == 2); });
    // Settled before the capture ends, so every message is included.
    EXPECT_TRUE (fake.settled());
    const auto printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE (servedOn);
    EXPECT_EQ (occurrences (printed, c.reported), 1u) << printed;
    // This reply function is the test's own and lets the exception out through
    // the library, which the real one would not survive; the wrapper's reply
    // functions never do (see the browser's test).
    EXPECT_EQ (fake.violations(), c.inDeletion ? 0 : 1) << fake.lastViolation();

    // In the reply cases the owner still holds the throwing handler, so it is released here.
    if (! c.inDeletion)
        failing->release();
    other->release();
    ASSERT_TRUE (FakeDnssd::eventually ([&] { return throwing->deleted == 1 && others->deleted == 1; }));
    // Every reference was given back, the one from the throwing deletion included.
    EXPECT_EQ (fake.liveOperations (FAKE_DNSSD_ANY), 0);
}

INSTANTIATE_TEST_SUITE_P (
    Exceptions, ThrowingHandler,
    ::testing::Values (ThrowCase { "replyThrowsAStandardException", false,
                                   [] { throw std::runtime_error ("reply failed on purpose"); },
                                   "reply ended by an exception: reply failed on purpose" },
                       ThrowCase { "replyThrowsAnythingElse", false, [] { throw 42; },
                                   "reply ended by an exception: unknown exception" },
                       ThrowCase { "deletionThrows", true, [] { throw std::runtime_error ("deletion failed on purpose"); },
                                   "deletion ended by an exception: deletion failed on purpose" }),
    [] (const ::testing::TestParamInfo<ThrowCase>& p) { return std::string (p.param.label); });

//==============================================================================
TEST_F (HandlerThreadTest, WithoutARunningThreadAReleaseDeletesAtOnce)
{
    // Runs the shutdown deletion first, so that no serving thread left by earlier tests is still
    // running.
    Lumerant::DeletedAtShutdown::deleteAll();

    // Never listed: the start failed, so no thread was made for it.
    fake.setServiceRunning (0);
    auto unlisted = std::make_shared<Counters>();
    auto* neverStarted = new TestHandler (unlisted);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE (neverStarted->browse ("_a._tcp"));
    ::testing::internal::GetCapturedStderr();
    neverStarted->addRef();
    // Checked right away, with no eventually: with no thread, the release deletes the handler on
    // the spot.
    neverStarted->release();
    EXPECT_EQ (unlisted->deleted, 1);

    // Listed with a thread that shutdown then deleted while the owner held on.
    fake.setServiceRunning (1);
    auto listed = std::make_shared<Counters>();
    auto* handler = new TestHandler (listed);
    ASSERT_TRUE (handler->browse ("_a._tcp"));
    handler->addRef();
    // Shutdown deletes the thread while the owner still holds the handler, and the handler itself
    // must survive it.
    Lumerant::DeletedAtShutdown::deleteAll();
    EXPECT_EQ (listed->deleted, 0);

    handler->release();
    // The handler is now deleted at once on this thread, not by a serving thread.
    EXPECT_EQ (listed->deleted, 1);
    EXPECT_FALSE (listed->deletedOnServingThread);
    // Only the listed handler's browse reached the fake; the one that never started left nothing
    // to deallocate.
    EXPECT_EQ (fake.deallocatedOperations (FAKE_DNSSD_BROWSE), 1);
}

TEST_F (HandlerThreadTest, ShutdownDeletesHandlersReleasedDuringTheLastPass)
{
    Gate gate;
    auto busyCounters = std::make_shared<Counters>();
    // The gate holds the serving thread inside busy's reply until it is opened.
    auto* busy = new TestHandler (busyCounters, [&] (TestHandler&) { gate.pass(); });
    ASSERT_TRUE (busy->browse ("_a._tcp"));
    busy->addRef();
    fake.announce ("_a._tcp", "one");
    ASSERT_TRUE (gate.waitUntilReached());

    // Released while the thread is inside a reply: only marked for deletion.
    auto lateCounters = std::make_shared<Counters>();
    auto* late = new TestHandler (lateCounters);
    ASSERT_TRUE (late->browse ("_b._tcp"));
    late->addRef();
    // This release falls inside a running pass, so at this point the handler is only marked.
    late->release();

    // Shutdown runs on its own thread because it has to wait for the blocked pass to end.
    std::thread shutdown ([] { Lumerant::DeletedAtShutdown::deleteAll(); });
    // Gives shutdown time to be waiting when the gate opens; this makes that order likely but does
    // not guarantee it.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    gate.open();
    shutdown.join();

    EXPECT_EQ (lateCounters->deleted, 1);
    EXPECT_EQ (busyCounters->deleted, 0) << "its owner still holds it";

    // Shutdown has already run, so this release deletes at once.
    busy->release();
    EXPECT_EQ (busyCounters->deleted, 1);
    EXPECT_EQ (fake.liveOperations (FAKE_DNSSD_ANY), 0);
    EXPECT_EQ (Library::getLiveReferenceCount(), 0);
}

} // namespace
