// The product-version list fetched from the local update server: the parse
// and lookup rules as a table of documents, the states and the callback for
// each kind of answer, and a stop while the server hangs.

#include "Products/Common/Applications/Source/ProductVersionInfo.h"

#include "AppTestSupport.h"
#include "UpdateServerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace Lumerant::Common;
using UpdateServer::ListScenario;
using UpdateServer::LocalUpdateServer;

namespace
{
using Entry = ProductVersionInfo::VersionEntry;

// What one fetch gave: the state, the callback's calls and the thread it ran on.
struct Fetched
{
    // Fetches the product-version list from a LocalUpdateServer that the fixture starts and stops,
    // with one ProductVersionInfo per fetch. fetch() builds the object from the server's list URL,
    // the root tag and the entry tag, and installs a callback that records each result and whether
    // it ran on the object's own thread. It checks the state is loading before the thread starts,
    // then starts the thread and waits up to 20 s for it to exit. The table tests feed documents
    // built by document() and entry() and compare getVersionsForProduct results as "product
    // version" strings. The last test stops the fetch against a server that never answers.
    int state = -1;
    // One element per callback call, so a repeated call shows up as a second element.
    std::vector<bool> callbacks;
    bool callbackOnWorker = false;
};

class ProductVersionInfoTest : public ::testing::Test
{
protected:
    ProductVersionInfoTest() { server.start(); }
    ~ProductVersionInfoTest() override { server.stop(); }

    std::unique_ptr<ProductVersionInfo> fetch (Fetched& fetched)
    {
        // The two tag names are the document root and the entry element, matching what document()
        // and entry() build.
        auto info = std::make_unique<ProductVersionInfo> (toJuce (server.listUrl()), "ProductVersionInfo",
                                                          "SystemUpdateVersionInfo");
        std::atomic<bool> done { false };
        // The raw pointer lets the callback compare the current thread with the object itself,
        // which runs as its own thread.
        info->setCompletionCallback ([&fetched, &done, raw = info.get()] (bool ok)
        {
            fetched.callbacks.push_back (ok);
            fetched.callbackOnWorker = juce::Thread::getCurrentThread() == raw;
            done = true;
        });

        // Loading holds before the thread is even started.
        EXPECT_EQ (info->getState(), ProductVersionInfo::loading);
        info->startThread();
        // EXPECT rather than ASSERT, so a time-out is reported and the state is still read.
        EXPECT_TRUE (info->waitForThreadToExit (20000));
        EXPECT_TRUE (done.load());
        // Replaces the initial −1, so an unset state cannot pass for a real one.
        fetched.state = info->getState();
        return info;
    }

    std::unique_ptr<ProductVersionInfo> fetchBody (const std::string& body, Fetched& fetched)
    {
        server.setListBody (body);
        return fetch (fetched);
    }

    static juce::StringArray versionsOf (const juce::Array<Entry>& list)
    {
        juce::StringArray versions;

        // Joins product and version with one space: product "X" with version " 1.0 " gives "X  1.0
        // ".
        for (auto& e : list)
            versions.add (e.product + " " + e.version);

        return versions;
    }

    LocalUpdateServer server;
};

std::string document (const std::string& entries, const std::string& root = "ProductVersionInfo")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n" + entries + "</" + root + ">\n";
}

std::string entry (const std::string& attributes)
{
    // Raw attributes, so cases can leave out any required field.
    return "  <SystemUpdateVersionInfo " + attributes + "/>\n";
}

std::string entry (const std::string& product, const std::string& version, const std::string& more = {})
{
    // A complete entry. The {BASE} in the url is replaced by the server's base URL, as
    // EveryFieldIsCopiedIntoEachEntry shows.
    return entry ("product=\"" + product + "\" version=\"" + version + "\" architecture=\"cm3\" url=\"{BASE}/archives/"
                  + version + ".zip\" " + more);
}

struct LookupCase
{
    const char* name;
    std::string body;
    const char* device;
    juce::StringArray expected;  // "product version", in order
};

TEST_F (ProductVersionInfoTest, ParseAndLookupTable)
{
    // Descending text order compares character by character, so "2.0" > "10.0" > "1.9" > "1.10".
    // In the public case, entries 1 to 4 are dropped and 9 down to 5 remain. The empty name from a
    // trailing comma yields product "", hence " 1.0".
    const std::vector<LookupCase> cases {
        { "a comma and a blank file the entry under both names, each with its own trimmed name",
          document (entry ("Vesk ulvek, Vesk dornhelia", "1.0")), "Vesk dornhelia", { "Vesk dornhelia 1.0" } },
        { "the first name of the pair", document (entry (" Vesk ulvek ,Vesk dornhelia", "1.0")), "Vesk ulvek",
          { "Vesk ulvek 1.0" } },
        { "versions in descending text order, not numeric",
          document (entry ("Vesk ulvek", "1.10") + entry ("Vesk ulvek", "1.9") + entry ("Vesk ulvek", "10.0")
                    + entry ("Vesk ulvek", "2.0")),
          "Vesk ulvek", { "Vesk ulvek 2.0", "Vesk ulvek 10.0", "Vesk ulvek 1.9", "Vesk ulvek 1.10" } },
        { "public: false, 0, no and empty are left out; absent, 1, true, yes and ' Y' kept",
          document (entry ("Vesk ulvek", "1", "public=\"false\"") + entry ("Vesk ulvek", "2", "public=\"0\"")
                    + entry ("Vesk ulvek", "3", "public=\"no\"") + entry ("Vesk ulvek", "4", "public=\"\"")
                    + entry ("Vesk ulvek", "5") + entry ("Vesk ulvek", "6", "public=\"1\"")
                    + entry ("Vesk ulvek", "7", "public=\"True\"") + entry ("Vesk ulvek", "8", "public=\"yes\"")
                    + entry ("Vesk ulvek", "9", "public=\"  Y\"")),
          "Vesk ulvek",
          { "Vesk ulvek 9", "Vesk ulvek 8", "Vesk ulvek 7", "Vesk ulvek 6", "Vesk ulvek 5" } },
        { "an entry without url, architecture, version or product is left out even when public",
          document (entry ("product=\"Vesk ulvek\" version=\"1\" architecture=\"cm3\" public=\"1\"")
                    + entry ("product=\"Vesk ulvek\" version=\"2\" url=\"u\"")
                    + entry ("product=\"Vesk ulvek\" version=\"\" architecture=\"cm3\" url=\"u\"")
                    + entry ("version=\"4\" architecture=\"cm3\" url=\"u\"")
                    + entry ("Vesk ulvek", "5")),
          "Vesk ulvek", { "Vesk ulvek 5" } },
        { "a trailing comma files the entry under the empty name, which every device starts with",
          document (entry ("Vesk sapinet,", "1.0")), "Someone else's synth", { " 1.0" } },
        { "of two names where one begins the other, the shorter (first in order) wins",
          document (entry ("Vesk ulvek", "1.0") + entry ("Vesk ulvek II", "2.0")), "Vesk ulvek II studio",
          { "Vesk ulvek 1.0" } },
        { "the lookup compares case-sensitively", document (entry ("Vesk ulvek", "1.0")), "vesk ulvek", {} },
        { "a device that no name begins gets nothing", document (entry ("Vesk ulvek", "1.0")), "Vesk sapinet", {} },
        { "only direct children with the entry tag count",
          document ("  <Other product=\"Vesk ulvek\" version=\"9\" architecture=\"cm3\" url=\"u\"/>\n"
                    "  <Group>" + entry ("Vesk ulvek", "8") + "</Group>\n" + entry ("Vesk ulvek", "1.0")),
          "Vesk ulvek", { "Vesk ulvek 1.0" } },
        { "the version text is not trimmed", document (entry ("Vesk ulvek", " 1.0 ")), "Vesk ulvek",
          { "Vesk ulvek  1.0 " } },
    };

    // Each case gets a fresh object and fetch, and every case is expected to load.
    for (auto& c : cases)
    {
        Fetched fetched;
        auto info = fetchBody (c.body, fetched);

        EXPECT_EQ (fetched.state, ProductVersionInfo::loaded) << c.name;
        EXPECT_EQ (versionsOf (info->getVersionsForProduct (c.device)), c.expected) << c.name;
    }
}

TEST_F (ProductVersionInfoTest, EveryFieldIsCopiedIntoEachEntry)
{
    Fetched fetched;
    // " yes" with a leading space still counts as public.
    auto info = fetchBody (document (entry ("product=\"Vesk ulvek,Vesk sapinet\" version=\"1.2\" architecture=\"cm4\" "
                                            "url=\"{BASE}/archives/a.zip\" releaseNotesUrl=\"https://n.example/1.2\" "
                                            "incompatibleProducts=\"Vesk dornhelia\" public=\" yes\"")),
                           fetched);

    auto base = toJuce (server.baseUrl());
    auto sapinet = info->getVersionsForProduct ("Vesk sapinet");
    ASSERT_EQ (sapinet.size(), 1);
    // Field order is product, version, architecture, url, releaseNotesUrl, incompatibleProducts.
    // The product is the one split name looked up, and {BASE} in the url is expanded.
    EXPECT_EQ (sapinet[0], (Entry { "Vesk sapinet", "1.2", "cm4", base + "/archives/a.zip", "https://n.example/1.2",
                                    "Vesk dornhelia" }));
    EXPECT_EQ (info->getVersionsForProduct ("Vesk ulvek")[0].product, "Vesk ulvek");
}

TEST_F (ProductVersionInfoTest, TheServersValidListGivesTheDocumentedLists)
{
    server.setListScenario (ListScenario::Valid);
    Fetched fetched;
    auto info = fetch (fetched);

    // 1.9 comes before 1.10 here too, by text order.
    EXPECT_EQ (versionsOf (info->getVersionsForProduct ("Vesk ulvek")),
               juce::StringArray ({ "Vesk ulvek 1.9", "Vesk ulvek 1.10" }));
    EXPECT_EQ (versionsOf (info->getVersionsForProduct ("Vesk dornhelia")), juce::StringArray ({ "Vesk dornhelia 1.9" }));
    EXPECT_EQ (versionsOf (info->getVersionsForProduct ("Vesk sapinet")), juce::StringArray ({ "Vesk sapinet 1.2" }));
    EXPECT_EQ (info->getVersionsForProduct ("Vesk ulvek")[0].releaseNotesUrl,
               toJuce (server.baseUrl()) + "/notes/1.9.html");
}

struct StateCase
{
    const char* name;
    // Configures the server before the fetch of that case.
    std::function<void (LocalUpdateServer&)> setUp;
    int state;
};

TEST_F (ProductVersionInfoTest, StatesAndCallbackPerAnswer)
{
    const std::string valid = document (entry ("Vesk ulvek", "1.0"));
    // Status 500 and 404 fail even with a valid list in the body, and so does a well-formed list
    // in which no entry qualifies.
    const std::vector<StateCase> cases {
        { "valid", [] (LocalUpdateServer& s) { s.setListScenario (ListScenario::Valid); }, ProductVersionInfo::loaded },
        { "wrong root with entries",
          [] (LocalUpdateServer& s) { s.setListScenario (ListScenario::WrongRoot); }, ProductVersionInfo::failed },
        { "not XML", [] (LocalUpdateServer& s) { s.setListScenario (ListScenario::NotXml); }, ProductVersionInfo::failed },
        { "empty body", [] (LocalUpdateServer& s) { s.setListScenario (ListScenario::Empty); }, ProductVersionInfo::failed },
        { "status 500 carrying a valid list",
          [] (LocalUpdateServer& s) { s.setListScenario (ListScenario::ServerError); }, ProductVersionInfo::failed },
        { "status 404 carrying a valid list", [valid] (LocalUpdateServer& s) { s.setListBody (valid, 404); },
          ProductVersionInfo::failed },
        { "no entry qualifies",
          [] (LocalUpdateServer& s) { s.setListBody (document (entry ("Vesk ulvek", "1", "public=\"0\""))); },
          ProductVersionInfo::failed },
    };

    for (auto& c : cases)
    {
        c.setUp (server);
        Fetched fetched;
        auto info = fetch (fetched);

        EXPECT_EQ (fetched.state, c.state) << c.name;
        // Exactly one callback per fetch, true only when the state is loaded.
        EXPECT_EQ (fetched.callbacks, std::vector<bool> { c.state == ProductVersionInfo::loaded }) << c.name;
        // Every case, failures included, runs the callback on the fetch's own thread.
        EXPECT_TRUE (fetched.callbackOnWorker) << c.name;
    }

    // One request per case, so a failure does not lead to another request.
    EXPECT_EQ (server.log().count ("/ProductVersionInfo.xml"), cases.size());
}

TEST_F (ProductVersionInfoTest, ANewParseReplacesTheTable)
{
    Fetched fetched;
    auto info = fetchBody (document (entry ("Vesk ulvek", "1.0")), fetched);
    auto other = juce::parseXML (document (entry ("Vesk sapinet", "2.0")));

    // Parsed directly on the test thread; the earlier table is replaced, not merged.
    EXPECT_TRUE (info->parseVersionInfo (*other));
    EXPECT_TRUE (info->getVersionsForProduct ("Vesk ulvek").isEmpty());
    EXPECT_EQ (info->getVersionsForProduct ("Vesk sapinet").size(), 1);

    auto wrongRoot = juce::parseXML (document (entry ("Vesk sapinet", "2.0"), "Other"));
    // A wrong root returns false and still empties the table.
    EXPECT_FALSE (info->parseVersionInfo (*wrongRoot));
    EXPECT_TRUE (info->getVersionsForProduct ("Vesk sapinet").isEmpty());
}

TEST (ProductVersionInfoStop, AStopWhileTheServerHangsEndsPromptlyAsAFailure)
{
    SilentServer silent;
    ProductVersionInfo info (silent.url(), "ProductVersionInfo", "SystemUpdateVersionInfo");
    std::vector<bool> callbacks;
    std::atomic<int> calls { 0 };
    info.setCompletionCallback ([&] (bool ok) { callbacks.push_back (ok); ++calls; });

    info.startThread();
    // Waits until the request is in flight, so the stop below lands while the server hangs.
    const bool reached = silent.waitForConnection();

    // Ended within the limit, which is ample yet half the fetch's own
    // time-out, so only the stop can have ended it: never killed inside the
    // HTTP library.
    EXPECT_TRUE (info.stopThread (ProductVersionInfo::timeoutMs / 2));
    // Asserted only after the stop, so the thread is always stopped first.
    ASSERT_TRUE (reached) << "the fetch never reached the server";
    EXPECT_EQ (info.getState(), ProductVersionInfo::failed);
    // The stop ends the fetch as a failure with a single false callback.
    EXPECT_EQ (callbacks, std::vector<bool> { false });
}
}
