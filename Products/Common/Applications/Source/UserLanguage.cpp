/*
 * Turns the user's language setting into a hyphenated code. On Linux and BSD it reads the gettext
 * environment variables and strips each locale name. Elsewhere it asks JUCE.
 */
#include "Products/Common/Applications/Source/UserLanguage.h"

#include <cstdlib>

namespace Lumerant::Common
{
juce::String languageCodeFromLocaleName (const juce::String& localeName)
{
    // language[_territory][.codeset][@modifier]
    auto name = localeName.trim().upToFirstOccurrenceOf (".", false, false)
                                 .upToFirstOccurrenceOf ("@", false, false);

    if (name.isEmpty() || name == "C" || name == "POSIX")
        return {};

    // "ja_JP" becomes "ja-JP".
    return name.replaceCharacter ('_', '-');
}

#if JUCE_LINUX || JUCE_BSD
static juce::String environmentValue (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

juce::String getUserDisplayLanguage()
{
    // LANGUAGE is a priority list ("ja:en"); its first non-empty entry counts.
    for (auto& entry : juce::StringArray::fromTokens (environmentValue ("LANGUAGE"), ":", {}))
        if (entry.trim().isNotEmpty())
            return languageCodeFromLocaleName (entry);

    for (auto* variable : { "LC_ALL", "LC_MESSAGES", "LANG" })
    {
        auto value = environmentValue (variable);

        if (value.trim().isNotEmpty())
            return languageCodeFromLocaleName (value);
    }

    return {};
}
#else
juce::String getUserDisplayLanguage()
{
    return juce::SystemStats::getDisplayLanguage();
}
#endif
}
