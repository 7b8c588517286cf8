/*
 * Takes a non-blocking exclusive flock on a per-user lock file and keeps the descriptor open for
 * the object's lifetime. Closing it in the destructor, or the process ending, releases the lock.
 */
#include "Products/Common/Applications/Source/SingleInstanceLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Lumerant::Common
{
SingleInstanceLock::SingleInstanceLock (const juce::File& lockFile)
{
    // open with O_CREAT makes the file but not its folders, so the folder is created first.
    lockFile.getParentDirectory().createDirectory();

    // Not inherited by programs this one starts, so the browser cannot keep
    // the lock after the program ends.
    const int handle = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    // When the file cannot be opened, both isHeld and isHeldElsewhere stay false.
    if (handle < 0)
        return;

    if (::flock (handle, LOCK_EX | LOCK_NB) != 0)
    {
        // Only EWOULDBLOCK counts as another holder; any other flock error leaves heldElsewhere
        // false.
        heldElsewhere = errno == EWOULDBLOCK;
        ::close (handle);
        return;
    }

    fd = handle;
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (fd >= 0)
        ::close (fd);
}

juce::File SingleInstanceLock::getDefaultLockFile (const juce::String& applicationName)
{
    // The lock file is a hidden file in a per-application folder under the user's application-data
    // directory.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("VESK")
        .getChildFile (applicationName)
        .getChildFile (".instance-lock");
}
}
