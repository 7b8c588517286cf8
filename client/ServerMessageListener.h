#pragma once

namespace VeskProtocolMessage { class ServerPublishMessage; }

namespace Lumerant
{

/**
 * Receives the instrument's notifications for one object identifier, on the
 * client's receive thread. Register with Client::addServerMessageListener.
 */
class ServerMessageListener
{
public:
    virtual ~ServerMessageListener();

    // The message lives only for the call; copy what must be kept.
    virtual void handleServerMessage (const VeskProtocolMessage::ServerPublishMessage& message) = 0;
};

} // namespace Lumerant
