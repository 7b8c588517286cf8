/*
 * Simulates the instrument's ProductService by registering one handler per method on a
 * SimulatedInstrument, and every handler answers from, or records into, a State object held
 * through a shared_ptr. The constructor seeds the canned replies with the static builders and only
 * then calls install. The handlers are called while the instrument handles requests, which can be
 * on a different thread from the setters and getters. For that reason every access to State, from
 * either side, takes State::mutex, and the getters return copies. clearRecords empties the request
 * logs and leaves the canned answers in place.
 */
#include "instrument-sim/ProductServiceSim.h"

#include "instrument-sim/SimulatedInstrument.h"

#include <utility>

namespace InstrumentSim {

using namespace VeskProtocolMessage::CommonProduct;
using VeskProtocolMessage::RESULT_OK;

// Holds two groups of fields. The canned answers (laneStatus through memoryBytes) are replaced by
// setters and copied out by handlers. The request logs (popups onward) are appended to by handlers
// and emptied by clearRecords.
struct ProductServiceSim::State
{
    // Mutable so the const getters can lock it. This one mutex guards every field below, so each
    // reply is built from a consistent snapshot.
    mutable std::mutex mutex;

    GetPatchSequencerLaneStatusResponse laneStatus;
    std::vector<GetMasterEQCoeffsResponse_Band> bands;
    GetZembaPhysicsPositionResponse physics;
    GetAnimationValuesResponse animation;
    int32_t selectedLayer = 0;
    // 64 * 1024 * 1024 = 67,108,864 bytes, which fits in int32_t. GetUserSampleBankMemory reports
    // it until setUserSampleBankMemory changes it.
    int32_t memoryBytes = 64 * 1024 * 1024;

    std::vector<ShowPopupMessageRequest> popups;
    std::vector<PreventActivityRequest> prevents;
    // Only counted, because the Reboot handler ignores its request.
    int reboots = 0;
    std::vector<GetPatchSequencerLaneStatusRequest> laneRequests;
    std::vector<SetZembaPhysicsPositionRequest> physicsUpdates;
    // Holds the layer index of each SelectLayer in arrival order, while selectedLayer holds only
    // the latest one.
    std::vector<int32_t> selections;
    std::vector<RandomizeRequest> randomizations;
    std::vector<GetAnimationValuesRequest> animationRequests;
};

namespace {

// Gives each of the seven step fields a distinct value, so a test can tell a swapped field or
// lane. Lane 0 gets 101..107, lane 6 (used for master) gets 701..707, and lane 7 (timing) gets
// 801..807.
void fillLane (GetPatchSequencerLaneStatusResponse_LaneStatus& lane, int laneNumber)
{
    const int base = 100 * (laneNumber + 1);
    lane.set_num_steps (base + 1);
    lane.set_current_step (base + 2);
    lane.set_start_step (base + 3);
    lane.set_end_step (base + 4);
    lane.set_loop_start_step (base + 5);
    lane.set_loop_end_step (base + 6);
    lane.set_current_seq_control_step (base + 7);
}

} // namespace

ProductServiceSim::ProductServiceSim (SimulatedInstrument& instrument) : state (std::make_shared<State>())
{
    // Six value lanes plus master and timing lanes, four EQ bands and the default physics. Every
    // handler answers with these until a setter replaces them.
    state->laneStatus = laneStatusReply (6);
    state->bands = eqBands (4);
    state->physics = defaultPhysics();
    // Only the result is set, so GetAnimationValues answers OK with every other field at its
    // default.
    state->animation.set_result (RESULT_OK);
    // Called last, after State is filled, so no handler can answer from an unseeded State.
    install (instrument);
}

GetPatchSequencerLaneStatusResponse ProductServiceSim::laneStatusReply (int valueLanes, bool withMaster,
                                                                         bool withTiming)
{
    GetPatchSequencerLaneStatusResponse reply;
    reply.set_result (RESULT_OK);
    // A zero or negative valueLanes adds no value lanes; the master and timing lanes still follow
    // their own flags.
    for (int i = 0; i < valueLanes; ++i)
        fillLane (*reply.add_value_lane_status(), i);
    if (withMaster)
        fillLane (*reply.mutable_master_lane_status(), 6);
    if (withTiming)
        fillLane (*reply.mutable_timing_lane_status(), 7);
    reply.set_master_duration_percent_complete (42.5f);
    return reply;
}

std::vector<GetMasterEQCoeffsResponse_Band> ProductServiceSim::eqBands (int count)
{
    // Clamped at zero because a negative count cast to size_t would ask for an enormous vector.
    // The loop below then runs zero times.
    std::vector<GetMasterEQCoeffsResponse_Band> bands (static_cast<std::size_t> (count > 0 ? count : 0));
    for (int b = 0; b < count; ++b)
    {
        auto& band = bands[static_cast<std::size_t> (b)];
        // Band 2, for example, gets b0 = 2.1, b1 = 2.2, b2 = 2.3, a1 = 2.4 and a2 = 2.5.
        band.set_b0 (static_cast<float> (b) + 0.1f);
        band.set_b1 (static_cast<float> (b) + 0.2f);
        band.set_b2 (static_cast<float> (b) + 0.3f);
        band.set_a1 (static_cast<float> (b) + 0.4f);
        band.set_a2 (static_cast<float> (b) + 0.5f);
    }
    return bands;
}

GetZembaPhysicsPositionResponse ProductServiceSim::defaultPhysics()
{
    GetZembaPhysicsPositionResponse reply;
    reply.set_result (RESULT_OK);
    reply.set_position_x (0.25f);
    reply.set_position_y (0.75f);
    reply.set_gravity_point_position_x (-0.5f);
    reply.set_gravity_point_position_y (0.5f);
    reply.set_inverse_gravity_point_strength (3.0f);
    reply.set_physics_enabled (true);
    return reply;
}

void ProductServiceSim::install (SimulatedInstrument& instrument)
{
    // The service name exactly as a request header carries it, with no package prefix.
    const std::string service = "ProductService";
    // Each lambda captures this copy of the shared_ptr rather than this. That way State outlives
    // the ProductServiceSim for as long as any handler is installed.
    const auto s = state;

    // Every handler here leaves its third argument, the call context, unused.
    instrument.on<ShowPopupMessageRequest, ShowPopupMessageResponse> (
        service, "ShowPopupMessage", [s] (const auto& request, auto& response, auto&) {
            const std::lock_guard<std::mutex> lock (s->mutex);
            s->popups.push_back (request);
            response.set_result (RESULT_OK);
        });

    instrument.on<PreventActivityRequest, PreventActivityResponse> (
        service, "PreventActivity", [s] (const auto& request, auto& response, auto&) {
            const std::lock_guard<std::mutex> lock (s->mutex);
            s->prevents.push_back (request);
            response.set_result (RESULT_OK);
        });

    instrument.on<RebootRequest, RebootResponse> (service, "Reboot", [s] (const auto&, auto& response, auto&) {
        const std::lock_guard<std::mutex> lock (s->mutex);
        ++s->reboots;
        response.set_result (RESULT_OK);
    });

    instrument.on<GetMasterEQCoeffsRequest, GetMasterEQCoeffsResponse> (
        service, "GetMasterEQCoeffs", [s] (const auto&, auto& response, auto&) {
            const std::lock_guard<std::mutex> lock (s->mutex);
            response.set_result (RESULT_OK);
            // Bands go out in stored order. An empty vector gives an OK reply with no bands.
            for (const auto& band : s->bands)
                *response.add_band() = band;
        });

    instrument.on<GetUserSampleBankMemoryRequest, GetUserSampleBankMemoryResponse> (
        service, "GetUserSampleBankMemory", [s] (const auto&, auto& response, auto&) {
            const std::lock_guard<std::mutex> lock (s->mutex);
            response.set_result (RESULT_OK);
            response.set_memory_bytes (s->memoryBytes);
        });

    instrument.on<GetPatchSequencerLaneStatusRequest, GetPatchSequencerLaneStatusResponse> (
        service, "GetPatchSequencerLaneStatus", [s] (const auto& request, auto& response, auto&) {
            const std::lock_guard<std::mutex> lock (s->mutex);
            s->laneRequests.push_back (request);
            // A whole-message copy, so the reply carries whatever result code setLaneStatus
            // stored, including a non-OK one.
            response = s->laneStatus;
        });

    instrument.on<GetZembaPhysicsPositionRequest, GetZembaPhysicsPositionResponse> (
        service, "GetZembaPhysicsPosition", [s] (const auto&, auto& response, auto&) {
            const std::lock_guard<std::mutex> lock (s->mutex);
            // A whole-message copy, as with the lane status.
            response = s->physics;
        });

    instrument.on<SetZembaPhysicsPositionRequest, SetZembaPhysicsPositionResponse> (
        service, "SetZembaPhysicsPosition", [s] (const auto& request, auto& response, auto&) {
            const std::lock_guard<std::mutex> lock (s->mutex);
            // Logs the full request but applies only the pad position. After defaults, setting
            // (0.1, 0.2) makes GetZembaPhysicsPosition report (0.1, 0.2) while the gravity point
            // stays at (-0.5, 0.5) and strength and enabled are unchanged.
            s->physicsUpdates.push_back (request);
            s->physics.set_position_x (request.position_x());
            s->physics.set_position_y (request.position_y());
            response.set_result (RESULT_OK);
        });

    instrument.on<SelectLayerRequest, SelectLayerResponse> (
        service, "SelectLayer", [s] (const auto& request, auto& response, auto&) {
            const std::lock_guard<std::mutex> lock (s->mutex);
            s->selections.push_back (request.layer_index());
            // Not range-checked: any index, including a negative one, becomes what
            // GetSelectedLayer reports.
            s->selectedLayer = request.layer_index();
            response.set_result (RESULT_OK);
        });

    instrument.on<GetSelectedLayerRequest, GetSelectedLayerResponse> (
        service, "GetSelectedLayer", [s] (const auto&, auto& response, auto&) {
            const std::lock_guard<std::mutex> lock (s->mutex);
            response.set_result (RESULT_OK);
            response.set_layer_index (s->selectedLayer);
        });

    instrument.on<GetAnimationValuesRequest, GetAnimationValuesResponse> (
        service, "GetAnimationValues", [s] (const auto& request, auto& response, auto&) {
            const std::lock_guard<std::mutex> lock (s->mutex);
            s->animationRequests.push_back (request);
            // Copies the stored reply whole, whatever the request asked for.
            response = s->animation;
        });

    instrument.on<RandomizeRequest, RandomizeResponse> (
        service, "Randomize", [s] (const auto& request, auto& response, auto&) {
            const std::lock_guard<std::mutex> lock (s->mutex);
            s->randomizations.push_back (request);
            response.set_result (RESULT_OK);
        });
}

// Takes effect for the next request handled. A reply already built under the lock keeps the old
// value.
void ProductServiceSim::setLaneStatus (const GetPatchSequencerLaneStatusResponse& reply)
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    state->laneStatus = reply;
}

void ProductServiceSim::setMasterEQBands (const std::vector<GetMasterEQCoeffsResponse_Band>& bands)
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    state->bands = bands;
}

void ProductServiceSim::setPhysics (const GetZembaPhysicsPositionResponse& reply)
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    state->physics = reply;
}

void ProductServiceSim::setSelectedLayer (int32_t layerIndex)
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    state->selectedLayer = layerIndex;
}

void ProductServiceSim::setUserSampleBankMemory (int32_t bytes)
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    state->memoryBytes = bytes;
}

void ProductServiceSim::setAnimationValues (const GetAnimationValuesResponse& reply)
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    state->animation = reply;
}

// Reflects whichever came last: setSelectedLayer or a SelectLayer request.
int32_t ProductServiceSim::selectedLayer() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->selectedLayer;
}

// Returns a copy taken under the lock, so the caller can iterate over it while handlers keep
// appending.
std::vector<ShowPopupMessageRequest> ProductServiceSim::popups() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->popups;
}

std::vector<PreventActivityRequest> ProductServiceSim::preventActivityRequests() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->prevents;
}

int ProductServiceSim::reboots() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->reboots;
}

std::vector<GetPatchSequencerLaneStatusRequest> ProductServiceSim::laneStatusRequests() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->laneRequests;
}

std::vector<SetZembaPhysicsPositionRequest> ProductServiceSim::physicsUpdates() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->physicsUpdates;
}

std::vector<int32_t> ProductServiceSim::layerSelections() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->selections;
}

std::vector<RandomizeRequest> ProductServiceSim::randomizeRequests() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->randomizations;
}

std::vector<GetAnimationValuesRequest> ProductServiceSim::animationRequests() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->animationRequests;
}

// selectedLayer is a canned answer, not a record. A SelectLayer seen before the clear therefore
// still shows in GetSelectedLayer afterwards.
void ProductServiceSim::clearRecords()
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    state->popups.clear();
    state->prevents.clear();
    state->reboots = 0;
    state->laneRequests.clear();
    state->physicsUpdates.clear();
    state->selections.clear();
    state->randomizations.clear();
    state->animationRequests.clear();
}

} // namespace InstrumentSim
