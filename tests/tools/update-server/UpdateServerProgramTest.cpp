// The vesk-update-server program, as a process-level run starts it: its
// options, what it prints, what it serves, and its end on Ctrl-C.
#include "ChildProcess.h"
#include "ScopedTempDir.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: a sanitizer build on a busy machine is slow to start and to end.
constexpr auto hangBound = 30s;

// The status code and the body of one HTTP response.
struct Fetched
{
    int status = 0;
    std::string body;
};

// Opens a fresh session to the URL's host and port and sends a GET with the path and query kept
// (such as ?c=abc). An empty accept sends no Accept header. The socket waits at most five seconds,
// and a timeout throws out of Poco and so fails the test.
Fetched fetch (const std::string& url, const std::string& accept = "")
{
    const Poco::URI uri (url);
    Poco::Net::HTTPClientSession session (uri.getHost(), uri.getPort());
    session.setTimeout (Poco::Timespan (5, 0));
    Poco::Net::HTTPRequest request (Poco::Net::HTTPRequest::HTTP_GET, uri.getPathEtc(),
                                    Poco::Net::HTTPMessage::HTTP_1_1);
    if (! accept.empty())
        request.set ("Accept", accept);
    session.sendRequest (request);
    Poco::Net::HTTPResponse response;
    Fetched f;
    Poco::StreamCopier::copyToString (session.receiveResponse (response), f.body);
    f.status = static_cast<int> (response.getStatus());
    return f;
}

// Port 0 leaves the port to the program, so the test learns the addresses from what it prints.
TEST (UpdateServerProgram, ServesWhatItsOptionsSayAndEndsOnCtrlC)
{
    ScopedTempDir folder;
    {
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before the program starts.
        std::ofstream (folder.path() / "ulvek-1.10.zip", std::ios::binary) << "zip bytes";
    }
    // A folder among the archives must not be announced as one, and must be answered with 404.
    fs::create_directories (folder.path() / "not-an-archive");

    ChildProcess program (VESK_UPDATE_SERVER_PROGRAM,
                          { "--port", "0", "--list", "not-xml", "--feed", "no-channel", "--client-code", "abc",
                            "--archives", folder.path().string(), "--generate", "g.bin:1000", "--require-accept" });
    // What it prints: "base URL", "list URL", "feed URL", then one "archive URL" each.
    ASSERT_TRUE (program.waitForLines (5, hangBound)) << "the program printed no addresses";
    std::map<std::string, std::vector<std::string>> lines;
    for (const auto& line : program.lines())
    {
        const auto blank = line.find (' ');
        lines[line.substr (0, blank)].push_back (blank == std::string::npos ? "" : line.substr (blank + 1));
    }
    ASSERT_EQ (lines["base"].size(), 1u);
    const auto base = lines["base"][0];
    // rfind at position 0 is a starts-with test. Only the prefix is checked, because the port is
    // chosen at run time.
    EXPECT_EQ (base.rfind ("http://127.0.0.1:", 0), 0u) << base;
    EXPECT_EQ (lines["list"], std::vector<std::string> { base + "/ProductVersionInfo.xml" });
    EXPECT_EQ (lines["feed"],
               std::vector<std::string> { base + "/softwareupdate/api/v1_0_0_0/products/index.ashx?c=abc" });
    // Files from the folder come first, then the generated archive.
    EXPECT_EQ (lines["archive"],
               (std::vector<std::string> { base + "/archives/ulvek-1.10.zip", base + "/archives/g.bin" }));

    EXPECT_EQ (fetch (base + "/ProductVersionInfo.xml").body, "Product versions: none today.\n");
    const auto feed = fetch (lines["feed"][0]);
    EXPECT_EQ (feed.status, 200);
    EXPECT_EQ (feed.body.find ("<channel>"), std::string::npos);
    // Under --require-accept a request without Accept gets 406, while the same file with an
    // octet-stream Accept returns its bytes.
    EXPECT_EQ (fetch (base + "/archives/ulvek-1.10.zip").status, 406);
    EXPECT_EQ (fetch (base + "/archives/ulvek-1.10.zip", "application/octet-stream").body, "zip bytes");
    // "g.bin:1000" asks for a generated archive of 1000 bytes.
    EXPECT_EQ (fetch (base + "/archives/g.bin", "application/octet-stream").body.size(), 1000u);
    EXPECT_EQ (fetch (base + "/archives/not-an-archive", "application/octet-stream").status, 404);

    // Sends SIGTERM and expects exit status 0 within the bound.
    EXPECT_EQ (program.stop (SIGTERM, hangBound), 0);
}

TEST (UpdateServerProgram, PacedArchivesAndTheRequestsItReceivedPrintedAsTheyCome)
{
    ScopedTempDir folder;
    const std::string bytes (5000, 'z');
    {
        std::ofstream (folder.path() / "a.zip", std::ios::binary) << bytes;
    }

    ChildProcess program (VESK_UPDATE_SERVER_PROGRAM,
                          { "--port", "0", "--archives", folder.path().string(), "--slow" });
    const auto baseLine = program.waitForLineStarting ("base ", hangBound);
    ASSERT_FALSE (baseLine.empty()) << "the program printed no base URL";
    // Drops the five characters of "base ", leaving only the URL.
    const auto url = baseLine.substr (5);

    EXPECT_EQ (fetch (url + "/archives/a.zip", "application/octet-stream").body, bytes);
    // Reported while the server runs, so a script can wait for a request.
    EXPECT_EQ (program.waitForLineStarting ("request ", hangBound),
               "request GET /archives/a.zip accept=application/octet-stream");
    // Without --require-accept a request with no Accept is still served, and it is logged with an
    // empty "accept=".
    EXPECT_EQ (fetch (url + "/archives/a.zip").body, bytes);

    EXPECT_EQ (program.stop (SIGTERM, hangBound), 0);
    const auto lines = program.lines();
    // Keeps the last two lines. The std::min means a run that printed fewer than two lines does
    // not step before begin; it only yields a shorter vector, which then fails the comparison.
    const std::vector<std::string> requests (lines.end() - std::min<std::ptrdiff_t> (2, lines.size()), lines.end());
    EXPECT_EQ (requests, (std::vector<std::string> { "request GET /archives/a.zip accept=application/octet-stream",
                                                     "request GET /archives/a.zip accept=" }));
}

// Each case must end by itself: status 2 for an option the program refuses, 1 for a path that does
// not exist. In every case it must print no line of its own and some error text.
TEST (UpdateServerProgram, RefusesBadOptionsWithoutServing)
{
    const struct
    {
        std::vector<std::string> args;
        int rc;
    } cases[] = {
        { { "--host", "0.0.0.0" }, 2 },
        { { "--host", "localhost" }, 2 },
        { { "--host", "192.168.1.10" }, 2 },
        { { "--port", "70000" }, 2 },
        { { "--port", "-1" }, 2 },
        { { "--list", "nope" }, 2 },
        { { "--feed" }, 2 },
        { { "--generate", "nameless" }, 2 },
        { { "--generate", ":10" }, 2 },
        { { "--bogus", "1" }, 2 },
        { { "--archives", "/nonexistent/update-server-archives" }, 1 },
        { { "--list-file", "/nonexistent/list.xml" }, 1 },
    };
    for (const auto& c : cases)
    {
        ChildProcess program (VESK_UPDATE_SERVER_PROGRAM, c.args);
        // The first argument is printed with a failure, to name the case.
        EXPECT_EQ (program.waitForExit (hangBound), c.rc) << c.args[0];
        EXPECT_TRUE (program.lines().empty()) << c.args[0];
        EXPECT_FALSE (program.errors().empty()) << c.args[0];
    }
}

} // namespace
