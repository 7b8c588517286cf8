// The display language, the embedded resources and their lookup, the
// Japanese translation table and the embedded fonts.

#include "Products/Common/Applications/Source/ApplicationHelpStrings.h"
#include "Products/Common/Applications/Source/BinaryData.h"
#include "Products/Common/Applications/Source/Localisation.h"
#include "Products/Common/Applications/Source/UserLanguage.h"

#include "JuceTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace Lumerant::Common;

namespace
{
// One row of the display-language table: the four values handed to ScopedLanguageEnvironment in
// constructor order, the language code getUserDisplayLanguage must return, and what
// isJapaneseUserLanguage must answer.
struct LanguageCase
{
    const char* lang;
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    // Derived from the winning variable by cutting the encoding after '.' and the modifier after
    // '@', then turning '_' into '-'. For example, "ja_JP@cjknarrow" gives "ja-JP". "C", "C.UTF-8"
    // and "POSIX" give an empty code. Letter case is kept, so "JA_JP.UTF-8" gives "JA-JP".
    const char* expectedCode;
    // True only when the derived code passes isJapaneseLanguageCode. That is why "JA" and "jp"
    // stay false even though they come through as codes.
    bool japanese;
};

class DisplayLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P (DisplayLanguage, ComesFromTheEnvironment)
{
    auto& c = GetParam();
    // The environment is set before either call, so the cases show that both functions read it
    // when they are called and not once at start-up.
    ScopedLanguageEnvironment env (c.lang, c.language, c.lcAll, c.lcMessages);

    EXPECT_EQ (getUserDisplayLanguage(), juce::String (c.expectedCode));
    EXPECT_EQ (isJapaneseUserLanguage(), c.japanese);
}

// Worked cases for precedence. LANGUAGE "ja:en" takes its first entry "ja". ":ja_JP" skips the
// empty leading entry. The last row shows that an LC_ALL set to "C" still beats a Japanese LANG
// and yields an empty code.
INSTANTIATE_TEST_SUITE_P (
    Cases, DisplayLanguage,
    ::testing::Values (
        LanguageCase { "ja_JP.UTF-8", "", "", "", "ja-JP", true },
        LanguageCase { "ja", "", "", "", "ja", true },
        LanguageCase { "ja_JP@cjknarrow", "", "", "", "ja-JP", true },
        LanguageCase { "jp", "", "", "", "jp", false },
        LanguageCase { "JA", "", "", "", "JA", false },
        LanguageCase { "JA_JP.UTF-8", "", "", "", "JA-JP", false },
        LanguageCase { "en_JP.UTF-8", "", "", "", "en-JP", false },
        LanguageCase { "C", "", "", "", "", false },
        LanguageCase { "C.UTF-8", "", "", "", "", false },
        LanguageCase { "POSIX", "", "", "", "", false },
        LanguageCase { "", "", "", "", "", false },
        // LANGUAGE, LC_ALL, LC_MESSAGES and LANG, the first one set wins.
        LanguageCase { "en_US.UTF-8", "ja:en", "", "", "ja", true },
        LanguageCase { "en_US.UTF-8", ":ja_JP", "", "", "ja-JP", true },
        LanguageCase { "en_US.UTF-8", "", "ja_JP.eucJP", "", "ja-JP", true },
        LanguageCase { "ja_JP.UTF-8", "", "", "en_GB@euro", "en-GB", false },
        LanguageCase { "ja_JP.UTF-8", "", "C", "", "", false }));

// Only the exact code "ja" or a code beginning with "ja-" is Japanese. The check is case-sensitive
// and needs the dash, so "Ja-JP", "ja_JP", "jaJP" and "japanese" are rejected.
TEST (JapaneseLanguageCode, IsJaOrBeginsWithJaDash)
{
    for (auto* code : { "ja", "ja-JP", "ja-Latn" })
        EXPECT_TRUE (isJapaneseLanguageCode (code)) << code;

    for (auto* code : { "jp", "JA", "Ja-JP", "en-JP", "jaJP", "ja_JP", "", "japanese" })
        EXPECT_FALSE (isJapaneseLanguageCode (code)) << code;
}

//==============================================================================
struct ResourceCase
{
    const char* name;
    // Expected result of getNamedResourceOriginalFilename, which differs from the lookup name by
    // keeping dots and dashes.
    const char* originalFilename;
    // Leading bytes the resource must start with. They are compared with memcmp, not as a string,
    // because some of them are NUL bytes.
    const char* magic;
    // Explicit length of magic, needed because strlen would stop at the first embedded NUL.
    size_t magicSize;
    // Expected hashResourceName value for name.
    uint32_t hash;
};

// Must list resources in the same order as BinaryData::namedResourceList, because the test below
// compares the two by index.
const ResourceCase resources[] = {
    { "NotoSansJPRegular_ttf", "NotoSansJP-Regular.ttf", "OTTO", 4, 0xeea8772eu },
    { "RobotoRegular_ttf", "Roboto-Regular.ttf", "\0\1\0\0", 4, 0x93fe9a1eu },
    { "iconArrowDown_png", "iconArrowDown.png", "\x89PNG", 4, 0xcf53643cu },
    { "VeskLogosmall_png", "VeskLogo-small.png", "\x89PNG", 4, 0x74ee537fu },
    { "jaJP_txt", "ja-JP.txt", "language: Japanese\r\n", 20, 0x9153efeeu },
    { "veskusbsystemupdatericon_png", "vesk-usb-system-updater-icon.png", "\x89PNG", 4, 0xd5396860u },
    { "VeskSystemUpdater_png", "VeskSystemUpdater.png", "\x89PNG", 4, 0x4867415du },
};

TEST (EmbeddedResources, EveryNameGivesItsBytesAndFile)
{
    // The counts must match before the loop, so every generated entry is checked and resources is
    // never indexed past its end.
    ASSERT_EQ (BinaryData::namedResourceListSize, (int) std::size (resources));

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        auto& r = resources[i];
        SCOPED_TRACE (r.name);

        EXPECT_STREQ (BinaryData::namedResourceList[i], r.name); // in the table's order
        EXPECT_EQ (BinaryData::hashResourceName (r.name), r.hash);

        // Starts at -1 so a lookup that leaves size unwritten fails the ASSERT_GE below.
        int size = -1;
        auto* data = BinaryData::getNamedResource (r.name, size);
        ASSERT_NE (data, nullptr);
        ASSERT_GE (size, (int) r.magicSize);
        // Only the first magicSize bytes are compared, which is enough to tell the file formats
        // apart.
        EXPECT_EQ (std::memcmp (data, r.magic, r.magicSize), 0);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (r.name), r.originalFilename);
    }

    // Holds because a Japanese font is among the embedded resources listed above.
    EXPECT_TRUE (hasJapaneseFontResource());
}

TEST (EmbeddedResources, ImagesDecode)
{
    // Every PNG resource in the table. Each must decode to a valid image, not merely start with
    // the right bytes.
    for (auto* name : { "iconArrowDown_png", "VeskLogosmall_png", "veskusbsystemupdatericon_png", "VeskSystemUpdater_png" })
    {
        int size = 0;
        auto* data = BinaryData::getNamedResource (name, size);
        auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
        EXPECT_TRUE (image.isValid()) << name;
    }

    int size = 0;
    auto* data = BinaryData::getNamedResource ("iconArrowDown_png", size);
    auto arrow = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    // A Rectangle built from two ints sits at the origin, so this pins the arrow icon at 16 by 16
    // pixels.
    EXPECT_EQ (arrow.getBounds(), juce::Rectangle<int> (16, 16));
}

TEST (EmbeddedResources, OtherNamesGiveNothing)
{
    // "kBJP_txt" has the hash of "jaJP_txt"; the name itself must match too.
    ASSERT_EQ (BinaryData::hashResourceName ("kBJP_txt"), BinaryData::hashResourceName ("jaJP_txt"));

    for (auto* name : { "", "nothing_png", "kBJP_txt", "JAJP_TXT", "jaJP_txt ", "ja-JP.txt", "RobotoRegular" })
    {
        // Preset to a non-zero value to show that a failed lookup writes 0 into size.
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << '"' << name << '"';
        EXPECT_EQ (size, 0) << '"' << name << '"';
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (name), nullptr) << '"' << name << '"';
    }

    int size = 123;
    // A null name is handled like an unknown one: nullptr result, size set to 0 and no filename.
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (nullptr), nullptr);
}

TEST (EmbeddedResources, HashTakesBytesAsSignedAndWraps)
{
    // The hash starts at 0 and folds each byte, read as a signed char, as h = h * 31 + c in 32
    // bits. For example, "Aa" gives 65 * 31 + 97 = 2112 and "BB" gives 66 * 31 + 66 = 2112, so the
    // two collide.
    EXPECT_EQ (BinaryData::hashResourceName (""), 0u);
    EXPECT_EQ (BinaryData::hashResourceName (nullptr), 0u);
    EXPECT_EQ (BinaryData::hashResourceName ("\xff"), 0xffffffffu);             // -1
    // The bytes e3 81 82 read as -29, -127 and -126, giving -31932, which is 0xffff8344 as
    // unsigned.
    EXPECT_EQ (BinaryData::hashResourceName ("\xe3\x81\x82"), 0xffff8344u);     // "あ" in UTF-8
    EXPECT_EQ (BinaryData::hashResourceName ("Aa"), BinaryData::hashResourceName ("BB"));
}

//==============================================================================
juce::String embeddedTableText()
{
    // size is filled in by the lookup and passed on, so decodeResourceText reads exactly the
    // resource's bytes.
    int size = 0;
    auto* data = BinaryData::getNamedResource ("jaJP_txt", size);
    return decodeResourceText (data, (size_t) size);
}

// Every key the updater translates, by section of the table.
const char* const tableKeys[] = {
    "Missing $filename file", "Failed to open $filename file",
    "File", "Quit", "Help", "About %APPNAME%", "Open Online Manual", "Check For Updates...", "Open Help Center",
    "Update Available", "Press Update to begin download.", "Don't ask me again", "Update", "Not Now",
    "Version %VERSION% of %APPNAME% is now available.",
    "Select device to update", "Waiting for device...", "Select",
    "Waiting for version info download...", "Failed to download version info.", "Check your internet connection.",
    "Select version to install", "Connected to device", "Current version",
    "Previously saved file", "Back", "Save", "Choose Folder To Save Image", "Choose Previously Saved File",
    "Load File Failed", "Unable to load from file", "Save File Failed", "Unable to save file at", "File Saved",
    "File saved at", "Release notes",
    "Downloading...", "Cancel", "Canceled", "Failed to download from", "Download Failed",
    "System Update", "Please wait", "Validating files...", "Press Start to begin install.", "Start",
    "Transferring files...",
    "Device", "Version to install", "This is not a valid System Update file", "Invalid VersionInfo",
    "Installer is for incorrect product", "Installer is for incorrect system architecture",
    "System updater missing install.info file", "Malformed line in install.info",
    "Missing version string or time estimate", "Version mismatch", "Missing checksum info", "Missing file",
    "Calculated total file size is 0", "Failed to open", "Checksum calculation failed on",
    "Failed checksum verification for", "Failed validation", "Unable to read installation file",
    "Not enough available storage space on device. For tips to free space, see manual.",
    "File transfer failed", "Updater started", "Installing update. Do not power off.",
    "Screen may go black for a few seconds.", "Update complete!", "Done",
    "Update not successful. Version mismatch detected.", "Unable to confirm that update completed successfully",
    "Please turn off the $product and turn it back on again.",
};

TEST (TranslationTable, HoldsEveryKeyWithItsPlaceholders)
{
    // The false argument makes key lookups case-sensitive. The header lines of the text supply the
    // language name and country codes.
    juce::LocalisedStrings table (embeddedTableText(), false);

    EXPECT_EQ (table.getLanguageName(), "Japanese");
    EXPECT_EQ (table.getCountryCodes(), juce::StringArray ("ja"));

    for (auto* key : tableKeys)
    {
        auto japanese = table.translate (key);
        // A translation equal to its key would mean the key is missing, since translate returns
        // its input when nothing matches.
        EXPECT_NE (japanese, juce::String (key)) << key;

        // A placeholder must appear in both the key and its translation or in neither, so the
        // later replace() on the translated text still finds it.
        for (auto* placeholder : { "$filename", "$product", "%APPNAME%", "%VERSION%" })
            EXPECT_EQ (juce::String (key).contains (placeholder), japanese.contains (placeholder))
                << key << " / " << placeholder;
    }
}

TEST (TranslationTable, ManualAddressEndsInJInsteadOfE)
{
    juce::StringArray manualKeys;
    juce::LocalisedStrings table (embeddedTableText(), false);
    auto& pairs = table.getMappings();

    // Only keys ending in "_E.pdf" are gathered, which picks out the manual link among the
    // ordinary UI strings.
    for (auto& key : pairs.getAllKeys())
        if (key.endsWith ("_E.pdf"))
            manualKeys.add (key);

    ASSERT_EQ (manualKeys.size(), 1);
    EXPECT_TRUE (manualKeys[0].startsWith ("https://"));
    // The translated link is the same address with the file suffix changed from "_E.pdf" to
    // "_J.pdf".
    EXPECT_EQ (pairs[manualKeys[0]], manualKeys[0].replace ("_E.pdf", "_J.pdf"));
}

TEST (TranslationTable, KeepsTheDeliberateMismatches)
{
    // The table's keys differ from what the program shows, which stays English.
    juce::LocalisedStrings table (embeddedTableText(), false);

    // Keys present in the table translate. Strings the program shows that differ from any key,
    // even by one letter, come back unchanged.
    EXPECT_NE (table.translate ("Failed to download version info."), "Failed to download version info.");
    EXPECT_NE (table.translate ("Calculated total file size is 0"), "Calculated total file size is 0");
    EXPECT_EQ (table.translate ("Failed to download product info."), "Failed to download product info.");
    EXPECT_EQ (table.translate ("Caluclated total file size is 0"), "Caluclated total file size is 0");
}

TEST (TranslationTable, IsUtf8WithCrLfLines)
{
    int size = 0;
    auto* data = BinaryData::getNamedResource ("jaJP_txt", size);
    ASSERT_NE (data, nullptr);
    // Checks the whole resource by its byte count, because the data is not NUL-terminated.
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (data, size));

    int lineFeeds = 0;

    for (int i = 0; i < size; ++i)
    {
        if (data[i] == '\n')
        {
            ++lineFeeds;
            // The i > 0 test keeps data[i - 1] in range when the very first byte is a line feed.
            EXPECT_TRUE (i > 0 && data[i - 1] == '\r') << "bare line feed at byte " << i;
        }
    }

    // Each key needs at least one line and the header adds more, so there must be more lines than
    // keys.
    EXPECT_GT (lineFeeds, (int) std::size (tableKeys));
}

//==============================================================================
class JapaneseTranslations : public ::testing::Test
{
protected:
    // The mappings are global JUCE state. Clearing them after each test keeps installed
    // translations out of later tests.
    void TearDown() override { juce::LocalisedStrings::setCurrentMappings (nullptr); }
};

TEST_F (JapaneseTranslations, InstalledOnlyForAJapaneseUserWithTheFont)
{
    // Translations may be installed only when both flags are true. The other three combinations
    // must leave translate unchanged.
    struct Case { bool japaneseUser, hasFont, installed; };

    for (auto c : { Case { true, true, true }, Case { true, false, false }, Case { false, true, false },
                    Case { false, false, false } })
    {
        // Cleared for each case so a translation installed by an earlier case cannot make a later
        // one pass.
        juce::LocalisedStrings::setCurrentMappings (nullptr);
        EXPECT_EQ (installJapaneseTranslations (c.japaneseUser, c.hasFont), c.installed);
        // "Select" has a Japanese entry, so translate returns something else only while the table
        // is installed.
        EXPECT_EQ (juce::translate ("Select") != "Select", c.installed)
            << c.japaneseUser << " " << c.hasFont;
    }
}

TEST_F (JapaneseTranslations, FollowTheDisplayLanguage)
{
    {
        ScopedLanguageEnvironment env ("en_US.UTF-8");
        // The argument-free overload decides from the current environment and the embedded font
        // resource.
        EXPECT_FALSE (installJapaneseTranslations());
        EXPECT_EQ (juce::translate ("Select"), "Select");
    }
    {
        ScopedLanguageEnvironment env ("ja_JP.UTF-8");
        EXPECT_TRUE (installJapaneseTranslations());
        EXPECT_EQ (juce::translate ("Select"), juce::String::fromUTF8 ("選択"));
    }
}

TEST_F (JapaneseTranslations, KeysAreExactAndCaseSensitive)
{
    // The explicit flags install the table without depending on the environment.
    ASSERT_TRUE (installJapaneseTranslations (true, true));

    EXPECT_EQ (juce::translate ("Cancel"), juce::String::fromUTF8 ("キャンセル"));
    // Lookups are exact: a different case, a trailing space or a different capitalisation of the
    // words all miss and return the input.
    EXPECT_EQ (juce::translate ("cancel"), "cancel");
    EXPECT_EQ (juce::translate ("CANCEL"), "CANCEL");
    EXPECT_EQ (juce::translate ("Cancel "), "Cancel ");
    EXPECT_EQ (juce::translate ("Select Device To Update"), "Select Device To Update");

    // Placeholders are replaced after the lookup.
    auto text = juce::translate ("Please turn off the $product and turn it back on again.").replace ("$product", "ulvek ");
    // The Japanese sentence begins with the placeholder, so after replace the text starts with the
    // substituted word.
    EXPECT_TRUE (text.startsWith ("ulvek ")) << text;
}

TEST (ResourceText, IsUtf8OrElseWindows1252)
{
    // Valid UTF-8 input comes back unchanged as the same characters.
    const char utf8[] = "caf\xc3\xa9 \xe9\x81\xb8\xe6\x8a\x9e";
    EXPECT_EQ (decodeResourceText (utf8, sizeof (utf8) - 1), juce::String::fromUTF8 (utf8));

    // This is not valid UTF-8, so each byte is read as Windows-1252: 0xe9 becomes é, 0x80 becomes
    // €, 0x93 and 0x94 become curly quotes, and 0x81, which that code page leaves undefined,
    // becomes U+0081.
    const char cp1252[] = "caf\xe9 \x80 \x93x\x94 \x81";
    EXPECT_EQ (decodeResourceText (cp1252, sizeof (cp1252) - 1),
               juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d \xc2\x81"));

    // A null pointer with zero length yields an empty string.
    EXPECT_EQ (decodeResourceText (nullptr, 0), juce::String());
}

//==============================================================================
// A character the font has no glyph for draws as the font's .notdef shape.
bool drawsAsMissing (const juce::Font& font, juce::juce_wchar c)
{
    // Lays out one character at height 100 and returns its outline as a path string, so two shapes
    // can be compared exactly.
    auto outline = [&font] (juce::juce_wchar ch)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font.withHeight (100.0f), juce::String::charToString (ch), 0.0f, 100.0f);
        juce::Path path;
        glyphs.createPath (path);
        return path.toString();
    };

    // U+E000 is a private-use code point with no standard glyph. A character whose outline equals
    // this one is drawn with the same fallback shape.
    static const juce::juce_wchar privateUse = 0xe000;
    return outline (c) == outline (privateUse);
}

TEST (EmbeddedFonts, AreRobotoAndNotoSansJP)
{
    auto roboto = getRobotoFont();
    auto noto = getNotoSansJPFont();

    EXPECT_EQ (roboto.getTypefaceName(), "Roboto");
    EXPECT_TRUE (noto.getTypefaceName().startsWith ("Noto Sans")) << noto.getTypefaceName();
    EXPECT_TRUE (noto.getTypefaceName().contains ("JP")) << noto.getTypefaceName();
    // The default height of a juce::Font shows that the font is created without a height of its
    // own.
    EXPECT_FLOAT_EQ (roboto.getHeight(), juce::Font().getHeight()); // JUCE's default height
    // Both calls return the same typeface pointer, so the font is built once and reused.
    EXPECT_EQ (getRobotoFont().getTypefacePtr(), roboto.getTypefacePtr()); // made once

    EXPECT_FALSE (drawsAsMissing (roboto, 'R'));
    // Without this negative case, drawsAsMissing returning false for everything would let the Noto
    // test pass unchecked.
    EXPECT_TRUE (drawsAsMissing (roboto, 0x3042)); // Roboto has no kana: the check can tell
}

TEST (EmbeddedFonts, NotoSansJPDrawsEveryJapaneseText)
{
    auto noto = getNotoSansJPFont();
    juce::LocalisedStrings table (embeddedTableText(), false);
    std::set<juce::juce_wchar> missing;

    for (auto& key : table.getMappings().getAllKeys())
        for (auto c : table.getMappings()[key])
            if (c > ' ' && drawsAsMissing (noto, c))
                missing.insert (c);

    EXPECT_TRUE (missing.empty()) << missing.size() << " characters of the table have no glyph";

    // Kana, common kanji, the Joyo kanji outside JIS X 0208, full-width forms.
    for (juce::juce_wchar c : { 0x3041, 0x3093, 0x30a1, 0x30f6, 0x30fc, 0x4e00, 0x9f8d, 0x6f22, 0x5861,
                                0x525d, 0x9830, 0x20b9f, 0xff01, 0xff5e, 0x3002 })
        EXPECT_FALSE (drawsAsMissing (noto, c)) << std::hex << (int) c;
}

//==============================================================================
TEST (ApplicationHelpStringsTest, ResourceNameDropsBlanksAndPunctuation)
{
    // The topic keeps only letters and digits and is joined to the language with '_', then given
    // the "_txt" suffix. For example, "Save/Load (A.B-C & D)" becomes "SaveLoadABCD_En_txt".
    EXPECT_EQ (ApplicationHelpStrings::getResourceName ("Device List", "En"), "DeviceList_En_txt");
    EXPECT_EQ (ApplicationHelpStrings::getResourceName ("Save/Load (A.B-C & D)", "En"), "SaveLoadABCD_En_txt");
    // An empty topic still produces a name made of just the language part.
    EXPECT_EQ (ApplicationHelpStrings::getResourceName ("", "En"), "_En_txt");
}

TEST (ApplicationHelpStringsTest, FirstTextOfAnEntryOrTheDefault)
{
    // Records every resource name the loader is asked for, so the caching can be checked at the
    // end.
    juce::StringArray requested;
    // The loader maps a resource name to its text and returns an empty string when there is none.
    // Only Mixer_En_txt has content here.
    ApplicationHelpStrings strings ("En", [&requested] (const juce::String& name)
    {
        requested.add (name);
        return name == "Mixer_En_txt"
            ? juce::String ("# a comment\r\n\"Gain\" \"Sets the gain\" \"second text\"\r\n"
                            "not an entry \"Pan\" \"Ignored\"\r\n  \"Indented\" \"Ignored\"\r\n"
                            "\"Lonely\"\r\n\"Mute\"\t\"Silences\"\r\n")
            : juce::String();
    });

    // An entry is a line that starts with a quoted key followed by a quoted text. The first text
    // wins and any later one is ignored.
    EXPECT_EQ (strings.getHelpString ("Mixer", "Gain", "fallback"), "Sets the gain");
    // A tab between the quoted parts is accepted as a separator.
    EXPECT_EQ (strings.getHelpString ("Mixer", "Mute", "fallback"), "Silences");
    // Lines that do not start with a quote are not entries: the comment, the "not an entry" line
    // and the indented line all fall back.
    EXPECT_EQ (strings.getHelpString ("Mixer", "Pan", "fallback"), "fallback");
    EXPECT_EQ (strings.getHelpString ("Mixer", "Indented", "fallback"), "fallback");
    // A key with no text after it counts as absent.
    EXPECT_EQ (strings.getHelpString ("Mixer", "Lonely", "fallback"), "fallback");
    // Keys match case-sensitively.
    EXPECT_EQ (strings.getHelpString ("Mixer", "gain", "fallback"), "fallback");
    EXPECT_EQ (strings.getHelpString ("Nothing", "Gain", "fallback"), "fallback");
    // Without a third argument, the default returned is an empty string.
    EXPECT_EQ (strings.getHelpString ("Nothing", "Gain"), "");

    // Each topic's resource is read once, found or not.
    EXPECT_EQ (requested, juce::StringArray ("Mixer_En_txt", "Nothing_En_txt"));
}

TEST (ApplicationHelpStringsTest, NoHelpResourceIsEmbedded)
{
    // Without a loader, lookups go to the embedded resources. None of them is a help file, so
    // every query returns its default.
    ApplicationHelpStrings strings ("En");
    EXPECT_EQ (strings.getHelpString ("Device List", "Select", "default"), "default");
}
}
