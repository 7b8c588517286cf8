#pragma once

#include <juce_core/juce_core.h>

namespace Lumerant::Common
{
/** Whether url may be opened in the browser: "https://" with a well-formed
    host, and nothing else (no "file:", "javascript:", plain "http:", white
    space or control characters). */
bool isLaunchableUrl (const juce::String& url);

/** The argument vector the opener is started with: the opener's name and the
    address as one argument. Empty when the address is refused. */
juce::StringArray getBrowserLaunchArguments (const juce::String& url, const juce::String& opener = "xdg-open");

/**
 * Opens an address in the user's default browser through the desktop's
 * opener ("xdg-open", found on PATH), started directly with an argument
 * vector: no shell ever sees the address, unlike JUCE's own launcher on
 * Linux. Only "https://" addresses are opened. Returns whether the opener
 * was started; it runs detached, and its own failures are not reported.
 */
bool launchInBrowser (const juce::String& url);

/** The same with another opener program (a name looked up on PATH, or a path). */
bool launchInBrowserWith (const juce::String& opener, const juce::String& url);
}
