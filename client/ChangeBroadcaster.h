#pragma once

#include "client/LockedListenerList.h"

namespace Lumerant
{

/** Tells its listeners that it changed. Listeners may come and go on any
    thread, also while a change is being told. */
class ChangeBroadcaster
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void changed (ChangeBroadcaster* broadcaster) = 0;
    };

    ChangeBroadcaster() = default;
    virtual ~ChangeBroadcaster() = default;

    ChangeBroadcaster (const ChangeBroadcaster&) = delete;
    ChangeBroadcaster& operator= (const ChangeBroadcaster&) = delete;

    void addChangeListener (Listener* listener) { changeListeners.add (listener); }

    // Waits for a call to the listener running on another thread.
    void removeChangeListener (Listener* listener) { changeListeners.removeAndWait (listener); }

    void sendChangeMessage()
    {
        changeListeners.call ([this] (Listener& listener) { listener.changed (this); });
    }

private:
    LockedListenerList<Listener> changeListeners;
};

} // namespace Lumerant
