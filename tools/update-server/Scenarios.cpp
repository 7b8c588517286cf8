/*
 * Builds the canned bodies of the product-version list and the application-update feed for each
 * scenario, still holding the {BASE} placeholder, and maps command-line names to scenarios.
 * listBody and feedBody pick the status, content type and text. The feed text comes from
 * appcastFeed, whose last item takes its version from feedVersion and its url from
 * feedEnclosureUrl. The two name tables are function-local statics, built on first use, and serve
 * both lookup and listing.
 */
#include "update-server/Scenarios.h"

#include <utility>

namespace UpdateServer {

namespace {

const char* const xmlType = "application/xml; charset=utf-8";
const char* const rssType = "application/rss+xml; charset=utf-8";

std::string listDocument (const std::string& root)
{
    // Only the root varies, so WrongRoot carries exactly the entries of Valid.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<" + root + ">\n"
           "  <SystemUpdateVersionInfo product=\"Vesk ulvek, Vesk dornhelia\" version=\"1.9\" architecture=\"cm3\"\n"
           "      url=\"{BASE}/archives/ulvek-dornhelia-1.9.zip\" releaseNotesUrl=\"{BASE}/notes/1.9.html\"/>\n"
           "  <SystemUpdateVersionInfo product=\"Vesk ulvek\" version=\"1.10\" architecture=\"cm3\" public=\"1\"\n"
           "      url=\"{BASE}/archives/ulvek-1.10.zip\"/>\n"
           "  <Note text=\"Entries below are withdrawn or incomplete.\"/>\n"
           "  <SystemUpdateVersionInfo product=\"Vesk ulvek\" version=\"2.0\" architecture=\"cm3\" public=\"0\"\n"
           "      url=\"{BASE}/archives/ulvek-2.0.zip\"/>\n"
           "  <SystemUpdateVersionInfo product=\"Vesk dornhelia\" version=\"2.1\" architecture=\"cm3\" public=\"false\"\n"
           "      url=\"{BASE}/archives/dornhelia-2.1.zip\"/>\n"
           "  <SystemUpdateVersionInfo product=\"Vesk sapinet\" version=\"1.3\" architecture=\"cm3\" public=\" yes\"/>\n"
           "  <SystemUpdateVersionInfo product=\"Vesk sapinet\" version=\"1.2\" architecture=\"cm3\" public=\" yes\"\n"
           "      url=\"{BASE}/archives/sapinet-1.2.zip\" releaseNotesUrl=\"{BASE}/notes/sapinet-1.2.html\"\n"
           "      incompatibleProducts=\"Vesk ulvek\"/>\n"
           "</" + root + ">\n";
}

// Replaces the four XML-special characters in text and in double-quoted attribute values; for
// example, "A&B" becomes "A&amp;B". Apostrophes stay as they are, since every attribute here uses
// double quotes.
std::string escaped (const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:  out += c;
        }
    }
    return out;
}

std::string item (const std::string& title, const std::string& category, const std::string& version,
                  const std::string& url)
{
    // The category goes in unescaped, and every caller passes a plain literal. The enclosure's
    // length is always "0", whatever the url points at.
    return "    <item>\n"
           "      <title>" + escaped (title) + "</title>\n"
           "      <category>" + category + "</category>\n"
           "      <description>Release " + escaped (version) + "</description>\n"
           "      <enclosure url=\"" + escaped (url) + "\" sparkle:version=\"" + escaped (version) + "\" length=\"0\""
           " type=\"application/octet-stream\"/>\n"
           "    </item>\n";
}

const std::vector<std::pair<std::string, ListScenario>>& listNames()
{
    // The order here is the order listScenarioNames returns.
    static const std::vector<std::pair<std::string, ListScenario>> names {
        { "valid", ListScenario::Valid },       { "wrong-root", ListScenario::WrongRoot },
        { "not-xml", ListScenario::NotXml },    { "empty", ListScenario::Empty },
        { "server-error", ListScenario::ServerError },
    };
    return names;
}

const std::vector<std::pair<std::string, FeedScenario>>& feedNames()
{
    // "server-error" also names a list scenario. The tables are searched separately, so the shared
    // name does not clash.
    static const std::vector<std::pair<std::string, FeedScenario>> names {
        { "1.0.10", FeedScenario::Newer },          { "1.0.7", FeedScenario::Same },
        { "1.0.7.1", FeedScenario::FourthField },
        { "1.0.7.0", FeedScenario::TrailingZero },  { "1.1b", FeedScenario::LetterSuffix },
        { "http-enclosure", FeedScenario::HttpEnclosure }, { "no-channel", FeedScenario::NoChannel },
        { "server-error", FeedScenario::ServerError },
    };
    return names;
}

std::string feedVersion (FeedScenario scenario)
{
    // Newer, HttpEnclosure, NoChannel and ServerError fall to the default, so HttpEnclosure and
    // ServerError carry Newer's version "1.0.10".
    switch (scenario)
    {
        case FeedScenario::Same:         return "1.0.7";
        case FeedScenario::FourthField:  return "1.0.7.1";
        case FeedScenario::TrailingZero: return "1.0.7.0";
        case FeedScenario::LetterSuffix: return "1.1b";
        default:                         return "1.0.10";
    }
}

} // namespace

Body listBody (ListScenario scenario)
{
    switch (scenario)
    {
        case ListScenario::Valid:       return { 200, xmlType, listDocument ("ProductVersionInfo") };
        case ListScenario::WrongRoot:   return { 200, xmlType, listDocument ("ProductVersions") };
        case ListScenario::NotXml:      return { 200, "text/plain; charset=utf-8", "Product versions: none today.\n" };
        case ListScenario::Empty:       return { 200, xmlType, "" };
        case ListScenario::ServerError: return { 500, xmlType, listDocument ("ProductVersionInfo") };
    }
    // Reached only for a value outside the five enumerators; it gives status 200 with an empty
    // content type and body.
    return {};
}

std::string appcastFeed (const std::string& applicationName, const std::string& windowsVersion,
                         const std::string& windowsUrl)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
           "  <channel>\n"
           "    <title>Vesk software updates</title>\n"
           + item ("Vesk Librarian", "Windows", "9.0.0", "https://downloads.vesk.invalid/VeskLibrarian-9.0.0.exe")
           + item (applicationName, "Mac", "9.1.0", "https://downloads.vesk.invalid/VeskSystemUpdater-9.1.0.dmg")
           + item (applicationName, "Windows", windowsVersion, windowsUrl)
           + "  </channel>\n"
             "</rss>\n";
}

std::string feedEnclosureUrl (FeedScenario scenario)
{
    const std::string scheme = scenario == FeedScenario::HttpEnclosure ? "http://" : "https://";
    return scheme + "downloads.vesk.invalid/VeskSystemUpdater-" + feedVersion (scenario) + ".exe";
}

Body feedBody (FeedScenario scenario, const std::string& applicationName)
{
    // Returns early with a document of its own that has no channel and so no items at all.
    if (scenario == FeedScenario::NoChannel)
        return { 200, rssType,
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                 "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
                 "  <title>No channel here</title>\n"
                 "</rss>\n" };
    const auto feed = appcastFeed (applicationName, feedVersion (scenario), feedEnclosureUrl (scenario));
    // ServerError keeps the full Newer feed and changes only the status to 500.
    return { scenario == FeedScenario::ServerError ? 500 : 200, rssType, feed };
}

std::optional<ListScenario> listScenarioNamed (const std::string& name)
{
    // An exact, case-sensitive match, so "Valid" gives nullopt. The first entry with the name
    // wins.
    for (const auto& n : listNames())
        if (n.first == name)
            return n.second;
    return std::nullopt;
}

std::optional<FeedScenario> feedScenarioNamed (const std::string& name)
{
    // Feed names for versioned scenarios are the version strings themselves; for example, "1.0.7"
    // maps to Same.
    for (const auto& n : feedNames())
        if (n.first == name)
            return n.second;
    return std::nullopt;
}

std::vector<std::string> listScenarioNames()
{
    // The names come out in the table's order.
    std::vector<std::string> out;
    for (const auto& n : listNames())
        out.push_back (n.first);
    return out;
}

std::vector<std::string> feedScenarioNames()
{
    // The names come out in the table's order.
    std::vector<std::string> out;
    for (const auto& n : feedNames())
        out.push_back (n.first);
    return out;
}

} // namespace UpdateServer
