#pragma once

namespace InstrumentSim {

class SimulatedInstrument;

/** EventService: NoteOn, NoteOff and RawMidiMessage answer RESULT_OK. The
    requests are in the instrument's log like every other. */
void installEventServiceDefaults (SimulatedInstrument& instrument);

} // namespace InstrumentSim
