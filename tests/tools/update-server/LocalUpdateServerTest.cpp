// The local update server, asked by POCO's plain HTTP client on loopback: the
// downloads, lists and feeds that the program's tests rely on must be exactly
// what the server claims to serve.
#include "update-server/LocalUpdateServer.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using UpdateServer::ArchiveOptions;
using UpdateServer::Delivery;
using UpdateServer::FeedScenario;
using UpdateServer::ListScenario;
using UpdateServer::LocalUpdateServer;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Bounds for "does not hang"; nothing here should come near them.
constexpr auto hangBound = 10s;

struct Reply {
  int status = 0;
  std::string contentType;
  std::optional<long long> contentLength;  // absent when the response had none
  bool chunked = false;
  std::string location;
  std::string connection;
  std::string body;
  bool readFailed = false;  // the body ended in an error rather than a clean end
};

// Sends the target exactly as given ("http://HOST:PORT" + target).
Reply get(const std::string& url, const Headers& headers = {}) {
  const auto authority = url.find("://") + 3;
  const auto slash = url.find('/', authority);
  const auto colon = url.rfind(':', slash);
  Poco::Net::HTTPClientSession session(url.substr(authority, colon - authority),
                                       static_cast<Poco::UInt16>(std::stoi(url.substr(colon + 1, slash - colon - 1))));
  // Five seconds for connecting, sending and receiving, so a server that stops answering makes the
  // call fail instead of blocking the test.
  session.setTimeout(Poco::Timespan(5, 0));
  // Because the request asks to keep the connection, a "Connection: close" in the reply can only
  // come from the server, which the `closes` field of the archive cases checks.
  session.setKeepAlive(true);  // so that the server's own choice shows
  // The target goes out verbatim, query and percent escapes included, so tests can send targets
  // such as "/archives/%zz" that the server must reject.
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, url.substr(slash), Poco::Net::HTTPMessage::HTTP_1_1);
  for (const auto& h : headers) request.add(h.first, h.second);
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  // Headers are parsed here. The returned stream yields only the body, taking chunked transfer or
  // the Content-Length into account as the response declares.
  std::istream& in = session.receiveResponse(response);
  Reply r;
  r.status = static_cast<int>(response.getStatus());
  r.contentType = response.getContentType();
  if (response.hasContentLength()) r.contentLength = response.getContentLength64();
  r.chunked = response.getChunkedTransferEncoding();
  r.location = response.get("Location", "");
  r.connection = response.get("Connection", "");
  // The loop keeps the last partial block: a read that fills fewer than 8192 bytes fails, yet
  // gcount() still reports the bytes it got. A 20000-byte body arrives as 8192, 8192 and 3616
  // bytes, then a read with gcount() 0 ends the loop.
  char buffer[8192];
  try {
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
      r.body.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Every read loop ends with eof and fail set; only bad() marks a real I/O error, so a clean
    // end leaves readFailed false.
    r.readFailed = in.bad();
  } catch (const Poco::Exception&) {
    r.readFailed = true;
  }
  return r;
}

// Builds a server from the given config, or a default one, and starts it. A start() that throws,
// for example on a rejected host or a taken port, ends the test at that point.
std::unique_ptr<LocalUpdateServer> started(LocalUpdateServer::Config config = {}) {
  auto server = std::make_unique<LocalUpdateServer>(std::move(config));
  server->start();
  return server;
}

// With namespace prefixes reported, attributes keep qualified names like "sparkle:version", and
// getAttributeNS can still resolve them by namespace. Text that is not well-formed XML makes
// parseString throw a Poco exception, which the not_xml case expects.
Poco::AutoPtr<Poco::XML::Document> parseXml(const std::string& text) {
  Poco::XML::DOMParser parser;
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
  return parser.parseString(text);
}

// Looks only at direct children, in document order, and matches the node name including any
// prefix. A null parent yields an empty list, so calls can be chained on elements that may be
// missing.
std::vector<Poco::XML::Element*> childElements(Poco::XML::Element* parent, const std::string& tag) {
  std::vector<Poco::XML::Element*> out;
  if (!parent) return out;
  for (auto* n = parent->firstChild(); n; n = n->nextSibling())
    if (n->nodeType() == Poco::XML::Node::ELEMENT_NODE && n->nodeName() == tag)
      out.push_back(static_cast<Poco::XML::Element*>(n));
  return out;
}

// Returns the inner text of the first matching direct child, or "" when there is none, so a
// missing title or category compares unequal instead of failing.
std::string textOf(Poco::XML::Element* parent, const std::string& tag) {
  const auto children = childElements(parent, tag);
  return children.empty() ? std::string() : children.front()->innerText();
}

// Deterministic binary content: byte i is (7i + i/300) mod 256, so byte 1 is 7 and byte 300 is
// 2101 mod 256 = 53. The i/300 term shifts the 256-byte cycle of 7i, so a block delivered at the
// wrong offset shows as a mismatch. Byte 0 is zero, so these strings must be compared by size and
// content, never as C strings.
std::string someBytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 300) & 0xff);
  return s;
}

// --- Product-version list -------------------------------------------------------

// The entries the program would use: public (absent, or first non-blank
// character one of 1tTyY) and with product, version, architecture and url.
std::set<std::string> usableEntries(Poco::XML::Element* root) {
  // Each entry is keyed as "product version", so duplicate entries collapse into one.
  std::set<std::string> out;
  for (auto* e : childElements(root, "SystemUpdateVersionInfo")) {
    // An absent attribute counts as "1". trimLeft lets " yes" start with 'y'.
    const auto pub = e->hasAttribute("public") ? Poco::trimLeft(e->getAttribute("public")) : std::string("1");
    // A value that is empty after trimming is not public. "false" starts with 'f' and "0" is not
    // in the set, so both are excluded.
    const bool isPublic = !pub.empty() && std::string("1tTyY").find(pub[0]) != std::string::npos;
    // getAttribute returns "" for an absent attribute, so a missing attribute and an empty one
    // both exclude the entry.
    if (isPublic && !e->getAttribute("product").empty() && !e->getAttribute("version").empty() &&
        !e->getAttribute("architecture").empty() && !e->getAttribute("url").empty())
      out.insert(e->getAttribute("product") + " " + e->getAttribute("version"));
  }
  return out;
}

// name becomes the gtest parameter name, status is the expected HTTP status, and root is the
// expected name of the document element.
struct ListCase {
  const char* name;
  ListScenario scenario;
  int status;
  const char* root;  // nullptr: the body is not XML
};

class ListScenarios : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListScenarios, ServeTheirBodyWithTheirStatus) {
  const auto& c = GetParam();
  LocalUpdateServer::Config config;
  config.list = c.scenario;
  const auto server = started(config);
  const auto reply = get(server->listUrl());

  // The list must always carry a Content-Length equal to the bytes received, and no placeholder
  // may be left unreplaced, whatever the scenario.
  EXPECT_EQ(reply.status, c.status);
  ASSERT_TRUE(reply.contentLength.has_value());
  EXPECT_EQ(static_cast<std::size_t>(*reply.contentLength), reply.body.size());
  EXPECT_EQ(reply.body.find(UpdateServer::baseUrlPlaceholder), std::string::npos);
  // The Empty scenario sends a zero-length body with status 200, so there is nothing to parse.
  if (c.scenario == ListScenario::Empty) {
    EXPECT_TRUE(reply.body.empty());
    return;
  }
  if (!c.root) {
    // The not_xml body must really fail to parse, so a reader's XML error path is exercised.
    EXPECT_THROW(parseXml(reply.body), Poco::Exception);
    return;
  }
  const auto doc = parseXml(reply.body);
  auto* root = doc->documentElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->nodeName(), c.root);
  const auto entries = childElements(root, "SystemUpdateVersionInfo");
  // The XML scenarios all hold the same six entries; only the root name or the status differs
  // between them.
  ASSERT_EQ(entries.size(), 6u);
  for (auto* e : entries) {
    const auto url = e->getAttribute("url");
    // Entries without a url are left to usableEntries. rfind(prefix, 0) == 0 tests that the url
    // starts with this server's archive prefix.
    if (!url.empty()) {
      EXPECT_EQ(url.rfind(server->baseUrl() + "/archives/", 0), 0u) << url;
    }
  }
  // Only three of the six entries pass the public and required-attribute checks.
  EXPECT_EQ(usableEntries(root), (std::set<std::string>{"Vesk ulvek, Vesk dornhelia 1.9", "Vesk ulvek 1.10",
                                                         "Vesk sapinet 1.2"}));
  // The cases a reader must handle, present in the list.
  std::set<std::string> publics;
  bool releaseNotes = false;
  for (auto* e : entries) {
    // The raw attribute value is recorded, not the trimmed one, so " yes" keeps its leading blank.
    publics.insert(e->hasAttribute("public") ? e->getAttribute("public") : "(absent)");
    releaseNotes = releaseNotes || !e->getAttribute("releaseNotesUrl").empty();
  }
  // Five distinct values over six entries, so at least two entries share one value.
  EXPECT_EQ(publics, (std::set<std::string>{"(absent)", "1", "0", "false", " yes"}));
  EXPECT_TRUE(releaseNotes);
}

// The lambda turns each case's name into its test name; gtest accepts only letters, digits and
// underscores there, hence the snake_case names.
INSTANTIATE_TEST_SUITE_P(
    All, ListScenarios,
    ::testing::Values(ListCase{"valid", ListScenario::Valid, 200, "ProductVersionInfo"},
                      ListCase{"wrong_root", ListScenario::WrongRoot, 200, "ProductVersions"},
                      ListCase{"not_xml", ListScenario::NotXml, 200, nullptr},
                      ListCase{"empty", ListScenario::Empty, 200, nullptr},
                      ListCase{"server_error", ListScenario::ServerError, 500, "ProductVersionInfo"}),
    [](const auto& p) { return std::string(p.param.name); });

// In a test's own body, {BASE} is replaced with baseUrl() and the given status is used as is.
// Choosing a scenario afterwards replaces the custom body.
TEST(ListBody, ATestsOwnBodyAndStatusWithTheBaseUrlPutIn) {
  const auto server = started();
  server->setListBody("<ProductVersionInfo at=\"{BASE}/x\"/>", 503);
  const auto reply = get(server->listUrl());
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "<ProductVersionInfo at=\"" + server->baseUrl() + "/x\"/>");

  server->setListScenario(ListScenario::Empty);
  EXPECT_EQ(get(server->listUrl()).body, "");
}

// Each published name must map back to a scenario, and no two names to the same one. The counts
// equal the cases of the parameterized tests. The enumerator spelling "Valid" is not an accepted
// name.
TEST(ListScenarioNames, NameEveryScenarioOnce) {
  std::set<ListScenario> seen;
  for (const auto& name : UpdateServer::listScenarioNames()) {
    const auto s = UpdateServer::listScenarioNamed(name);
    ASSERT_TRUE(s.has_value()) << name;
    EXPECT_TRUE(seen.insert(*s).second) << name;
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_FALSE(UpdateServer::listScenarioNamed("Valid").has_value());
  std::set<FeedScenario> feeds;
  for (const auto& name : UpdateServer::feedScenarioNames()) {
    const auto s = UpdateServer::feedScenarioNamed(name);
    ASSERT_TRUE(s.has_value()) << name;
    EXPECT_TRUE(feeds.insert(*s).second) << name;
  }
  EXPECT_EQ(feeds.size(), 8u);
}

// --- Application-update feed ---------------------------------------------------

struct FeedCase {
  const char* name;
  FeedScenario scenario;
  int status;
  const char* windowsVersion;  // nullptr: no channel
  // Expected scheme at the start of the Windows enclosure URL; unused when there is no channel.
  const char* urlScheme;
};

class FeedScenarios : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FeedScenarios, ServeTheAppcastWithThisApplicationsItemsMacFirst) {
  const auto& c = GetParam();
  LocalUpdateServer::Config config;
  config.feed = c.scenario;
  const auto server = started(config);
  const auto reply = get(server->feedUrl());

  EXPECT_EQ(reply.status, c.status);
  // Every feed scenario, including the 500 and no-channel ones, returns a parseable document with
  // an rss root.
  const auto doc = parseXml(reply.body);
  auto* root = doc->documentElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->nodeName(), "rss");
  const auto channels = childElements(root, "channel");
  if (!c.windowsVersion) {
    EXPECT_TRUE(channels.empty());
    return;
  }
  ASSERT_EQ(channels.size(), 1u);
  std::vector<std::string> categories;
  Poco::XML::Element* windows = nullptr;
  // Items with other titles are skipped. Categories are collected in document order, so the
  // expected list checks both that there are Mac and Windows items and that Mac comes first.
  for (auto* item : childElements(channels[0], "item")) {
    if (textOf(item, "title") != "Vesk System Updater") continue;
    categories.push_back(textOf(item, "category"));
    if (categories.back() == "Windows") windows = item;
  }
  EXPECT_EQ(categories, (std::vector<std::string>{"Mac", "Windows"}));
  ASSERT_NE(windows, nullptr);
  const auto enclosures = childElements(windows, "enclosure");
  ASSERT_EQ(enclosures.size(), 1u);
  // The version is read once by qualified name and once by namespace URI, so the prefix must be
  // bound to the namespace the second lookup names.
  EXPECT_EQ(enclosures[0]->getAttribute("sparkle:version"), c.windowsVersion);
  EXPECT_EQ(enclosures[0]->getAttributeNS("http://www.andymatuschak.org/xml-namespaces/sparkle", "version"),
            c.windowsVersion);
  const auto url = enclosures[0]->getAttribute("url");
  EXPECT_EQ(url.rfind(std::string(c.urlScheme) + "://", 0), 0u) << url;
  // The enclosure must equal what feedEnclosureUrl reports for the scenario, so other tests can
  // predict the download address without parsing the feed.
  EXPECT_EQ(url, UpdateServer::feedEnclosureUrl(c.scenario));
}

// Apart from scheme, status and the missing channel, the cases differ only in the form of the
// enclosure version string.
INSTANTIATE_TEST_SUITE_P(
    All, FeedScenarios,
    ::testing::Values(FeedCase{"newer", FeedScenario::Newer, 200, "1.0.10", "https"},
                      FeedCase{"same", FeedScenario::Same, 200, "1.0.7", "https"},
                      FeedCase{"fourth_field", FeedScenario::FourthField, 200, "1.0.7.1", "https"},
                      FeedCase{"trailing_zero", FeedScenario::TrailingZero, 200, "1.0.7.0", "https"},
                      FeedCase{"letter_suffix", FeedScenario::LetterSuffix, 200, "1.1b", "https"},
                      FeedCase{"http_enclosure", FeedScenario::HttpEnclosure, 200, "1.0.10", "http"},
                      FeedCase{"no_channel", FeedScenario::NoChannel, 200, nullptr, ""},
                      FeedCase{"server_error", FeedScenario::ServerError, 500, "1.0.10", "https"}),
    [](const auto& p) { return std::string(p.param.name); });

// The configured code contains a blank. Both "%20" and '+' must decode to it, and other parameters
// may come before it. A missing, empty, partial or differently-cased parameter gets 403. A
// trailing slash on the path gets 404, so the path is matched exactly.
TEST(Feed, AnswersOnlyTheConfiguredClientCode) {
  LocalUpdateServer::Config config;
  config.clientCode = "k7 x";
  const auto server = started(config);
  const auto base = server->baseUrl() + UpdateServer::feedPath;
  const struct {
    std::string url;
    int status;
  } cases[] = {
      {server->feedUrl(), 200},
      {base + "?c=k7%20x", 200},
      {base + "?v=2&c=k7+x", 200},
      {base, 403},
      {base + "?c=", 403},
      {base + "?c=k7", 403},
      {base + "?C=k7%20x", 403},
      {base + "/?c=k7%20x", 404},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.url).status, c.status) << c.url;

  // A code changed on the running server replaces the old one at once, and feedUrl() follows it.
  server->setClientCode("other");
  EXPECT_EQ(get(base + "?c=k7%20x").status, 403);
  EXPECT_EQ(get(base + "?c=other").status, 200);
  EXPECT_EQ(server->feedUrl(), base + "?c=other");
}

// Same rules as for the list: {BASE} is replaced, the status is passed through, and setting a
// scenario drops the custom body.
TEST(Feed, ATestsOwnBodyAndStatus) {
  const auto server = started();
  server->setFeedBody("<rss>{BASE}</rss>", 404);
  const auto reply = get(server->feedUrl());
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "<rss>" + server->baseUrl() + "</rss>");
  server->setFeedScenario(FeedScenario::NoChannel);
  EXPECT_EQ(get(server->feedUrl()).status, 200);
}

// '<', '>' and '&' must be escaped in the titles or the feed would not parse. innerText returns
// the unescaped name, found on both the Mac and the Windows item.
TEST(Feed, ItemTitlesFollowTheConfiguredApplicationNameEscaped) {
  LocalUpdateServer::Config config;
  config.applicationName = "Vesk <Test> & Co";
  const auto server = started(config);
  const auto doc = parseXml(get(server->feedUrl()).body);
  int titled = 0;
  for (auto* item : childElements(childElements(doc->documentElement(), "channel").at(0), "item"))
    titled += textOf(item, "title") == "Vesk <Test> & Co";
  EXPECT_EQ(titled, 2);
}

// --- Archives --------------------------------------------------------------------

struct ArchiveCase {
  const char* name;
  std::size_t size;
  ArchiveOptions options;
  Headers headers;
  int status;
  // For short_body cases this is the length the header claims, larger than the bytes that follow.
  std::optional<long long> contentLength;  // of the archive's bytes; nullopt: none sent
  // Whether the body arrives with chunked transfer encoding.
  bool chunked;
  bool bodyIsArchive;  // otherwise a short explanation
  bool closes;         // the server ends the connection after this response
};

// Default options with only the delivery mode changed.
ArchiveOptions delivered(Delivery d) {
  ArchiveOptions o;
  o.delivery = d;
  return o;
}

// The archive's bytes are still sent as the body with this status, as the not_found and
// error_with_body cases expect.
ArchiveOptions errorStatus(int status) {
  auto o = delivered(Delivery::ErrorStatus);
  o.errorStatus = status;
  return o;
}

// 3000-byte pieces 2 ms apart. A 20000-byte archive goes out as six full pieces and one of 2000
// bytes.
ArchiveOptions slow() {
  auto o = delivered(Delivery::Slow);
  o.slowChunkBytes = 3000;
  o.slowInterval = 2ms;
  return o;
}

// The header claims missing bytes more than are sent, then the connection ends. For 100000 bytes
// and 4096 missing, Content-Length is 104096.
ArchiveOptions shortBy(std::uint64_t missing) {
  auto o = delivered(Delivery::ShortBody);
  o.missingBytes = missing;
  return o;
}

// Only the Accept requirement is set; delivery stays at its default.
ArchiveOptions needingAccept() {
  ArchiveOptions o;
  o.requireOctetStreamAccept = true;
  return o;
}

const Headers acceptOctets{{"Accept", "application/octet-stream"}};

class ArchiveDelivery : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(ArchiveDelivery, AnswersAsConfigured) {
  const auto& c = GetParam();
  const auto server = started();
  const auto bytes = someBytes(c.size);
  server->addArchive("a.zip", bytes, c.options);
  const auto reply = get(server->archiveUrl("a.zip"), c.headers);

  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.chunked, c.chunked);
  // Even in the short_body cases the body equals the archive exactly: the client reads until the
  // connection ends, so only the header shows the missing part.
  if (c.bodyIsArchive) {
    EXPECT_EQ(reply.contentLength, c.contentLength);
    EXPECT_EQ(reply.body.size(), bytes.size());
    EXPECT_TRUE(reply.body == bytes);
    EXPECT_EQ(reply.contentType, "application/octet-stream");
  } else {
    // A short explanation, with its length.
    EXPECT_LT(reply.body.size(), 200u);
    EXPECT_EQ(reply.contentLength, static_cast<long long>(reply.body.size()));
  }
  // Compared case-insensitively. Only the short_body cases close the connection, so a body that
  // falls short ends where the client can see it.
  EXPECT_EQ(Poco::icompare(reply.connection, "close") == 0, c.closes) << reply.connection;
}

INSTANTIATE_TEST_SUITE_P(
    All, ArchiveDelivery,
    ::testing::Values(
        ArchiveCase{"length", 100000, {}, {}, 200, 100000, false, true, false},
        ArchiveCase{"length_zero", 0, {}, {}, 200, 0, false, true, false},
        ArchiveCase{"chunked", 100000, delivered(Delivery::Chunked), {}, 200, std::nullopt, true, true, false},
        ArchiveCase{"short_body", 100000, shortBy(4096), {}, 200, 104096, false, true, true},
        ArchiveCase{"short_body_of_nothing", 0, shortBy(1), {}, 200, 1, false, true, true},
        ArchiveCase{"slow", 20000, slow(), {}, 200, 20000, false, true, false},
        ArchiveCase{"not_found", 0, errorStatus(404), {}, 404, 0, false, true, false},
        ArchiveCase{"error_with_body", 5000, errorStatus(500), {}, 500, 5000, false, true, false},
        ArchiveCase{"accept_missing", 1000, needingAccept(), {}, 406, std::nullopt, false, false, false},
        ArchiveCase{"accept_any", 1000, needingAccept(), {{"Accept", "*/*"}}, 406, std::nullopt, false, false, false},
        ArchiveCase{"accept_octets", 1000, needingAccept(), acceptOctets, 200, 1000, false, true, false},
        ArchiveCase{"accept_among_others", 1000, needingAccept(),
                    {{"Accept", "text/html, Application/Octet-Stream ;q=0.9"}}, 200, 1000, false, true, false},
        ArchiveCase{"accept_not_required", 1000, {}, {{"Accept", "text/html"}}, 200, 1000, false, true, false}),
    [](const auto& p) { return std::string(p.param.name); });

// Follows Location headers up to `maxHops`, returning every status in order.
std::vector<int> statusChain(const std::string& url, int maxHops, const Headers& headers, Reply& last) {
  // Makes at most maxHops + 1 requests and stops at the first status other than 302. `last` holds
  // the final reply. With 2 redirects and maxHops 5, three requests are made.
  std::vector<int> chain;
  auto next = url;
  for (int hop = 0; hop <= maxHops; ++hop) {
    last = get(next, headers);
    chain.push_back(last.status);
    if (last.status != 302) break;
    next = last.location;
  }
  return chain;
}

TEST(ArchiveRedirects, LeadThroughEachHopToTheBytes) {
  const auto server = started();
  const auto bytes = someBytes(5000);
  const struct {
    int redirects;
    std::vector<int> chain;
  } cases[] = {{0, {200}}, {1, {302, 200}}, {2, {302, 302, 200}}};
  for (const auto& c : cases) {
    ArchiveOptions o;
    o.redirects = c.redirects;
    o.requireOctetStreamAccept = true;
    // Adding under the same name again replaces the archive, so each case runs with its own
    // redirect count. Clearing the log leaves only this chain's requests.
    server->addArchive("r.zip", bytes, o);
    server->log().clear();
    Reply last;
    EXPECT_EQ(statusChain(server->archiveUrl("r.zip"), 5, acceptOctets, last), c.chain) << c.redirects;
    EXPECT_TRUE(last.body == bytes) << c.redirects;
    // Every hop is a request of its own that the log shows, with its Accept.
    const auto all = server->log().all();
    // One log entry per status in the chain: each hop is a request of its own.
    ASSERT_EQ(all.size(), c.chain.size());
    // Entry 0 is the archive's own address; hop k is served at "/redirected/k/r.zip".
    for (std::size_t hop = 1; hop < all.size(); ++hop)
      EXPECT_EQ(all[hop].path, "/redirected/" + std::to_string(hop) + "/r.zip");
    // Header lookup ignores case, so "accept" finds the Accept header the client sent.
    for (const auto& r : all) EXPECT_EQ(r.header("accept"), "application/octet-stream");
  }

  // Hops are absolute addresses on this server; a hop past the last, or of an
  // archive without redirects, is not found; each hop wants Accept as well.
  EXPECT_EQ(get(server->archiveUrl("r.zip"), acceptOctets).location, server->baseUrl() + "/redirected/1/r.zip");
  // After the loop r.zip has two redirects, so hop 3 is past the last one, and hop 0 and a
  // non-numeric hop do not exist.
  EXPECT_EQ(get(server->baseUrl() + "/redirected/3/r.zip", acceptOctets).status, 404);
  EXPECT_EQ(get(server->baseUrl() + "/redirected/0/r.zip", acceptOctets).status, 404);
  EXPECT_EQ(get(server->baseUrl() + "/redirected/x/r.zip", acceptOctets).status, 404);
  // The Accept requirement also applies at every hop.
  EXPECT_EQ(get(server->baseUrl() + "/redirected/2/r.zip").status, 406);
  server->addArchive("plain.zip", bytes);
  // An archive added without redirects has no hop addresses at all.
  EXPECT_EQ(get(server->baseUrl() + "/redirected/1/plain.zip").status, 404);
}

TEST(Archives, SourcesNamesAndChanges) {
  const auto server = started();
  EXPECT_EQ(get(server->archiveUrl("none.zip")).status, 404);

  // Generated bytes: offset i holds i % 251, across the blocks they are sent in.
  const std::uint64_t generatedSize = 3 * 64 * 1024 + 7;
  server->addGeneratedArchive("gen.bin", generatedSize);
  const auto generated = get(server->archiveUrl("gen.bin"));
  ASSERT_EQ(generated.body.size(), generatedSize);
  // Mismatches are counted instead of asserted one by one, so a wrong body gives a single failure
  // instead of thousands.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < generated.body.size(); ++i)
    wrong += static_cast<std::uint8_t>(generated.body[i]) != LocalUpdateServer::generatedByte(i);
  EXPECT_EQ(wrong, 0u);

  // A file is read when asked for: its bytes then, and an error once it is gone.
  const auto path = (std::filesystem::temp_directory_path() /
                     ("update-server-test-" + std::to_string(::getpid()) + ".zip"))
                        .string();
  const auto fileBytes = someBytes(200000);
  { std::ofstream(path, std::ios::binary) << fileBytes; }
  server->addArchiveFile("file.zip", path, delivered(Delivery::Chunked));
  EXPECT_TRUE(get(server->archiveUrl("file.zip")).body == fileBytes);
  std::filesystem::remove(path);
  // The file is opened for each request; once it is gone the request gets 500, not 404, since the
  // archive is still registered.
  EXPECT_EQ(get(server->archiveUrl("file.zip")).status, 500);

  // Names with blanks, reserved characters and sub-folders travel encoded.
  for (const std::string name : {"Vesk ulvek 1.10.zip", "a?b#c.zip", "sub/inner.zip", "100%.zip"}) {
    server->addArchive(name, "bytes of " + name);
    const auto reply = get(server->archiveUrl(name));
    EXPECT_EQ(reply.status, 200) << name;
    EXPECT_EQ(reply.body, "bytes of " + name);
  }
  // A query on an archive's address is ignored.
  EXPECT_EQ(get(server->archiveUrl("sub/inner.zip") + "?name=../../x").status, 200);

  // setArchiveOptions returns true and applies the new options for a registered name, and returns
  // false for an unknown one.
  EXPECT_TRUE(server->setArchiveOptions("sub/inner.zip", errorStatus(410)));
  EXPECT_EQ(get(server->archiveUrl("sub/inner.zip")).status, 410);
  EXPECT_FALSE(server->setArchiveOptions("missing.zip", {}));
  server->removeArchive("sub/inner.zip");
  EXPECT_EQ(get(server->archiveUrl("sub/inner.zip")).status, 404);
}

// A file that shrinks while it is sent: the chunked body must end without its
// last chunk, so that the client cannot take it for complete.
TEST(Archives, AChunkedBodyCutShortHasNoLastChunk) {
  const auto server = started();
  const auto path = (std::filesystem::temp_directory_path() /
                     ("update-server-shrink-" + std::to_string(::getpid()) + ".zip"))
                        .string();
  // 32 MiB, so the server is still writing when the file is cut.
  const std::size_t fullSize = 32u << 20;  // more than loopback socket buffers hold
  { std::ofstream(path, std::ios::binary) << std::string(fullSize, 'z'); }
  server->addArchiveFile("shrink.zip", path, delivered(Delivery::Chunked));

  // A raw socket shows the bytes as sent, including the terminating zero-length chunk that an HTTP
  // client would consume without showing it.
  Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server->port())));
  socket.setReceiveTimeout(Poco::Timespan(5, 0));
  const std::string request = "GET /archives/shrink.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  socket.sendBytes(request.data(), static_cast<int>(request.size()));
  // The log entry shows that the server has taken the request before the file is cut.
  ASSERT_TRUE(server->log().waitFor("/archives/shrink.zip", 1, hangBound));
  std::this_thread::sleep_for(100ms);  // lets the server fill the buffers and wait
  // Cutting to 1 MiB leaves the server with less data than its chunked response expected.
  std::filesystem::resize_file(path, 1u << 20);

  std::string raw;
  char buffer[65536];
  // Reads until receiveBytes returns 0 when the server closes the connection; the 5-second receive
  // timeout bounds the wait.
  for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;) raw.append(buffer, static_cast<std::size_t>(n));
  std::filesystem::remove(path);
  EXPECT_NE(raw.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_LT(raw.size(), fullSize);
  // The last five bytes must not be the zero-length chunk that marks a complete chunked body.
  EXPECT_NE(raw.substr(raw.size() - 5), "0\r\n\r\n");
}

TEST(OtherRequests, AreRefusedWithoutHarm) {
  const auto server = started();
  // Paths the server does not know get 404. An invalid percent escape in an archive path gets 400.
  EXPECT_EQ(get(server->baseUrl() + "/").status, 404);
  EXPECT_EQ(get(server->baseUrl() + "/ProductVersionInfo.xml.bak").status, 404);
  EXPECT_EQ(get(server->baseUrl() + "/archives/%zz").status, 400);

  Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(server->port()));
  session.setTimeout(Poco::Timespan(5, 0));
  Poco::Net::HTTPRequest post(Poco::Net::HTTPRequest::HTTP_POST, UpdateServer::listPath);
  // A zero Content-Length makes the POST complete without a body.
  post.setContentLength(0);
  session.sendRequest(post);
  Poco::Net::HTTPResponse response;
  session.receiveResponse(response);
  EXPECT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED);
  // 405 names GET as the only allowed method.
  EXPECT_EQ(response.get("Allow", ""), "GET");
}

// --- Request log ---------------------------------------------------------------------

TEST(RequestLog, RecordsWhatWasAskedInOrder) {
  const auto server = started();
  server->addArchive("a.zip", "abc");
  // The log times are compared with a steady_clock reading taken before the first request.
  const auto before = std::chrono::steady_clock::now();
  get(server->listUrl());
  get(server->archiveUrl("a.zip") + "?x=1&y=%20", {{"Accept", "application/octet-stream"}, {"X-Probe", "one"}});
  get(server->feedUrl());

  const auto all = server->log().all();
  ASSERT_EQ(all.size(), 3u);
  // path holds the decoded path without the query; target holds both as sent.
  EXPECT_EQ(all[0].path, UpdateServer::listPath);
  // The plain client sends no Accept header, which hasHeader reports as absent.
  EXPECT_FALSE(all[0].hasHeader("Accept"));
  const auto& archive = all[1];
  EXPECT_EQ(archive.method, "GET");
  EXPECT_EQ(archive.path, "/archives/a.zip");
  // The query is logged raw: "%20" is not decoded.
  EXPECT_EQ(archive.query, "x=1&y=%20");
  EXPECT_EQ(archive.target, "/archives/a.zip?x=1&y=%20");
  // Header lookup ignores case in both directions, and an absent header reads as "".
  EXPECT_EQ(archive.header("ACCEPT"), "application/octet-stream");
  EXPECT_EQ(archive.header("x-probe"), "one");
  EXPECT_EQ(archive.header("Missing"), "");
  EXPECT_GE(archive.time, before);
  EXPECT_LE(all[0].time, archive.time);
  EXPECT_EQ(all[2].path, UpdateServer::feedPath);
  // feedUrl() adds the default client code as the c parameter.
  EXPECT_EQ(all[2].query, "c=VeskSystemUpdater");

  // count and of select entries by path alone.
  EXPECT_EQ(server->log().count("/archives/a.zip"), 1u);
  EXPECT_EQ(server->log().of(UpdateServer::listPath).size(), 1u);
  server->log().clear();
  EXPECT_EQ(server->log().size(), 0u);
}

TEST(RequestLog, WaitsBoundedForRequestsFromOtherThreads) {
  const auto server = started();
  // With no request coming, waitFor returns false once its 50 ms are up.
  EXPECT_FALSE(server->log().waitFor(UpdateServer::listPath, 1, 50ms));

  // The requests come from another thread after a short delay, so waitFor has to wait for them to
  // arrive.
  std::thread asker([&] {
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 3; ++i) get(server->listUrl());
  });
  // waitFor returns true once at least three list requests are logged.
  EXPECT_TRUE(server->log().waitFor(UpdateServer::listPath, 3, hangBound));
  asker.join();
  // No fourth request arrives, so waiting for four times out.
  EXPECT_FALSE(server->log().waitFor(UpdateServer::listPath, 4, 20ms));
}

// --- Binding ----------------------------------------------------------------------------

TEST(Binding, OnlyLoopbackAddressesAreServed) {
  // Every form is refused, not only non-loopback addresses: names, IPv6, the empty string, blanks,
  // incomplete or out-of-range quads, a port suffix, and hex or shortened forms.
  for (const std::string host : {"0.0.0.0", "192.168.1.10", "10.0.0.1", "128.0.0.1", "126.255.255.255",
                                 "localhost", "::1", "", " 127.0.0.1", "127.0.0", "127.0.0.1.", "127..0.1",
                                 "127.0.0.256", "127.0.0.1:80", "0x7f.0.0.1", "127.1"}) {
    LocalUpdateServer::Config config;
    config.host = host;
    LocalUpdateServer server(config);
    // A refused host makes start() throw invalid_argument and leaves the server stopped. The
    // static requireLoopback check refuses the same hosts.
    EXPECT_THROW(server.start(), std::invalid_argument) << '"' << host << '"';
    EXPECT_FALSE(server.isRunning());
    EXPECT_THROW(LocalUpdateServer::requireLoopback(host), std::invalid_argument);
  }

  LocalUpdateServer::Config config;
  config.host = "127.0.0.3";
  const auto server = started(config);
  // port() reports the port actually bound, and baseUrl() is built from the host and that port.
  EXPECT_GT(server->port(), 0);
  EXPECT_EQ(server->baseUrl(), "http://127.0.0.3:" + std::to_string(server->port()));
  EXPECT_EQ(get(server->listUrl()).status, 200);
  // Starting a server that is already running throws logic_error.
  EXPECT_THROW(server->start(), std::logic_error);
}

TEST(Binding, AnOccupiedPortFailsCleanlyAndAStoppedServerStartsAgain) {
  const auto first = started();
  LocalUpdateServer::Config config;
  config.port = first->port();
  LocalUpdateServer second(config);
  // Binding a port already in use throws runtime_error and leaves the second server stopped.
  EXPECT_THROW(second.start(), std::runtime_error);
  EXPECT_FALSE(second.isRunning());

  first->stop();
  EXPECT_FALSE(first->isRunning());
  EXPECT_NO_THROW(second.start());
  EXPECT_EQ(get(second.listUrl()).status, 200);
  // After stop(), start() works again; the restarted server must not end up on the port the second
  // one now holds.
  first->start();
  EXPECT_NE(first->port(), second.port());
  EXPECT_EQ(get(first->listUrl()).status, 200);
}

// --- Slow streams, abandoned clients and stopping ------------------------------------------

ArchiveOptions crawling() {
  // 512 bytes every 20 ms. 1 MiB is 2048 pieces, about 41 s, far longer than any test waits.
  auto o = delivered(Delivery::Slow);
  o.slowChunkBytes = 512;
  o.slowInterval = 20ms;
  return o;
}

// A client that reads the start of an archive and keeps the connection.
struct PartialReader {
  // The session owns the connection, so it stays open for the reader's lifetime and is closed when
  // the reader is destroyed.
  std::unique_ptr<Poco::Net::HTTPClientSession> session;
  std::istream* body = nullptr;
  Poco::Net::HTTPResponse response;

  PartialReader(const LocalUpdateServer& server, const std::string& name, std::size_t bytes) {
    session = std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1", static_cast<Poco::UInt16>(server.port()));
    session->setTimeout(Poco::Timespan(5, 0));
    // getPathEtc gives the encoded path and query, as the HTTP request target needs.
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, Poco::URI(server.archiveUrl(name)).getPathEtc());
    session->sendRequest(request);
    body = &session->receiveResponse(response);
    // Reads at most `bytes` body bytes into a buffer that is then dropped; body->gcount() tells
    // how many arrived. The rest of the body stays unread on the open connection.
    std::string head(bytes, '\0');
    body->read(&head[0], static_cast<std::streamsize>(bytes));
  }
};

TEST(SlowStream, ArrivesPacedAndAnAbandonedOneEndsOnTheServer) {
  const auto server = started();
  server->addArchive("slow.zip", someBytes(1 << 20), crawling());  // about 40 s at full length
  {
    PartialReader reader(*server, "slow.zip", 1500);
    EXPECT_EQ(reader.response.getStatus(), Poco::Net::HTTPResponse::HTTP_OK);
    // A slow archive still announces its full length.
    EXPECT_EQ(reader.response.getContentLength64(), 1 << 20);
    EXPECT_EQ(reader.body->gcount(), 1500);
    // activeResponses counts responses the server is still sending.
    EXPECT_EQ(server->activeResponses(), 1u);
  }  // the client closes the connection mid-way
  // Once the reader is destroyed mid-body, the server must notice the closed connection and end
  // its response within the bound.
  EXPECT_TRUE(server->waitForIdle(hangBound));
  EXPECT_EQ(server->activeResponses(), 0u);
  // The server still serves.
  server->addArchive("quick.zip", "q");
  EXPECT_EQ(get(server->archiveUrl("quick.zip")).body, "q");
}

TEST(Stop, IsBoundedWithSlowStalledAndIdleConnectionsOpen) {
  auto server = started();
  server->addArchive("slow.zip", someBytes(1 << 20), crawling());
  // 512 MiB, far more than socket buffers can hold.
  server->addGeneratedArchive("big.bin", 512ull << 20);  // far more than socket buffers hold

  PartialReader slowReader(*server, "slow.zip", 1024);
  PartialReader stalled(*server, "big.bin", 1);  // reads no further: the server's writes block
  // Connected but silent, and kept alive after a finished request.
  Poco::Net::StreamSocket silent(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server->port())));
  Poco::Net::HTTPClientSession keptAlive("127.0.0.1", static_cast<Poco::UInt16>(server->port()));
  keptAlive.setKeepAlive(true);
  Poco::Net::HTTPRequest listRequest(Poco::Net::HTTPRequest::HTTP_GET, UpdateServer::listPath,
                                     Poco::Net::HTTPMessage::HTTP_1_1);
  keptAlive.sendRequest(listRequest);
  Poco::Net::HTTPResponse listResponse;
  std::string list;
  // The whole list is read, so this connection is idle, waiting for a next request that never
  // comes.
  Poco::StreamCopier::copyToString(keptAlive.receiveResponse(listResponse), list);
  EXPECT_TRUE(listResponse.getKeepAlive());
  ASSERT_TRUE(server->log().waitFor("/archives/big.bin", 1, hangBound));
  // Only the slow and the stalled download count; the silent and the idle kept-alive connections
  // are not responses in progress.
  EXPECT_EQ(server->activeResponses(), 2u);

  // stop() runs on another thread, so a stop that hangs fails the check after the bound.
  auto stopping = std::async(std::launch::async, [&] { server->stop(); });
  ASSERT_EQ(stopping.wait_for(hangBound), std::future_status::ready) << "stop() hangs";
  EXPECT_FALSE(server->isRunning());
  EXPECT_EQ(server->activeResponses(), 0u);

  // The clients see their connection end instead of waiting for the rest.
  const auto drain = [](std::istream& in) {
    char buffer[65536];
    try {
      while (in.read(buffer, sizeof buffer)) {
      }
    } catch (const Poco::Exception&) {
    }
    return true;
  };
  auto drained = std::async(std::launch::async, [&] { return drain(*slowReader.body) && drain(*stalled.body); });
  EXPECT_EQ(drained.wait_for(hangBound), std::future_status::ready);
  // Destroys the stopped server here, before the readers and sockets declared after it are
  // destroyed.
  server.reset();
}

TEST(Stop, WakesASlowStreamThatIsBetweenChunks) {
  auto server = started();
  auto o = delivered(Delivery::Slow);
  o.slowChunkBytes = 100;
  // After the first 100-byte piece the server would wait an hour for the next one, so stop() must
  // interrupt that wait.
  o.slowInterval = 1h;
  server->addArchive("glacial.zip", someBytes(1000), o);
  PartialReader reader(*server, "glacial.zip", 100);
  EXPECT_EQ(reader.body->gcount(), 100);
  auto stopping = std::async(std::launch::async, [&] { server->stop(); });
  EXPECT_EQ(stopping.wait_for(hangBound), std::future_status::ready);
}

// --- Many clients at once --------------------------------------------------------------------

TEST(Concurrency, ClientsInParallelWhileTheTestChangesWhatIsServed) {
  const auto server = started();
  // 2 << 20 is 2 MiB.
  server->addGeneratedArchive("gen.bin", 2 << 20);
  constexpr int clients = 6;
  std::vector<std::future<bool>> results;
  for (int i = 0; i < clients; ++i)
    results.push_back(std::async(std::launch::async, [&server, i] {
      bool ok = true;
      for (int round = 0; round < 3; ++round) {
        // Clients 0, 2 and 4 download the archive and clients 1, 3 and 5 fetch the list, three
        // rounds each: 9 requests of each kind.
        if (i % 2 == 0) {
          const auto body = get(server->archiveUrl("gen.bin")).body;
          // Only the size and the last byte are checked, which is enough to show the body is
          // neither cut short nor offset.
          ok = ok && body.size() == (2u << 20) &&
               static_cast<std::uint8_t>(body.back()) == LocalUpdateServer::generatedByte(body.size() - 1);
        } else {
          const auto status = get(server->listUrl()).status;
          // Either status is valid, since the main thread keeps switching the list scenario.
          ok = ok && (status == 200 || status == 500);
        }
      }
      return ok;
    }));
  // Twenty rounds switch the list scenario and replace three small archives while the clients are
  // running.
  for (int round = 0; round < 20; ++round) {
    server->setListScenario(round % 2 ? ListScenario::ServerError : ListScenario::Valid);
    server->addArchive("churn-" + std::to_string(round % 3) + ".zip", someBytes(100));
    std::this_thread::sleep_for(1ms);
  }
  for (auto& r : results) EXPECT_TRUE(r.get());
  // The log must hold each client request once, with none lost or doubled under concurrency.
  EXPECT_EQ(server->log().count(UpdateServer::listPath), 9u);
  EXPECT_EQ(server->log().count("/archives/gen.bin"), 9u);
}

}  // namespace
