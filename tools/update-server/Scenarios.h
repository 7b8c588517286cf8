#pragma once

#include <optional>
#include <string>
#include <vector>

namespace UpdateServer {

/** Every body the server sends has this text replaced by its base URL
    ("http://127.0.0.1:PORT"), so lists and feeds can point back at it. */
inline const std::string baseUrlPlaceholder = "{BASE}";

/** What "/ProductVersionInfo.xml" answers.

    Valid, with root "ProductVersionInfo" and these "SystemUpdateVersionInfo"
    entries, in document order (all of architecture "cm3"; a non-entry child
    sits among them):
      product "Vesk ulvek, Vesk dornhelia", version "1.9", no public, url
          {BASE}/archives/ulvek-dornhelia-1.9.zip, releaseNotesUrl {BASE}/notes/1.9.html
      product "Vesk ulvek", version "1.10", public "1", url {BASE}/archives/ulvek-1.10.zip
      product "Vesk ulvek", version "2.0", public "0"           (not public)
      product "Vesk dornhelia", version "2.1", public "false"   (not public)
      product "Vesk sapinet", version "1.3", public " yes", no url (incomplete)
      product "Vesk sapinet", version "1.2", public " yes", url {BASE}/archives/sapinet-1.2.zip,
          releaseNotesUrl {BASE}/notes/sapinet-1.2.html, incompatibleProducts "Vesk ulvek"
    so a reader lists "Vesk ulvek": 1.9, 1.10; "Vesk dornhelia": 1.9;
    "Vesk sapinet": 1.2.
    WrongRoot: the same entries under the root "ProductVersions".
    NotXml: plain text. Empty: status 200 with no body.
    ServerError: status 500 carrying the valid list. */
enum class ListScenario { Valid, WrongRoot, NotXml, Empty, ServerError };

/** What the application-update feed answers (with the right client code).

    Every feed but NoChannel is an RSS document with the Sparkle namespace and
    three items: another application on "Windows" (version 9.0.0), this
    application on "Mac" (version 9.1.0), then this application on "Windows"
    with the scenario's version and an "https://" enclosure url:
    Newer "1.0.10", Same "1.0.7" (the program's own), FourthField "1.0.7.1",
    TrailingZero "1.0.7.0", LetterSuffix "1.1b". HttpEnclosure is Newer with an "http://" url.
    NoChannel: an "rss" root without a channel. ServerError: status 500
    carrying the Newer feed. */
enum class FeedScenario { Newer, Same, FourthField, TrailingZero, LetterSuffix, HttpEnclosure, NoChannel, ServerError };

/** A response body before the base URL is put in. */
struct Body
{
    int status = 200;
    std::string contentType;
    std::string text;
};

Body listBody (ListScenario scenario);
Body feedBody (FeedScenario scenario, const std::string& applicationName);

/** The feed described above, with this application's Windows item carrying
    `windowsVersion` and `windowsUrl`. */
std::string appcastFeed (const std::string& applicationName, const std::string& windowsVersion,
                         const std::string& windowsUrl);

/** The enclosure url of this application's Windows item in the scenario's feed. */
std::string feedEnclosureUrl (FeedScenario scenario);

// Names used on the program's command line: "valid", "wrong-root", "not-xml",
// "empty", "server-error"; "1.0.10", "1.0.7.1", "1.0.7.0", "1.1b",
// "http-enclosure", "no-channel", "server-error".
std::optional<ListScenario> listScenarioNamed (const std::string& name);
std::optional<FeedScenario> feedScenarioNamed (const std::string& name);
std::vector<std::string> listScenarioNames();
std::vector<std::string> feedScenarioNames();

} // namespace UpdateServer
