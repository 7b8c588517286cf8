// The one GET that every list, feed and archive read goes through, against
// the local update server: only status 200 counts, redirects are followed
// one hop at a time only where the URL policy allows, a silent server times
// out, and a thread's exit request ends the transfer at once.

#include "Products/Common/Applications/Source/HttpRequest.h"

#include "AppTestSupport.h"
#include "UpdateServerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using namespace Lumerant::Common;
using UpdateServer::ArchiveOptions;
using UpdateServer::Delivery;
using UpdateServer::LocalUpdateServer;

namespace
{
struct LocationCase
{
    const char* from;
    const char* location;
    const char* resolved;
};

TEST (HttpRequestRedirects, LocationsResolveAgainstTheAddressTheyCameFrom)
{
    for (auto c : { LocationCase { "https://a.example/x/y.zip", "https://b.example/z.zip", "https://b.example/z.zip" },
                    LocationCase { "https://a.example/x/y.zip", "  https://b.example/z.zip\r", "https://b.example/z.zip" },
                    LocationCase { "https://a.example/x/y.zip", "//c.example/z.zip", "https://c.example/z.zip" },
                    LocationCase { "http://127.0.0.1:8/x/y.zip", "/r/1/y.zip", "http://127.0.0.1:8/r/1/y.zip" },
                    LocationCase { "https://a.example/x/y.zip?k=1", "z.zip", "https://a.example/x/z.zip" },
                    LocationCase { "https://a.example", "z.zip", "https://a.example/z.zip" },
                    LocationCase { "https://a.example/x/y.zip", "", "" },
                    LocationCase { "https://a.example/x/y.zip", "file:///etc/passwd", "file:///etc/passwd" } })
        EXPECT_EQ (HttpRequest::resolveLocation (c.from, c.location), juce::String (c.resolved)) << c.location;
}

struct RedirectCase
{
    const char* from;
    const char* to;
    bool allowed;
};

TEST (HttpRequestRedirects, NeverLeaveHttpsNorReachOutsideTheUrlPolicy)
{
    for (auto c : { RedirectCase { "https://a.example/x.zip", "https://cdn.example/x.zip", true },
                    RedirectCase { "https://a.example/x.zip", "http://cdn.example/x.zip", false },
                    RedirectCase { "https://a.example/x.zip", "http://127.0.0.1/x.zip", false },
                    RedirectCase { "https://a.example/x.zip", "HTTPS://cdn.example/x.zip", true },
                    RedirectCase { "http://127.0.0.1:9/x.zip", "http://127.0.0.1:9/r/x.zip", true },
                    RedirectCase { "http://127.0.0.1:9/x.zip", "https://cdn.example/x.zip", true },
                    RedirectCase { "http://127.0.0.1:9/x.zip", "http://cdn.example/x.zip", false },
                    RedirectCase { "https://a.example/x.zip", "ftp://cdn.example/x.zip", false },
                    RedirectCase { "https://a.example/x.zip", "file:///etc/passwd", false },
                    RedirectCase { "https://a.example/x.zip", "https://user@cdn.example/x.zip", false } })
        EXPECT_EQ (HttpRequest::isAllowedRedirect (c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

class HttpRequestTest : public ::testing::Test
{
protected:
    HttpRequestTest() { server.start(); }
    ~HttpRequestTest() override { server.stop(); }

    // The whole body, and whether the read succeeded.
    std::pair<bool, juce::String> fetch (const juce::String& url, int maxRedirects = 0,
                                         const juce::String& headers = {})
    {
        HttpRequest::Options options;
        options.maxRedirects = maxRedirects;
        options.extraHeaders = headers;
        options.timeoutMs = 5000;
        juce::String text;
        bool ok = HttpRequest::readText (url, options, nullptr, text);
        return { ok, text };
    }

    LocalUpdateServer server;
};

struct ServerCase
{
    const char* name;
    ArchiveOptions options;
    int maxRedirects;
    bool succeeds;
};

ArchiveOptions with (Delivery delivery, int redirects = 0, int status = 404)
{
    ArchiveOptions o;
    o.delivery = delivery;
    o.redirects = redirects;
    o.errorStatus = status;
    return o;
}

TEST_F (HttpRequestTest, OnlyAWholeBodyWithStatus200Counts)
{
    const std::string body = "PK\x03\x04 a small body that stands for an archive";

    for (auto c : { ServerCase { "length", with (Delivery::ContentLength), 0, true },
                    ServerCase { "chunked", with (Delivery::Chunked), 0, true },
                    ServerCase { "short body", with (Delivery::ShortBody), 0, false },
                    ServerCase { "404 with a body", with (Delivery::ErrorStatus, 0, 404), 0, false },
                    ServerCase { "500 with a body", with (Delivery::ErrorStatus, 0, 500), 0, false },
                    ServerCase { "one redirect, none allowed", with (Delivery::ContentLength, 1), 0, false },
                    ServerCase { "one redirect, one allowed", with (Delivery::ContentLength, 1), 1, true },
                    ServerCase { "two redirects, one allowed", with (Delivery::ContentLength, 2), 1, false },
                    ServerCase { "two redirects, five allowed", with (Delivery::ContentLength, 2), 5, true } })
    {
        server.addArchive ("a.zip", body, c.options);
        auto [ok, text] = fetch (toJuce (server.archiveUrl ("a.zip")), c.maxRedirects);

        EXPECT_EQ (ok, c.succeeds) << c.name;
        EXPECT_EQ (text.toStdString(), c.succeeds ? body : std::string()) << c.name;
    }
}

TEST_F (HttpRequestTest, SendsTheExtraHeadersOnEveryHop)
{
    auto options = with (Delivery::ContentLength, 1);
    options.requireOctetStreamAccept = true;
    server.addArchive ("a.zip", "bytes", options);

    EXPECT_FALSE (fetch (toJuce (server.archiveUrl ("a.zip")), 1).first);
    EXPECT_TRUE (fetch (toJuce (server.archiveUrl ("a.zip")), 1, "Accept: application/octet-stream").first);

    auto requests = server.log().all();
    ASSERT_EQ (requests.size(), 3u);  // 406 at once, then two hops
    EXPECT_EQ (requests[requests.size() - 2].header ("Accept"), "application/octet-stream");
    EXPECT_EQ (requests.back().header ("Accept"), "application/octet-stream");
}

TEST_F (HttpRequestTest, AddressesOutsideThePolicyAreNeverContacted)
{
    for (auto* url : { "http://updates.vesk.example/ProductVersionInfo.xml", "ftp://127.0.0.1/x",
                       "file:///etc/hostname", "", "https://user@127.0.0.1/x" })
        EXPECT_FALSE (fetch (url).first) << url;

    EXPECT_EQ (server.log().size(), 0u);
}

TEST_F (HttpRequestTest, ATextBodyAboveItsLimitIsRefused)
{
    server.addArchive ("big.bin", std::string (4096, 'x'));
    HttpRequest::Options options;
    juce::String text;

    EXPECT_FALSE (HttpRequest::readText (toJuce (server.archiveUrl ("big.bin")), options, nullptr, text, 4095));
    EXPECT_TRUE (HttpRequest::readText (toJuce (server.archiveUrl ("big.bin")), options, nullptr, text, 4096));
    EXPECT_EQ (text.length(), 4096);
}

TEST (HttpRequestStalls, ASilentServerTimesOut)
{
    SilentServer silent;
    HttpRequest::Options options;
    options.timeoutMs = 1000;
    HttpRequest request (silent.url(), options, nullptr);

    EXPECT_FALSE (request.open());
    EXPECT_EQ (request.getStatusCode(), 0);
}

// A worker thread stuck on a server that never answers.
class StuckReader : public juce::Thread
{
public:
    explicit StuckReader (juce::String u) : juce::Thread ("StuckReader"), url (std::move (u)) {}
    ~StuckReader() override { stopThread (10000); }

    void run() override
    {
        HttpRequest::Options options;
        options.timeoutMs = 60000;  // far longer than the test waits
        juce::String text;
        started = true;
        result = HttpRequest::readText (url, options, this, text) ? 1 : 0;
    }

    const juce::String url;
    std::atomic<bool> started { false };
    std::atomic<int> result { -1 };
};

TEST (HttpRequestStalls, TheThreadsExitRequestEndsTheTransferSoItIsNeverKilled)
{
    SilentServer silent;
    StuckReader reader (silent.url());
    reader.startThread();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return reader.started.load(); }));
    juce::Thread::sleep (300);  // well inside the connect

    // A thread that ends within the limit is not killed.
    EXPECT_TRUE (reader.stopThread (3000));
    EXPECT_EQ (reader.result.load(), 0);
}

TEST_F (HttpRequestTest, TheExitRequestAlsoEndsASlowBody)
{
    ArchiveOptions slow;
    slow.delivery = Delivery::Slow;
    slow.slowChunkBytes = 256;
    slow.slowInterval = std::chrono::milliseconds (100);
    server.addArchive ("slow.zip", std::string (1 << 20, 'x'), slow);

    StuckReader reader (toJuce (server.archiveUrl ("slow.zip")));
    reader.startThread();
    ASSERT_TRUE (server.log().waitFor ("/archives/slow.zip", 1, std::chrono::seconds (5)));
    juce::Thread::sleep (300);

    EXPECT_TRUE (reader.stopThread (3000));
    EXPECT_EQ (reader.result.load(), 0);
}
}
