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

private:
    ApplicationContext& context;
    const bool reportResult;
    const juce::String versionToSkip;
    Callback callback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VersionChecker)
};
}
