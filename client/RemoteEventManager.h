#pragma once

#include "client/EventManagerBase.h"

namespace Lumerant
{

class Client;

/**
 * The event manager over the instrument's EventService. Each operation blocks
 * until the call ends (at most the client's default deadline) and reports
 * nothing: a refusal, a lost reply or a missing connection are all silent.
 */
class RemoteEventManager : public EventManagerBase
{
public:
    explicit RemoteEventManager (Client* client);
    ~RemoteEventManager() override;

    RemoteEventManager (const RemoteEventManager&) = delete;
    RemoteEventManager& operator= (const RemoteEventManager&) = delete;

    // Values are sent as given, unchecked.
    void noteOn (std::int32_t channel, std::int32_t note, std::int32_t velocity) override;
    void noteOff (std::int32_t channel, std::int32_t note, std::int32_t velocity) override;

    // A negative length, or bytes missing for a positive one, sends nothing.
    void sendRawMidiMessage (const std::uint8_t* bytes, std::int32_t length) override;

private:
    Client* client;
};

} // namespace Lumerant
