// Connecting, identifying, registering and disconnecting a client against the
// simulated instrument; the calls of the client service.

#include "ClientTestSupport.h"

#include "client/Client.h"
#include "client/QELClient.h"
#include "client/RemoteEventManager.h"
#include "client/RemoteSoundLibrary.h"
#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/ClientMessages.pb.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <ostream>
#include <string>

namespace
{

using namespace ClientTest;
using InstrumentSim::Fault;
using InstrumentSim::SimulatedInstrument;
using Lumerant::Client;
using VeskProtocolMessage::ClientAddResponse;
using VeskProtocolMessage::ClientIdentifyServerResponse;
using VeskProtocolMessage::SetDateTimeRequest;

// A name lookup that fails before any query leaves the machine: a label of
// 64 characters cannot be put into a DNS query.
const std::string unresolvableHost = std::string (64, 'a') + ".invalid";

//==============================================================================
// Endpoints

struct EndpointCase
{
    // Used as the case label and as the test name.
    const char* name;
    std::string host;
    bool tcp;            // the instrument listens on 127.0.0.1, else inproc
    // Host expected in the endpoints, which need not be the host passed to connect.
    std::string rpcHost; // the host part of the endpoints ("" for inproc)
};

void PrintTo (const EndpointCase& c, std::ostream* os) { *os << c.name; }

class ClientEndpointTest : public ::testing::TestWithParam<EndpointCase>
{
};

TEST_P (ClientEndpointTest, HostGivesEndpointsAndConnects)
{
    const EndpointCase& c = GetParam();
    // The port requested; the test reads back the one actually used through port().
    InstrumentConnection connection (c.tcp ? Transport::tcp : Transport::inproc, 41000);
    const int port = connection.port();

    ASSERT_EQ (connection.client->connect ("Vesk System Updater", "1.0.7", c.host, port, ""), 0);

    // For a port p, RPC uses p and publishing uses p + 1, both in the same scheme.
    const std::string base = c.tcp ? "tcp://" + c.rpcHost + ":" : "inproc://";
    EXPECT_EQ (connection.client->getRpcEndpoint(), base + std::to_string (port));
    EXPECT_EQ (connection.client->getPublishEndpoint(), base + std::to_string (port + 1));
    // The new connection also has to carry notifications, not only calls.
    EXPECT_TRUE (connection.waitForSubscription());
}

// Labels become test names and must stay letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (Hosts, ClientEndpointTest,
                          ::testing::Values (EndpointCase { "inproc", "inproc", false, "" },
                                             EndpointCase { "address", "127.0.0.1", true, "127.0.0.1" },
                                             EndpointCase { "name", "localhost", true, "127.0.0.1" },
                                             EndpointCase { "trailingDot", "localhost.", true, "127.0.0.1" },
                                             EndpointCase { "ipv6Loopback", "::1", true, "localhost" }),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST (ClientEndpoints, UnresolvableHostGivesOneAndChangesNothing)
{
    InstrumentConnection connection (Transport::inproc, 41100);
    // A first connect and disconnect leave an earlier endpoint that the failed lookup must not
    // overwrite.
    ASSERT_EQ (connection.connect(), 0);
    connection.client->disconnect();
    const std::string rpcBefore = connection.client->getRpcEndpoint();

    RecordingConnectionListener listener;
    connection.client->addConnectionListener (&listener);
    // A host that cannot be looked up gives 1 and stops before anything changes, so no listener is
    // told.
    EXPECT_EQ (connection.client->connect ("a", "1", unresolvableHost, 50000, ""), 1);
    EXPECT_EQ (connection.client->getRpcEndpoint(), rpcBefore);
    EXPECT_FALSE (connection.client->isConnected());
    EXPECT_EQ (listener.size(), 0u);
    connection.client->removeConnectionListener (&listener);
}

TEST (ClientEndpoints, EmptyHostThrowsOutOfRange)
{
    Lumerant::QELClient client;
    // An empty host throws std::out_of_range instead of returning a code, and leaves the client
    // unconnected.
    EXPECT_THROW (client.connect ("a", "1", "", 50000, ""), std::out_of_range);
    EXPECT_FALSE (client.isConnected());
}

//==============================================================================
// Results of connect

struct ResultCase
{
    const char* name;
    // Run on the simulator and client before connect, to plant faults, answers or deadlines.
    std::function<void (SimulatedInstrument&, Client&)> arrange;
    // Value connect must return: 0 accepted, 3 registration failed, 4 identification failed, 5 API
    // mismatch, 6 other product.
    int expected;
    // Product passed to connect; empty means connect's default.
    std::string expectedProduct = "";
};

// A call that gets no reply ends at the client's deadline: short for the call
// the row leaves unanswered, the normal one for every call that is answered.
constexpr std::int32_t unansweredDeadlineMs = 300;

// Identification is answered as usual, and its answer shortens the deadline
// of the call after it (once, so that the next connect is unhurried); set
// before the reply leaves, so the client has it when it makes that call.
void shortDeadlineAfterIdentification (SimulatedInstrument& s, Client& client)
{
    // Shared, so the flag outlives this function inside the handler's copies. exchange(false)
    // returns true only on the first identification.
    auto armed = std::make_shared<std::atomic<bool>> (true);
    s.on<VeskProtocolMessage::ClientIdentifyServerRequest, ClientIdentifyServerResponse> (
        "ClientService", "IdentifyServer", [&s, &client, armed] (const auto&, auto& response, auto&) {
            // Answers with the simulator's current identity, as an unfaulted identification would.
            response = s.clientService().identity();
            // Shortens the deadline before the reply leaves, so only the Add that follows is
            // bounded by 300 ms.
            if (armed->exchange (false))
                client.setDefaultDeadline (unansweredDeadlineMs);
        });
}

void PrintTo (const ResultCase& c, std::ostream* os) { *os << c.name; }

// Copies the default identity and applies one change, so each row differs from a working
// instrument in a single field.
ClientIdentifyServerResponse identityWith (std::function<void (ClientIdentifyServerResponse&)> change)
{
    auto identity = InstrumentSim::ClientServiceSim::defaultIdentity();
    change (identity);
    return identity;
}

// Every answer built here carries the reason "busy", so a refusal also tests that the reason is
// kept.
ClientAddResponse addAnswer (int result, int clientId)
{
    ClientAddResponse response;
    response.set_result (static_cast<VeskProtocolMessage::QueryResult> (result));
    response.set_client_id (clientId);
    response.set_rejection_reason ("busy");
    return response;
}

std::vector<ResultCase> resultCases()
{
    using VeskProtocolMessage::RESULT_OK;
    using Sim = SimulatedInstrument;
    // Identification faults give 4, a wrong API name or version gives 5, another product gives 6,
    // and any failed Add gives 3. An OK result with client id 0 or -5 still counts as a failed
    // Add, so an id must be positive.
    return {
        { "accepted", [] (Sim&, Client&) {}, 0 },
        { "identifyNoReply",
          [] (Sim& s, Client& c) {
              // Set before connect, so the unanswered identification ends after 300 ms and not the
              // normal 5000.
              c.setDefaultDeadline (unansweredDeadlineMs);
              s.addFault ("ClientService", "IdentifyServer", Fault::noAnswer());
          },
          4 },
        { "identifyErrorStatus",
          [] (Sim& s, Client&) { s.addFault ("ClientService", "IdentifyServer", Fault::errorStatus (-5, "refused")); }, 4 },
        { "identifyResultNotOk", [] (Sim& s, Client&) { s.addFault ("ClientService", "IdentifyServer", Fault::resultCode (9)); }, 4 },
        { "wrongApiName",
          [] (Sim& s, Client&) { s.clientService().setIdentity (identityWith ([] (auto& r) { r.set_api_name ("Lumerant"); })); }, 5 },
        { "wrongApiVersion",
          [] (Sim& s, Client&) { s.clientService().setIdentity (identityWith ([] (auto& r) { r.set_api_version (2); })); }, 5 },
        { "otherProduct", [] (Sim&, Client&) {}, 6, "Vesk dornhelia" },
        { "sameProduct", [] (Sim&, Client&) {}, 0, "Vesk ulvek" },
        { "addNoReply",
          [] (Sim& s, Client& c) {
              // Identification must still succeed here, so the short deadline is armed from its
              // reply and not before it.
              shortDeadlineAfterIdentification (s, c);
              s.addFault ("ClientService", "Add", Fault::noAnswer());
          },
          3 },
        { "addResultNotOk", [] (Sim& s, Client&) { s.clientService().setAddResponse (addAnswer (3, 7)); }, 3 },
        { "addIdZero", [] (Sim& s, Client&) { s.clientService().setAddResponse (addAnswer (RESULT_OK, 0)); }, 3 },
        { "addIdNegative", [] (Sim& s, Client&) { s.clientService().setAddResponse (addAnswer (RESULT_OK, -5)); }, 3 },
    };
}

// Each case runs on both transports.
class ClientConnectResultTest : public ::testing::TestWithParam<std::tuple<ResultCase, Transport>>
{
protected:
    // Fixture member, so every case starts with an empty listener.
    RecordingConnectionListener listener;
};

TEST_P (ClientConnectResultTest, EachFailureHasItsNumberAndLeavesNothingRunning)
{
    const ResultCase& c = std::get<0> (GetParam());
    InstrumentConnection connection (std::get<1> (GetParam()), 41200);
    Client& client = *connection.client;
    client.addConnectionListener (&listener);
    // Arranged before connect, so faults and answers are in place for the first call.
    c.arrange (*connection.sim, client);

    EXPECT_EQ (connection.connect (c.expectedProduct), c.expected);

    if (c.expected == 0)
    {
        EXPECT_TRUE (client.isConnected());
        EXPECT_TRUE (client.isRunning());
        EXPECT_NE (client.getSoundLibrary(), nullptr);
        EXPECT_EQ (listener.count ("connected"), 1);
        client.disconnect();
    }
    else
    {
        EXPECT_FALSE (client.isConnected());
        EXPECT_FALSE (client.isRunning());
        EXPECT_EQ (client.getSoundLibrary(), nullptr);
        EXPECT_EQ (listener.size(), 0u);
        // A failed connect never asks for the sound library.
        EXPECT_EQ (connection.sim->log().count ("SoundLibraryService", "GetAllSampleCollectionInfo"), 0u);
    }

    // Identity is stored only once the API matched.
    const bool identified = c.expected == 0 || c.expected == 3 || c.expected == 6;
    EXPECT_EQ (client.getProductName(), identified ? "Vesk ulvek" : "");
    EXPECT_EQ (client.getUniqueSystemId(), identified ? "SIM-0000-0001" : "");

    // Nothing of the failed attempt stands in the way of the next one.
    client.setDefaultDeadline (Client::defaultDeadlineMs);
    connection.sim->clearFaults();
    connection.sim->clientService().setIdentity (InstrumentSim::ClientServiceSim::defaultIdentity());
    connection.sim->clientService().setAddResponse (std::nullopt);
    ASSERT_EQ (connection.connect(), 0);
    EXPECT_TRUE (connection.waitForSubscription());
    client.disconnect();
    client.removeConnectionListener (&listener);
    connection.expectNoViolations();
}

INSTANTIATE_TEST_SUITE_P (Results, ClientConnectResultTest,
                          ::testing::Combine (::testing::ValuesIn (resultCases()),
                                              ::testing::Values (Transport::inproc, Transport::tcp)),
                          [] (const auto& p) {
                              // For example "addNoReply_tcp".
                              return std::string (std::get<0> (p.param).name) + "_"
                                     + (std::get<1> (p.param) == Transport::inproc ? "inproc" : "tcp");
                          });

TEST (ClientConnectResult, SocketSetupFailureGivesTwo)
{
    // The publish endpoint gets a negative port, which ZeroMQ refuses.
    RecordingConnectionListener listener;
    Lumerant::QELClient client;
    client.addConnectionListener (&listener);
    // A negative port makes socket setup fail, which gives 2 with no listener events.
    EXPECT_EQ (client.connect ("a", "1", "127.0.0.1", -5, ""), 2);
    EXPECT_FALSE (client.isConnected());
    EXPECT_FALSE (client.isRunning());
    EXPECT_EQ (listener.size(), 0u);
    client.removeConnectionListener (&listener);
}

TEST (ClientConnectResult, RefusalKeepsReasonAndSynthFlag)
{
    InstrumentConnection connection (Transport::inproc, 41300);
    // An OK result with id 0 is a refusal, with result 3.
    ClientAddResponse refused = addAnswer (VeskProtocolMessage::RESULT_OK, 0);
    refused.set_synth_is_unavailable (true);
    connection.sim->clientService().setAddResponse (refused);

    EXPECT_EQ (connection.connect(), 3);
    EXPECT_EQ (connection.client->getRejectionReason(), "busy");
    EXPECT_FALSE (connection.client->isSynthAvailable());
    // The refused id stays 0, unlike the -1 a client reads after disconnect.
    EXPECT_EQ (connection.client->getClientId(), 0);
}

TEST (ClientConnectResult, AcceptedRegistrationCarriesReasonAndSynthFlag)
{
    struct Row
    {
        bool synthUnavailable;
        std::string reason;
    };
    // The reason is kept even on acceptance, and the synth flag is the inverse of
    // synth_is_unavailable.
    for (const Row& row : { Row { false, "" }, Row { true, "synth is updating" } })
    {
        // Each row builds and destroys its own connection, so port 41400 is free again for the
        // next one.
        InstrumentConnection connection (Transport::inproc, 41400);
        ClientAddResponse accepted;
        accepted.set_result (VeskProtocolMessage::RESULT_OK);
        accepted.set_client_id (12);
        accepted.set_rejection_reason (row.reason);
        accepted.set_synth_is_unavailable (row.synthUnavailable);
        connection.sim->clientService().setAddResponse (accepted);

        ASSERT_EQ (connection.connect(), 0);
        EXPECT_EQ (connection.client->getClientId(), 12);
        EXPECT_EQ (connection.client->getRejectionReason(), row.reason);
        EXPECT_EQ (connection.client->isSynthAvailable(), ! row.synthUnavailable);
    }
}

//==============================================================================
// Lifecycle

class ClientLifecycleTest : public ::testing::TestWithParam<Transport>
{
protected:
    // Members are initialized in declaration order, and client refers into connection, so
    // connection must be declared first.
    RecordingConnectionListener listener;
    InstrumentConnection connection { GetParam(), 41500 };
    Client& client = *connection.client;
};

TEST_P (ClientLifecycleTest, DisconnectClosesOnItsCallersThreadAndRemovesTheClient)
{
    client.addConnectionListener (&listener);
    connection.connectAndSubscribe();
    const int id = client.getClientId();
    // The instrument gives ids from 1 upward.
    ASSERT_GE (id, 1);

    client.disconnect();

    EXPECT_FALSE (client.isConnected());
    EXPECT_FALSE (client.isRunning());
    // After disconnect the id reads -1 and the per-connection objects are gone.
    EXPECT_EQ (client.getClientId(), -1);
    EXPECT_EQ (client.getSoundLibrary(), nullptr);
    EXPECT_EQ (client.getPublishEndpoint(), "");
    // Remove has a short deadline of its own: on a slow machine the client
    // may be done before the instrument is.
    ASSERT_TRUE (connection.sim->log().waitFor ("ClientService", "Remove", 1, eventBound));
    EXPECT_EQ (connection.sim->clientService().removedClientIds(), std::vector<int32_t> { id });

    const auto calls = listener.calls();
    // Exactly connected, disconnecting, disconnected, in that order.
    ASSERT_EQ (calls.size(), 3u);
    EXPECT_EQ (calls[0].what, "connected");
    EXPECT_EQ (calls[1].what, "disconnecting");
    EXPECT_EQ (calls[2].what, "disconnected");
    // All three run on the calling thread, including the closing ones, because disconnect closes
    // synchronously.
    for (const auto& call : calls)
        EXPECT_EQ (call.thread, std::this_thread::get_id()) << call.what;

    // What the last instrument said of itself stays readable.
    EXPECT_EQ (client.getProductName(), "Vesk ulvek");
    EXPECT_EQ (client.getProductNameCode(), "VU");
    EXPECT_EQ (client.getProductVersion(), "1.0.0");
    EXPECT_EQ (client.getSystemArchitecture(), "cm3");
    EXPECT_EQ (client.getProductModelName(), "Vesk ulvek");

    // A second disconnect finds nothing to do.
    client.disconnect();
    // Nothing is left to close, so the listener gets no more calls.
    EXPECT_EQ (listener.size(), 3u);
    client.removeConnectionListener (&listener);
    connection.expectNoViolations();
}

TEST_P (ClientLifecycleTest, ConnectWhileConnectedClosesTheOldConnectionFirst)
{
    client.addConnectionListener (&listener);
    connection.connectAndSubscribe();
    const int firstId = client.getClientId();

    // Connecting again first closes the old connection, which removes the old client id, then
    // registers a new one.
    ASSERT_EQ (connection.connect(), 0);
    EXPECT_TRUE (client.isConnected());
    EXPECT_NE (client.getClientId(), firstId);
    ASSERT_TRUE (connection.sim->log().waitFor ("ClientService", "Remove", 1, eventBound));
    EXPECT_EQ (connection.sim->clientService().removedClientIds(), std::vector<int32_t> { firstId });
    // One full close and two opens.
    EXPECT_EQ (listener.count ("connected"), 2);
    EXPECT_EQ (listener.count ("disconnecting"), 1);
    EXPECT_EQ (listener.count ("disconnected"), 1);
    EXPECT_TRUE (connection.waitForSubscription());

    client.disconnect();
    client.removeConnectionListener (&listener);
}

TEST_P (ClientLifecycleTest, QuitServerEndsWithTheInstrumentsQuittingNotice)
{
    client.addConnectionListener (&listener);
    connection.connectAndSubscribe();

    // The instrument's quitting notice closes the connection from the client's own thread, not the
    // caller's.
    client.quitServer();

    // The close happens on another thread, so the test polls.
    ASSERT_TRUE (waitUntil ([&] { return listener.count ("disconnected") == 1; }));
    EXPECT_FALSE (client.isConnected());
    // Closed as lost: no Remove goes to an instrument that is leaving.
    EXPECT_EQ (connection.sim->log().count ("ClientService", "Remove"), 0u);
    for (const auto& call : listener.calls())
    {
        if (call.what != "connected")
        {
            // Only the closing calls come from the thread named "Client"; "connected" came from
            // connect's caller.
            EXPECT_EQ (call.threadName, "Client") << call.what;
        }
    }

    // Already closed, so disconnect adds no second "disconnected".
    client.disconnect();
    EXPECT_EQ (listener.count ("disconnected"), 1);
    client.removeConnectionListener (&listener);
}

TEST_P (ClientLifecycleTest, SoundLibraryAndMixerFeedbackLiveOnlyWhileConnected)
{
    for (int cycle = 1; cycle <= 3; ++cycle)
    {
        ASSERT_EQ (connection.connect(), 0);
        EXPECT_NE (client.getSoundLibrary(), nullptr);
        EXPECT_NE (client.getPerformanceMixerFeedback(), nullptr);
        // Each connect fetches the sample collections once, so the count equals the cycle number.
        EXPECT_EQ (connection.sim->log().count ("SoundLibraryService", "GetAllSampleCollectionInfo"),
                   static_cast<std::size_t> (cycle));
        // Both proxies registered for the library's notifications.
        EXPECT_EQ (client.countServerMessageListeners (1), 2u);

        client.disconnect();
        EXPECT_EQ (client.getSoundLibrary(), nullptr);
        EXPECT_EQ (client.getPerformanceMixerFeedback(), nullptr);
        EXPECT_EQ (client.countServerMessageListeners (1), 0u);
    }
}

TEST_P (ClientLifecycleTest, WriteGlobalSettingsOnlyWhileConnected)
{
    // Without a connection it returns false without reaching the instrument.
    EXPECT_FALSE (client.writeGlobalSettings());

    connection.sim->on<VeskProtocolMessage::WriteGlobalSettingsRequest, VeskProtocolMessage::WriteGlobalSettingsResponse> (
        "FileSystemService", "WriteGlobalSettings",
        [] (const auto&, auto& response, auto&) { response.set_result (VeskProtocolMessage::RESULT_OK); });
    ASSERT_EQ (connection.connect(), 0);
    EXPECT_TRUE (client.writeGlobalSettings());

    // The last argument limits the fault to one call, so the result afterwards is OK again.
    connection.sim->addFault ("FileSystemService", "WriteGlobalSettings", Fault::resultCode (3), 1);
    EXPECT_FALSE (client.writeGlobalSettings());

    client.disconnect();
    EXPECT_FALSE (client.writeGlobalSettings());
    // Only the two calls made while connected reached the instrument.
    EXPECT_EQ (connection.sim->log().count ("FileSystemService", "WriteGlobalSettings"), 2u);
}

INSTANTIATE_TEST_SUITE_P (Transports, ClientLifecycleTest, ::testing::Values (Transport::inproc, Transport::tcp),
                          transportName);

TEST (ClientLifecycle, ThreeHundredConnectsAndDisconnectsInOneProcess)
{
    RecordingConnectionListener listener;
    // 0ms is the simulator's ping interval for this run; the interval is set to 250ms further on,
    // before subscribing.
    InstrumentConnection connection (Transport::inproc, 41600, 0ms);
    Client& client = *connection.client;
    client.addConnectionListener (&listener);

    constexpr int cycles = 300;
    for (int i = 0; i < cycles; ++i)
    {
        // Any leftover from one cycle would make a later connect fail, and ASSERT names the cycle
        // where it did.
        ASSERT_EQ (connection.connect(), 0) << "cycle " << i;
        client.disconnect();
        ASSERT_FALSE (client.isRunning()) << "cycle " << i;
    }

    EXPECT_EQ (listener.count ("connected"), cycles);
    EXPECT_EQ (listener.count ("disconnecting"), cycles);
    EXPECT_EQ (listener.count ("disconnected"), cycles);
    // Every cycle's Remove reached the instrument, which may lag the client, so the test waits.
    EXPECT_TRUE (connection.sim->log().waitFor ("ClientService", "Remove", cycles, eventBound));
    EXPECT_EQ (connection.sim->clientService().removedClientIds().size(), static_cast<std::size_t> (cycles));
    // No registration is left behind.
    EXPECT_TRUE (connection.sim->clientService().clients().empty());

    // Still able to carry notifications after all of it.
    connection.sim->setPingInterval (250ms);
    connection.connectAndSubscribe();
    client.removeConnectionListener (&listener);
    connection.expectNoViolations();
}

TEST (ClientLifecycle, WithoutAConnectionEveryCallFailsQuietly)
{
    RecordingConnectionListener listener;
    Lumerant::QELClient client;
    client.addConnectionListener (&listener);
    // Keeps any call that does wait short.
    client.setDefaultDeadline (100);

    client.quitServer();
    client.setDateTime();
    EXPECT_FALSE (client.checkpoint (100));
    EXPECT_FALSE (client.writeGlobalSettings());
    client.getEventManager()->noteOn (0, 60, 100);
    client.getEventManager()->noteOff (0, 60, 0);
    const std::uint8_t bytes[] = { 0x90, 60, 100 };
    client.getEventManager()->sendRawMidiMessage (bytes, 3);
    EXPECT_EQ (client.getSoundLibrary(), nullptr);
    // The file system object exists without a connection; the sound library and the service stub
    // do not.
    EXPECT_NE (client.getFileSystem(), nullptr);
    EXPECT_EQ (client.getClientServiceStub(), nullptr);

    client.disconnect();
    // Nothing was connected, so nothing is reported.
    EXPECT_EQ (listener.size(), 0u);
    EXPECT_EQ (client.getClientId(), -1);
    client.removeConnectionListener (&listener);
}

TEST (ClientLifecycle, AfterAClosedConnectionWaitingCallsFailAtOnce)
{
    InstrumentConnection connection (Transport::inproc, 41700);
    connection.connectAndSubscribe();
    connection.client->disconnect();

    // Would wait up to 5000 ms if the closed connection were still used; here it returns false
    // instead.
    EXPECT_FALSE (connection.client->checkpoint (5000));
    EXPECT_FALSE (connection.client->writeGlobalSettings());
}

TEST (ClientLifecycle, DeadlinesAreKeptAsSet)
{
    Lumerant::QELClient client;
    // Defaults are 5000 ms for normal calls and 300000 ms for long ones.
    EXPECT_EQ (client.getDefaultDeadline(), 5000);
    EXPECT_EQ (client.getLongDeadline(), 300000);
    client.setDefaultDeadline (1000);
    client.setLongDeadline (4000);
    EXPECT_EQ (client.getDefaultDeadline(), 1000);
    EXPECT_EQ (client.getLongDeadline(), 4000);
    EXPECT_STREQ (client.getApiName(), "Lumerant Development");
    EXPECT_EQ (client.getApiVersion(), 1);
}

TEST (ClientLifecycle, PlainClientExpectsNoApi)
{
    // The base client expects API "" version 0, which the simulated
    // instrument does not speak.
    InstrumentSim::SimulatedInstrument::Config config;
    config.host = "inproc";
    config.port = 41800;
    config.pingInterval = 0ms;
    SimulatedInstrument sim (config, &Lumerant::API::ZmqContext::getInstance());
    sim.start();
    Client client;
    // The base client expects API "" version 0, so against the simulator's identity it gets 5.
    EXPECT_EQ (client.connect ("a", "1", "inproc", 41800, ""), 5);
    sim.clientService().setIdentity (identityWith ([] (auto& r) {
        r.set_api_name ("");
        r.set_api_version (0);
    }));
    // Once the identity matches, the same client connects.
    EXPECT_EQ (client.connect ("a", "1", "inproc", 41800, ""), 0);
}

//==============================================================================
// setDateTime

struct DateCase
{
    std::time_t utc;
    std::uint32_t year, month, day, hour, minute, second;
};

TEST (ClientSetDateTime, SendsUtcFieldsWithTheMonthCountedFromZero)
{
    InstrumentConnection connection (Transport::inproc, 41900, 0ms);
    ASSERT_EQ (connection.connect(), 0);

    // Months count from zero: 1704067199 is 2023-12-31 23:59:59, month 11. 2147483648 is 2^31, one
    // past the largest signed 32-bit time: 2038-01-19 03:14:08.
    const DateCase cases[] = {
        { 0, 1970, 0, 1, 0, 0, 0 },
        { 1704067199, 2023, 11, 31, 23, 59, 59 },
        { 1709210096, 2024, 1, 29, 12, 34, 56 },
        { 994237501, 2001, 6, 4, 9, 5, 1 },
        { 2147483648, 2038, 0, 19, 3, 14, 8 },
    };
    for (const DateCase& c : cases)
        connection.client->setDateTime (c.utc);

    const auto sent = connection.sim->clientService().dateTimes();
    // One message per call, in call order.
    ASSERT_EQ (sent.size(), std::size (cases));
    for (std::size_t i = 0; i < sent.size(); ++i)
    {
        SCOPED_TRACE (cases[i].utc);
        EXPECT_EQ (sent[i].year(), cases[i].year);
        EXPECT_EQ (sent[i].month(), cases[i].month);
        EXPECT_EQ (sent[i].day(), cases[i].day);
        EXPECT_EQ (sent[i].hour(), cases[i].hour);
        EXPECT_EQ (sent[i].minute(), cases[i].minute);
        EXPECT_EQ (sent[i].second(), cases[i].second);
    }

    // Without an argument: the computer's clock now, in UTC.
    const std::time_t now = std::time (nullptr);
    connection.client->setDateTime();
    std::tm utc {};
    // POSIX gmtime_r converts to UTC the same clock reading the client used.
    gmtime_r (&now, &utc);
    const auto last = connection.sim->clientService().dateTimes().back();
    // tm_year counts from 1900 and tm_mon from zero, like the message. Only year and month are
    // compared, because the clock moves on between the two readings.
    EXPECT_EQ (last.year(), static_cast<std::uint32_t> (utc.tm_year + 1900));
    EXPECT_EQ (last.month(), static_cast<std::uint32_t> (utc.tm_mon));
    connection.expectNoViolations();
}

} // namespace
