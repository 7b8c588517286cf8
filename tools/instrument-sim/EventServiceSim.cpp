#include "instrument-sim/EventServiceSim.h"

#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/EventMessages.pb.h"

namespace InstrumentSim {

using namespace VeskProtocolMessage;

// Registers EventService handlers for NoteOn, NoteOff and RawMidiMessage on the given instrument.
// Each handler ignores the request's content and sets RESULT_OK, so any well-formed call to these
// methods succeeds.
void installEventServiceDefaults (SimulatedInstrument& instrument)
{
    const std::string service = "EventService";
    instrument.on<NoteOnRequest, NoteOnResponse> (
        service, "NoteOn", [] (const auto&, auto& response, auto&) { response.set_result (RESULT_OK); });
    instrument.on<NoteOffRequest, NoteOffResponse> (
        service, "NoteOff", [] (const auto&, auto& response, auto&) { response.set_result (RESULT_OK); });
    instrument.on<RawMidiMessageRequest, RawMidiMessageResponse> (
        service, "RawMidiMessage", [] (const auto&, auto& response, auto&) { response.set_result (RESULT_OK); });
}

} // namespace InstrumentSim
