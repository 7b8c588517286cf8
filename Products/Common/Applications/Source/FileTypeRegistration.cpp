/*
 * Builds and writes an application's file-type association: a list of per-user Windows registry
 * entries, and from that same list the .desktop entry and MIME-info XML that Linux and BSD
 * desktops read. The registry list is the single source: buildDesktopRegistration recovers the
 * description, the open command and the extensions by matching its key shapes, so the two
 * functions must agree on those shapes. writeFileTypeRegistration chains them, first copying an
 * embedded icon into the data folder, and writes nothing on other platforms.
 */
#include "Products/Common/Applications/Source/FileTypeRegistration.h"

#include "Products/Common/Applications/Source/BinaryData.h"

#include <cstdlib>

namespace Lumerant::Common
{
// Every key built here lives under this per-user classes root.
static const juce::String classesRoot ("HKEY_CURRENT_USER\\Software\\Classes\\");

juce::String getFileTypeClassName (const juce::String& applicationName)
{
    // Spaces are removed and "file" is appended: "My App" becomes "MyAppfile", which serves as the
    // registry class, the MIME subtype and the file names.
    return applicationName.removeCharacters (" ") + "file";
}

std::vector<RegistrationEntry> buildFileTypeRegistration (const juce::String& applicationName,
                                                          const juce::StringArray& extensions,
                                                          const juce::String& executablePath)
{
    const auto className = getFileTypeClassName (applicationName);
    // Quoting keeps a path with spaces as one argument.
    const auto quotedPath = "\"" + executablePath + "\"";

    std::vector<RegistrationEntry> entries;

    // Each extension key points at the class; an extension is used as given, so "lum" gives a key
    // ending in \.lum.
    for (auto& extension : extensions)
        entries.push_back ({ classesRoot + "." + extension, className });

    entries.push_back ({ classesRoot + className, applicationName + " File" });
    // ",0" picks the executable's first icon, and the open command passes the opened file as a
    // quoted "%1".
    entries.push_back ({ classesRoot + className + "\\DefaultIcon", quotedPath + ",0" });
    entries.push_back ({ classesRoot + className + "\\shell\\open\\command", quotedPath + " \"%1\"" });
    return entries;
}

juce::String quoteDesktopExecArgument (const juce::String& argument)
{
    // Any control character makes the result empty, and the caller then writes no desktop files.
    for (auto c : argument)
        if (c < 0x20 || c == 0x7f)
            return {};

    // Quoting rule first ("\"", "`", "$" and "\\" escaped inside double
    // quotes), field codes next ("%" doubled), the string rule for
    // backslashes last.
    juce::String quoted;

    for (auto c : argument)
    {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted << '\\';

        quoted << juce::String::charToString (c);
    }

    // Trace for /opt/a$b: quoting gives "/opt/a\$b", then each backslash is doubled, giving
    // "/opt/a\\$b"; a 50% in the path would become 50%%.
    quoted = "\"" + quoted + "\"";
    quoted = quoted.replace ("%", "%%");
    return quoted.replace ("\\", "\\\\");
}

static juce::String escapeXml (const juce::String& text)
{
    // & is replaced first, so the ampersands of the later entities are not escaped again.
    return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");
}

static juce::String desktopStringValue (const juce::String& text)
{
    // Backslash is replaced first for the same reason, so the backslashes of the later escapes are
    // not doubled.
    return text.replace ("\\", "\\\\").replace ("\n", "\\n").replace ("\r", "\\r").replace ("\t", "\\t");
}

std::vector<DesktopRegistrationFile> buildDesktopRegistration (const std::vector<RegistrationEntry>& entries,
                                                               const juce::String& applicationName,
                                                               const juce::File& iconFile)
{
    const auto className = getFileTypeClassName (applicationName);
    const auto classKey = classesRoot + className;
    const auto mimeType = "application/x-" + className.toLowerCase();

    juce::String description, command;
    juce::StringArray extensions;

    // Entries are matched by exact key shape as buildFileTypeRegistration writes them; an
    // extension counts only if it points at this class.
    for (auto& entry : entries)
    {
        if (entry.key == classKey)
            description = entry.value;
        else if (entry.key == classKey + "\\shell\\open\\command")
            command = entry.value;
        else if (entry.key.startsWith (classesRoot + ".") && entry.value == className)
            extensions.add (entry.key.fromLastOccurrenceOf ("\\.", false, false));
    }

    // The open command is the quoted executable and the quoted "%1"; its
    // freedesktop form is the executable with the file field code.
    auto executable = command.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    // Example: "/opt/My App/app" "%1" yields /opt/My App/app, which is quoted again for Exec.
    auto exec = quoteDesktopExecArgument (executable);

    std::vector<DesktopRegistrationFile> files;

    // Without an open command, or with a path that cannot be quoted, no files are produced.
    if (executable.isEmpty() || exec.isEmpty())
        return files;

    juce::String entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Version=1.0\n"
          << "Name=" << desktopStringValue (applicationName) << "\n"
          << "Comment=" << desktopStringValue (description) << "\n"
          << "Exec=" << exec << " %f\n";

    // A default File means no icon was written, so the entry gets no Icon line.
    if (iconFile != juce::File())
        entry << "Icon=" << desktopStringValue (iconFile.getFullPathName()) << "\n";

    entry << "Terminal=false\n"
          << "Categories=Utility;\n";

    // The MimeType line and the XML file are produced only when at least one extension points at
    // the class.
    if (! extensions.isEmpty())
        entry << "MimeType=" << mimeType << ";\n";

    // Paths are relative to the data folder that writeFileTypeRegistration writes into.
    files.push_back ({ "applications/" + className + ".desktop", entry });

    if (! extensions.isEmpty())
    {
        juce::String xml;
        xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
            << "  <mime-type type=\"" << mimeType << "\">\n"
            << "    <comment>" << escapeXml (description) << "</comment>\n";

        for (auto& extension : extensions)
            xml << "    <glob pattern=\"*." << escapeXml (extension) << "\"/>\n";

        xml << "  </mime-type>\n"
            << "</mime-info>\n";

        files.push_back ({ "mime/packages/" + className + ".xml", xml });
    }

    return files;
}

juce::File getUserDataFolder()
{
    const char* dataHome = std::getenv ("XDG_DATA_HOME");

    // An unset, empty or relative XDG_DATA_HOME falls back to ~/.local/share.
    if (dataHome != nullptr && juce::File::isAbsolutePath (juce::String::fromUTF8 (dataHome)))
        return juce::File (juce::String::fromUTF8 (dataHome));

    return juce::File ("~/.local/share");
}

void writeFileTypeRegistration (const juce::String& applicationName,
                                const juce::StringArray& extensions,
                                const juce::File& executable,
                                const juce::String& iconResourceName,
                                const juce::File& dataFolder)
{
   #if JUCE_LINUX || JUCE_BSD
    const auto className = getFileTypeClassName (applicationName);
    juce::File iconFile;

    int size = 0;
    // The icon is copied out of the embedded resources; on any failure iconFile stays default and
    // the entry has no Icon line.
    auto* data = BinaryData::getNamedResource (iconResourceName.toRawUTF8(), size);

    if (data != nullptr && size > 0)
    {
        auto file = dataFolder.getChildFile ("icons").getChildFile (className + ".png");

        if (file.getParentDirectory().createDirectory().wasOk()
            && file.replaceWithData (data, static_cast<size_t> (size)))
            iconFile = file;
    }

    // The registry list used on Windows drives this too, so both platforms share one description
    // and one set of extensions.
    auto entries = buildFileTypeRegistration (applicationName, extensions, executable.getFullPathName());

    for (auto& f : buildDesktopRegistration (entries, applicationName, iconFile))
    {
        auto target = dataFolder.getChildFile (f.relativePath);

        // Each file's directory is created first, and a file whose directory cannot be made is
        // skipped silently; files are written as 8-bit text without a byte-order mark and with \n
        // line endings.
        if (target.getParentDirectory().createDirectory().wasOk())
            target.replaceWithText (f.contents, false, false, "\n");
    }
   #else
    juce::ignoreUnused (applicationName, extensions, executable, iconResourceName, dataFolder);
   #endif
}
}
