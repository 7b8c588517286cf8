#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Lumerant::Common
{
/** True for "ja" and for codes beginning with "ja-" (case-sensitive). */
bool isJapaneseLanguageCode (const juce::String& languageCode);

/** True when the user's display language is Japanese. */
bool isJapaneseUserLanguage();

/** True when the Japanese font is among the embedded resources. */
bool hasJapaneseFontResource();

/** The embedded fonts, made on first request and kept for the process. */
juce::Font getRobotoFont();
juce::Font getNotoSansJPFont();

/** A resource's bytes as text: UTF-8 when they are valid UTF-8, otherwise
    Windows-1252. */
juce::String decodeResourceText (const char* data, size_t size);

/** Makes the embedded Japanese table JUCE's current translations, but only
    for a Japanese user with the Japanese font at hand (the texts would show
    as empty boxes without it). Returns whether it did. */
bool installJapaneseTranslations (bool isJapaneseUser, bool hasJapaneseFont);

/** The same with the user's language and the embedded resources. */
bool installJapaneseTranslations();
}
