#pragma once

#include "client/QELClient.h"
#include "Products/Common/MainLib/RandomizerBase.h"

#include "Products/Common/MainLib/CommonProductMessages.pb.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace VeskProtocolMessage
{
namespace CommonProduct
{
class ProductService_Stub;
}
}

namespace Lumerant
{
namespace CommonProduct
{

/** The step positions of one patch-sequencer lane. */
struct SequencerLaneStatus
{
    std::int32_t numSteps = 0;
    std::int32_t currentStep = 0;
    std::int32_t currentSeqControlStep = 0;
    std::int32_t startStep = 0;
    std::int32_t endStep = 0;
    std::int32_t loopStartStep = 0;
    std::int32_t loopEndStep = 0;
    /** Written for the master lane only. */
    float durationPercentComplete = 0.0f;
    /** Free for the caller; never written here. */
    std::int32_t userTag = 0;
};

/** A layer's patch sequencer: six value lanes, the master and the timing lane. */
struct PatchSequencerStatus
{
    static constexpr int numValueLanes = 6;

    std::array<SequencerLaneStatus, numValueLanes> valueLanes {};
    SequencerLaneStatus master;
    SequencerLaneStatus timing;
};

/** State of the Zemba physics pad. */
struct PhysicsPosition
{
    bool physicsEnabled = false;
    float positionX = 0.0f;
    float positionY = 0.0f;
    /** The instrument reports no velocity; these are the caller's. */
    float velocityX = 0.0f;
    float velocityY = 0.0f;
    float gravityPointPositionX = 0.0f;
    float gravityPointPositionY = 0.0f;
    float inverseGravityPointStrength = 0.0f;
};

/** The coefficients of one second-order section of the master EQ. */
struct MasterEQBand
{
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

constexpr int numMasterEQBands = 4;

using RandomizeScope = VeskProtocolMessage::CommonProduct::RandomizeRequest_Scope;

/** Copies a lane-status reply into `status`; false, leaving it untouched,
    unless the reply holds exactly six value lanes. The result code is the
    caller's to check. */
bool laneStatusFromResponse (const VeskProtocolMessage::CommonProduct::GetPatchSequencerLaneStatusResponse& response,
                             PatchSequencerStatus& status);

/** Copies the pad state of a reply; the velocities are left as they are. */
void physicsPositionFromResponse (const VeskProtocolMessage::CommonProduct::GetZembaPhysicsPositionResponse& response,
                                  PhysicsPosition& position);

/**
 * A client of instruments that offer the product service: popups, holding off
 * activity, reboot, master-EQ coefficients, sample-bank memory, sequencer lane
 * status, the physics pad, layer selection and randomisation.
 *
 * Every operation blocks for at most the client's default deadline and
 * reports failure (a lost call, a passed deadline, a result other than
 * RESULT_OK, or no connect attempt yet) through its return value only;
 * outputs are written only on success.
 */
class CommonProductClient : public QELClient, public RandomizerBase
{
public:
    CommonProductClient();
    ~CommonProductClient() override;

    void showPopupMessage (const char* text, std::int32_t timeMs);
    void preventActivity (bool prevent, bool alsoStealVoices);
    void reboot();

    bool getPatchSequencerLaneStatus (PatchSequencerStatus& status, std::int32_t layerIndex, bool findNewest);
    bool getZembaPhysicsPosition (PhysicsPosition& position);
    bool setZembaPhysicsPosition (bool padPressed, float positionX, float positionY, float velocityX,
                                  float velocityY);

    /** Copies the first four bands; a reply with fewer fails. */
    bool getMasterEQCoeffs (MasterEQBand (&bands)[numMasterEQBands]);

    bool selectLayer (std::int32_t layerIndex);
    bool getSelectedLayer (std::int32_t& layerIndex);

    /** The memory figure, or 0 on failure (indistinguishable from a reported 0). */
    std::int32_t getUserSampleBankMemory();
    /** The same, telling a failure from a reported 0. */
    bool getUserSampleBankMemory (std::int32_t& memoryBytes);

    bool randomize (std::int32_t layerIndex, RandomizeScope scope, std::int32_t scopeIndex,
                    float fxModKnobValuesScalePercent, float modulationIntensitiesScalePercent,
                    bool randomizeFxEnables, float speedScalePercent);

    /** Maps a randomisation target to the scope and scope index sent. */
    virtual std::pair<RandomizeScope, std::int32_t> getRandomizeScope (std::int32_t target);

    void randomizeTarget (std::int32_t target, std::int32_t layerIndex, float fxModKnobValuesScalePercent,
                          float modulationIntensitiesScalePercent, bool randomizeFxEnables, float speedScalePercent,
                          std::function<void()> onDone) override;

    /** The stub of the last connect attempt, null before the first. A caller
        keeps its copy for the length of its call, so a reconnect never frees
        the stub under a running call. */
    std::shared_ptr<VeskProtocolMessage::CommonProduct::ProductService_Stub> getProductServiceStub() const;

protected:
    void createServiceStubs() override;

private:
    mutable std::mutex stubMutex;
    std::shared_ptr<VeskProtocolMessage::CommonProduct::ProductService_Stub> productStub;
};

} // namespace CommonProduct
} // namespace Lumerant
