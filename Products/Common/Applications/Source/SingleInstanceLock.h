#pragma once

#include <juce_core/juce_core.h>

namespace Lumerant::Common
{
/**
 * A lock held by one running instance per user: an exclusive lock on a file
 * in the user's own folder, released when the holder ends (also when it
 * crashes). JUCE's own lock lives in a folder shared by every user, so there
 * a second user could not start the program.
 */
class SingleInstanceLock
{
public:
    /** Tries to take the lock on lockFile (its folder is created). */
    explicit SingleInstanceLock (const juce::File& lockFile);
    ~SingleInstanceLock();

    /** Whether this object holds the lock. */
    bool isHeld() const noexcept { return fd >= 0; }

    /** Whether another process holds it. A lock file that cannot be made
        (a read-only home, say) counts as no other instance: the program
        then runs rather than refusing to start. */
    bool isHeldElsewhere() const noexcept { return heldElsewhere; }

    /** The lock file of an application for the current user. */
    static juce::File getDefaultLockFile (const juce::String& applicationName);

private:
    int fd = -1;
    bool heldElsewhere = false;

    JUCE_DECLARE_NON_COPYABLE (SingleInstanceLock)
};
}
