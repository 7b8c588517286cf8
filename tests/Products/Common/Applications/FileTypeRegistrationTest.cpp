// The file-type registration: the (key, value) pairs as the registry would
// get them, and their freedesktop form written for the current user.

#include "Products/Common/Applications/Source/BinaryData.h"
#include "Products/Common/Applications/Source/FileTypeRegistration.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

using namespace Lumerant::Common;

namespace
{
// Every expected key starts under the current user's classes root.
const juce::String root ("HKEY_CURRENT_USER\\Software\\Classes\\");

struct PairsCase
{
    const char* name;
    std::vector<const char*> extensions;
    const char* exe;
    // The pairs in the exact order the builder must return them.
    std::vector<RegistrationEntry> expected;
};

class RegistrationPairs : public ::testing::TestWithParam<PairsCase> {};

TEST_P (RegistrationPairs, AreTheClassKeyItsTwoSubkeysAndOneKeyPerExtension)
{
    // The extensions are passed through a juce::StringArray, and the whole list is compared, order
    // included.
    auto& c = GetParam();
    juce::StringArray extensions;
    for (auto* e : c.extensions)
        extensions.add (e);
    EXPECT_EQ (buildFileTypeRegistration (c.name, extensions, c.exe), c.expected);
}

// The class key is the name with its blanks removed plus "file". Extension keys come first, each
// pointing at the class key, then the class key with its description, then DefaultIcon and the
// open command.
INSTANTIATE_TEST_SUITE_P (
    Cases, RegistrationPairs,
    ::testing::Values (
        // The updater: blanks go from the class key but stay in its description;
        // no extension keys; a path with blanks quoted in both values.
        PairsCase { "Vesk System Updater", {}, "/opt/Vesk Tools/VeskSystemUpdater",
                    { { root + "VeskSystemUpdaterfile", "Vesk System Updater File" },
                      { root + "VeskSystemUpdaterfile\\DefaultIcon", "\"/opt/Vesk Tools/VeskSystemUpdater\",0" },
                      { root + "VeskSystemUpdaterfile\\shell\\open\\command",
                        "\"/opt/Vesk Tools/VeskSystemUpdater\" \"%1\"" } } },
        PairsCase { "Vesk Editor", { "vsk", "vskb" }, "/usr/bin/vesk-editor",
                    { { root + ".vsk", "VeskEditorfile" },
                      { root + ".vskb", "VeskEditorfile" },
                      { root + "VeskEditorfile", "Vesk Editor File" },
                      { root + "VeskEditorfile\\DefaultIcon", "\"/usr/bin/vesk-editor\",0" },
                      { root + "VeskEditorfile\\shell\\open\\command", "\"/usr/bin/vesk-editor\" \"%1\"" } } }));

TEST (DesktopExecQuoting, EscapesWhatTheShellLikeRulesAndTheStringRuleAsk)
{
    struct Case { const char* in; const char* out; };

    // '"', '$' and '`' get a backslash that is itself doubled, so the file holds two backslashes.
    // A literal backslash becomes four, '%' becomes "%%", and a newline or a tab makes the result
    // empty.
    for (auto c : { Case { "/usr/bin/vesk", "\"/usr/bin/vesk\"" },
                    Case { "/opt/Vesk Tools/app", "\"/opt/Vesk Tools/app\"" },
                    Case { "/opt/a\"b", "\"/opt/a\\\\\"b\"" },
                    Case { "/opt/$HOME/`x`", "\"/opt/\\\\$HOME/\\\\`x\\\\`\"" },
                    Case { "/opt/100%/app", "\"/opt/100%%/app\"" },
                    Case { "/opt/back\\slash", "\"/opt/back\\\\\\\\slash\"" },
                    Case { "/opt/new\nline", "" },
                    Case { "/opt/tab\there", "" } })
        EXPECT_EQ (quoteDesktopExecArgument (c.in), juce::String (c.out)) << c.in;
}

TEST (DesktopRegistration, MapsThePairsToADesktopEntry)
{
    auto entries = buildFileTypeRegistration ("Vesk System Updater", {}, "/opt/Vesk Tools/VeskSystemUpdater");
    // The icon file is passed in, and its full path becomes the Icon line.
    auto files = buildDesktopRegistration (entries, "Vesk System Updater", juce::File ("/home/u/.local/share/icons/VeskSystemUpdaterfile.png"));

    ASSERT_EQ (files.size(), 1u);
    // The path is relative to the user's data folder.
    EXPECT_EQ (files[0].relativePath, "applications/VeskSystemUpdaterfile.desktop");

    auto lines = juce::StringArray::fromLines (files[0].contents);
    for (auto* expected : { "[Desktop Entry]", "Type=Application", "Name=Vesk System Updater",
                            "Comment=Vesk System Updater File",
                            "Exec=\"/opt/Vesk Tools/VeskSystemUpdater\" %f",
                            "Icon=/home/u/.local/share/icons/VeskSystemUpdaterfile.png", "Terminal=false" })
        EXPECT_TRUE (lines.contains (expected)) << expected << "\n" << files[0].contents;

    // Without extensions there is no MIME package and no MimeType line.
    EXPECT_FALSE (files[0].contents.contains ("MimeType"));
}

TEST (DesktopRegistration, ExtensionsGetAMimePackageHandledByTheEntry)
{
    auto entries = buildFileTypeRegistration ("Vesk Editor", { "vsk" }, "/usr/bin/vesk-editor");
    // An empty icon file gives an entry with no Icon line.
    auto files = buildDesktopRegistration (entries, "Vesk Editor", {});

    ASSERT_EQ (files.size(), 2u);
    // The MIME type is "application/x-" plus the lower-cased class key, and the entry lists it for
    // itself.
    EXPECT_TRUE (files[0].contents.contains ("MimeType=application/x-veskeditorfile;\n"));
    EXPECT_FALSE (files[0].contents.contains ("Icon="));
    EXPECT_EQ (files[1].relativePath, "mime/packages/VeskEditorfile.xml");

    auto xml = juce::parseXML (files[1].contents);
    ASSERT_NE (xml, nullptr);
    auto* type = xml->getChildByName ("mime-type");
    ASSERT_NE (type, nullptr);
    EXPECT_EQ (type->getStringAttribute ("type"), "application/x-veskeditorfile");
    EXPECT_EQ (type->getChildByName ("comment")->getAllSubText(), "Vesk Editor File");
    // Each extension becomes a "*." glob.
    EXPECT_EQ (type->getChildByName ("glob")->getStringAttribute ("pattern"), "*.vsk");
}

TEST (DesktopRegistration, AnExecutablePathThatCannotBeWrittenGivesNoEntry)
{
    // A newline in the path cannot be quoted (quoteDesktopExecArgument gives ""), so no file is
    // produced at all.
    auto entries = buildFileTypeRegistration ("Vesk System Updater", {}, "/opt/odd\npath/app");
    EXPECT_TRUE (buildDesktopRegistration (entries, "Vesk System Updater", {}).empty());
}

class WrittenRegistration : public ::testing::Test
{
protected:
    ScopedHome home;
    // The data folder lies inside the scoped home's folder and does not exist at the start.
    juce::File data = home.folder().getChildFile ("data");
};

TEST_F (WrittenRegistration, WritesTheEntryAndTheIconAndOverwritesAtEveryStart)
{
    const juce::File exe ("/opt/Vesk Tools/VeskSystemUpdater");
    auto desktop = data.getChildFile ("applications/VeskSystemUpdaterfile.desktop");
    auto icon = data.getChildFile ("icons/VeskSystemUpdaterfile.png");

    desktop.getParentDirectory().createDirectory();
    // A stale entry is written first, to show that the registration replaces it rather than
    // keeping it.
    desktop.replaceWithText ("stale");

    writeFileTypeRegistration ("Vesk System Updater", {}, exe, "VeskSystemUpdater_png", data);

    EXPECT_TRUE (desktop.loadFileAsString().contains ("Exec=\"/opt/Vesk Tools/VeskSystemUpdater\" %f\n"));
    EXPECT_TRUE (desktop.loadFileAsString().contains ("Icon=" + icon.getFullPathName() + "\n"));

    int size = 0;
    auto* bytes = BinaryData::getNamedResource ("VeskSystemUpdater_png", size);
    juce::MemoryBlock written;
    ASSERT_TRUE (icon.loadFileAsData (written));
    // The icon file holds exactly the named resource's bytes.
    EXPECT_EQ (written, juce::MemoryBlock (bytes, (size_t) size));
    // No extensions means no MIME folder is created.
    EXPECT_FALSE (data.getChildFile ("mime").exists());
}

TEST_F (WrittenRegistration, FailedWritesAreIgnored)
{
    // The data folder is a file: nothing can be written below it.
    data.replaceWithText ("in the way");
    writeFileTypeRegistration ("Vesk System Updater", {}, juce::File ("/usr/bin/app"), "VeskSystemUpdater_png", data);
    // The call returns normally and the blocking file keeps its text.
    EXPECT_EQ (data.loadFileAsString(), "in the way");

    // A missing icon resource: the entry is written without an icon.
    auto other = home.folder().getChildFile ("other");
    // Nothing exists under "other" yet, yet the entry is still written with its folders.
    writeFileTypeRegistration ("Vesk System Updater", {}, juce::File ("/usr/bin/app"), "NoSuchResource_png", other);
    auto text = other.getChildFile ("applications/VeskSystemUpdaterfile.desktop").loadFileAsString();
    EXPECT_TRUE (text.contains ("Exec=\"/usr/bin/app\" %f"));
    EXPECT_FALSE (text.contains ("Icon="));
}

TEST_F (WrittenRegistration, TheDataFolderFollowsXdgDataHomeWhenAbsolute)
{
    // With no XDG_DATA_HOME set, the folder is .local/share under the home folder.
    EXPECT_EQ (getUserDataFolder(), home.folder().getChildFile (".local/share"));

    {
        // Each block sets the variable through a scoped helper only for that block. An absolute
        // path is used as it stands, and a relative one falls back to the default.
        ScopedEnvironmentVariable xdg ("XDG_DATA_HOME", data.getFullPathName().toRawUTF8());
        EXPECT_EQ (getUserDataFolder(), data);
    }
    {
        ScopedEnvironmentVariable relative ("XDG_DATA_HOME", "relative/dir");
        EXPECT_EQ (getUserDataFolder(), home.folder().getChildFile (".local/share"));
    }
}
}
