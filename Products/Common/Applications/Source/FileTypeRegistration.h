#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace Lumerant::Common
{
/** One write of the file-type registration: the key's default value. */
struct RegistrationEntry
{
    juce::String key;
    juce::String value;

    bool operator== (const RegistrationEntry& other) const { return key == other.key && value == other.value; }
};

/** The class key's name: the application name without blanks, then "file". */
juce::String getFileTypeClassName (const juce::String& applicationName);

/**
 * The file-type registration as (key, value) pairs, in the order written:
 * one key per extension naming the class, the class key with the
 * description (the name with blanks, then " File"), its "DefaultIcon" and its
 * "shell\open\command" (the quoted executable path with the quoted file
 * argument). Keys are under "HKEY_CURRENT_USER\Software\Classes\".
 */
std::vector<RegistrationEntry> buildFileTypeRegistration (const juce::String& applicationName,
                                                          const juce::StringArray& extensions,
                                                          const juce::String& executablePath);

/** An argument of a desktop entry's Exec key, quoted and escaped as the
    freedesktop desktop-entry rules ask, string escaping included. Empty when
    the text cannot be written there (a line break or a control character). */
juce::String quoteDesktopExecArgument (const juce::String& argument);

/** What the registration becomes for the current user on a freedesktop
    system, as file (relative to the data folder) and contents. */
struct DesktopRegistrationFile
{
    juce::String relativePath;
    juce::String contents;
};

/**
 * The freedesktop form of the registration pairs: a desktop entry for the
 * program under "applications/" (its Comment is the class description, its
 * Icon the exported icon, its Exec the open command with a file argument),
 * and, only when extensions are registered, a MIME package under
 * "mime/packages/" that gives them a type handled by the entry. Entries that
 * cannot be expressed (an executable path with a line break) give no file.
 */
std::vector<DesktopRegistrationFile> buildDesktopRegistration (const std::vector<RegistrationEntry>& entries,
                                                               const juce::String& applicationName,
                                                               const juce::File& iconFile);

/** The user's data folder: $XDG_DATA_HOME when it is absolute, otherwise
    ~/.local/share. */
juce::File getUserDataFolder();

/**
 * Writes the registration for the current user: on Linux the desktop entry,
 * the MIME package when there are extensions, and the icon exported from
 * the embedded resource iconResourceName into "icons/". Each write that
 * fails is ignored, as is a missing icon resource; nothing is read back.
 */
void writeFileTypeRegistration (const juce::String& applicationName,
                                const juce::StringArray& extensions,
                                const juce::File& executable,
                                const juce::String& iconResourceName,
                                const juce::File& dataFolder = getUserDataFolder());
}
