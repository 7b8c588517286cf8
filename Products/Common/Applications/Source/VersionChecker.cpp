/*
 * Checks for an application update off the message thread and passes the answer back through the
 * message queue. run fetches the feed text and hands it to evaluateFeed. evaluateFeed picks the
 * appcast item and compares versions through isNewerVersion and parseVersionField. run then posts
 * an UpdateMessage. handleMessage, on the message thread, calls the callback for a newer version.
 * For a check the user started, it instead shows an error box or an up-to-date box. The static
 * steps use no object state, so they work on their own.
 */
#include "Products/Common/Applications/Source/VersionChecker.h"

#include "Products/Common/Applications/Source/ApplicationContext.h"
#include "Products/Common/Applications/Source/HttpRequest.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>

namespace Lumerant::Common
{
namespace
{
/** From the checker's thread to its message listener: a version and its
    download address, or no version and "error" or nothing. */
class UpdateMessage : public juce::Message
{
public:
    UpdateMessage (juce::String v, juce::String t) : version (std::move (v)), text (std::move (t)) {}

    const juce::String version, text;
};

// An empty version with this text means the check failed, while an empty version with empty text
// means already up to date.
const juce::String errorText ("error");
}

VersionChecker::VersionChecker (ApplicationContext& c, bool report, const juce::String& skip, Callback cb)
    : juce::Thread ("VersionChecker"),
      context (c),
      reportResult (report),
      versionToSkip (skip),
      callback (std::move (cb))
{
}

VersionChecker::~VersionChecker()
{
    // run tests threadShouldExit after the request, so stopping during a read prevents any message
    // from being posted.
    stopThread (3000);
}

int VersionChecker::parseVersionField (const juce::String& field)
{
    auto p = field.getCharPointer();

    // Skips the C-locale white space: space plus the characters from tab through carriage return.
    while (! p.isEmpty() && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;

    bool negative = false;

    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    long long value = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
    {
        value = value * 10 + (*p - '0');

        // Saturates one above INT_MAX so that "-2147483648" still gives INT_MIN, while
        // "99999999999" is clamped to INT_MAX below.
        if (value > (long long) INT_MAX + 1)
            value = (long long) INT_MAX + 1;
    }

    if (negative)
        return (int) juce::jmax ((long long) INT_MIN, -value);

    return (int) juce::jmin ((long long) INT_MAX, value);
}

bool VersionChecker::isNewerVersion (const juce::String& runningVersion, const juce::String& feedVersion)
{
    auto running = juce::StringArray::fromTokens (runningVersion, ".", {});
    auto feed = juce::StringArray::fromTokens (feedVersion, ".", {});

    // A missing field reads as an empty string, which parses to 0: "1.2" against "1.2.0" is not
    // newer, and "1.2" against "1.2.1" is newer.
    for (int i = 0; i < juce::jmax (running.size(), feed.size()); ++i)
    {
        auto r = parseVersionField (running[i]);
        auto f = parseVersionField (feed[i]);

        // The first field that differs decides, so "1.10" is newer than "1.9".
        if (f != r)
            return f > r;
    }

    return false;
}

VersionChecker::Outcome VersionChecker::evaluateFeed (const juce::String& feedText, const juce::String& applicationName,
                                                      const juce::String& runningVersion, const juce::String& skip)
{
    Outcome outcome;
    auto root = juce::XmlDocument::parse (feedText);
    auto* channel = root != nullptr ? root->getChildByName ("channel") : nullptr;

    // Unparsable text, such as the empty text of a failed read, or a channel with no items leaves
    // the outcome at error.
    if (channel == nullptr || channel->getChildByName ("item") == nullptr)
        return outcome;

    const juce::XmlElement* chosen = nullptr;

    for (auto* item : channel->getChildWithTagNameIterator ("item"))
    {
        auto* title = item->getChildByName ("title");

        // Title and category must match exactly; a missing element counts as "".
        if ((title != nullptr ? title->getAllSubText() : juce::String()) != applicationName)
            continue;

        auto* category = item->getChildByName ("category");

        if ((category != nullptr ? category->getAllSubText() : juce::String()) == "Windows")
        {
            chosen = item;
            break;
        }
    }

    if (chosen == nullptr)
        return outcome;

    auto* enclosure = chosen->getChildByName ("enclosure");
    auto feedVersion = enclosure != nullptr ? enclosure->getStringAttribute ("sparkle:version") : juce::String();

    // An exact match with the skipped version counts as not newer, and so does an empty or absent
    // version whenever the running version has a non-zero field.
    if (! isNewerVersion (runningVersion, feedVersion) || feedVersion == skip)
    {
        outcome.kind = Outcome::notNewer;
        return outcome;
    }

    outcome.kind = Outcome::newer;
    outcome.version = feedVersion;
    outcome.url = (enclosure != nullptr ? enclosure->getStringAttribute ("url") : juce::String())
                      .replace ("http://", "https://");
    return outcome;
}

void VersionChecker::run()
{
    HttpRequest::Options options;
    options.timeoutMs = timeoutMs;
    options.maxRedirects = 5;

    juce::String text;

    // A failed read leaves the text empty, and evaluateFeed then reports that as an error.
    if (! HttpRequest::readText (context.getServerEndpoints().getSoftwareUpdateFeedUrl(), options, this, text))
        text = {};

    // When stopping, the default error outcome is used, but the later threadShouldExit tests
    // prevent it from being posted.
    auto outcome = threadShouldExit() ? Outcome()
                                      : evaluateFeed (text, context.applicationName, context.applicationVersion,
                                                      versionToSkip);

    if (outcome.kind == Outcome::newer && ! threadShouldExit())
    {
        // A newer version is posted even for a background check, because the callback must always
        // hear of it.
        postMessage (new UpdateMessage (outcome.version, outcome.url));
        return;
    }

    if (reportResult && ! threadShouldExit())
        postMessage (new UpdateMessage ({}, outcome.kind == Outcome::error ? errorText : juce::String()));
}

void VersionChecker::handleMessage (const juce::Message& message)
{
    auto* update = dynamic_cast<const UpdateMessage*> (&message);

    if (update == nullptr)
        return;

    // A version means an offer for the callback; otherwise the text picks between the error box
    // and the up-to-date box.
    if (update->version.isNotEmpty())
    {
        if (callback)
            callback (update->version, update->text);
    }
    else if (update->text == errorText)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, errorTitle, errorMessage);
    }
    else
    {
        // The up-to-date text is built here and is not translated.
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, upToDateTitle,
                                                "This is the latest version of " + context.applicationName + ".",
                                                {}, nullptr);
    }
}
}
