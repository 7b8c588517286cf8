/*
 * Registers with the client under the fixed notification identifier, keeps the identifier list
 * from the latest performance-mixer notification and hands it to every listener. Detaching clears
 * the client under a lock, so the destructor's own detach then unregisters nothing.
 */
#include "client/RemotePerformanceMixerFeedback.h"

#include "client/Client.h"

#include "API/Message/ServerMessages.pb.h"

namespace Lumerant
{

RemotePerformanceMixerFeedback::RemotePerformanceMixerFeedback (Client* owner) : client (owner)
{
    client->addServerMessageListener (notificationObjectId, this);
}

RemotePerformanceMixerFeedback::~RemotePerformanceMixerFeedback()
{
    detachFromClient();
}

void RemotePerformanceMixerFeedback::detachFromClient()
{
    Client* former = nullptr;
    {
        const std::lock_guard<std::mutex> lock (clientMutex);
        former = client;
        client = nullptr;
    }
    // The client is taken and cleared under the lock but unregistered outside it; a second detach
    // finds null and does nothing.
    if (former != nullptr)
        former->removeServerMessageListener (notificationObjectId, this);
}

void RemotePerformanceMixerFeedback::handleServerMessage (const VeskProtocolMessage::ServerPublishMessage& message)
{
    if (message.server_message_type_case() != VeskProtocolMessage::ServerPublishMessage::kPerformanceMixerFeedback)
        return;

    const auto& ids = message.performance_mixer_feedback().feedback_object_id();
    // The list is replaced whole, so listeners see exactly the latest notification's identifiers
    // and never an accumulation.
    feedbackObjectIds.assign (ids.begin(), ids.end());
    listeners.call (&Listener::performanceMixerFeedback, feedbackObjectIds);
}

} // namespace Lumerant
