#pragma once

#include <juce_core/juce_core.h>

namespace Lumerant::Common
{
/** The language code of a POSIX locale name: "ja_JP.UTF-8" gives "ja-JP",
    "en_GB@euro" gives "en-GB"; "C", "POSIX" and their variants give "".
    Letter case is kept, so "JA" stays "JA". */
juce::String languageCodeFromLocaleName (const juce::String& localeName);

/** The user's display language as a code such as "ja-JP" or "en" ("" when
    none is set). JUCE on Linux reports English names ("Japanese-Japan"), so
    there the code comes from LANGUAGE (its first entry), LC_ALL, LC_MESSAGES
    and LANG, the first one set winning, as gettext looks them up. */
juce::String getUserDisplayLanguage();
}
