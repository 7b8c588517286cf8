#pragma once

#include "client/LockedListenerList.h"
#include "client/ServerMessageListener.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Lumerant
{

class Client;

/**
 * Relays the instrument's performance-mixer feedback: the identifiers of the
 * objects the mixer currently reports on, as the latest notification listed
 * them. The client makes one per connection and shares it; when the
 * connection closes it is detached, and its destruction then touches no
 * client.
 */
class RemotePerformanceMixerFeedback : public ServerMessageListener
{
public:
    static constexpr std::int64_t notificationObjectId = 1;

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** On the client's receive thread; the list is valid for the call. */
        virtual void performanceMixerFeedback (const std::vector<std::int64_t>& feedbackObjectIds) {}
    };

    explicit RemotePerformanceMixerFeedback (Client* client);
    ~RemotePerformanceMixerFeedback() override;

    RemotePerformanceMixerFeedback (const RemotePerformanceMixerFeedback&) = delete;
    RemotePerformanceMixerFeedback& operator= (const RemotePerformanceMixerFeedback&) = delete;

    void handleServerMessage (const VeskProtocolMessage::ServerPublishMessage& message) override;

    /** Unregisters and forgets the client; the client calls it on closing. */
    void detachFromClient();

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

private:
    std::mutex clientMutex;
    Client* client; // not owned; null once detached
    LockedListenerList<Listener> listeners;
    std::vector<std::int64_t> feedbackObjectIds; // receive thread only
};

} // namespace Lumerant
