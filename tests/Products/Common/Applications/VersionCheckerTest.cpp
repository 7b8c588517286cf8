// The application-update check against the local update server's feed: the
// version comparison, the appcast rules, what a manual and an automatic
// check report, and the untranslated boxes.

#include "Products/Common/Applications/Source/VersionChecker.h"

#include "Products/Common/Applications/Source/ApplicationContext.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplicationContext.h"

#include "AlertTestSupport.h"
#include "AppTestSupport.h"
#include "UpdateServerTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <vector>

using namespace Lumerant::Common;
using UpdateServer::FeedScenario;
using UpdateServer::LocalUpdateServer;

namespace
{
// Each entry pairs a feed version with whether it counts as newer than the running version
// "1.0.7".
struct CompareCase
{
    const char* feed;
    bool newer;
};

TEST (VersionCompare, AgainstTheRunningVersion)
{
    for (auto c : { CompareCase { "1.0.10", true }, CompareCase { "1.0.7.1", true }, CompareCase { "1.0.7.0", false },
                    CompareCase { "1.1b", true }, CompareCase { "1.0.7", false }, CompareCase { "1.0.6", false },
                    CompareCase { "2", true }, CompareCase { "", false }, CompareCase { "-1", false },
                    CompareCase { "1.0.x9", false }, CompareCase { " 1.0.8", true }, CompareCase { "1.0.+8", true },
                    CompareCase { "0.99.99", false }, CompareCase { "1..8", true },
                    CompareCase { "1.0.99999999999999999999", true },
                    CompareCase { "1.0.-99999999999999999999", false } })
        EXPECT_EQ (VersionChecker::isNewerVersion ("1.0.7", c.feed), c.newer) << c.feed;

    // Numbers beyond the int range saturate: two huge fields compare equal.
    EXPECT_FALSE (VersionChecker::isNewerVersion ("99999999999999999999", "99999999999999999998"));
    // 2147483646 is one below INT_MAX, and the feed's field saturates to INT_MAX, so the feed is
    // newer.
    EXPECT_TRUE (VersionChecker::isNewerVersion ("2147483646", "99999999999999999998"));
    // An empty running version compares as all zeros, so any positive field in the feed wins.
    EXPECT_TRUE (VersionChecker::isNewerVersion ("", "0.0.1"));
}

TEST (VersionCompare, FieldsReadAsAtoiWouldButSaturate)
{
    struct Case { const char* text; int value; };

    // Parsing skips leading whitespace, takes at most one sign and stops at the first non-digit,
    // so "b1" and "--1" give 0. Values outside the int range clamp to INT_MAX or INT_MIN instead
    // of overflowing.
    for (auto c : { Case { "", 0 }, Case { "7", 7 }, Case { " \t7", 7 }, Case { "-3", -3 }, Case { "+4", 4 },
                    Case { "1b", 1 }, Case { "b1", 0 }, Case { "--1", 0 }, Case { "2147483647", INT_MAX },
                    Case { "2147483648", INT_MAX }, Case { "-2147483648", INT_MIN }, Case { "-99999999999", INT_MIN },
                    Case { "999999999999999999999999999999", INT_MAX } })
        EXPECT_EQ (VersionChecker::parseVersionField (c.text), c.value) << c.text;
}

// A context with just what the check reads.
class FeedContext : public ApplicationContext
{
public:
    // Only the name, the version and the endpoints are set. EXPECT_TRUE inside a constructor
    // records a failure but lets the test go on.
    explicit FeedContext (const ServerEndpoints& endpoints)
    {
        applicationName = "Vesk System Updater";
        applicationVersion = "1.0.7";
        EXPECT_TRUE (setServerEndpoints (endpoints));
    }

    // The up-to-date message names the application through this override.
    juce::String getApplicationName() override { return applicationName; }
};

// What one check showed: the callback's call or a box, or nothing.
struct Reported
{
    // The version and URL the callback received, present only if the callback ran.
    std::optional<std::pair<juce::String, juce::String>> offered;
    bool offeredOnMessageThread = false;
    // The alert taken after the check, if one appeared within the wait.
    std::optional<ShownAlert> box;
};

class VersionCheckerTest : public GuiAppTest
{
protected:
    VersionCheckerTest()
    {
        server.start();
        context = std::make_unique<FeedContext> (endpointsFor (server));
    }

    // The local server is stopped after each test, once the checks have ended.
    ~VersionCheckerTest() override { server.stop(); }

    // Runs one check to completion against the fixture's context, or against c when it is given.
    // skip is the version the user chose to skip.
    Reported check (bool manual, const juce::String& skip = {}, ApplicationContext* c = nullptr)
    {
        Reported reported;
        // The callback writes into reported, a local that lives until this function returns, after
        // the thread has been waited for and messages drained.
        VersionChecker checker (c != nullptr ? *c : *context, manual, skip,
                                [&reported] (const juce::String& version, const juce::String& url)
                                {
                                    reported.offered = { version, url };
                                    reported.offeredOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
                                });
        checker.startThread();
        // Waits up to 20 s for the check's thread. Messages are then drained, because the offer
        // callback is posted to the message thread and only runs there.
        EXPECT_TRUE (checker.waitForThreadToExit (20000));
        drainMessages();

        // A manual check reports every outcome, so its box is waited for; an
        // automatic one shows none, which a short look confirms.
        if (! reported.offered)
            reported.box = takeAlert (manual ? eventTimeoutMs : 500);

        return reported;
    }

    LocalUpdateServer server;
    std::unique_ptr<FeedContext> context;
};

// One value for each branch of expectReport.
enum class Expect { offer, upToDate, error, nothing };

struct FeedCase
{
    const char* name;
    std::function<void (LocalUpdateServer&)> setUp;
    bool manual;
    const char* skip;
    Expect expect;
    const char* version;  // offered
    std::string url = {};  // offered
};

// ASSERT_ inside a void helper returns only from the helper, so a missing offer or box skips that
// case's remaining checks while the table loop goes on.
void expectReport (const Reported& r, const FeedCase& c)
{
    const auto url = toJuce (c.url);

    switch (c.expect)
    {
        case Expect::offer:
            ASSERT_TRUE (r.offered.has_value()) << c.name;
            EXPECT_EQ (r.offered->first, juce::String (c.version)) << c.name;
            EXPECT_EQ (r.offered->second, url) << c.name;
            // The offer must reach the callback on the message thread, not on the checker's
            // thread.
            EXPECT_TRUE (r.offeredOnMessageThread) << c.name;
            EXPECT_FALSE (r.box.has_value()) << c.name;
            break;

        case Expect::upToDate:
            EXPECT_FALSE (r.offered.has_value()) << c.name;
            ASSERT_TRUE (r.box.has_value()) << c.name;
            EXPECT_EQ (r.box->title, "You are up to date!") << c.name;
            EXPECT_EQ (r.box->message, "This is the latest version of Vesk System Updater.") << c.name;
            EXPECT_EQ (r.box->icon, juce::MessageBoxIconType::InfoIcon) << c.name;
            break;

        case Expect::error:
            EXPECT_FALSE (r.offered.has_value()) << c.name;
            ASSERT_TRUE (r.box.has_value()) << c.name;
            EXPECT_EQ (r.box->title, "Error") << c.name;
            EXPECT_EQ (r.box->message, "Unable to communicate with server.") << c.name;
            EXPECT_EQ (r.box->icon, juce::MessageBoxIconType::WarningIcon) << c.name;
            break;

        case Expect::nothing:
            EXPECT_FALSE (r.offered.has_value()) << c.name;
            EXPECT_FALSE (r.box.has_value()) << c.name;
            break;
    }
}

// Returns a setUp step that switches the server to one of its canned feeds.
std::function<void (LocalUpdateServer&)> scenario (FeedScenario s)
{
    return [s] (LocalUpdateServer& server) { server.setFeedScenario (s); };
}

// Returns a setUp step that serves the given text with the given HTTP status, 200 unless stated.
std::function<void (LocalUpdateServer&)> body (std::string text, int status = 200)
{
    return [text, status] (LocalUpdateServer& server) { server.setFeedBody (text, status); };
}

// The enclosure URL the server puts in that scenario's feed, used as the expected offer URL.
std::string enclosure (FeedScenario s)
{
    return UpdateServer::feedEnclosureUrl (s);
}

// Wraps the items in an RSS 2.0 channel that declares the sparkle namespace, which the items'
// sparkle:version attribute needs.
std::string feedWith (const std::string& items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
           "<channel><title>Updates</title>\n" + items + "</channel></rss>\n";
}

// The enclosure URL and sparkle:version are both built from version, so an expected offer URL can
// be written from the version alone.
std::string item (const std::string& title, const std::string& category, const std::string& version)
{
    return "<item><title>" + title + "</title><category>" + category + "</category>"
           "<enclosure url=\"https://dl.vesk.example/" + version + ".exe\" sparkle:version=\"" + version
           + "\" length=\"1\" type=\"application/octet-stream\"/></item>\n";
}

// Runs every case against the one server, so state set by one case must be reset before the next.
TEST_F (VersionCheckerTest, AppcastTable)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the boxes are windows: needs an X display";

    // Manual and automatic runs of the same feed differ only in reporting: where a manual check
    // shows an up-to-date or error box, an automatic one shows nothing. In the first-Windows case,
    // the Mac 3.0 item is passed over by category, and 2.0 is taken even though 4.0 follows. In
    // the title case, the trailing space and the lower case both fail to match, so no item remains
    // and the result is an error.
    const std::vector<FeedCase> cases {
        { "1.0.10 is newer", scenario (FeedScenario::Newer), false, "", Expect::offer, "1.0.10", enclosure (FeedScenario::Newer) },
        { "1.0.7.1 is newer", scenario (FeedScenario::FourthField), false, "", Expect::offer, "1.0.7.1",
          enclosure (FeedScenario::FourthField) },
        { "1.0.7, the program's own, is not newer (manual)", scenario (FeedScenario::Same), true, "",
          Expect::upToDate, "" },
        { "1.0.7.0 is not newer (manual)", scenario (FeedScenario::TrailingZero), true, "", Expect::upToDate, "" },
        { "1.0.7.0 is not newer (automatic)", scenario (FeedScenario::TrailingZero), false, "", Expect::nothing, "" },
        { "1.1b is newer", scenario (FeedScenario::LetterSuffix), true, "", Expect::offer, "1.1b",
          enclosure (FeedScenario::LetterSuffix) },
        { "an http enclosure is offered as https", scenario (FeedScenario::HttpEnclosure), false, "", Expect::offer,
          "1.0.10", "https://downloads.vesk.invalid/VeskSystemUpdater-1.0.10.exe" },
        { "no channel (manual)", scenario (FeedScenario::NoChannel), true, "", Expect::error, "" },
        { "no channel (automatic)", scenario (FeedScenario::NoChannel), false, "", Expect::nothing, "" },
        { "status 500 carrying a newer feed (manual)", scenario (FeedScenario::ServerError), true, "", Expect::error,
          "" },
        { "status 500 carrying a newer feed (automatic)", scenario (FeedScenario::ServerError), false, "",
          Expect::nothing, "" },
        { "the skipped version is not offered by the automatic check", scenario (FeedScenario::Newer), false,
          "1.0.10", Expect::nothing, "" },
        { "a skipped older version does not hide a newer one", scenario (FeedScenario::Newer), false, "1.0.9",
          Expect::offer, "1.0.10", enclosure (FeedScenario::Newer) },
        { "a wrong client code is refused by the server", [] (LocalUpdateServer& s) { s.setClientCode ("other"); },
          true, "", Expect::error, "" },
        { "the first Windows item of this application wins",
          body (feedWith (item ("Vesk System Updater", "Mac", "3.0") + item ("Vesk System Updater", "Windows", "2.0")
                          + item ("Vesk System Updater", "Windows", "4.0"))),
          false, "", Expect::offer, "2.0", "https://dl.vesk.example/2.0.exe" },
        { "the title must match exactly",
          body (feedWith (item ("Vesk System Updater ", "Windows", "2.0") + item ("vesk system updater", "Windows", "2.0"))),
          true, "", Expect::error, "" },
        { "an item only for the Mac is an error",
          body (feedWith (item ("Vesk System Updater", "Mac", "2.0"))), true, "", Expect::error, "" },
        { "a channel without items is an error", body (feedWith ("")), true, "", Expect::error, "" },
        { "an item without enclosure has an empty version, not newer",
          body (feedWith ("<item><title>Vesk System Updater</title><category>Windows</category></item>")), true, "",
          Expect::upToDate, "" },
    };

    for (auto& c : cases)
    {
        // One case sets a wrong client code, so the default is restored before every case.
        server.setClientCode (ServerEndpoints::defaultClientCode);
        c.setUp (server);
        // c.skip is a C string passed as the juce::String skip parameter.
        auto reported = check (c.manual, c.skip);

        expectReport (reported, c);
    }

    // Every check sent the client code.
    for (auto& request : server.log().of (UpdateServer::feedPath))
        EXPECT_EQ (request.query, "c=" + std::string (ServerEndpoints::defaultClientCode));
}

TEST_F (VersionCheckerTest, TheBoxesStayEnglishForAJapaneseUser)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the boxes are windows: needs an X display";

    // The Japanese locale is set before the context is built.
    ScopedLanguageEnvironment japanese ("ja_JP.UTF-8");
    SystemUpdaterApplicationContext japaneseContext;
    // Confirms that translation is active, so English box texts show the boxes are not translated.
    ASSERT_NE (TRANS ("File"), "File");
    ASSERT_TRUE (japaneseContext.setServerEndpoints (endpointsFor (server)));
    // The name and version are set through the base reference to the values the expected messages
    // use.
    ApplicationContext& base = japaneseContext;
    base.applicationName = "Vesk System Updater";
    base.applicationVersion = "1.0.7";

    server.setFeedScenario (FeedScenario::NoChannel);
    // The case is built inline. Its name only labels failures, and setUp is left empty because the
    // scenario is set directly.
    expectReport (check (true, {}, &japaneseContext), { "error", {}, true, "", Expect::error, "", {} });

    server.setFeedScenario (FeedScenario::TrailingZero);
    expectReport (check (true, {}, &japaneseContext), { "up to date", {}, true, "", Expect::upToDate, "", {} });
}

TEST_F (VersionCheckerTest, AStoppedCheckPostsNothing)
{
    // The context points at the silent server, so the check connects and then waits.
    SilentServer silent;
    auto endpoints = ServerEndpoints::withServerBase (silent.url ({}));
    FeedContext hanging (endpoints);
    int calls = 0;

    {
        VersionChecker checker (hanging, true, {}, [&calls] (const juce::String&, const juce::String&) { ++calls; });
        checker.startThread();
        // Waits until the request has reached the server, so the stop lands while the check is
        // inside its request.
        EXPECT_TRUE (silent.waitForConnection()) << "the check never reached the server";
        // Ended within the limit, which is ample yet half the check's own
        // time-out, so only the stop can have ended it: never killed inside
        // the HTTP library.
        EXPECT_TRUE (checker.stopThread (VersionChecker::timeoutMs / 2));
    }

    // The checker is already destroyed here. Draining runs anything it posted, and neither the
    // callback nor a box may appear.
    drainMessages();
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (findModalAlert(), nullptr);
}

// The thread finishes and posts its offer, but the checker is destroyed before messages are
// drained, so the posted call must find no checker and do nothing.
TEST_F (VersionCheckerTest, AMessageForADeletedCheckerIsDropped)
{
    server.setFeedScenario (FeedScenario::Newer);
    int calls = 0;

    {
        VersionChecker checker (*context, true, {}, [&calls] (const juce::String&, const juce::String&) { ++calls; });
        checker.startThread();
        EXPECT_TRUE (checker.waitForThreadToExit (20000));
    }

    drainMessages();
    EXPECT_EQ (calls, 0);
}
}
