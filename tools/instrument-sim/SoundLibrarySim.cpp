#include "instrument-sim/SoundLibrarySim.h"

#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/SoundLibraryMessages.pb.h"

namespace InstrumentSim {

using namespace VeskProtocolMessage;

void installSoundLibraryDefaults (SimulatedInstrument& instrument)
{
    // An instrument without sample collections; answering at all matters,
    // since a connecting client waits for this call.
    instrument.on<GetAllSampleCollectionInfoRequest, GetAllSampleCollectionInfoResponse> (
        "SoundLibraryService", "GetAllSampleCollectionInfo",
        [] (const auto&, auto& response, auto&) { response.set_result (RESULT_OK); });
}

} // namespace InstrumentSim
