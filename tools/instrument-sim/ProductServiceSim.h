#pragma once

#include "Products/Common/MainLib/CommonProductMessages.pb.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace InstrumentSim {

class SimulatedInstrument;

/**
 * The instrument's side of ProductService: all twelve methods answer from
 * canned replies that a test may change at any time, and the requests that
 * change something are recorded.
 *
 * SelectLayer changes what GetSelectedLayer answers; SetZembaPhysicsPosition
 * moves the pad that GetZembaPhysicsPosition reports. Faults (result codes,
 * lost replies, delays) come from the instrument's fault rules as for any
 * other method.
 *
 * The handlers share their state with this object, so they keep answering
 * (with the last settings) after it is gone, whichever of the two goes first.
 */
class ProductServiceSim
{
public:
    /** Installs the handlers, replacing any earlier ones for this service. */
    explicit ProductServiceSim (SimulatedInstrument& instrument);

    ProductServiceSim (const ProductServiceSim&) = delete;
    ProductServiceSim& operator= (const ProductServiceSim&) = delete;

    // Canned replies ---------------------------------------------------------

    /** A reply with `valueLanes` value lanes and optional master and timing
        lanes; every field of every lane holds a value of its own (lane l,
        field f: 100 * (l + 1) + f; master l = 6, timing l = 7), and the
        master duration is 42.5 percent. */
    static VeskProtocolMessage::CommonProduct::GetPatchSequencerLaneStatusResponse
        laneStatusReply (int valueLanes, bool withMaster = true, bool withTiming = true);

    /** `count` bands; band b has b0..a2 = b + 0.1, b + 0.2, ... b + 0.5. */
    static std::vector<VeskProtocolMessage::CommonProduct::GetMasterEQCoeffsResponse_Band> eqBands (int count);

    /** Pad at (0.25, 0.75), gravity point (-0.5, 0.5), inverse strength 3,
        physics running. */
    static VeskProtocolMessage::CommonProduct::GetZembaPhysicsPositionResponse defaultPhysics();

    void setLaneStatus (const VeskProtocolMessage::CommonProduct::GetPatchSequencerLaneStatusResponse& reply);
    void setMasterEQBands (const std::vector<VeskProtocolMessage::CommonProduct::GetMasterEQCoeffsResponse_Band>& bands);
    void setPhysics (const VeskProtocolMessage::CommonProduct::GetZembaPhysicsPositionResponse& reply);
    void setSelectedLayer (int32_t layerIndex);
    void setUserSampleBankMemory (int32_t bytes);
    void setAnimationValues (const VeskProtocolMessage::CommonProduct::GetAnimationValuesResponse& reply);

    int32_t selectedLayer() const;

    // Recorded requests ------------------------------------------------------

    std::vector<VeskProtocolMessage::CommonProduct::ShowPopupMessageRequest> popups() const;
    std::vector<VeskProtocolMessage::CommonProduct::PreventActivityRequest> preventActivityRequests() const;
    int reboots() const;
    std::vector<VeskProtocolMessage::CommonProduct::GetPatchSequencerLaneStatusRequest> laneStatusRequests() const;
    std::vector<VeskProtocolMessage::CommonProduct::SetZembaPhysicsPositionRequest> physicsUpdates() const;
    std::vector<int32_t> layerSelections() const;
    std::vector<VeskProtocolMessage::CommonProduct::RandomizeRequest> randomizeRequests() const;
    std::vector<VeskProtocolMessage::CommonProduct::GetAnimationValuesRequest> animationRequests() const;

    /** Forgets every recorded request; the canned replies stay. */
    void clearRecords();

private:
    struct State;

    void install (SimulatedInstrument& instrument);

    std::shared_ptr<State> state;
};

} // namespace InstrumentSim
