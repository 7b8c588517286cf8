#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

namespace Lumerant::Common
{
/** Help texts by topic and key, from embedded resources named after the
    topic and the language ("Device List" in "En" reads "DeviceList_En_txt").
    A topic's resource is read once; lines of the form "key" "text" ... give
    entries. Made and used on the message thread. */
class ApplicationHelpStrings
{
public:
    /** Gives the text of an embedded resource, or an empty text without one. */
    using ResourceReader = std::function<juce::String (const juce::String& resourceName)>;

    explicit ApplicationHelpStrings (const juce::String& language, ResourceReader reader = {});

    /** The first text of the key's entry under the topic, or defaultText. */
    juce::String getHelpString (const juce::String& topic, const juce::String& key,
                                const juce::String& defaultText = {});

    static juce::String getResourceName (const juce::String& topic, const juce::String& language);

    /** The embedded resource's text, empty when there is none. */
    static juce::String readEmbeddedResource (const juce::String& resourceName);

private:
    using Entries = std::map<juce::String, juce::StringArray>;

    const Entries& entriesFor (const juce::String& topic);

    juce::String language;
    ResourceReader reader;
    std::map<juce::String, Entries> topics;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ApplicationHelpStrings)
};
}
