// The run-time DNS-SD binding: the soft failures without the library, without
// one function and after the release, the null reference answered by the
// binding itself, and the library kept mapped while a reference lives.

#include "client/BonjourBinding.h"

#include "FakeDnssd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include <dlfcn.h>

using namespace Bonjour;

namespace {

// Shared by every browse in this file and reset before each case's own browse, so a case with the
// library expects exactly 1 after one announce and one DNSServiceProcessResult.
std::atomic<int> browseReplies { 0 };

// The browse reply handed to every browse here; it only counts, so the test can tell that a
// processed result really ran the reply.
void countBrowseReply (DNSServiceRef, DNSServiceFlags, std::uint32_t, DNSServiceErrorType, const char*, const char*,
                       const char*, void*)
{
    ++browseReplies;
}

// Resolve needs a reply function to start at all; its replies are never processed here.
void ignoreResolveReply (DNSServiceRef, DNSServiceFlags, std::uint32_t, DNSServiceErrorType, const char*,
                         const char*, std::uint16_t, std::uint16_t, const unsigned char*, void*)
{
}

// Register needs a reply function too; its replies are never processed here.
void ignoreRegisterReply (DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*, const char*,
                          const char*, void*)
{
}

// A path that cannot be loaded, handed to useLibraryForTesting so the binding ends up with no
// library at all.
const char* const missingLibrary = "/nonexistent/vesk-test/libdns_sd.so.1";
// The one type that is browsed, resolved and registered throughout this file.
const char* const type = "_vesk-test._tcp";

// Each entry once, with the refs it made deallocated again: fills the
// binding's cache of function addresses.
void callEveryEntry (FakeDnssd& fake)
{
    DNSServiceRef browse = nullptr;
    DNSServiceRef resolve = nullptr;
    DNSServiceRef reg = nullptr;
    // A failed ASSERT returns from this helper only; the calling test goes on, but it is marked
    // failed.
    ASSERT_EQ (DNSServiceBrowse (&browse, 0, 0, type, "local.", &countBrowseReply, nullptr), 0);
    ASSERT_EQ (DNSServiceResolve (&resolve, 0, 0, "x", type, "local.", &ignoreResolveReply, nullptr), 0);
    ASSERT_EQ (DNSServiceRegister (&reg, 0, 0, "x", type, nullptr, nullptr, 0, 0, nullptr, &ignoreRegisterReply,
                                   nullptr), 0);
    // Gives the browse one reply, so that DNSServiceProcessResult has something to handle and its
    // entry is used like the others.
    fake.announce (type, "x");
    ASSERT_GE (DNSServiceRefSockFD (browse), 0);
    ASSERT_EQ (DNSServiceProcessResult (browse), 0);
    // All three references are given back, so the live reference count is zero again before any
    // release that follows.
    for (auto ref : { browse, resolve, reg })
        DNSServiceRefDeallocate (ref);
}

// One row per situation of the binding; libraryThere and registerThere are expectations, not
// inputs.
struct LibraryCase
{
    const char* label;
    const char* fakePath;         // the fake that observes the calls
    bool loadMissingLibrary;      // the binding gets no library at all
    bool releaseAfterUse;         // every entry used once, then the exit-time release
    // Whether isLoaded should be true and browse and resolve should start.
    bool libraryThere;
    // Whether DNSServiceRegister should start; this is false in every row that has no library or
    // uses the fake built without register.
    bool registerThere;
};

// Names the case in test listings.
void PrintTo (const LibraryCase& c, std::ostream* os) { *os << c.label; }

class BindingFallbacks : public ::testing::TestWithParam<LibraryCase> {};

TEST_P (BindingFallbacks, EachEntryWorksOrAnswersItsFallback)
{
    const auto& c = GetParam();
    // The fake lives for the whole case, so its counters and violations cover every call below.
    FakeDnssd fake (c.fakePath);

    // "missing": the swap to a path that cannot load must still be accepted, and afterwards
    // isLoaded is false.
    if (c.loadMissingLibrary)
    {
        ASSERT_TRUE (Library::useLibraryForTesting (missingLibrary));
    }
    // "afterRelease": the release comes after every entry has been used once, so it is the release
    // of a binding with a filled cache that gets tested.
    if (c.releaseAfterUse)
    {
        callEveryEntry (fake);
        Library::unloadDnssdLibrary();
    }
    EXPECT_EQ (Library::isLoaded(), c.libraryThere);

    // Read before the entries below because callEveryEntry has already started and deallocated
    // operations in "afterRelease"; only the differences are compared at the end.
    const int startedBefore = fake.startedOperations (FAKE_DNSSD_ANY);
    const int deallocatedBefore = fake.deallocatedOperations (FAKE_DNSSD_ANY);
    browseReplies = 0;

    // A reference the library never made: it must not reach the library.
    static char notAReference;
    // The address of a static that no library call produced; a failing entry must leave it in the
    // out reference, and no entry may pass it on.
    const auto sentinel = reinterpret_cast<DNSServiceRef> (&notAReference);

    DNSServiceRef browse = sentinel;
    DNSServiceRef resolve = sentinel;
    DNSServiceRef reg = sentinel;
    const auto browseResult = DNSServiceBrowse (&browse, 0, 0, type, "local.", &countBrowseReply, nullptr);
    const auto resolveResult = DNSServiceResolve (&resolve, 0, 0, "x", type, "local.", &ignoreResolveReply, nullptr);
    const auto registerResult = DNSServiceRegister (&reg, 0, 0, "x", type, nullptr, nullptr, 0, 0, nullptr,
                                                    &ignoreRegisterReply, nullptr);

    if (c.libraryThere)
    {
        EXPECT_EQ (browseResult, kDNSServiceErr_NoError);
        EXPECT_EQ (resolveResult, kDNSServiceErr_NoError);
        // ASSERT, not EXPECT, because the lines below use these references.
        ASSERT_NE (browse, sentinel);
        ASSERT_NE (resolve, sentinel);

        // The single announce, processed once, must give exactly one reply, since browseReplies
        // was reset above.
        fake.announce (type, "x");
        EXPECT_GE (DNSServiceRefSockFD (browse), 0);
        EXPECT_EQ (DNSServiceProcessResult (browse), kDNSServiceErr_NoError);
        EXPECT_EQ (browseReplies, 1);
    }
    else
    {
        // Both "missing" and "afterRelease" must answer with ServiceNotRunning instead of failing
        // harder.
        EXPECT_EQ (browseResult, kDNSServiceErr_ServiceNotRunning);
        EXPECT_EQ (resolveResult, kDNSServiceErr_ServiceNotRunning);
        EXPECT_EQ (browse, sentinel) << "the out reference must not be written";
        EXPECT_EQ (resolve, sentinel);
        // The sentinel still reaches these entries, so the fallbacks must answer it without the
        // library.
        EXPECT_EQ (DNSServiceRefSockFD (browse), -1);
        EXPECT_EQ (DNSServiceProcessResult (browse), kDNSServiceErr_ServiceNotRunning);
    }

    // In "withoutRegister", browse and resolve work while register alone falls back.
    if (c.libraryThere && c.registerThere)
    {
        EXPECT_EQ (registerResult, kDNSServiceErr_NoError);
        EXPECT_NE (reg, sentinel);
    }
    else
    {
        EXPECT_EQ (registerResult, kDNSServiceErr_ServiceNotRunning);
        EXPECT_EQ (reg, sentinel);
    }

    // Null references are answered by the binding (Avahi aborts on them).
    EXPECT_EQ (DNSServiceRefSockFD (nullptr), -1);
    EXPECT_EQ (DNSServiceProcessResult (nullptr), kDNSServiceErr_ServiceNotRunning);
    // A null deallocate must simply return.
    DNSServiceRefDeallocate (nullptr);

    // Counts the references the library actually made, e.g. 3 in "complete", 2 in
    // "withoutRegister" and 0 in "missing" and "afterRelease".
    int made = 0;
    for (auto ref : { browse, resolve, reg })
    {
        if (ref != sentinel)
        {
            ++made;
            DNSServiceRefDeallocate (ref);
        }
    }
    // The sentinel is only given to deallocate where no library is bound, where the entry must
    // answer it by itself.
    if (! c.libraryThere)
        DNSServiceRefDeallocate (sentinel);  // does nothing

    // Each made reference was started once and deallocated once, e.g. 3 and 3 in "complete".
    EXPECT_EQ (fake.startedOperations (FAKE_DNSSD_ANY) - startedBefore, made);
    EXPECT_EQ (fake.deallocatedOperations (FAKE_DNSSD_ANY) - deallocatedBefore, made);
    // No reference may outlive the case, because a later case or test swaps or releases the
    // library.
    EXPECT_EQ (Library::getLiveReferenceCount(), 0);
    EXPECT_EQ (fake.violations(), 0) << fake.lastViolation();
}

// Four rows; the lambda turns each label into the test name.
INSTANTIATE_TEST_SUITE_P (
    Library, BindingFallbacks,
    ::testing::Values (
        LibraryCase { "complete", VESK_FAKE_DNSSD_LIBRARY, false, false, true, true },
        LibraryCase { "withoutRegister", VESK_FAKE_DNSSD_WITHOUT_REGISTER_LIBRARY, false, false, true, false },
        LibraryCase { "missing", VESK_FAKE_DNSSD_LIBRARY, true, false, false, false },
        LibraryCase { "afterRelease", VESK_FAKE_DNSSD_LIBRARY, false, true, false, false }),
    [] (const ::testing::TestParamInfo<LibraryCase>& p) { return std::string (p.param.label); });

// With RTLD_NOLOAD, dlopen only returns a handle if the library is already loaded, and it never
// loads it; the dlclose drops the extra reference this check took.
bool isMapped (const char* path)
{
    void* handle = ::dlopen (path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    ::dlclose (handle);
    return true;
}

TEST (BindingRelease, UnmapsTheLibraryWhenNoReferenceLives)
{
    {
        // The fake is destroyed before the check, so whatever keeps the library mapped afterwards
        // is the binding.
        FakeDnssd fake;
        callEveryEntry (fake);
    }
    ASSERT_TRUE (isMapped (VESK_FAKE_DNSSD_LIBRARY));

    // No reference lives, so the release must unmap the library.
    Library::unloadDnssdLibrary();
    EXPECT_FALSE (isMapped (VESK_FAKE_DNSSD_LIBRARY));
}

TEST (BindingRelease, RefusesToSwapLibrariesWhileAReferenceLives)
{
    FakeDnssd fake;
    DNSServiceRef browse = nullptr;
    ASSERT_EQ (DNSServiceBrowse (&browse, 0, 0, type, "local.", &countBrowseReply, nullptr), 0);
    EXPECT_EQ (Library::getLiveReferenceCount(), 1);

    // The swap is refused while a reference lives; the next lines check that the current library
    // stays bound.
    EXPECT_FALSE (Library::useLibraryForTesting (missingLibrary));
    EXPECT_TRUE (Library::isLoaded());
    EXPECT_GE (DNSServiceRefSockFD (browse), 0) << "the refused swap must leave the library usable";

    DNSServiceRefDeallocate (browse);
    EXPECT_EQ (Library::getLiveReferenceCount(), 0);
    // With no reference left, the swap back to the fake succeeds, which leaves the binding bound
    // to the fake for the tests that follow.
    EXPECT_TRUE (Library::useLibraryForTesting (VESK_FAKE_DNSSD_LIBRARY));
}

TEST (BindingReleaseDeathTest, KeepsTheLibraryMappedWhileAReferenceLives)
{
    // The "threadsafe" style runs the block in a freshly started child process, so the leaked
    // reference and the release stay out of this process.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The child leaks a live browse reference on purpose; code 1, 2 or 3 names the check that
    // failed, and std::_Exit skips destructors and atexit handlers so nothing else runs with that
    // reference.
    EXPECT_EXIT (
        {
            int code = 0;
            DNSServiceRef browse = nullptr;
            {
                FakeDnssd fake;
                if (DNSServiceBrowse (&browse, 0, 0, type, "local.", &countBrowseReply, nullptr) != 0)
                    code = 1;
            }
            Library::unloadDnssdLibrary();
            if (! isMapped (VESK_FAKE_DNSSD_LIBRARY))
                code = 2;
            // Released: the entries answer their fallbacks, even for the live reference.
            if (DNSServiceRefSockFD (browse) != -1)
                code = 3;
            std::_Exit (code);
        },
        ::testing::ExitedWithCode (0), "");
}

} // namespace
