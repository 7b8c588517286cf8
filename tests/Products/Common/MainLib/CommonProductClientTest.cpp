// The product client against the simulated instrument's ProductService, and
// the copies into its plain records.
#include "Products/Common/MainLib/CommonProductClient.h"

#include "Products/Common/MainLib/CommonProductMessages.rpcz.h"
#include "instrument-sim/ProductServiceSim.h"

#include "ClientTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using namespace Lumerant::CommonProduct;
using namespace VeskProtocolMessage::CommonProduct;
using ClientTest::Transport;
using InstrumentSim::Fault;
using InstrumentSim::ProductServiceSim;
using InstrumentSim::SimulatedInstrument;

// The service name under which the simulator logs, counts and faults the product methods; every
// log lookup and addFault in these tests passes it.
const std::string productService = "ProductService";
// Written into outputs before a call; an output that still holds this value afterwards was not
// written by the wrapper.
constexpr int sentinel = -99;

// One simulated instrument with its product service.
class ProductInstrument
{
public:
    explicit ProductInstrument (Transport transport, int inprocPort = 42000) : kind (transport)
    {
        SimulatedInstrument::Config config;
        config.pingInterval = 250ms;
        if (transport == Transport::inproc)
        {
            config.host = "inproc";
            config.port = inprocPort;
            sim = std::make_unique<SimulatedInstrument> (config, &Lumerant::API::ZmqContext::getInstance());
            product = std::make_unique<ProductServiceSim> (*sim);
            sim->start();
        }
        else
        {
            config.host = "127.0.0.1";
            sim = std::make_unique<SimulatedInstrument> (config);
            product = std::make_unique<ProductServiceSim> (*sim);
            sim->startOnFreePort (ClientTest::firstTcpPort, ClientTest::lastTcpPort);
        }
    }

    // Returns the client's connect code: 0 on success, and Lumerant::Client::wrongProduct when
    // expectedProduct does not match, as a later test shows. The port is read back from the
    // simulator, so the tcp case finds the port it picked.
    int connect (Lumerant::Client& client, const std::string& expectedProduct = "") const
    {
        return client.connect ("Product Test", "1.0", kind == Transport::inproc ? "inproc" : "127.0.0.1",
                               sim->port(), expectedProduct);
    }

    // Counts the ProductService requests of this method that the instrument logged, so a test can
    // check that a wrapper sent exactly one request.
    std::size_t calls (const std::string& method) const { return sim->log().count (productService, method); }

    // Each recorded violation becomes a non-fatal failure, so one test reports all of them instead
    // of stopping at the first.
    void expectNoViolations() const
    {
        for (const auto& v : sim->violations())
            ADD_FAILURE() << "protocol violation: " << v.what << " (" << v.service << "." << v.method << ")";
    }

    Transport kind;
    std::unique_ptr<SimulatedInstrument> sim;
    std::unique_ptr<ProductServiceSim> product;
};

// Connects in SetUp, with ASSERT so that a failed connect skips the test body. Members are
// destroyed in reverse order, so the client goes before the instrument it talks to.
class ConnectedProductClient : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ (instrument.connect (client), 0); }

    void TearDown() override
    {
        // Violations are checked while the connection is still up, before disconnect.
        instrument.expectNoViolations();
        client.disconnect();
    }

    ProductInstrument instrument { Transport::inproc };
    CommonProductClient client;
};

//==============================================================================
// Each wrapper under each way a call can end.

struct Outcome
{
    bool reported = false;       // the wrapper's success value
    bool outputWritten = false;  // its output moved off the sentinel
};

// One row per client wrapper: name forms the test name, method is the RPC name as the simulator
// logs it, and hasResult and hasOutput choose which Outcome fields the test checks.
struct WrapperCase
{
    const char* name;
    const char* method;
    bool hasResult;  // false: the call reports nothing
    bool hasOutput;
    std::function<Outcome (CommonProductClient&)> call;
};

// Twelve rows; each lambda seeds its outputs with the sentinel, makes one call and reports what it
// saw. Two rows share the GetUserSampleBankMemory method through its two overloads.
const std::vector<WrapperCase> wrapperCases = {
    { "showPopupMessage", "ShowPopupMessage", false, false,
      [] (CommonProductClient& c) { c.showPopupMessage ("Hi", 3000); return Outcome {}; } },
    { "preventActivity", "PreventActivity", false, false,
      [] (CommonProductClient& c) { c.preventActivity (false, true); return Outcome {}; } },
    { "reboot", "Reboot", false, false, [] (CommonProductClient& c) { c.reboot(); return Outcome {}; } },
    { "getPatchSequencerLaneStatus", "GetPatchSequencerLaneStatus", true, true,
      [] (CommonProductClient& c) {
          PatchSequencerStatus status;
          // Two fields, in the first value lane and in the timing lane, are seeded; a write to
          // either counts as output written.
          status.valueLanes[0].numSteps = sentinel;
          status.timing.loopEndStep = sentinel;
          const bool ok = c.getPatchSequencerLaneStatus (status, 2, true);
          return Outcome { ok, status.valueLanes[0].numSteps != sentinel || status.timing.loopEndStep != sentinel };
      } },
    { "getZembaPhysicsPosition", "GetZembaPhysicsPosition", true, true,
      [] (CommonProductClient& c) {
          PhysicsPosition position;
          position.positionX = sentinel;
          const bool ok = c.getZembaPhysicsPosition (position);
          return Outcome { ok, position.positionX != sentinel };
      } },
    { "setZembaPhysicsPosition", "SetZembaPhysicsPosition", true, false,
      [] (CommonProductClient& c) { return Outcome { c.setZembaPhysicsPosition (true, 0.5f, -0.5f, 2.0f, -3.0f) }; } },
    { "getMasterEQCoeffs", "GetMasterEQCoeffs", true, true,
      [] (CommonProductClient& c) {
          MasterEQBand bands[numMasterEQBands];
          // The first and the last band are seeded, so a copy into any part of the array is likely
          // to show.
          bands[0].b0 = sentinel;
          bands[3].a2 = sentinel;
          const bool ok = c.getMasterEQCoeffs (bands);
          return Outcome { ok, bands[0].b0 != sentinel || bands[3].a2 != sentinel };
      } },
    { "selectLayer", "SelectLayer", true, false,
      [] (CommonProductClient& c) { return Outcome { c.selectLayer (3) }; } },
    { "getSelectedLayer", "GetSelectedLayer", true, true,
      [] (CommonProductClient& c) {
          std::int32_t layer = sentinel;
          const bool ok = c.getSelectedLayer (layer);
          return Outcome { ok, layer != sentinel };
      } },
    { "getUserSampleBankMemory", "GetUserSampleBankMemory", true, true,
      [] (CommonProductClient& c) {
          // The unchecked overload returns the byte count directly, and this row takes 0 as both
          // failure and no output.
          const auto bytes = c.getUserSampleBankMemory();
          return Outcome { bytes != 0, bytes != 0 };
      } },
    { "getUserSampleBankMemoryChecked", "GetUserSampleBankMemory", true, true,
      [] (CommonProductClient& c) {
          // The checked overload separates success from the value, so a real 0 stays
          // distinguishable from a failure.
          std::int32_t bytes = sentinel;
          const bool ok = c.getUserSampleBankMemory (bytes);
          return Outcome { ok, bytes != sentinel };
      } },
    { "randomize", "Randomize", true, false,
      [] (CommonProductClient& c) {
          return Outcome { c.randomize (1, RandomizeRequest::SCOPE_FILTER, 0, 100.0f, 50.0f, true, 25.0f) };
      } },
};

// Each way a call can end; every value except ok is set up in the test by a fault on the simulator
// or a short deadline.
enum class Ending
{
    ok,
    resultNotOk,
    undeclaredResult,
    deadlinePassed,
    errorStatus,
    unparseableReply
};

// Gives the readable part of the parameterised test names; "?" is reached only for a value outside
// the enum.
const char* endingName (Ending e)
{
    switch (e)
    {
        case Ending::ok:               return "ok";
        case Ending::resultNotOk:      return "resultNotOk";
        case Ending::undeclaredResult: return "undeclaredResult";
        case Ending::deadlinePassed:   return "deadlinePassed";
        case Ending::errorStatus:      return "errorStatus";
        case Ending::unparseableReply: return "unparseableReply";
    }
    return "?";
}

constexpr std::int32_t shortDeadlineMs = 200;

// When the instrument answers a call of a deadlinePassed row: well after the
// short deadline but before the client's default one (5 s), so that a call
// that waited the default instead of the deadline of the moment gets the
// answer. Such a call ends no earlier than the answer; one ended by its
// deadline ends long before it, also on a busy machine. Dropped unsent when
// the test ends first.
constexpr auto lateAnswer = std::chrono::seconds (3);

// A call of a deadlinePassed row ended by its deadline, not by the answer.
void expectEndedByTheShortDeadline (std::chrono::steady_clock::duration elapsed)
{
    // Allows the call to end up to 20 ms before the nominal deadline, so with 200 ms anything from
    // 180 ms up to the 3 s late answer passes.
    EXPECT_GE (elapsed, std::chrono::milliseconds (shortDeadlineMs - 20));
    EXPECT_LT (elapsed, lateAnswer) << "the call waited for the late answer instead of its "
                                    << shortDeadlineMs << " ms deadline";
}

// Combines the connected fixture with a (wrapper row, ending) parameter.
class WrapperEndings : public ConnectedProductClient,
                       public ::testing::WithParamInterface<std::tuple<WrapperCase, Ending>>
{
};

// Builds names such as "selectLayer_deadlinePassed"; the table's names and endingName give only
// letters and the underscore, which gtest accepts in test names.
std::string wrapperEndingName (const ::testing::TestParamInfo<WrapperEndings::ParamType>& param)
{
    return std::string (std::get<0> (param.param).name) + "_" + endingName (std::get<1> (param.param));
}

std::string endingParamName (const ::testing::TestParamInfo<Ending>& param)
{
    return endingName (param.param);
}

TEST_P (WrapperEndings, ReportSuccessOnlyForAnOkReplyAndWriteOutputsOnlyThen)
{
    const auto& [wrapper, ending] = GetParam();

    switch (ending)
    {
        case Ending::ok: break;
        case Ending::resultNotOk:
            // The simulator answers with a generic failure result, so the reply arrives in time
            // and parses but does not say ok.
            instrument.sim->addFault (productService, wrapper.method,
                                      Fault::resultCode (VeskProtocolMessage::RESULT_GENERIC_FAILURE));
            break;
        case Ending::undeclaredResult:
            instrument.sim->addFault (productService, wrapper.method, Fault::resultCode (9));
            break;
        case Ending::deadlinePassed:
            // The deadline is set before the call, so the wrapper must use this deadline rather
            // than the client's 5 s default to end before the delayed answer.
            client.setDefaultDeadline (shortDeadlineMs);
            instrument.sim->addFault (productService, wrapper.method, Fault::delayed (lateAnswer));
            break;
        case Ending::errorStatus:
            instrument.sim->addFault (productService, wrapper.method, Fault::errorStatus (-3, "refused"));
            break;
        case Ending::unparseableReply:
            // The reply body is replaced by these raw bytes, which the wrapper must not read as a
            // successful reply.
            instrument.sim->addFault (productService, wrapper.method, Fault::rawPayload ("\x0a\x05\x01"));
            break;
    }

    // The call is timed for every row, but only the deadline row checks the time.
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = wrapper.call (client);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // A call that ran out of time may end before the instrument read it.
    EXPECT_TRUE (instrument.sim->log().waitFor (productService, wrapper.method, 1, ClientTest::eventBound));
    // Exactly one logged request means no wrapper retries after a failed ending.
    EXPECT_EQ (instrument.calls (wrapper.method), 1u);

    const bool success = ending == Ending::ok;
    // Only the ok ending counts as success; every other ending must read as a failure, both in the
    // reported value and in the untouched output.
    if (wrapper.hasResult)
    {
        // Wrappers that report nothing skip this check and are judged only by the request count
        // and, for a deadline, by the elapsed time.
        EXPECT_EQ (outcome.reported, success);
    }
    if (wrapper.hasOutput)
    {
        EXPECT_EQ (outcome.outputWritten, success);
    }
    // The calls that report nothing show their deadline only in their time.
    if (ending == Ending::deadlinePassed)
        expectEndedByTheShortDeadline (elapsed);
}

// Every wrapper row runs under every ending: 12 rows times 6 endings give 72 tests.
INSTANTIATE_TEST_SUITE_P (
    ProductOperations, WrapperEndings,
    ::testing::Combine (::testing::ValuesIn (wrapperCases),
                        ::testing::Values (Ending::ok, Ending::resultNotOk, Ending::undeclaredResult,
                                           Ending::deadlinePassed, Ending::errorStatus, Ending::unparseableReply)),
    wrapperEndingName);

// Without a connection there is no stub, and every wrapper must fail without writing outputs.
TEST (ProductClientBeforeConnect, EveryOperationGivesItsFailureValue)
{
    CommonProductClient client;
    EXPECT_EQ (client.getProductServiceStub(), nullptr);
    for (const auto& wrapper : wrapperCases)
    {
        SCOPED_TRACE (wrapper.name);
        const Outcome outcome = wrapper.call (client);
        EXPECT_FALSE (outcome.reported);
        EXPECT_FALSE (outcome.outputWritten);
    }

    int done = 0;
    // Even without a stub, randomizeTarget still runs onDone exactly once before it returns.
    client.randomizeTarget (7, 0, 100.0f, 100.0f, false, 100.0f, [&done] { ++done; });
    EXPECT_EQ (done, 1);
}

//==============================================================================
// What goes out.

TEST_F (ConnectedProductClient, RequestsCarryTheCallersArguments)
{
    // All calls go out first; the checks below then read what the simulator recorded for each
    // method.
    client.showPopupMessage ("Hi", 3000);
    client.preventActivity (false, true);
    client.reboot();
    PatchSequencerStatus status;
    ASSERT_TRUE (client.getPatchSequencerLaneStatus (status, 4, true));
    ASSERT_TRUE (client.setZembaPhysicsPosition (true, 0.5f, -0.5f, 2.0f, -3.0f));
    ASSERT_TRUE (client.selectLayer (3));
    ASSERT_TRUE (client.randomize (2, RandomizeRequest::SCOPE_SEQUENCE_LANE, 5, 80.0f, 60.0f, true, 40.0f));

    const auto& product = *instrument.product;

    const auto popups = product.popups();
    ASSERT_EQ (popups.size(), 1u);
    EXPECT_EQ (popups[0].text(), "Hi");
    EXPECT_EQ (popups[0].time_ms(), 3000);

    const auto prevents = product.preventActivityRequests();
    ASSERT_EQ (prevents.size(), 1u);
    EXPECT_FALSE (prevents[0].prevent());
    EXPECT_TRUE (prevents[0].also_steal_voices());

    EXPECT_EQ (product.reboots(), 1);

    const auto lanes = product.laneStatusRequests();
    ASSERT_EQ (lanes.size(), 1u);
    EXPECT_EQ (lanes[0].layer_index(), 4);
    EXPECT_TRUE (lanes[0].find_newest());

    const auto pad = product.physicsUpdates();
    ASSERT_EQ (pad.size(), 1u);
    EXPECT_TRUE (pad[0].pad_pressed());
    EXPECT_EQ (pad[0].position_x(), 0.5f);
    EXPECT_EQ (pad[0].position_y(), -0.5f);
    EXPECT_EQ (pad[0].velocity_x(), 2.0f);
    EXPECT_EQ (pad[0].velocity_y(), -3.0f);

    // The simulator keeps every selected layer in order, so this checks both the value and that
    // only one selection went out.
    EXPECT_EQ (product.layerSelections(), std::vector<std::int32_t> { 3 });

    const auto randomizations = product.randomizeRequests();
    ASSERT_EQ (randomizations.size(), 1u);
    EXPECT_EQ (randomizations[0].layer_index(), 2);
    EXPECT_EQ (randomizations[0].scope(), RandomizeRequest::SCOPE_SEQUENCE_LANE);
    EXPECT_EQ (randomizations[0].scope_index(), 5);
    EXPECT_EQ (randomizations[0].fx_mod_knob_values_scale_percent(), 80.0f);
    EXPECT_EQ (randomizations[0].modulation_intensities_scale_percent(), 60.0f);
    EXPECT_TRUE (randomizations[0].randomize_fx_enables());
    EXPECT_EQ (randomizations[0].speed_scale_percent(), 40.0f);

    // Nothing here asks for animation values.
    EXPECT_EQ (instrument.calls ("GetAnimationValues"), 0u);
}

TEST_F (ConnectedProductClient, EmptyPopupSendsOnlyTheTime)
{
    // An empty text and a null pointer must give byte-for-byte the same request.
    client.showPopupMessage ("", -1);
    client.showPopupMessage (nullptr, -1);

    const auto records = instrument.sim->log().of (productService, "ShowPopupMessage");
    ASSERT_EQ (records.size(), 2u);
    // Both recorded requests must equal these fixed bytes exactly.
    const std::string expected = "\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01";
    EXPECT_EQ (records[0].request, expected);
    EXPECT_EQ (records[1].request, expected);
}

// Answers come from the simulator's state, so a selectLayer made through the client is seen by the
// following getSelectedLayer.
TEST_F (ConnectedProductClient, ReadsAnswerFromTheInstrumentsState)
{
    instrument.product->setSelectedLayer (2);
    std::int32_t layer = sentinel;
    ASSERT_TRUE (client.getSelectedLayer (layer));
    EXPECT_EQ (layer, 2);

    ASSERT_TRUE (client.selectLayer (5));
    ASSERT_TRUE (client.getSelectedLayer (layer));
    EXPECT_EQ (layer, 5);

    instrument.product->setUserSampleBankMemory (123456);
    // The unchecked overload returns the value itself when it is not 0.
    EXPECT_EQ (client.getUserSampleBankMemory(), 123456);

    // A reported 0 is a success only through the checked form.
    instrument.product->setUserSampleBankMemory (0);
    std::int32_t bytes = sentinel;
    EXPECT_TRUE (client.getUserSampleBankMemory (bytes));
    EXPECT_EQ (bytes, 0);

    PhysicsPosition position;
    // Velocities are preset because the get copies no velocity fields; they must still read 7 and
    // 8 afterwards.
    position.velocityX = 7.0f;
    position.velocityY = 8.0f;
    ASSERT_TRUE (client.setZembaPhysicsPosition (false, 0.125f, 0.875f, 0.0f, 0.0f));
    ASSERT_TRUE (client.getZembaPhysicsPosition (position));
    EXPECT_TRUE (position.physicsEnabled);
    EXPECT_EQ (position.positionX, 0.125f);
    EXPECT_EQ (position.positionY, 0.875f);
    // The gravity point and strength come from the simulator's reply, not from the set call's
    // arguments.
    EXPECT_EQ (position.gravityPointPositionX, -0.5f);
    EXPECT_EQ (position.gravityPointPositionY, 0.5f);
    EXPECT_EQ (position.inverseGravityPointStrength, 3.0f);
    EXPECT_EQ (position.velocityX, 7.0f);
    EXPECT_EQ (position.velocityY, 8.0f);
}

TEST_F (ConnectedProductClient, FailedGetSelectedLayerKeepsTheOutput)
{
    // The simulator answers GetSelectedLayer with a no-object result.
    instrument.sim->addFault (productService, "GetSelectedLayer",
                              Fault::resultCode (VeskProtocolMessage::RESULT_NO_OBJECT), 1);
    std::int32_t layer = 11;
    EXPECT_FALSE (client.getSelectedLayer (layer));
    // A failed get leaves the caller's variable as it was.
    EXPECT_EQ (layer, 11);
}

//==============================================================================
// Sequencer lanes.

void expectLane (const SequencerLaneStatus& lane, int laneNumber)
{
    // The simulator fills lane n with 100 * (n + 1) + k; lane 0 gets numSteps 101, lane 5 gets
    // 601, and the master and timing lanes, passed as 6 and 7, get 701 and 801.
    const int base = 100 * (laneNumber + 1);
    EXPECT_EQ (lane.numSteps, base + 1);
    EXPECT_EQ (lane.currentStep, base + 2);
    EXPECT_EQ (lane.startStep, base + 3);
    EXPECT_EQ (lane.endStep, base + 4);
    EXPECT_EQ (lane.loopStartStep, base + 5);
    EXPECT_EQ (lane.loopEndStep, base + 6);
    EXPECT_EQ (lane.currentSeqControlStep, base + 7);
}

// Seeds the first and last value lanes and the master and timing lanes, so writes to these lanes
// can be detected.
PatchSequencerStatus sentinelStatus()
{
    PatchSequencerStatus status;
    for (auto* lane : { &status.valueLanes[0], &status.valueLanes[5], &status.master, &status.timing })
    {
        lane->numSteps = sentinel;
        lane->durationPercentComplete = -1.0f;
        lane->userTag = sentinel;
    }
    return status;
}

TEST (LaneStatusFromResponse, CopiesEveryFieldOfEveryLane)
{
    auto status = sentinelStatus();
    // A reply with six value lanes, and with master and timing present by default.
    ASSERT_TRUE (laneStatusFromResponse (ProductServiceSim::laneStatusReply (6), status));

    for (int i = 0; i < PatchSequencerStatus::numValueLanes; ++i)
    {
        SCOPED_TRACE (i);
        expectLane (status.valueLanes[static_cast<std::size_t> (i)], i);
    }
    expectLane (status.master, 6);
    expectLane (status.timing, 7);

    // The master's duration is the simulator's 42.5.
    EXPECT_EQ (status.master.durationPercentComplete, 42.5f);
    // Written for the master only; the spare field never.
    EXPECT_EQ (status.valueLanes[0].durationPercentComplete, -1.0f);
    EXPECT_EQ (status.timing.durationPercentComplete, -1.0f);
    for (const auto* lane : { &status.valueLanes[0], &status.valueLanes[5], &status.master, &status.timing })
        EXPECT_EQ (lane->userTag, sentinel);
}

TEST (LaneStatusFromResponse, AbsentMasterAndTimingReadAsZero)
{
    auto status = sentinelStatus();
    // The reply omits the master and timing lanes; their step fields must then be overwritten with
    // a default SequencerLaneStatus's values, not left at the sentinel.
    ASSERT_TRUE (laneStatusFromResponse (ProductServiceSim::laneStatusReply (6, false, false), status));

    const SequencerLaneStatus zero;
    for (const auto* lane : { &status.master, &status.timing })
    {
        EXPECT_EQ (lane->numSteps, zero.numSteps);
        EXPECT_EQ (lane->currentStep, zero.currentStep);
        EXPECT_EQ (lane->startStep, zero.startStep);
        EXPECT_EQ (lane->endStep, zero.endStep);
        EXPECT_EQ (lane->loopStartStep, zero.loopStartStep);
        EXPECT_EQ (lane->loopEndStep, zero.loopEndStep);
        EXPECT_EQ (lane->currentSeqControlStep, zero.currentSeqControlStep);
    }
    // The master's duration is still copied when the master lane is absent.
    EXPECT_EQ (status.master.durationPercentComplete, 42.5f);
    EXPECT_EQ (status.timing.durationPercentComplete, -1.0f);
}

// Runs the lane-count check with replies of 0, 5, 6 and 7 value lanes.
class LaneCounts : public ConnectedProductClient, public ::testing::WithParamInterface<int>
{
};

TEST_P (LaneCounts, OnlySixValueLanesAreAccepted)
{
    const int lanes = GetParam();
    const auto reply = ProductServiceSim::laneStatusReply (lanes);
    instrument.product->setLaneStatus (reply);

    auto direct = sentinelStatus();
    auto viaClient = sentinelStatus();
    // Only exactly six lanes are accepted; 5 and 7 both fail.
    const bool expected = lanes == 6;
    EXPECT_EQ (laneStatusFromResponse (reply, direct), expected);
    // The same reply is copied directly and through the simulator and client, and both paths must
    // agree.
    EXPECT_EQ (client.getPatchSequencerLaneStatus (viaClient, 0, false), expected);

    for (const auto* status : { &direct, &viaClient })
    {
        if (expected)
            expectLane (status->valueLanes[5], 5);
        else
        {
            // A rejected reply leaves even the master and timing lanes untouched, not just the
            // value lanes.
            EXPECT_EQ (status->valueLanes[0].numSteps, sentinel);
            EXPECT_EQ (status->master.numSteps, sentinel);
            EXPECT_EQ (status->timing.numSteps, sentinel);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (ProductOperations, LaneCounts, ::testing::Values (0, 5, 6, 7));

TEST (PhysicsPositionFromResponse, CopiesThePadAndLeavesTheVelocities)
{
    GetZembaPhysicsPositionResponse reply;
    reply.set_physics_enabled (true);
    reply.set_position_x (1.0f);
    reply.set_position_y (2.0f);
    reply.set_gravity_point_position_x (3.0f);
    reply.set_gravity_point_position_y (4.0f);
    reply.set_inverse_gravity_point_strength (5.0f);

    PhysicsPosition position;
    position.velocityX = 6.0f;
    position.velocityY = 7.0f;
    // Copies the five pad fields in the reply; the velocities, which the reply lacks, keep their
    // previous values.
    physicsPositionFromResponse (reply, position);

    EXPECT_TRUE (position.physicsEnabled);
    EXPECT_EQ (position.positionX, 1.0f);
    EXPECT_EQ (position.positionY, 2.0f);
    EXPECT_EQ (position.gravityPointPositionX, 3.0f);
    EXPECT_EQ (position.gravityPointPositionY, 4.0f);
    EXPECT_EQ (position.inverseGravityPointStrength, 5.0f);
    EXPECT_EQ (position.velocityX, 6.0f);
    EXPECT_EQ (position.velocityY, 7.0f);
}

//==============================================================================
// Master EQ.

class EqBandCounts : public ConnectedProductClient, public ::testing::WithParamInterface<int>
{
};

TEST_P (EqBandCounts, FourOrMoreBandsGiveTheFirstFourFewerFail)
{
    const int count = GetParam();
    // The simulator serves count bands, band b having coefficients b + 0.1 up to b + 0.5, so band
    // 2 has b0 2.1 and a2 2.5.
    instrument.product->setMasterEQBands (ProductServiceSim::eqBands (count));

    MasterEQBand bands[numMasterEQBands];
    for (auto& band : bands)
        band = MasterEQBand { -1.0f, -2.0f, -3.0f, -4.0f, -5.0f };

    const bool ok = client.getMasterEQCoeffs (bands);
    // At least numMasterEQBands bands succeed and fill the first numMasterEQBands; fewer fail and
    // write nothing.
    ASSERT_EQ (ok, count >= numMasterEQBands);

    for (int b = 0; b < numMasterEQBands; ++b)
    {
        SCOPED_TRACE (b);
        const float offset = ok ? static_cast<float> (b) : 0.0f;
        EXPECT_EQ (bands[b].b0, ok ? offset + 0.1f : -1.0f);
        EXPECT_EQ (bands[b].b1, ok ? offset + 0.2f : -2.0f);
        EXPECT_EQ (bands[b].b2, ok ? offset + 0.3f : -3.0f);
        EXPECT_EQ (bands[b].a1, ok ? offset + 0.4f : -4.0f);
        EXPECT_EQ (bands[b].a2, ok ? offset + 0.5f : -5.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (ProductOperations, EqBandCounts, ::testing::Values (0, 3, 4, 5));

//==============================================================================
// Randomisation.

struct ScopeCase
{
    std::int32_t target;
    RandomizeRequest::Scope scope;
    std::int32_t index;
};

// Targets 6, 7 and 8 all select SCOPE_EFFECT, with indexes 0, 1 and 2; 9, 13, negative and extreme
// targets fall back to SCOPE_PERFORMANCE with index 0.
TEST (RandomizeScope, MapsTargetsToScopes)
{
    const ScopeCase cases[] = {
        { 0, RandomizeRequest::SCOPE_PERFORMANCE, 0 },
        { 1, RandomizeRequest::SCOPE_PROGRAM_SELECT, 0 },
        { 2, RandomizeRequest::SCOPE_PROGRAM_SELECT_AND_EFFECTS, 0 },
        { 3, RandomizeRequest::SCOPE_PERFORMANCE_MOD_KNOBS, 0 },
        { 4, RandomizeRequest::SCOPE_ARPEGGIATOR, 0 },
        { 5, RandomizeRequest::SCOPE_ALL_EFFECTS, 0 },
        { 6, RandomizeRequest::SCOPE_EFFECT, 0 },
        { 7, RandomizeRequest::SCOPE_EFFECT, 1 },
        { 8, RandomizeRequest::SCOPE_EFFECT, 2 },
        { 9, RandomizeRequest::SCOPE_PERFORMANCE, 0 },
        { 10, RandomizeRequest::SCOPE_FILTER, 0 },
        { 11, RandomizeRequest::SCOPE_PITCH, 0 },
        { 12, RandomizeRequest::SCOPE_AMP, 0 },
        { 13, RandomizeRequest::SCOPE_PERFORMANCE, 0 },
        { -1, RandomizeRequest::SCOPE_PERFORMANCE, 0 },
        { INT_MIN, RandomizeRequest::SCOPE_PERFORMANCE, 0 },
        { INT_MAX, RandomizeRequest::SCOPE_PERFORMANCE, 0 },
    };

    // An unconnected client suffices, since the mapping makes no call.
    CommonProductClient client;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        const auto [scope, index] = client.getRandomizeScope (c.target);
        EXPECT_EQ (scope, c.scope);
        EXPECT_EQ (index, c.index);
    }
}

// Parameterised with ok, resultNotOk and deadlinePassed only; the other endings are never
// instantiated here.
class RandomizeTargetEndings : public ConnectedProductClient, public ::testing::WithParamInterface<Ending>
{
};

TEST_P (RandomizeTargetEndings, SendsTheTargetsScopeAndRunsOnDoneOnce)
{
    switch (GetParam())
    {
        case Ending::resultNotOk:
            instrument.sim->addFault (productService, "Randomize",
                                      Fault::resultCode (VeskProtocolMessage::RESULT_GENERIC_FAILURE));
            break;
        case Ending::deadlinePassed:
            client.setDefaultDeadline (shortDeadlineMs);
            instrument.sim->addFault (productService, "Randomize", Fault::delayed (lateAnswer));
            break;
        default: break;
    }

    int done = 0;
    std::thread::id doneThread;
    const auto start = std::chrono::steady_clock::now();
    // Target 7 maps to SCOPE_EFFECT with index 1 and layer 3 is passed through, as the checks
    // below expect.
    client.randomizeTarget (7, 3, 100.0f, 50.0f, true, 25.0f, [&] {
        ++done;
        doneThread = std::this_thread::get_id();
    });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Whatever the ending, onDone has already run once when randomizeTarget returns, and on the
    // calling thread.
    EXPECT_EQ (done, 1);
    if (GetParam() == Ending::deadlinePassed)
        expectEndedByTheShortDeadline (elapsed);
    EXPECT_EQ (doneThread, std::this_thread::get_id());

    // A call that ran out of time may end before the instrument read it.
    EXPECT_TRUE (instrument.sim->log().waitFor (productService, "Randomize", 1, ClientTest::eventBound));
    const auto sent = instrument.product->randomizeRequests();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].scope(), RandomizeRequest::SCOPE_EFFECT);
    EXPECT_EQ (sent[0].scope_index(), 1);
    EXPECT_EQ (sent[0].layer_index(), 3);
    EXPECT_EQ (sent[0].fx_mod_knob_values_scale_percent(), 100.0f);
    EXPECT_EQ (sent[0].modulation_intensities_scale_percent(), 50.0f);
    EXPECT_TRUE (sent[0].randomize_fx_enables());
    EXPECT_EQ (sent[0].speed_scale_percent(), 25.0f);
}

INSTANTIATE_TEST_SUITE_P (ProductOperations, RandomizeTargetEndings,
                          ::testing::Values (Ending::ok, Ending::resultNotOk, Ending::deadlinePassed),
                          endingParamName);

TEST_F (ConnectedProductClient, RandomizeTargetWithoutOnDoneStillRandomizes)
{
    // A null onDone must not stop the request; target 8 maps to effect index 2.
    client.randomizeTarget (8, 0, 10.0f, 20.0f, false, 30.0f, nullptr);
    const auto sent = instrument.product->randomizeRequests();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].scope(), RandomizeRequest::SCOPE_EFFECT);
    EXPECT_EQ (sent[0].scope_index(), 2);
}

// A product with its own list of targets.
class FilterOnlyProduct : public CommonProductClient
{
public:
    std::pair<RandomizeScope, std::int32_t> getRandomizeScope (std::int32_t target) override
    {
        // Gives scope index target * 10, so target 4 sends index 40.
        return { RandomizeRequest::SCOPE_OSCILLATOR, target * 10 };
    }
};

TEST (RandomizeScope, RandomizeTargetUsesTheProductsMapping)
{
    ProductInstrument instrument (Transport::inproc);
    FilterOnlyProduct client;
    ASSERT_EQ (instrument.connect (client), 0);

    // Called through the RandomizerBase reference, so the override is reached through dynamic
    // dispatch.
    Lumerant::CommonProduct::RandomizerBase& randomizer = client;
    randomizer.randomizeTarget (4, 1, 1.0f, 2.0f, false, 3.0f, {});

    const auto sent = instrument.product->randomizeRequests();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].scope(), RandomizeRequest::SCOPE_OSCILLATOR);
    EXPECT_EQ (sent[0].scope_index(), 40);
    client.disconnect();
}

//==============================================================================
// The stub across connects.

class StubLifecycle : public ::testing::TestWithParam<Transport>
{
};

// A weak_ptr expires once no shared_ptr to the stub remains, so it shows whether the client has
// let go of a stub.
TEST_P (StubLifecycle, EachConnectReplacesTheStubAndDeletesTheOldOne)
{
    ProductInstrument first (GetParam(), 42010);
    ProductInstrument second (GetParam(), 42020);
    CommonProductClient client;

    ASSERT_EQ (first.connect (client), 0);
    // The shared_ptr from getProductServiceStub is a temporary, so only the client keeps the stub
    // alive after this line.
    std::weak_ptr<ProductService_Stub> firstStub = client.getProductServiceStub();
    ASSERT_FALSE (firstStub.expired());
    ASSERT_TRUE (client.selectLayer (1));

    // Same instrument again: a new stub on a new connection.
    ASSERT_EQ (first.connect (client), 0);
    EXPECT_TRUE (firstStub.expired());
    std::weak_ptr<ProductService_Stub> secondStub = client.getProductServiceStub();
    ASSERT_FALSE (secondStub.expired());
    ASSERT_TRUE (client.selectLayer (2));

    const auto selects = first.sim->log().of (productService, "SelectLayer");
    ASSERT_EQ (selects.size(), 2u);
    // Different peers show that reconnecting to the same instrument opened a new connection.
    EXPECT_NE (selects[0].peer, selects[1].peer);

    // Another instrument: calls now reach it and only it.
    ASSERT_EQ (second.connect (client), 0);
    EXPECT_TRUE (secondStub.expired());
    ASSERT_TRUE (client.selectLayer (3));
    // The extra parentheses keep the braces' comma from splitting the macro's arguments.
    EXPECT_EQ (first.product->layerSelections(), (std::vector<std::int32_t> { 1, 2 }));
    EXPECT_EQ (second.product->layerSelections(), std::vector<std::int32_t> { 3 });

    // A disconnect leaves the stub in place.
    client.disconnect();
    EXPECT_NE (client.getProductServiceStub(), nullptr);

    first.expectNoViolations();
    second.expectNoViolations();
}

TEST_P (StubLifecycle, AFailedConnectAttemptStillReplacesTheStub)
{
    ProductInstrument instrument (GetParam(), 42030);
    CommonProductClient client;

    ASSERT_EQ (instrument.connect (client), 0);
    std::weak_ptr<ProductService_Stub> before = client.getProductServiceStub();

    // The connect fails on the product check, but the old stub is still released and a new one put
    // in place.
    ASSERT_EQ (instrument.connect (client, "Some other product"), Lumerant::Client::wrongProduct);
    EXPECT_TRUE (before.expired());
    EXPECT_NE (client.getProductServiceStub(), nullptr);
}

// The lifecycle tests run over both the inproc and the tcp transport.
INSTANTIATE_TEST_SUITE_P (ProductOperations, StubLifecycle, ::testing::Values (Transport::inproc, Transport::tcp),
                          ClientTest::transportName);

// A listener that still talks to the instrument while the client closes.
class SelectOnDisconnect : public Lumerant::Client::ConnectionListener
{
public:
    // Called while the client closes; dynamic_cast yields null for a client that is not a product
    // client, and the call is then skipped.
    void clientDisconnecting (Lumerant::Client* client) override
    {
        if (auto* product = dynamic_cast<CommonProductClient*> (client))
            selected = product->selectLayer (6);
    }

    bool selected = false;
};

// The client is destroyed at the end of the inner scope while the listener, declared outside it,
// lives on, so the listener's selectLayer runs during destruction and must still reach the
// instrument.
TEST (ProductClientDestruction, ListenersMayStillUseProductOperations)
{
    ProductInstrument instrument (Transport::inproc, 42040);
    SelectOnDisconnect listener;
    {
        CommonProductClient client;
        client.addConnectionListener (&listener);
        ASSERT_EQ (instrument.connect (client), 0);
    }
    EXPECT_TRUE (listener.selected);
    EXPECT_EQ (instrument.product->layerSelections(), std::vector<std::int32_t> { 6 });
}

//==============================================================================
// The simulator's side of the one method no operation sends.

TEST_F (ConnectedProductClient, AnimationValuesComeFromTheCannedReply)
{
    GetAnimationValuesResponse canned;
    canned.set_result (VeskProtocolMessage::RESULT_OK);
    canned.mutable_performance_peak_values()->set_left (0.5f);
    // The canned reply carries one layer whose sequence status is the six-lane reply.
    canned.add_layer_values()->mutable_sequence_status()->CopyFrom (ProductServiceSim::laneStatusReply (6));
    instrument.product->setAnimationValues (canned);

    GetAnimationValuesRequest request;
    request.add_layer_index (0);
    request.add_layer_index (1);
    GetAnimationValuesResponse response;
    const auto stub = client.getProductServiceStub();
    ASSERT_NE (stub, nullptr);
    // No wrapper sends GetAnimationValues, so the stub is called directly with the client's
    // default deadline.
    stub->GetAnimationValues (request, &response, client.getDefaultDeadline());

    // The reply must match the canned one byte for byte.
    EXPECT_EQ (response.SerializeAsString(), canned.SerializeAsString());
    const auto asked = instrument.product->animationRequests();
    ASSERT_EQ (asked.size(), 1u);
    // The simulator recorded the request with both layer indexes.
    EXPECT_EQ (asked[0].layer_index_size(), 2);
}

} // namespace
