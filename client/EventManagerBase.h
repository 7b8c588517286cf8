#pragma once

#include <cstdint>

namespace Lumerant
{

/** Plays notes on the instrument and sends it raw MIDI. */
class EventManagerBase
{
public:
    virtual ~EventManagerBase();

    virtual void noteOn (std::int32_t channel, std::int32_t note, std::int32_t velocity) = 0;
    virtual void noteOff (std::int32_t channel, std::int32_t note, std::int32_t velocity) = 0;
    virtual void sendRawMidiMessage (const std::uint8_t* bytes, std::int32_t length) = 0;
};

} // namespace Lumerant
