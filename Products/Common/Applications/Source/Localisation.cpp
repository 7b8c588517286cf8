/*
 * Supplies the embedded fonts and the Japanese translation table from the program's binary
 * resources. Both fonts are built together, on the first call to either getter, by one shared
 * singleton; a missing font resource gives an empty custom typeface rather than a failure.
 * Resource text is read as UTF-8 when the bytes validate and as Windows-1252 otherwise.
 * installJapaneseTranslations hands that text to JUCE only when the user's language is Japanese
 * and the Japanese font is embedded.
 */
#include "Products/Common/Applications/Source/Localisation.h"

#include "Products/Common/Applications/Source/BinaryData.h"
#include "Products/Common/Applications/Source/UserLanguage.h"

#include <cstring>

namespace Lumerant::Common
{
bool isJapaneseLanguageCode (const juce::String& languageCode)
{
    // "ja" and "ja-JP" match, while "jav" does not (no hyphen) and neither does "JA", since the
    // comparison is case-sensitive.
    return languageCode == "ja" || languageCode.startsWith ("ja-");
}

bool isJapaneseUserLanguage()
{
    return isJapaneseLanguageCode (getUserDisplayLanguage());
}

bool hasJapaneseFontResource()
{
    // A linear scan of the resource names by exact match; the font data itself is not loaded here.
    for (auto* name : BinaryData::namedResourceList)
        if (std::strcmp (name, "NotoSansJPRegular_ttf") == 0)
            return true;

    return false;
}

static juce::Font makeFontFromResource (const char* resourceName)
{
    int size = 0;
    auto* data = BinaryData::getNamedResource (resourceName, size);

    // A missing or empty resource still yields a Font, on a custom typeface with no glyphs of its
    // own, so callers never get a failure.
    if (data == nullptr || size <= 0)
        return juce::Font (juce::Typeface::Ptr (new juce::CustomTypeface()));

    return juce::Font (juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size)));
}

namespace
{
// The fonts live until JUCE shuts down (at the end of the process), so that
// their glyphs go before JUCE's own clean-up checks for leaks.
struct EmbeddedFonts : public juce::DeletedAtShutdown
{
    // Resets the singleton's pointer, so a later getInstance does not hand out the deleted object.
    ~EmbeddedFonts() override { clearSingletonInstance(); }

    const juce::Font roboto = makeFontFromResource ("RobotoRegular_ttf");
    const juce::Font notoSansJP = makeFontFromResource ("NotoSansJPRegular_ttf");

    JUCE_DECLARE_SINGLETON (EmbeddedFonts, false)
};

JUCE_IMPLEMENT_SINGLETON (EmbeddedFonts)
}

juce::Font getRobotoFont()
{
    return EmbeddedFonts::getInstance()->roboto;
}

juce::Font getNotoSansJPFont()
{
    return EmbeddedFonts::getInstance()->notoSansJP;
}

// Windows-1252 differs from Latin-1 only in 0x80 to 0x9f; its five unused
// codes map to themselves, as Windows does.
static juce::String decodeWindows1252 (const char* data, size_t size)
{
    static constexpr juce::juce_wchar high[32] = {
        0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
        0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008d, 0x017d, 0x008f,
        0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
        0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,
    };

    juce::String text;
    // Reserves room for three UTF-8 bytes per input byte before appending character by character.
    text.preallocateBytes (size * 3);

    for (size_t i = 0; i < size; ++i)
    {
        auto byte = static_cast<unsigned char> (data[i]);
        // Bytes 0x80 to 0x9f index the table from its start, so 0x85 picks high[5]; every other
        // byte becomes the code point of the same value.
        text += (byte >= 0x80 && byte < 0xa0) ? high[byte - 0x80] : static_cast<juce::juce_wchar> (byte);
    }

    return text;
}

juce::String decodeResourceText (const char* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    // Valid UTF-8 wins even for text meant as Windows-1252; plain ASCII passes the test and
    // decodes the same either way.
    if (juce::CharPointer_UTF8::isValidString (data, static_cast<int> (size)))
        return juce::String::fromUTF8 (data, static_cast<int> (size));

    return decodeWindows1252 (data, size);
}

bool installJapaneseTranslations (bool isJapaneseUser, bool hasJapaneseFont)
{
    if (! (isJapaneseUser && hasJapaneseFont))
        return false;

    int size = 0;
    auto* data = BinaryData::getNamedResource ("jaJP_txt", size);

    // A missing table leaves the current translations as they were and reports false.
    if (data == nullptr)
        return false;

    // JUCE takes ownership and swaps the table under its own lock.
    juce::LocalisedStrings::setCurrentMappings (
        new juce::LocalisedStrings (decodeResourceText (data, static_cast<size_t> (size)), false));
    return true;
}

bool installJapaneseTranslations()
{
    // Both tests run on every call; nothing is cached.
    return installJapaneseTranslations (isJapaneseUserLanguage(), hasJapaneseFontResource());
}
}
