/*
 * Implements the product-service client: each operation fills a protobuf request, makes one
 * blocking call through the product stub with the default deadline, and on success copies reply
 * fields into plain structs. The stub sits behind stubMutex; createServiceStubs swaps in a new one
 * each time it runs, and every operation first takes its own shared copy, so a swap during a call
 * leaves that call's stub alive. Two free functions convert lane-status and physics replies and
 * can be used without a client. Randomisation maps a numeric target to a scope, sends it, then
 * runs the caller's completion.
 */
#include "Products/Common/MainLib/CommonProductClient.h"

#include "Products/Common/MainLib/CommonProductMessages.rpcz.h"
#include "client/StubCall.h"
#include "library/rpcz/application.h"
#include "library/rpcz/rpc_channel.h"

#include <exception>

namespace Lumerant
{
namespace CommonProduct
{

using namespace VeskProtocolMessage::CommonProduct;
using VeskProtocolMessage::RESULT_OK;

namespace
{
    using LaneStatus = GetPatchSequencerLaneStatusResponse_LaneStatus;

    // Copies the seven step fields only; durationPercentComplete and userTag in the destination
    // keep their earlier values.
    void copyLane (const LaneStatus& from, SequencerLaneStatus& to)
    {
        to.numSteps = from.num_steps();
        to.currentStep = from.current_step();
        to.startStep = from.start_step();
        to.endStep = from.end_step();
        to.loopStartStep = from.loop_start_step();
        to.loopEndStep = from.loop_end_step();
        to.currentSeqControlStep = from.current_seq_control_step();
    }

    // One synchronous call; true only when the reply came and says RESULT_OK.
    // Every failure of the call itself is swallowed: callers see only the
    // operation's failure value.
    template <class Request, class Response>
    bool callStub (const std::shared_ptr<ProductService_Stub>& stub,
                   void (ProductService_Stub::*method) (const Request&, Response*, std::int32_t),
                   const Request& request, Response& response, std::int32_t deadlineMs)
    {
        // The short-circuit reads result() only after the call itself succeeded, so a reply left
        // unfilled by a failed call is never consulted.
        return Lumerant::callStub (stub, method, request, response, deadlineMs) && response.result() == RESULT_OK;
    }
} // namespace

bool laneStatusFromResponse (const GetPatchSequencerLaneStatusResponse& response, PatchSequencerStatus& status)
{
    // Checked before any write so that the loop index stays valid for both the reply and the fixed
    // six-element array, and a wrong count changes nothing.
    if (response.value_lane_status_size() != PatchSequencerStatus::numValueLanes)
        return false;

    // Example: i runs 0 to 5; value lane 3 of the reply lands in valueLanes[3], converted to
    // size_t for the std::array index.
    for (int i = 0; i < PatchSequencerStatus::numValueLanes; ++i)
        copyLane (response.value_lane_status (i), status.valueLanes[static_cast<std::size_t> (i)]);

    // An absent lane reads as the default (all zero) message.
    copyLane (response.master_lane_status(), status.master);
    // copyLane never writes this field, so only the master gets it; the value and timing lanes
    // keep whatever the caller had there.
    status.master.durationPercentComplete = response.master_duration_percent_complete();
    copyLane (response.timing_lane_status(), status.timing);
    return true;
}

void physicsPositionFromResponse (const GetZembaPhysicsPositionResponse& response, PhysicsPosition& position)
{
    position.physicsEnabled = response.physics_enabled();
    position.positionX = response.position_x();
    position.positionY = response.position_y();
    position.gravityPointPositionX = response.gravity_point_position_x();
    position.gravityPointPositionY = response.gravity_point_position_y();
    position.inverseGravityPointStrength = response.inverse_gravity_point_strength();
}

//==============================================================================
CommonProductClient::CommonProductClient() = default;

CommonProductClient::~CommonProductClient()
{
    // Disconnect while the stub still exists, so that connection listeners
    // called from here may still use the product operations.
    disconnect();
    // stop follows disconnect, and the stub goes only after both, under the same lock its readers
    // take.
    stop (-1);

    const std::lock_guard<std::mutex> lock (stubMutex);
    productStub.reset();
}

std::shared_ptr<ProductService_Stub> CommonProductClient::getProductServiceStub() const
{
    // The lock covers only the copy, not the call made with it, so several threads can call
    // through one stub at once.
    const std::lock_guard<std::mutex> lock (stubMutex);
    return productStub;
}

void CommonProductClient::createServiceStubs()
{
    // The unique_ptr frees the channel if make_shared throws; once the stub exists, release drops
    // this hold, the stub being built with true to own it.
    std::unique_ptr<rpcz::rpc_channel> channel (getRpcApplication().create_rpc_channel (getRpcEndpoint()));
    auto stub = std::make_shared<ProductService_Stub> (channel.get(), true);
    channel.release();

    // The old stub is moved out under the lock but destroyed after the lock is released, so its
    // teardown never runs while stubMutex is held.
    std::shared_ptr<ProductService_Stub> previous;
    {
        const std::lock_guard<std::mutex> lock (stubMutex);
        previous = std::move (productStub);
        productStub = std::move (stub);
    }
    // previous goes here, with its channel, unless a running call still holds it.
}

//==============================================================================
void CommonProductClient::showPopupMessage (const char* text, std::int32_t timeMs)
{
    ShowPopupMessageRequest request;
    // A null text leaves the field unset; the request still goes out with the time.
    if (text != nullptr)
        request.set_text (text);
    request.set_time_ms (timeMs);
    ShowPopupMessageResponse response;
    // The outcome is discarded: the caller cannot tell a shown popup from a failed call.
    callStub (getProductServiceStub(), &ProductService_Stub::ShowPopupMessage, request, response,
              getDefaultDeadline());
}

void CommonProductClient::preventActivity (bool prevent, bool alsoStealVoices)
{
    PreventActivityRequest request;
    request.set_prevent (prevent);
    request.set_also_steal_voices (alsoStealVoices);
    PreventActivityResponse response;
    // As with the popup, success or failure is not reported.
    callStub (getProductServiceStub(), &ProductService_Stub::PreventActivity, request, response,
              getDefaultDeadline());
}

void CommonProductClient::reboot()
{
    RebootRequest request;
    RebootResponse response;
    // The result is dropped, so a reboot request that failed looks the same to the caller as one
    // that was sent.
    callStub (getProductServiceStub(), &ProductService_Stub::Reboot, request, response, getDefaultDeadline());
}

bool CommonProductClient::getPatchSequencerLaneStatus (PatchSequencerStatus& status, std::int32_t layerIndex,
                                                       bool findNewest)
{
    GetPatchSequencerLaneStatusRequest request;
    request.set_layer_index (layerIndex);
    request.set_find_newest (findNewest);
    GetPatchSequencerLaneStatusResponse response;
    // Example: a RESULT_OK reply with five value lanes passes here, but laneStatusFromResponse
    // then returns false with status unchanged.
    if (! callStub (getProductServiceStub(), &ProductService_Stub::GetPatchSequencerLaneStatus, request, response,
                    getDefaultDeadline()))
        return false;
    return laneStatusFromResponse (response, status);
}

bool CommonProductClient::getZembaPhysicsPosition (PhysicsPosition& position)
{
    GetZembaPhysicsPositionRequest request;
    GetZembaPhysicsPositionResponse response;
    if (! callStub (getProductServiceStub(), &ProductService_Stub::GetZembaPhysicsPosition, request, response,
                    getDefaultDeadline()))
        return false;
    // Reached only on success; on failure position keeps all of the caller's values.
    physicsPositionFromResponse (response, position);
    return true;
}

bool CommonProductClient::setZembaPhysicsPosition (bool padPressed, float positionX, float positionY,
                                                   float velocityX, float velocityY)
{
    SetZembaPhysicsPositionRequest request;
    request.set_pad_pressed (padPressed);
    request.set_position_x (positionX);
    request.set_position_y (positionY);
    request.set_velocity_x (velocityX);
    request.set_velocity_y (velocityY);
    SetZembaPhysicsPositionResponse response;
    return callStub (getProductServiceStub(), &ProductService_Stub::SetZembaPhysicsPosition, request, response,
                     getDefaultDeadline());
}

bool CommonProductClient::getMasterEQCoeffs (MasterEQBand (&bands)[numMasterEQBands])
{
    GetMasterEQCoeffsRequest request;
    GetMasterEQCoeffsResponse response;
    if (! callStub (getProductServiceStub(), &ProductService_Stub::GetMasterEQCoeffs, request, response,
                    getDefaultDeadline()))
        return false;

    // A short reply fails rather than leave some bands stale.
    if (response.band_size() < numMasterEQBands)
        return false;

    // Example: a six-band reply copies bands 0 to 3 and ignores 4 and 5; a three-band reply was
    // refused above before any band was written.
    for (int i = 0; i < numMasterEQBands; ++i)
    {
        const auto& band = response.band (i);
        // The braces fill fields in declaration order, b0, b1, b2, a1, a2, the same order the
        // reply's getters are listed here.
        bands[i] = MasterEQBand { band.b0(), band.b1(), band.b2(), band.a1(), band.a2() };
    }
    return true;
}

bool CommonProductClient::selectLayer (std::int32_t layerIndex)
{
    SelectLayerRequest request;
    request.set_layer_index (layerIndex);
    SelectLayerResponse response;
    return callStub (getProductServiceStub(), &ProductService_Stub::SelectLayer, request, response,
                     getDefaultDeadline());
}

bool CommonProductClient::getSelectedLayer (std::int32_t& layerIndex)
{
    GetSelectedLayerRequest request;
    GetSelectedLayerResponse response;
    if (! callStub (getProductServiceStub(), &ProductService_Stub::GetSelectedLayer, request, response,
                    getDefaultDeadline()))
        return false;
    // layerIndex is written only after a RESULT_OK reply; on failure the caller's value stays.
    layerIndex = response.layer_index();
    return true;
}

std::int32_t CommonProductClient::getUserSampleBankMemory()
{
    std::int32_t memoryBytes = 0;
    // The bool overload writes memoryBytes only on success, so the failure path returns the
    // literal 0, not a partial value.
    return getUserSampleBankMemory (memoryBytes) ? memoryBytes : 0;
}

bool CommonProductClient::getUserSampleBankMemory (std::int32_t& memoryBytes)
{
    GetUserSampleBankMemoryRequest request;
    GetUserSampleBankMemoryResponse response;
    if (! callStub (getProductServiceStub(), &ProductService_Stub::GetUserSampleBankMemory, request, response,
                    getDefaultDeadline()))
        return false;
    memoryBytes = response.memory_bytes();
    return true;
}

bool CommonProductClient::randomize (std::int32_t layerIndex, RandomizeScope scope, std::int32_t scopeIndex,
                                     float fxModKnobValuesScalePercent, float modulationIntensitiesScalePercent,
                                     bool randomizeFxEnables, float speedScalePercent)
{
    RandomizeRequest request;
    request.set_layer_index (layerIndex);
    request.set_scope (scope);
    request.set_scope_index (scopeIndex);
    request.set_fx_mod_knob_values_scale_percent (fxModKnobValuesScalePercent);
    request.set_modulation_intensities_scale_percent (modulationIntensitiesScalePercent);
    request.set_randomize_fx_enables (randomizeFxEnables);
    request.set_speed_scale_percent (speedScalePercent);
    RandomizeResponse response;
    return callStub (getProductServiceStub(), &ProductService_Stub::Randomize, request, response,
                     getDefaultDeadline());
}

std::pair<RandomizeScope, std::int32_t> CommonProductClient::getRandomizeScope (std::int32_t target)
{
    // Targets 6 to 8 share SCOPE_EFFECT and differ only in scope index 0, 1 or 2; example: target
    // 7 yields the pair SCOPE_EFFECT and 1. All other listed targets send index 0.
    switch (target)
    {
        case 1:  return { RandomizeRequest::SCOPE_PROGRAM_SELECT, 0 };
        case 2:  return { RandomizeRequest::SCOPE_PROGRAM_SELECT_AND_EFFECTS, 0 };
        case 3:  return { RandomizeRequest::SCOPE_PERFORMANCE_MOD_KNOBS, 0 };
        case 4:  return { RandomizeRequest::SCOPE_ARPEGGIATOR, 0 };
        case 5:  return { RandomizeRequest::SCOPE_ALL_EFFECTS, 0 };
        case 6:  return { RandomizeRequest::SCOPE_EFFECT, 0 };
        case 7:  return { RandomizeRequest::SCOPE_EFFECT, 1 };
        case 8:  return { RandomizeRequest::SCOPE_EFFECT, 2 };
        case 10: return { RandomizeRequest::SCOPE_FILTER, 0 };
        case 11: return { RandomizeRequest::SCOPE_PITCH, 0 };
        case 12: return { RandomizeRequest::SCOPE_AMP, 0 };
        default: return { RandomizeRequest::SCOPE_PERFORMANCE, 0 };  // 0, 9 and anything unknown
    }
}

void CommonProductClient::randomizeTarget (std::int32_t target, std::int32_t layerIndex,
                                           float fxModKnobValuesScalePercent,
                                           float modulationIntensitiesScalePercent, bool randomizeFxEnables,
                                           float speedScalePercent, std::function<void()> onDone)
{
    // getRandomizeScope is virtual, so a subclass's mapping of targets is the one used here.
    const auto [scope, scopeIndex] = getRandomizeScope (target);
    randomize (layerIndex, scope, scopeIndex, fxModKnobValuesScalePercent, modulationIntensitiesScalePercent,
               randomizeFxEnables, speedScalePercent);

    // randomize's result is ignored above: onDone runs on the calling thread once the blocking
    // call returns, whether or not the instrument accepted the request; an empty function is
    // skipped.
    if (onDone)
        onDone();
}

} // namespace CommonProduct
} // namespace Lumerant
