/*
 * Help texts are read per topic through the reader, which defaults to readEmbeddedResource when
 * none is given. entriesFor parses a topic on first use and caches it in topics, and getHelpString
 * looks the key up in that cache.
 */
#include "Products/Common/Applications/Source/ApplicationHelpStrings.h"

#include "Products/Common/Applications/Source/BinaryData.h"
#include "Products/Common/Applications/Source/Localisation.h"

namespace Lumerant::Common
{
namespace
{
// The quoted texts of a line, in order; a line without a closing quote ends
// with what it had.
juce::StringArray quotedTexts (const juce::String& line)
{
    juce::StringArray texts;
    auto p = line.getCharPointer();

    for (;;)
    {
        // Skips to the next opening quote; with none left, the line's texts are complete.
        while (! p.isEmpty() && *p != '"')
            ++p;

        if (p.isEmpty())
            break;

        auto start = ++p;

        while (! p.isEmpty() && *p != '"')
            ++p;

        if (p.isEmpty())
            break;

        // Example: "Play" "Starts it" gives Play and Starts it; text after an unclosed final quote
        // is dropped.
        texts.add (juce::String (start, p));
        ++p;
    }

    return texts;
}
}

ApplicationHelpStrings::ApplicationHelpStrings (const juce::String& languageName, ResourceReader resourceReader)
    : language (languageName),
      reader (resourceReader ? std::move (resourceReader) : ResourceReader (&readEmbeddedResource))
{
}

juce::String ApplicationHelpStrings::getResourceName (const juce::String& topic, const juce::String& languageName)
{
    // Example: "Device List" with "En" gives DeviceList_En_txt; topics differing only in the
    // removed characters share one resource.
    return topic.removeCharacters (" /().-&") + "_" + languageName + "_txt";
}

juce::String ApplicationHelpStrings::readEmbeddedResource (const juce::String& resourceName)
{
    int size = 0;
    auto* data = BinaryData::getNamedResource (resourceName.toRawUTF8(), size);
    // An unknown name gives a null pointer, which is passed on with a size of 0.
    return decodeResourceText (data, data != nullptr ? (size_t) size : 0);
}

const ApplicationHelpStrings::Entries& ApplicationHelpStrings::entriesFor (const juce::String& topic)
{
    // A topic is parsed once; a missing or empty resource is cached as no entries and never read
    // again.
    auto found = topics.find (topic);

    if (found != topics.end())
        return found->second;

    Entries entries;
    juce::StringArray lines;
    lines.addLines (reader (getResourceName (topic, language)));

    for (auto& line : lines)
    {
        if (! line.startsWithChar ('"'))
            continue;

        auto texts = quotedTexts (line);

        // A key needs at least one text, so getHelpString's [0] always has an element; a later
        // line with the same key replaces the earlier one.
        if (texts.size() >= 2)
        {
            auto key = texts[0];
            texts.remove (0);
            entries[key] = texts;
        }
    }

    return topics.emplace (topic, std::move (entries)).first->second;
}

juce::String ApplicationHelpStrings::getHelpString (const juce::String& topic, const juce::String& key,
                                                    const juce::String& defaultText)
{
    auto& entries = entriesFor (topic);
    auto found = entries.find (key);
    return found != entries.end() ? found->second[0] : defaultText;
}
}
