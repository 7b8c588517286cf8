// The vesk-update-server program, as a process-level run starts it: its
// options, what it prints, what it serves, and its end on Ctrl-C.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto hangBound = 10s;

// Waits for the process to end, at most `bound`; kills it past that.
int exitCode(Poco::ProcessHandle& process, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    const int rc = process.tryWait();
    if (rc != -1) return rc;
    std::this_thread::sleep_for(10ms);
  }
  Poco::Process::kill(process);
  process.wait();
  return -1000;
}

struct Fetched {
  int status = 0;
  std::string body;
};

Fetched fetch(const std::string& url, const std::string& accept = "") {
  const Poco::URI uri(url);
  Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
  session.setTimeout(Poco::Timespan(5, 0));
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPathEtc(), Poco::Net::HTTPMessage::HTTP_1_1);
  if (!accept.empty()) request.set("Accept", accept);
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  Fetched f;
  Poco::StreamCopier::copyToString(session.receiveResponse(response), f.body);
  f.status = static_cast<int>(response.getStatus());
  return f;
}

class TempFolder {
 public:
  TempFolder() : path(fs::temp_directory_path() / ("update-server-program-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  const fs::path path;
};

TEST(UpdateServerProgram, ServesWhatItsOptionsSayAndEndsOnCtrlC) {
  TempFolder folder;
  { std::ofstream(folder.path / "ulvek-1.10.zip", std::ios::binary) << "zip bytes"; }
  fs::create_directories(folder.path / "not-an-archive");

  Poco::Pipe out;
  auto process = Poco::Process::launch(VESK_UPDATE_SERVER_PROGRAM,
                                       {"--port", "0", "--list", "not-xml", "--feed", "no-channel", "--client-code",
                                        "abc", "--archives", folder.path.string(), "--generate", "g.bin:1000",
                                        "--require-accept"},
                                       nullptr, &out, nullptr);
  // What it prints: "base URL", "list URL", "feed URL", then one "archive URL" each.
  auto printed = std::async(std::launch::async, [&out] {
    Poco::PipeInputStream in(out);
    std::map<std::string, std::vector<std::string>> lines;
    std::string line;
    for (int n = 0; n < 5 && std::getline(in, line); ++n) {
      const auto blank = line.find(' ');
      lines[line.substr(0, blank)].push_back(blank == std::string::npos ? "" : line.substr(blank + 1));
    }
    return lines;
  });
  if (printed.wait_for(hangBound) != std::future_status::ready) {
    Poco::Process::kill(process);
    FAIL() << "the program printed no addresses";
  }
  auto lines = printed.get();
  ASSERT_EQ(lines["base"].size(), 1u);
  const auto base = lines["base"][0];
  EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
  EXPECT_EQ(lines["list"], std::vector<std::string>{base + "/ProductVersionInfo.xml"});
  EXPECT_EQ(lines["feed"],
            std::vector<std::string>{base + "/softwareupdate/api/v1_0_0_0/products/index.ashx?c=abc"});
  EXPECT_EQ(lines["archive"],
            (std::vector<std::string>{base + "/archives/ulvek-1.10.zip", base + "/archives/g.bin"}));

  EXPECT_EQ(fetch(base + "/ProductVersionInfo.xml").body, "Product versions: none today.\n");
  const auto feed = fetch(lines["feed"][0]);
  EXPECT_EQ(feed.status, 200);
  EXPECT_EQ(feed.body.find("<channel>"), std::string::npos);
  EXPECT_EQ(fetch(base + "/archives/ulvek-1.10.zip").status, 406);
  EXPECT_EQ(fetch(base + "/archives/ulvek-1.10.zip", "application/octet-stream").body, "zip bytes");
  EXPECT_EQ(fetch(base + "/archives/g.bin", "application/octet-stream").body.size(), 1000u);
  EXPECT_EQ(fetch(base + "/archives/not-an-archive", "application/octet-stream").status, 404);

  Poco::Process::requestTermination(process.id());
  EXPECT_EQ(exitCode(process, hangBound), 0);
}

TEST(UpdateServerProgram, PacedArchivesAndTheRequestsItReceivedPrintedAtTheEnd) {
  TempFolder folder;
  const std::string bytes(5000, 'z');
  { std::ofstream(folder.path / "a.zip", std::ios::binary) << bytes; }

  Poco::Pipe out;
  auto process = Poco::Process::launch(VESK_UPDATE_SERVER_PROGRAM,
                                       {"--port", "0", "--archives", folder.path.string(), "--slow"}, nullptr, &out,
                                       nullptr);
  std::promise<std::string> base;
  auto baseLine = base.get_future();
  auto everything = std::async(std::launch::async, [&out, &base] {
    Poco::PipeInputStream in(out);
    std::vector<std::string> lines;
    std::string line;
    bool told = false;
    while (std::getline(in, line)) {
      if (!told && line.rfind("base ", 0) == 0) {
        base.set_value(line.substr(5));
        told = true;
      }
      lines.push_back(line);
    }
    if (!told) base.set_value("");
    return lines;
  });
  if (baseLine.wait_for(hangBound) != std::future_status::ready) {
    Poco::Process::kill(process);
    FAIL() << "the program printed no base URL";
  }
  const auto url = baseLine.get();
  ASSERT_FALSE(url.empty());

  EXPECT_EQ(fetch(url + "/archives/a.zip", "application/octet-stream").body, bytes);
  EXPECT_EQ(fetch(url + "/archives/a.zip").body, bytes);

  Poco::Process::requestTermination(process.id());
  EXPECT_EQ(exitCode(process, hangBound), 0);
  ASSERT_EQ(everything.wait_for(hangBound), std::future_status::ready);
  const auto lines = everything.get();
  const std::vector<std::string> requests(lines.end() - std::min<std::ptrdiff_t>(2, lines.size()), lines.end());
  EXPECT_EQ(requests, (std::vector<std::string>{"request GET /archives/a.zip accept=application/octet-stream",
                                                "request GET /archives/a.zip accept="}));
}

TEST(UpdateServerProgram, RefusesBadOptionsWithoutServing) {
  const struct {
    std::vector<std::string> args;
    int rc;
  } cases[] = {
      {{"--host", "0.0.0.0"}, 2},
      {{"--host", "localhost"}, 2},
      {{"--host", "192.168.1.10"}, 2},
      {{"--port", "70000"}, 2},
      {{"--port", "-1"}, 2},
      {{"--list", "nope"}, 2},
      {{"--feed"}, 2},
      {{"--generate", "nameless"}, 2},
      {{"--generate", ":10"}, 2},
      {{"--bogus", "1"}, 2},
      {{"--archives", "/nonexistent/update-server-archives"}, 1},
      {{"--list-file", "/nonexistent/list.xml"}, 1},
  };
  for (const auto& c : cases) {
    Poco::Pipe out;
    Poco::Pipe err;
    auto process = Poco::Process::launch(VESK_UPDATE_SERVER_PROGRAM, c.args, nullptr, &out, &err);
    EXPECT_EQ(exitCode(process, hangBound), c.rc) << c.args[0];
    Poco::PipeInputStream stdoutText(out);
    std::string printed;
    Poco::StreamCopier::copyToString(stdoutText, printed);
    EXPECT_EQ(printed, "") << c.args[0];
    Poco::PipeInputStream stderrText(err);
    std::string complaint;
    Poco::StreamCopier::copyToString(stderrText, complaint);
    EXPECT_FALSE(complaint.empty()) << c.args[0];
  }
}

}  // namespace
