#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace Lumerant::Common
{
class ApplicationContext;

/**
 * The application-update check: reads the software-update feed on its own
 * thread ("VersionChecker") and reports on the message thread, a newer
 * version to the callback and, on a check the user started, also being up
 * to date or failing to reach the server. One check per object.
 *
 * The feed is an appcast: of the channel's items, the first whose title is
 * the application's name and whose category is "Windows" is read (the feed
 * is the maker's, shared by every build of the program).
 */
class VersionChecker : public juce::Thread,
                       public juce::MessageListener
{
public:
    using Callback = std::function<void (const juce::String& version, const juce::String& url)>;

    VersionChecker (ApplicationContext& context, bool reportResult,
                    const juce::String& versionToSkip, Callback callback);

    /** Stops the thread (at most 3000 ms); messages still queued for it are dropped. */
    ~VersionChecker() override;

    void run() override;
    void handleMessage (const juce::Message&) override;

    bool isReportingResult() const noexcept { return reportResult; }
    const juce::String& getVersionToSkip() const noexcept { return versionToSkip; }

    /** What one read of a feed gives: a version offered with its address,
        nothing newer, or no usable answer. */
    struct Outcome
    {
        enum Kind { newer, notNewer, error } kind = error;
        juce::String version, url;
    };

    /** The steps after reading: the chosen item of the feed text compared
        with the running version; the skipped version is not newer. */
    static Outcome evaluateFeed (const juce::String& feedText, const juce::String& applicationName,
                                 const juce::String& runningVersion, const juce::String& versionToSkip);

    /** Whether the feed's version is newer, field by field at the dots,
        each field read as atoi would (but saturating, never overflowing). */
    static bool isNewerVersion (const juce::String& runningVersion, const juce::String& feedVersion);

    /** One field as atoi reads it: leading white space, an optional sign and
        decimal digits, anything else 0; clamped to the int range. */
    static int parseVersionField (const juce::String& field);

    /** Connect time-out and the longest stall of the feed's transfer. */
    static constexpr int timeoutMs = 10000;

    /** The texts of the boxes of a check the user started; shown untranslated. */
    static constexpr const char* errorTitle = "Error";
    static constexpr const char* errorMessage = "Unable to communicate with server.";
    static constexpr const char* upToDateTitle = "You are up to date!";

private:
    ApplicationContext& context;
    const bool reportResult;
    const juce::String versionToSkip;
    Callback callback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VersionChecker)
};
}
