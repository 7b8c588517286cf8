// The one GET that every list, feed and archive read goes through, against
// the local update server: only status 200 counts, redirects are followed
// one hop at a time only where the URL policy allows, a silent server times
// out, and a thread's exit request or a cancel ends the transfer long before
// its own time-out (so a stopped thread is never killed). Whether the wait
// is woken at once or ends at its next look at the flag, within a second, no
// bound that a busy machine keeps can tell.

#include "Products/Common/Applications/Source/HttpRequest.h"

#include "AppTestSupport.h"
#include "UpdateServerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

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
        // Every row ends by the server's answer, never by the time-out.
        options.timeoutMs = eventTimeoutMs;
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

// How long a stopped thread may take to end before JUCE kills it: ample on a
// busy machine, and still far below the transfers' own time-outs.
constexpr int stopLimitMs = 20000;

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
    ASSERT_TRUE (silent.waitForConnection()) << "the request never reached the server";

    // A thread that ends within the limit is not killed.
    EXPECT_TRUE (reader.stopThread (stopLimitMs));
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
    ASSERT_TRUE (server.log().waitFor ("/archives/slow.zip", 1, std::chrono::milliseconds (eventTimeoutMs)));
    // Into the body: its pieces come every 100 ms (a stop that comes earlier
    // ends the transfer as well).
    juce::Thread::sleep (300);

    EXPECT_TRUE (reader.stopThread (stopLimitMs));
    EXPECT_EQ (reader.result.load(), 0);
}

// Bytes that differ from their neighbours, so a piece lost, repeated or out of
// order shows.
std::string patternBytes (size_t size)
{
    std::minstd_rand random (7);
    std::string bytes (size, '\0');

    for (auto& b : bytes)
        b = (char) (random() & 0xff);

    return bytes;
}

struct PieceCase
{
    const char* name;
    Delivery delivery;
    size_t size;
    int readSize;
};

TEST_F (HttpRequestTest, ABodyLargerThanTheBufferArrivesWholeAndInOrderInPiecesOfAnySize)
{
    // Several MiB: more than the request buffers, so small reads fill the
    // buffer and pause the transfer, and large ones take bytes straight in.
    for (auto c : { PieceCase { "length, 3-byte reads", Delivery::ContentLength, 3 << 20, 3 },
                    PieceCase { "length, 4093-byte reads", Delivery::ContentLength, (5 << 20) + 17, 4093 },
                    PieceCase { "length, one read larger than the body", Delivery::ContentLength, 3 << 20, 4 << 20 },
                    PieceCase { "chunked, 1000-byte reads", Delivery::Chunked, (3 << 20) + 5, 1000 },
                    PieceCase { "chunked, 1 MiB reads", Delivery::Chunked, 6 << 20, 1 << 20 } })
    {
        const auto body = patternBytes (c.size);
        server.addArchive ("big.zip", body, with (c.delivery));

        HttpRequest::Options options;
        options.timeoutMs = eventTimeoutMs;
        HttpRequest request (toJuce (server.archiveUrl ("big.zip")), options, nullptr);
        ASSERT_TRUE (request.open()) << c.name;
        EXPECT_EQ (request.getTotalLength(), c.delivery == Delivery::Chunked ? -1 : (juce::int64) c.size) << c.name;

        std::string received;
        std::vector<char> piece ((size_t) c.readSize);

        for (;;)
        {
            auto n = request.read (piece.data(), c.readSize);
            ASSERT_LE (n, c.readSize) << c.name;

            if (n <= 0)
                break;

            received.append (piece.data(), (size_t) n);
        }

        EXPECT_EQ (received.size(), body.size()) << c.name;
        EXPECT_TRUE (received == body) << c.name;
        EXPECT_EQ (request.read (piece.data(), c.readSize), 0) << c.name;
        EXPECT_FALSE (request.wasCancelled()) << c.name;
    }
}

TEST_F (HttpRequestTest, ABodyThatStallsFailsInsteadOfHanging)
{
    // 200 bytes, then nothing for far longer than the time-out.
    ArchiveOptions stalling;
    stalling.delivery = Delivery::Slow;
    stalling.slowChunkBytes = 200;
    stalling.slowInterval = std::chrono::seconds (30);
    server.addArchive ("stall.zip", std::string (1000, 'x'), stalling);

    HttpRequest::Options options;
    options.timeoutMs = 1000;
    juce::String text;

    EXPECT_FALSE (HttpRequest::readText (toJuce (server.archiveUrl ("stall.zip")), options, nullptr, text));
    EXPECT_TRUE (text.isEmpty());
}

TEST_F (HttpRequestTest, CancelFromAnotherThreadEndsABlockedReadAndNothingIsHandedOutAfter)
{
    // The first piece comes at once, the next not within the test's patience.
    ArchiveOptions slow;
    slow.delivery = Delivery::Slow;
    slow.slowChunkBytes = 1000;
    slow.slowInterval = std::chrono::seconds (30);
    server.addArchive ("slow.zip", std::string (3000, 'x'), slow);

    HttpRequest::Options options;
    options.timeoutMs = 60000;
    HttpRequest request (toJuce (server.archiveUrl ("slow.zip")), options, nullptr);
    ASSERT_TRUE (request.open());

    std::atomic<bool> firstPieceIn { false };
    auto reading = std::async (std::launch::async, [&]
    {
        char buffer[4096];
        int total = 0;

        while (total < 1000)
        {
            auto n = request.read (buffer, (int) sizeof (buffer));

            if (n <= 0)
                return -1;

            total += n;
        }

        firstPieceIn = true;
        return request.read (buffer, (int) sizeof (buffer));  // waits for the second piece
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (eventTimeoutMs);
    while (! firstPieceIn && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    ASSERT_TRUE (firstPieceIn.load());
    // Most likely inside the wait for the second piece by now; a cancel that
    // comes before the read must end it all the same.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    request.cancel();

    ASSERT_EQ (reading.wait_for (std::chrono::milliseconds (eventTimeoutMs)), std::future_status::ready);
    EXPECT_EQ (reading.get(), 0);
    EXPECT_TRUE (request.wasCancelled());

    char buffer[16];
    EXPECT_EQ (request.read (buffer, (int) sizeof (buffer)), 0);
}

TEST (HttpRequestStalls, CancelFromAnotherThreadEndsABlockedOpen)
{
    SilentServer silent;
    HttpRequest::Options options;
    options.timeoutMs = 60000;
    HttpRequest request (silent.url(), options, nullptr);

    auto opening = std::async (std::launch::async, [&request] { return request.open(); });
    const bool reached = silent.waitForConnection();
    request.cancel();
    ASSERT_TRUE (reached) << "the request never reached the server";

    ASSERT_EQ (opening.wait_for (std::chrono::milliseconds (eventTimeoutMs)), std::future_status::ready);
    EXPECT_FALSE (opening.get());
    EXPECT_TRUE (request.wasCancelled());
    EXPECT_EQ (request.getStatusCode(), 0);
}
}
