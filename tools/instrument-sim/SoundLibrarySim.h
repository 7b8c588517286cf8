#pragma once

namespace InstrumentSim {

class SimulatedInstrument;

/** The sound-library calls a client makes on every connect; the library's
    other methods stay unimplemented until a test installs them. */
void installSoundLibraryDefaults (SimulatedInstrument& instrument);

} // namespace InstrumentSim
