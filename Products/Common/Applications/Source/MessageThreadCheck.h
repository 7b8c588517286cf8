#pragma once

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace Lumerant::Common
{
/** Ends the program when called off the message thread. The entry points
    that touch components say so with it: a receive-thread or DNS-SD-thread
    call that reached one directly would be a race that no test in a GUI
    build could otherwise see (ThreadSanitizer runs without the GUI). */
inline void requireMessageThread (const char* where)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        std::fprintf (stderr, "%s called off the message thread\n", where);
        std::abort();
    }
}
}
