// Service records: resolution (host, port, TXT), the failed resolve that is
// deliberately not retried, registration with empty texts passed as NULL, and
// deletion while replies are still arriving.

#include "client/BonjourService.h"

#include "FakeDnssd.h"
#include "Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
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

// Service type shared by every record in these tests and passed as the type of each fake reply, so
// replies match the records that are resolving.
const std::string type = "_vesk-test._tcp";

// Turns each delegate event into one text line, such as "resolved synth.local.:8080", so a test
// compares a whole sequence of events with a single vector. Events may come from a thread other
// than the test's, so every access to the list goes through the mutex.
class RecordingDelegate : public Service::Delegate
{
public:
    void publishStarted (Service*) override { add ("publishStarted"); }

    void publishFailed (Service*, DNSServiceErrorType e, const std::string& n, const std::string& t,
                        const std::string& d) override
    {
        // The error code and the name, type and domain the reply reported are joined as
        // "name|type|domain", so a test also checks what the library filled in.
        add ("publishFailed " + std::to_string (e) + " " + n + "|" + t + "|" + d);
    }

    void published (Service*, DNSServiceErrorType e, const std::string& n, const std::string& t,
                    const std::string& d) override
    {
        add ("published " + std::to_string (e) + " " + n + "|" + t + "|" + d);
    }

    void resolveFailed (Service*, std::uint32_t interfaceIndex, DNSServiceErrorType e) override
    {
        // Marks the output, so the test sees the console line come after this.
        std::fputs ("<resolveFailed>", stdout);
        // For example, interface 2 with a failed reply gives "resolveFailed 2 -65537".
        add ("resolveFailed " + std::to_string (interfaceIndex) + " " + std::to_string (e));
    }

    void resolved (Service* s) override
    {
        // Host and port are read back from the record inside the callback, so the line shows the
        // record's state as the delegate sees it.
        add ("resolved " + s->getHostTarget() + ":" + std::to_string (s->getPort()));
        // The hook runs only after the event is recorded, so a hook that throws still leaves its
        // "resolved" line in the list.
        if (onResolved)
            onResolved (s);
    }

    void stopped (Service*) override { add ("stopped"); }

    // Hands over everything recorded so far and starts a new list, so each check sees only the
    // events since the last take.
    std::vector<std::string> takeCalls()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto taken = std::move (calls);
        // A moved-from vector is valid but its contents are unspecified; clearing it makes the
        // next take start from empty.
        calls.clear();
        return taken;
    }

    // Optional extra step run on each resolve, used to throw from the delegate or to hold a reply
    // open at a gate; empty by default.
    std::function<void (Service*)> onResolved;

private:
    void add (std::string call)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        calls.push_back (std::move (call));
    }

    std::mutex mutex;
    std::vector<std::string> calls;
};

class ServiceTest : public ::testing::Test
{
protected:
    // Runs after each test body, including one stopped by a failed ASSERT, so the fake's end check
    // covers every path.
    void TearDown() override
    {
        fake.expectCleanFinish();
    }

    // Delivers one successful resolve reply on interface 1 in "local." for the shared type. The
    // port vector must hold at least two bytes, because its data pointer is passed as the port. An
    // empty TXT vector goes as a null pointer with length 0. The size is cast to 16 bits, and
    // these tests send at most 49 bytes.
    int answer (const std::string& name, const std::string& host, std::vector<unsigned char> port,
                std::vector<unsigned char> txt = {})
    {
        return fake.resolveReply (name.c_str(), type.c_str(), "local.", 1, 0, host.c_str(), port.data(),
                                  txt.empty() ? nullptr : txt.data(), static_cast<std::uint16_t> (txt.size()));
    }

    // Declared before the delegate, so it is built first and destroyed last. Records are locals of
    // the test bodies and go before both.
    FakeDnssd fake;
    RecordingDelegate delegate;
};

//==============================================================================
struct ResolveAnswer
{
    std::string host;
    // For example, {0x1F, 0x90} is 0x1F * 256 + 0x90 = 8080.
    std::vector<unsigned char> portBytes;  // as they travel, network order
    // Compared byte for byte with the record's TXT; the bytes are never parsed.
    std::vector<unsigned char> txt;
    // The port the record must report after decoding portBytes, such as 50000 for {0xC3, 0x50}.
    std::uint16_t expectedPort;
};

struct ResolveSequence
{
    const char* label;
    // Delivered in order to the same resolve, which has to stay running between them.
    std::vector<ResolveAnswer> answers;  // replies of one running resolve
};

// Names the case in test listings.
void PrintTo (const ResolveSequence& c, std::ostream* os) { *os << c.label; }

class ResolveAnswers : public ServiceTest, public ::testing::WithParamInterface<ResolveSequence> {};

// Every reply overwrites host, port and TXT as a whole. In the third row the last reply's empty
// TXT leaves the TXT empty, instead of the bytes of the reply before it.
TEST_P (ResolveAnswers, EachReplyReplacesTheResolution)
{
    Service service ("local.", type, "Synth");
    service.setDelegate (&delegate);
    service.resolve();
    // Starting a resolve sets nothing; the flag waits for the first reply.
    EXPECT_FALSE (service.isResolved());

    for (const auto& a : GetParam().answers)
    {
        // The fake must return 1 for a delivered reply. ASSERT ends the loop at the first reply it
        // refuses.
        ASSERT_EQ (answer ("Synth", a.host, a.portBytes, a.txt), 1);
        // Waits until the fake has handled the reply, so the reads below see its result.
        ASSERT_TRUE (fake.settled());

        EXPECT_TRUE (service.isResolved());
        EXPECT_EQ (service.getHostTarget(), a.host);
        EXPECT_EQ (service.getPort(), a.expectedPort);
        EXPECT_EQ (service.getTxtRecord(), a.txt);
        // Exactly one delegate line per reply, with the port decoded from the reply's bytes.
        EXPECT_EQ (delegate.takeCalls(),
                   std::vector<std::string> { "resolved " + a.host + ":" + std::to_string (a.expectedPort) });
    }
    EXPECT_EQ (fake.startedOperations (FAKE_DNSSD_RESOLVE), 1) << "the resolve keeps running after its first answer";
}

// The labels also become the test names, so they may contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (
    Sequences, ResolveAnswers,
    ::testing::Values (
        ResolveSequence { "portInNetworkOrder", { { "synth.local.", { 0x1F, 0x90 }, {}, 8080 } } },
        ResolveSequence { "highPortByte", { { "synth.local.", { 0xC3, 0x50 }, {}, 50000 } } },
        ResolveSequence { "laterTxtReplacesEarlierWhole",
                          { { "a.local.", { 0x00, 0x50 }, { 4, 'a', '=', '1', 3, 'b', '=', '2' }, 80 },
                            { "b.local.", { 0x00, 0x51 }, { 3, 'c', '=', '3' }, 81 },
                            { "b.local.", { 0x00, 0x51 }, {}, 81 } } }),
    [] (const ::testing::TestParamInfo<ResolveSequence>& p) { return std::string (p.param.label); });

//==============================================================================
TEST_F (ServiceTest, ResolvingAgainWhileResolvingChangesNothing)
{
    // Same record setup as the sequence tests, with one reply for port 8080.
    Service service ("local.", type, "Synth");
    service.setDelegate (&delegate);
    service.resolve();
    answer ("Synth", "synth.local.", { 0x1F, 0x90 });
    ASSERT_TRUE (fake.settled());
    ASSERT_TRUE (service.isResolved());

    // A second resolve while one runs starts nothing and keeps the flag.
    service.resolve();
    EXPECT_TRUE (service.isResolved()) << "a running resolve keeps the flag";
    EXPECT_EQ (fake.startedOperations (FAKE_DNSSD_RESOLVE), 1);

    // Stop ends the running operation, so the next resolve can start a second one.
    service.stop();
    service.resolve();
    EXPECT_FALSE (service.isResolved()) << "a new resolve clears the flag";
    EXPECT_EQ (fake.startedOperations (FAKE_DNSSD_RESOLVE), 2);
    // Neither resolve call reports anything by itself; only the reply and the stop reach the
    // delegate.
    EXPECT_EQ (delegate.takeCalls(), (std::vector<std::string> { "resolved synth.local.:8080", "stopped" }));
}

TEST_F (ServiceTest, AFailedResolveIsReportedPrintedAndNotRetried)
{
    Service service ("local.", type, "Synth");
    service.setDelegate (&delegate);
    service.resolve();

    ::testing::internal::CaptureStdout();
    // A failure reply on interface 2 has an empty host and null port and TXT pointers, so the
    // record must not read them when the error is not zero.
    fake.resolveReply ("Synth", type.c_str(), "local.", 2, -65537, "", nullptr, nullptr, 0);
    ASSERT_TRUE (fake.settled());
    fake.resolveReply ("Synth", type.c_str(), "local.", 2, -65548, "", nullptr, nullptr, 0);
    ASSERT_TRUE (fake.settled());
    const auto printed = ::testing::internal::GetCapturedStdout();

    // Each failure prints exactly one line, after the delegate has run.
    EXPECT_EQ (printed, "<resolveFailed>DNSServiceResolve Error #-65537\n"
                        "<resolveFailed>DNSServiceResolve Error #-65548\n");
    EXPECT_EQ (delegate.takeCalls(), (std::vector<std::string> { "resolveFailed 2 -65537", "resolveFailed 2 -65548" }));

    // Deliberately no retry: the failed operation is kept, so resolve() does nothing.
    service.resolve();
    // The failed operation still counts as running, so nothing new is started.
    EXPECT_EQ (fake.startedOperations (FAKE_DNSSD_RESOLVE), 1);
    EXPECT_FALSE (service.isResolved());

    // A later good answer of the same operation still resolves the record.
    answer ("Synth", "synth.local.", { 0x1F, 0x90 });
    ASSERT_TRUE (fake.settled());
    EXPECT_TRUE (service.isResolved());
}

// A delegate's exception is reported once and stays out of the DNS-SD
// library (the fake counts one that passes through it); the record keeps
// the resolution and takes the next answer.
TEST_F (ServiceTest, AResolvedDelegateThatThrowsIsReportedOnceAndTheNextAnswerArrives)
{
    int resolvedCalls = 0;
    // Only the first resolve throws; the second runs normally, so the test can see whether replies
    // keep arriving after the exception.
    delegate.onResolved = [&resolvedCalls] (Service*) {
        if (++resolvedCalls == 1)
            throw std::runtime_error ("delegate failed on purpose");
    };
    Service service ("local.", type, "Synth");
    service.setDelegate (&delegate);
    service.resolve();

    ::testing::internal::CaptureStderr();
    // Both replies are queued before the wait, so the second one has to get through after the
    // first throws.
    answer ("Synth", "first.local.", { 0x1F, 0x90 });
    answer ("Synth", "second.local.", { 0x1F, 0x91 });
    const bool settled = fake.settled();
    const auto printed = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE (settled);
    // A single line on stderr: the exception is caught and reported once, not passed on or printed
    // again.
    EXPECT_EQ (printed, "DNS-SD reply ended by an exception: delegate failed on purpose\n");
    EXPECT_EQ (delegate.takeCalls(),
               (std::vector<std::string> { "resolved first.local.:8080", "resolved second.local.:8081" }));
    // The second reply replaced the first, showing the record kept working after the throw.
    EXPECT_EQ (service.getHostTarget(), "second.local.");
}

TEST_F (ServiceTest, ResolveAndWait)
{
    // The fake answers a resolve for "Synth" by itself, with error 0, host "synth.local." and port
    // 8080.
    fake.setAutoResolve ("Synth", 0, "synth.local.", 8080);
    Service service ("local.", type, "Synth");
    // Bound in milliseconds; true once the automatic answer has been handled.
    EXPECT_TRUE (service.resolveAndWait (10000));
    EXPECT_EQ (service.getHostTarget(), "synth.local.");

    // A zero bound still succeeds, because an earlier resolution is kept and no wait is needed.
    EXPECT_TRUE (service.resolveAndWait (0)) << "resolved already";
    EXPECT_EQ (fake.startedOperations (FAKE_DNSSD_RESOLVE), 1) << "nothing new started";

    // Makes the fake report the daemon as unavailable, so the next resolve cannot start.
    fake.setServiceRunning (0);
    Service unreachable ("local.", type, "Other");
    ::testing::internal::CaptureStderr();
    // Fails within the 50 ms bound and prints the message once.
    EXPECT_FALSE (unreachable.resolveAndWait (50));
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "mDNS service is not available.\n");
}

TEST_F (ServiceTest, WithANullDelegateEventsGoNowhere)
{
    Service service ("local.", type, "Synth");
    service.setDelegate (&delegate);
    // Replacing the delegate with null drops the earlier one; later events reach no delegate.
    service.setDelegate (nullptr);
    service.resolve();
    answer ("Synth", "synth.local.", { 0x1F, 0x90 });
    ASSERT_TRUE (fake.settled());
    service.stop();

    // The record's own state still changes without a delegate.
    EXPECT_TRUE (service.isResolved());
    EXPECT_TRUE (delegate.takeCalls().empty());
}

TEST_F (ServiceTest, DeletedWhileResolvingAndALateReplyReachesNothing)
{
    {
        // The record lives only in this block. Its destructor stops the running resolve and
        // reports "stopped".
        Service service ("local.", type, "Synth");
        service.setDelegate (&delegate);
        service.resolve();
    }
    EXPECT_EQ (delegate.takeCalls(), std::vector<std::string> { "stopped" });

    // This reply comes after the record is gone, so it may reach only the operation the record
    // left behind.
    answer ("Synth", "synth.local.", { 0x1F, 0x90 });  // queued if the resolve still exists
    ASSERT_TRUE (fake.settled());
    EXPECT_TRUE (delegate.takeCalls().empty());
    // The resolve operation is freed exactly once, maybe after a delay, so the check polls instead
    // of reading once.
    EXPECT_TRUE (FakeDnssd::eventually ([this] { return fake.deallocatedOperations (FAKE_DNSSD_RESOLVE) == 1; }));
}

TEST_F (ServiceTest, DeletionWaitsForAResolveReplyThatIsRunning)
{
    // The gate holds the resolve callback inside the reply until the test opens it.
    Gate gate;
    std::atomic<bool> deleted { false };
    std::string readAfterDeletionStarted;
    // The callback blocks at the gate, then reads the record. By then deletion has already begun
    // on the owner thread.
    delegate.onResolved = [&] (Service* s) {
        gate.pass();
        readAfterDeletionStarted = s->getName() + " " + s->getHostTarget();
    };

    auto service = std::make_unique<Service> ("local.", type, "Synth");
    service->setDelegate (&delegate);
    service->resolve();
    answer ("Synth", "synth.local.", { 0x1F, 0x90 });
    // Continues only once the callback is parked at the gate, inside the running reply.
    ASSERT_TRUE (gate.waitUntilReached());

    // Deletes the record on another thread, because the destructor is expected to block until the
    // reply ends.
    std::thread owner ([&] {
        service.reset();
        deleted = true;
    });
    // 100 ms in which deletion must not finish while the callback is still held.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_FALSE (deleted) << "the record was deleted while its reply was running";
    // Releases the callback. It reads the record, the reply ends, and only then can deletion
    // complete.
    gate.open();
    owner.join();

    // Name and host read during deletion are still whole and correct.
    EXPECT_EQ (readAfterDeletionStarted, "Synth synth.local.");
}

TEST_F (ServiceTest, ReadersNeverSeeAHalfWrittenResolution)
{
    // Replies rewrite host and TXT while another thread reads them (the
    // sanitizer builds check the access; a torn read shows as a mixed value).
    // The thread serves one reply per record and pass, so several records
    // keep the passes few.
    std::vector<std::unique_ptr<Service>> services;
    // Ten records each start their own resolve, so one pass of replies can touch all of them.
    for (int i = 0; i < 10; ++i)
    {
        services.push_back (std::make_unique<Service> ("local.", type, "Synth " + std::to_string (i)));
        services.back()->resolve();
    }

    std::atomic<bool> done { false };
    std::atomic<int> mismatches { 0 };
    // Each host is one character repeated and each TXT is one byte repeated. A read that mixed two
    // replies would show two different values in one string.
    std::thread reader ([&] {
        while (! done)
        {
            for (const auto& service : services)
            {
                const auto host = service->getHostTarget();
                const auto txt = service->getTxtRecord();
                // An empty host means no reply has arrived yet.
                if (! host.empty() && host != std::string (host.size(), host[0]))
                    ++mismatches;
                // TXT of size 0 or 1 cannot show a mix, so those are skipped.
                if (txt.size() > 1 && txt != std::vector<unsigned char> (txt.size(), txt[0]))
                    ++mismatches;
            }
        }
    });

    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 10; ++i)
        {
            // Lengths run from 20 to 49 and change between rounds, so a torn read of host or TXT
            // also mixes lengths. For example, round 1, i = 3 gives 20 + 10 % 30 = 30.
            const auto size = static_cast<std::size_t> (20 + (round * 7 + i) % 30);
            const std::string host (size, static_cast<char> ('a' + round));
            answer ("Synth " + std::to_string (i), host, { 0x00, static_cast<unsigned char> (round) },
                    std::vector<unsigned char> (size, static_cast<unsigned char> (round)));
        }
    }
    // Up to 30 s for all 30 replies to be handled before the reader stops.
    ASSERT_TRUE (fake.settled (30000));
    done = true;
    reader.join();
    EXPECT_EQ (mismatches, 0);
    // The last round is 2, so every host ends as 'a' + 2 = 'c'.
    for (const auto& service : services)
        EXPECT_EQ (service->getHostTarget()[0], 'c');
}

//==============================================================================
struct RegistrationCase
{
    const char* label;
    // An empty string here must be passed to the library as null.
    std::string name, domain;
    bool nameIsNull, domainIsNull;
    // The error the fake's register reply carries back.
    std::int32_t replyError;
    // Delegate line expected after "publishStarted".
    std::string expectedCall;
};

// Names the case in test listings.
void PrintTo (const RegistrationCase& c, std::ostream* os) { *os << c.label; }

class Registration : public ServiceTest, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P (Registration, PassesEmptyTextsAsNullAndReportsTheOutcome)
{
    const auto& c = GetParam();
    // Set before publishing, because the fake answers the register with this value.
    fake.setRegisterReply (c.replyError);

    // Port 50000 goes out in network order as bytes 0xC3, 0x50.
    Service service (c.domain, type, c.name, 50000);
    service.setDelegate (&delegate);
    service.publish (0);
    ASSERT_TRUE (fake.settled());

    // Zeroed, so any field the fake does not fill reads as null or 0.
    FakeDnssdRegisterCall call {};
    // The fake returns 1 when a register call was captured.
    ASSERT_EQ (fake.lastRegister (&call), 1);
    EXPECT_EQ (call.nameIsNull != 0, c.nameIsNull);
    EXPECT_EQ (call.domainIsNull != 0, c.domainIsNull);
    EXPECT_TRUE (call.hostIsNull) << "no host target: the library's own host";
    EXPECT_FALSE (call.typeIsNull);
    EXPECT_EQ (std::string (call.name), c.name);
    EXPECT_EQ (call.flags, 0u);
    EXPECT_EQ (call.interfaceIndex, 0u);
    // Reading the port field as bytes shows network order on any host byte order.
    const auto* portBytes = reinterpret_cast<const unsigned char*> (&call.portNetworkOrder);
    EXPECT_EQ (portBytes[0], 0xC3);
    EXPECT_EQ (portBytes[1], 0x50);
    EXPECT_EQ (call.txtLen, 0) << "a record made for registration has no TXT bytes";
    EXPECT_TRUE (call.txtIsNull);

    // "publishStarted" comes first, then the outcome from the reply.
    EXPECT_EQ (delegate.takeCalls(), (std::vector<std::string> { "publishStarted", c.expectedCall }));

    // A second publish while registered starts nothing new.
    service.publish (0);
    EXPECT_EQ (fake.startedOperations (FAKE_DNSSD_REGISTER), 1) << "one registration at a time";

    // Stopping a registration reports "stopped" once.
    service.stop();
    EXPECT_EQ (delegate.takeCalls(), std::vector<std::string> { "stopped" });
}

// In "defaults" the name and domain are null, and the reply fills in the fake's own host name and
// "local.". In "refused" the error goes to publishFailed with the name and type given, and the
// domain comes from the reply.
INSTANTIATE_TEST_SUITE_P (
    Cases, Registration,
    ::testing::Values (
        RegistrationCase { "defaults", "", "", true, true, 0, "published 0 Fake Host|" + type + "|local." },
        RegistrationCase { "named", "Vesk ulvek", "local.", false, false, 0,
                           "published 0 Vesk ulvek|" + type + "|local." },
        RegistrationCase { "refused", "Vesk ulvek", "", false, true, -65548,
                           "publishFailed -65548 Vesk ulvek|" + type + "|local." }),
    [] (const ::testing::TestParamInfo<RegistrationCase>& p) { return std::string (p.param.label); });

TEST_F (ServiceTest, WithoutRegisterInTheLibraryResolvingStillWorks)
{
    // A second fake loaded as a library that lacks register, so publishing has nothing to call.
    FakeDnssd partial (VESK_FAKE_DNSSD_WITHOUT_REGISTER_LIBRARY);
    partial.setAutoResolve ("Synth", 0, "synth.local.", 8080);

    Service service ("local.", type, "Synth");
    service.setDelegate (&delegate);
    ::testing::internal::CaptureStderr();
    // Publishing prints the unavailable message, yet still reports "publishStarted" (see the calls
    // below), and does not stop resolving.
    service.publish (0);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "mDNS service is not available.\n");

    EXPECT_TRUE (service.resolveAndWait (10000));
    service.stop();
    EXPECT_EQ (delegate.takeCalls(),
               (std::vector<std::string> { "publishStarted", "resolved synth.local.:8080", "stopped" }));
    // No operation is left open once stopped; freeing may lag, hence the poll.
    EXPECT_TRUE (FakeDnssd::eventually ([&] { return partial.liveOperations (FAKE_DNSSD_ANY) == 0; }));
    EXPECT_EQ (partial.violations(), 0) << partial.lastViolation();

    // Switches back to the full fake library, so tests after this one use register again.
    ASSERT_TRUE (Library::useLibraryForTesting (VESK_FAKE_DNSSD_LIBRARY));
}

} // namespace
