/*
 * Forwards note and raw MIDI events to the instrument as one blocking EventService call each. Each
 * call fetches the stub from the owning client at that moment and returns quietly when there is
 * none. It then fills the request, waits up to the client's default deadline, and drops both the
 * reply and any standard exception. The manager keeps only the client pointer it was given and
 * does not delete it.
 */
#include "client/RemoteEventManager.h"

#include "client/Client.h"

#include "API/Message/EventMessages.rpcz.h"

#include <exception>

namespace Lumerant
{

// The client must outlive the manager, since every call reaches its stub through this pointer.
RemoteEventManager::RemoteEventManager (Client* owner) : client (owner) {}

RemoteEventManager::~RemoteEventManager() = default;

// Every transport failure is swallowed, not only rpcz::rpc_error: a channel's
// ZeroMQ error must not reach a caller that plays a note.
void RemoteEventManager::noteOn (std::int32_t channel, std::int32_t note, std::int32_t velocity)
{
    const auto stub = client->getEventServiceStub();
    if (stub == nullptr)
        return;

    VeskProtocolMessage::NoteOnRequest request;
    VeskProtocolMessage::NoteOnResponse response;
    request.set_channel (channel);
    request.set_note (note);
    request.set_velocity (velocity);
    try
    {
        stub->NoteOn (request, &response, client->getDefaultDeadline());
    }
    catch (const std::exception&)
    {
    }
}

void RemoteEventManager::noteOff (std::int32_t channel, std::int32_t note, std::int32_t velocity)
{
    const auto stub = client->getEventServiceStub();
    if (stub == nullptr)
        return;

    VeskProtocolMessage::NoteOffRequest request;
    VeskProtocolMessage::NoteOffResponse response;
    request.set_channel (channel);
    request.set_note (note);
    request.set_velocity (velocity);
    try
    {
        stub->NoteOff (request, &response, client->getDefaultDeadline());
    }
    catch (const std::exception&)
    {
    }
}

void RemoteEventManager::sendRawMidiMessage (const std::uint8_t* bytes, std::int32_t length)
{
    // A zero length passes with any pointer and still sends a request with no bytes.
    if (length < 0 || (length > 0 && bytes == nullptr))
        return;

    const auto stub = client->getEventServiceStub();
    if (stub == nullptr)
        return;

    VeskProtocolMessage::RawMidiMessageRequest request;
    VeskProtocolMessage::RawMidiMessageResponse response;
    if (length > 0)
        request.set_midi_message (reinterpret_cast<const char*> (bytes), static_cast<std::size_t> (length));
    try
    {
        stub->RawMidiMessage (request, &response, client->getDefaultDeadline());
    }
    catch (const std::exception&)
    {
    }
}

} // namespace Lumerant
