// The client's receive thread: liveness of the publish channel, handling by
// kind, delivery to server-message listeners while they come and go,
// checkpoints, and deferred deletion.

#include "ClientTestSupport.h"
#include "Gate.h"
#include "TestObjectTree.h"

#include "client/Client.h"
#include "client/Time.h"
#include "instrument-sim/SimulatedInstrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace ClientTest;
using InstrumentSim::ClientServiceSim;
using InstrumentSim::Fault;
using Lumerant::Client;
using Lumerant::Time;

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds poll { Client::pollTimeoutMs };

// When the closing began, on whichever thread ran it.
class ClosingClock : public Client::ConnectionListener
{
public:
    void clientDisconnecting (Client*) override
    {
        at = Clock::now();
        seen = true;
    }

    bool closed() const { return seen.load(); }
    Clock::time_point when() const { return at; } // once closed() is true
    void reset() { seen = false; }

private:
    Clock::time_point at;
    std::atomic<bool> seen { false };
};

// Publishes the messages in one action on the instrument's thread, so that a
// request the first one's delivery provokes (a checkpoint) cannot come before
// the others are out.
void publishTogether (InstrumentSim::SimulatedInstrument& sim, std::vector<ServerPublishMessage> messages)
{
    ASSERT_TRUE (sim.schedule (0ms, [&sim, messages] {
        for (const auto& message : messages)
            sim.publish (message);
    }));
}

class ClientReceiveTest : public ::testing::TestWithParam<Transport>
{
protected:
    void SetUp() override
    {
        client.addConnectionListener (&connectionEvents);
        connection.connectAndSubscribe();
    }

    void TearDown() override
    {
        client.disconnect();
        client.removeConnectionListener (&connectionEvents);
        Time::clearTestHooks();
    }

    bool waitForLoss() { return waitUntil ([this] { return connectionEvents.count ("disconnected") > 0; }); }

    // Every closing callback ran once per connection, on the receive thread.
    void expectClosedAsLostOnce (int connections = 1)
    {
        EXPECT_FALSE (client.isConnected());
        EXPECT_EQ (connectionEvents.count ("disconnecting"), connections);
        EXPECT_EQ (connectionEvents.count ("disconnected"), connections);
        for (const auto& call : connectionEvents.calls())
        {
            if (call.what == "disconnecting" || call.what == "disconnected")
            {
                EXPECT_EQ (call.threadName, "Client") << call.what;
            }
        }
        EXPECT_EQ (connection.sim->log().count ("ClientService", "Remove"), 0u);
    }

    RecordingConnectionListener connectionEvents;
    InstrumentConnection connection { GetParam(), 42000 };
    Client& client = *connection.client;
};

//==============================================================================
// Liveness

TEST_P (ClientReceiveTest, ThreeSilentPollsCloseTheConnection)
{
    connection.sim->setPublishingPaused (true);
    ASSERT_TRUE (waitForLoss());
    expectClosedAsLostOnce();
}

TEST_P (ClientReceiveTest, AnyMessageAfterTwoSilentPollsStartsTheCountAfresh)
{
    ClosingClock closing;
    client.addConnectionListener (&closing);
    connection.sim->setPingInterval (0ms);

    // The silence begins with a notification, timed as the receive thread
    // delivers it; two silent polls later the instrument sends a message
    // that does not parse, timed as it leaves. Polls never end early, so only
    // a test or instrument thread held up for most of a poll misses that
    // window: the message then leaves too late (or the connection is lost
    // already), and the round is played again on a new connection.
    std::atomic<bool> delivered { false };
    Clock::time_point deliveredAt;
    RecordingServerListener marker;
    marker.hook = [&] (const ServerPublishMessage&) {
        deliveredAt = Clock::now();
        delivered = true;
    };
    auto sentAt = std::make_shared<std::promise<Clock::time_point>>();
    Clock::time_point sent;
    int connections = 1;
    for (bool inTime = false; ! inTime;)
    {
        delivered = false;
        client.addServerMessageListener (14, &marker);
        connection.sim->publish (layerSelected (14));
        ASSERT_TRUE (waitUntil ([&] { return delivered.load(); }));
        std::this_thread::sleep_until (deliveredAt + 2 * poll + 100ms);
        if (client.isConnected())
        {
            sentAt = std::make_shared<std::promise<Clock::time_point>>();
            ASSERT_TRUE (connection.sim->schedule (0ms, [sim = connection.sim.get(), sentAt] {
                sentAt->set_value (Clock::now());
                sim->publishRaw ("\xff\xff\xff");
            }));
            auto leaving = sentAt->get_future();
            ASSERT_EQ (leaving.wait_for (eventBound), std::future_status::ready);
            sent = leaving.get();
            // Sent before the third silent poll could end.
            inTime = sent < deliveredAt + 3 * poll - 100ms;
            if (inTime)
                break;
        }
        ASSERT_LT (connections, 3) << "the window was missed every time";
        ASSERT_TRUE (waitUntil ([&] { return closing.closed(); }, eventBound + 3 * poll));
        ASSERT_TRUE (waitUntil ([&] { return connectionEvents.count ("disconnected") == connections; }));
        closing.reset();
        connection.connectAndSubscribe();
        ++connections;
    }

    // Counted afresh from the message, the connection lasts three more polls;
    // without the fresh count the third silent poll would end within one poll
    // of the message.
    ASSERT_TRUE (waitUntil ([&] { return closing.closed(); }, eventBound + 3 * poll));
    EXPECT_GE (closing.when() - sent, 2 * poll);
    ASSERT_TRUE (waitUntil ([&] { return connectionEvents.count ("disconnected") == connections; }));
    expectClosedAsLostOnce (connections);
    client.removeConnectionListener (&closing);
}

TEST_P (ClientReceiveTest, NoPingForTwentySecondsLosesTheConnectionAtTheNextMessage)
{
    RecordingServerListener listener;
    client.addServerMessageListener (7, &listener);
    connection.sim->setPingInterval (0ms);
    ASSERT_TRUE (client.checkpoint (eventBoundMs));

    connection.sim->publish (layerSelected (7));
    ASSERT_TRUE (client.checkpoint (eventBoundMs));
    ASSERT_EQ (listener.count(), 1u);

    Time::setTestOffset (21000);
    connection.sim->publish (layerSelected (7));
    ASSERT_TRUE (waitForLoss());

    // The message that revealed the silence is not delivered.
    EXPECT_EQ (listener.count(), 1u);
    expectClosedAsLostOnce();
}

TEST_P (ClientReceiveTest, APingAfterALongSilenceKeepsTheConnection)
{
    connection.sim->setPingInterval (0ms);
    ASSERT_TRUE (client.checkpoint (eventBoundMs));

    Time::setTestOffset (25000);
    ServerPublishMessage ping;
    ping.mutable_server_ping();
    connection.sim->publish (ping);

    EXPECT_TRUE (client.checkpoint (eventBoundMs));
    EXPECT_TRUE (client.isConnected());
    EXPECT_EQ (connectionEvents.count ("disconnected"), 0);
}

TEST_P (ClientReceiveTest, PingsQueuedWhileTheReceiveThreadWasBusyKeepTheConnection)
{
    Gate gate;
    RecordingServerListener blocker, behind;
    blocker.hook = [&gate] (const ServerPublishMessage&) { gate.pass(); };
    client.addServerMessageListener (9, &blocker);
    client.addServerMessageListener (10, &behind);
    connection.sim->setPingInterval (100ms);

    connection.sim->publish (layerSelected (9));
    ASSERT_TRUE (gate.waitUntilReached());

    // While the receive thread is held up, a notification and then pings
    // queue; to the library clock the hold lasts 25 s. Of the messages
    // counted from here at most one ping leaves before the notification.
    const std::uint64_t before = connection.sim->publishedCount();
    connection.sim->publish (layerSelected (10));
    Time::setTestOffset (25000);
    ASSERT_TRUE (waitUntil ([&] { return connection.sim->publishedCount() >= before + 6; }));
    gate.open();

    EXPECT_TRUE (client.checkpoint (eventBoundMs));
    EXPECT_TRUE (client.isConnected());
    EXPECT_EQ (behind.count(), 1u);
    EXPECT_EQ (connectionEvents.count ("disconnected"), 0);
}

TEST_P (ClientReceiveTest, ServerQuittingClosesAsLost)
{
    RecordingServerListener listener;
    client.addServerMessageListener (0, &listener);
    connection.sim->publish (serverQuitting());
    ASSERT_TRUE (waitForLoss());
    expectClosedAsLostOnce();
    EXPECT_EQ (listener.count(), 0u);

    // A later disconnect finds the connection closed and calls nobody.
    client.disconnect();
    EXPECT_EQ (connectionEvents.count ("disconnected"), 1);
}

TEST_P (ClientReceiveTest, DisconnectWakesTheReceiveThreadInsideItsPoll)
{
    // Just after a message the thread starts a fresh poll of a full poll
    // period on a silent channel; the wake-up must end it, or the closing
    // (which begins once the thread has ended) could not come before that
    // poll's end. A test thread held up for a poll after the delivery spoils
    // one try, so the best of several decides; without the wake-up none is
    // under a poll.
    connection.sim->setPingInterval (0ms);
    ClosingClock closing;
    client.addConnectionListener (&closing);
    std::atomic<bool> delivered { false };
    Clock::time_point deliveredAt;
    RecordingServerListener listener;
    listener.hook = [&] (const ServerPublishMessage&) {
        deliveredAt = Clock::now();
        delivered = true;
    };

    auto best = Clock::duration::max();
    int connections = 0;
    while (connections < 5 && best >= poll)
    {
        if (connections++ > 0)
            connection.connectAndSubscribe();
        closing.reset();
        delivered = false;
        client.addServerMessageListener (5, &listener);
        ASSERT_TRUE (client.checkpoint (eventBoundMs));

        connection.sim->publish (layerSelected (5));
        ASSERT_TRUE (waitUntil ([&] { return delivered.load(); }));

        client.disconnect();

        ASSERT_TRUE (closing.closed());
        best = std::min (best, closing.when() - deliveredAt);
        EXPECT_FALSE (client.isRunning());
    }
    EXPECT_LT (best, poll) << "the closing never came before the receive thread's poll ended";
    EXPECT_EQ (connectionEvents.count ("disconnected"), connections);
    client.removeConnectionListener (&closing);
}

// The rest of a disconnect: the Remove request under a deadline of its own,
// then the sockets' close. Against an instrument that never answers Remove
// the disconnect takes that deadline and ends; against one that answers at
// once it must take less. A busy machine can stretch any one disconnect past
// the deadline, but hardly each of several, while a disconnect that sat out
// the deadline (or lingered on its close as long) is under it in none: the
// best of several tries decides.
TEST_P (ClientReceiveTest, DisconnectEndsWithTheRemoveAnswerNotItsDeadline)
{
    const std::chrono::milliseconds removeDeadline { Client::removeDeadlineMs };
    auto timedDisconnect = [this] {
        const auto start = Clock::now();
        client.disconnect();
        return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start);
    };

    // The client's other calls wait far longer than the bound below, so a
    // Remove sent under any deadline but its own ends past it.
    const auto upperBound = removeDeadline + eventBound;
    client.setDefaultDeadline (static_cast<std::int32_t> (3 * eventBoundMs));
    ASSERT_GT (std::chrono::milliseconds (client.getDefaultDeadline()), upperBound);

    connection.sim->addFault ("ClientService", "Remove", Fault::noAnswer(), 1);
    const auto unanswered = timedDisconnect();
    ASSERT_TRUE (connection.sim->log().waitFor ("ClientService", "Remove", 1, eventBound));
    EXPECT_GE (unanswered.count(), removeDeadline.count()) << "the disconnect did not wait for the Remove answer (ms)";
    EXPECT_LT (unanswered.count(), upperBound.count())
        << "the disconnect waited for the Remove answer longer than its deadline (ms)";

    auto best = std::chrono::milliseconds::max();
    for (std::size_t attempt = 1; attempt <= 10 && best >= removeDeadline; ++attempt)
    {
        connection.connectAndSubscribe();
        best = std::min (best, timedDisconnect());
        ASSERT_TRUE (connection.sim->log().waitFor ("ClientService", "Remove", 1 + attempt, eventBound));
    }
    EXPECT_LT (best, removeDeadline) << "every disconnect from an instrument that answers Remove took "
                                     << best.count() << " ms or more";
    EXPECT_FALSE (client.isRunning());
}

//==============================================================================
// Handling by kind

TEST_P (ClientReceiveTest, ConnectionKindsNeverReachListeners)
{
    // The instrument addresses these to object 0; so are the others here.
    RecordingServerListener listener;
    client.addServerMessageListener (0, &listener);

    ServerPublishMessage ping;
    ping.mutable_server_ping();
    connection.sim->publish (ping);
    connection.sim->publish (synthRunning (false));
    ASSERT_TRUE (client.checkpoint (eventBoundMs)); // its own notification is kind 600
    EXPECT_EQ (listener.count(), 0u);

    // Delivered to object 0: an empty message, a kind nobody knows (field 63,
    // kept as unknown), and a known kind; dropped: bytes that do not parse.
    connection.sim->publishRaw ("");
    connection.sim->publishRaw (std::string ("\xfa\x03\x00", 3));
    connection.sim->publishRaw ("\x0a\xff");
    connection.sim->publish (layerSelected (0, 4));
    ASSERT_TRUE (client.checkpoint (eventBoundMs));

    const auto received = listener.received();
    ASSERT_EQ (received.size(), 3u);
    EXPECT_EQ (received[0].server_message_type_case(), ServerPublishMessage::SERVER_MESSAGE_TYPE_NOT_SET);
    EXPECT_EQ (received[1].server_message_type_case(), ServerPublishMessage::SERVER_MESSAGE_TYPE_NOT_SET);
    EXPECT_EQ (received[2].panel_layer_selected().layer_index(), 4u);
    for (const auto& name : listener.threads())
        EXPECT_EQ (name, "Client");
    EXPECT_TRUE (client.isConnected());
}

TEST_P (ClientReceiveTest, SynthRunningChangedReachesConnectionListenersOnTheReceiveThread)
{
    EXPECT_TRUE (client.isSynthAvailable());
    connection.sim->publish (synthRunning (false));
    ASSERT_TRUE (client.checkpoint (eventBoundMs));
    EXPECT_FALSE (client.isSynthAvailable());
    connection.sim->publish (synthRunning (true));
    ASSERT_TRUE (client.checkpoint (eventBoundMs));
    EXPECT_TRUE (client.isSynthAvailable());

    ASSERT_EQ (connectionEvents.count ("synth stopped"), 1);
    ASSERT_EQ (connectionEvents.count ("synth running"), 1);
    for (const auto& call : connectionEvents.calls())
    {
        if (call.what.rfind ("synth", 0) == 0)
        {
            EXPECT_EQ (call.threadName, "Client");
        }
    }
}

TEST_P (ClientReceiveTest, CheckpointComesAfterEveryEarlierNotification)
{
    RecordingServerListener listener;
    client.addServerMessageListener (3, &listener);
    for (std::uint32_t i = 0; i < 50; ++i)
        connection.sim->publish (layerSelected (3, i));

    ASSERT_TRUE (client.checkpoint (eventBoundMs));
    const auto received = listener.received();
    ASSERT_EQ (received.size(), 50u);
    for (std::uint32_t i = 0; i < 50; ++i)
        EXPECT_EQ (received[i].panel_layer_selected().layer_index(), i);
}

TEST_P (ClientReceiveTest, AThrowingListenerEndsInAnOrderlyLoss)
{
    RecordingServerListener listener;
    listener.hook = [] (const ServerPublishMessage&) { throw std::runtime_error ("listener failed"); };
    client.addServerMessageListener (4, &listener);
    connection.sim->publish (layerSelected (4));

    ASSERT_TRUE (waitForLoss());
    expectClosedAsLostOnce();
    EXPECT_EQ (client.getSoundLibrary(), nullptr);

    // The client is ready for the next connection.
    connection.connectAndSubscribe();
}

INSTANTIATE_TEST_SUITE_P (Transports, ClientReceiveTest, ::testing::Values (Transport::inproc, Transport::tcp),
                          transportName);

//==============================================================================
// Callbacks: thread and count

struct CallbackCase
{
    const char* name;
    bool lost; // the instrument quits, else the application disconnects
};

void PrintTo (const CallbackCase& c, std::ostream* os) { *os << c.name; }

class ClientCallbackThreadTest : public ::testing::TestWithParam<CallbackCase>
{
};

TEST_P (ClientCallbackThreadTest, EachCallbackRunsOnceOnItsThread)
{
    RecordingConnectionListener events;
    RecordingServerListener notifications;
    InstrumentConnection connection (Transport::inproc, 42100);
    Client& client = *connection.client;
    client.addConnectionListener (&events);
    connection.connectAndSubscribe();
    client.addServerMessageListener (8, &notifications);

    connection.sim->publish (layerSelected (8));
    connection.sim->publish (synthRunning (false));
    ASSERT_TRUE (client.checkpoint (eventBoundMs));

    if (GetParam().lost)
    {
        connection.sim->publish (serverQuitting());
        ASSERT_TRUE (waitUntil ([&] { return events.count ("disconnected") == 1; }));
    }
    else
    {
        client.disconnect();
    }

    const std::string me = currentThreadName();
    const std::string closer = GetParam().lost ? "Client" : me;
    struct Expected
    {
        const char* what;
        std::string thread;
    };
    const Expected expected[] = {
        { "connected", me },
        { "synth stopped", "Client" },
        { "disconnecting", closer },
        { "disconnected", closer },
    };

    const auto calls = events.calls();
    ASSERT_EQ (calls.size(), std::size (expected));
    for (std::size_t i = 0; i < calls.size(); ++i)
    {
        EXPECT_EQ (calls[i].what, expected[i].what);
        EXPECT_EQ (calls[i].threadName, expected[i].thread) << calls[i].what;
    }
    EXPECT_EQ (notifications.threads(), std::vector<std::string> { "Client" });
    client.removeConnectionListener (&events);
}

INSTANTIATE_TEST_SUITE_P (Closings, ClientCallbackThreadTest,
                          ::testing::Values (CallbackCase { "disconnect", false }, CallbackCase { "lost", true }),
                          [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
// Listener registry

// A listener whose behaviour on its first call a table row chooses.
struct ScriptedListener : Lumerant::ServerMessageListener
{
    std::function<void()> onFirstCall;
    std::atomic<int> calls { 0 };

    void handleServerMessage (const ServerPublishMessage&) override
    {
        if (calls++ == 0 && onFirstCall)
            onFirstCall();
    }
};

struct RegistryCase
{
    const char* name;
    int listeners; // registered for object 6 in order, before the first message
    std::function<void (Client&, std::vector<std::unique_ptr<ScriptedListener>>&)> wire;
    std::vector<int> expectedCalls; // per listener, after two messages
    std::size_t remaining;          // registered for object 6 at the end
};

void PrintTo (const RegistryCase& c, std::ostream* os) { *os << c.name; }

std::vector<RegistryCase> registryCases()
{
    using Listeners = std::vector<std::unique_ptr<ScriptedListener>>;
    return {
        { "removesItself", 2,
          [] (Client& c, Listeners& l) { l[0]->onFirstCall = [&c, &l] { c.removeServerMessageListener (6, l[0].get()); }; },
          { 1, 2 }, 1 },
        { "removesALaterOne", 3,
          [] (Client& c, Listeners& l) { l[0]->onFirstCall = [&c, &l] { c.removeServerMessageListener (6, l[1].get()); }; },
          { 2, 0, 2 }, 2 },
        { "removesAnEarlierOne", 2,
          [] (Client& c, Listeners& l) { l[1]->onFirstCall = [&c, &l] { c.removeServerMessageListener (6, l[0].get()); }; },
          { 1, 2 }, 1 },
        { "addsOne", 2,
          [] (Client& c, Listeners& l) { l[0]->onFirstCall = [&c, &l] { c.addServerMessageListener (6, l[2].get()); }; },
          { 2, 2, 1 }, 3 },
        { "soleListenerRemovesItself", 1,
          [] (Client& c, Listeners& l) { l[0]->onFirstCall = [&c, &l] { c.removeServerMessageListener (6, l[0].get()); }; },
          { 1 }, 0 },
        { "addedTwice", 1, [] (Client& c, Listeners& l) { c.addServerMessageListener (6, l[0].get()); }, { 2 }, 1 },
    };
}

class ClientListenerRegistryTest : public ::testing::TestWithParam<RegistryCase>
{
};

TEST_P (ClientListenerRegistryTest, ChangesDuringADeliveryFollowTheRules)
{
    const RegistryCase& c = GetParam();
    InstrumentConnection connection (Transport::inproc, 42200);
    Client& client = *connection.client;
    connection.connectAndSubscribe();

    std::vector<std::unique_ptr<ScriptedListener>> listeners;
    for (std::size_t i = 0; i < c.expectedCalls.size(); ++i)
        listeners.push_back (std::make_unique<ScriptedListener>());
    // Wired before registering: the receive thread reads the scripts.
    c.wire (client, listeners);
    for (int i = 0; i < c.listeners; ++i)
        client.addServerMessageListener (6, listeners[static_cast<std::size_t> (i)].get());

    connection.sim->publish (layerSelected (6));
    connection.sim->publish (layerSelected (6));
    ASSERT_TRUE (client.checkpoint (eventBoundMs));

    for (std::size_t i = 0; i < listeners.size(); ++i)
        EXPECT_EQ (listeners[i]->calls.load(), c.expectedCalls[i]) << "listener " << i;
    EXPECT_EQ (client.countServerMessageListeners (6), c.remaining);
    client.disconnect();
}

INSTANTIATE_TEST_SUITE_P (Cases, ClientListenerRegistryTest, ::testing::ValuesIn (registryCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST (ClientListenerRegistry, RegistrationWhileDisconnectedIsIgnored)
{
    InstrumentConnection connection (Transport::inproc, 42300);
    Client& client = *connection.client;
    RecordingServerListener listener;
    client.addServerMessageListener (6, &listener);
    EXPECT_EQ (client.countServerMessageListeners (6), 0u);

    connection.connectAndSubscribe();
    connection.sim->publish (layerSelected (6));
    ASSERT_TRUE (client.checkpoint (eventBoundMs));
    EXPECT_EQ (listener.count(), 0u);

    // Registrations end with the connection.
    client.addServerMessageListener (6, &listener);
    client.disconnect();
    connection.connectAndSubscribe();
    EXPECT_EQ (client.countServerMessageListeners (6), 0u);
}

TEST (ClientListenerRegistry, ConnectionListenersMayChangeWhileTheReceiveThreadCallsThem)
{
    // Declared first: a call already under way may outlive its removal.
    RecordingConnectionListener steady, a, b;
    InstrumentConnection connection (Transport::inproc, 42400);
    Client& client = *connection.client;
    connection.connectAndSubscribe();
    client.addConnectionListener (&steady);

    std::atomic<bool> stop { false };
    std::thread churn ([&] {
        while (! stop.load())
        {
            client.addConnectionListener (&a);
            client.addConnectionListener (&b);
            client.removeConnectionListener (&a);
            client.removeConnectionListener (&b);
        }
    });

    for (int i = 0; i < 100; ++i)
        connection.sim->publish (synthRunning (i % 2 == 0));
    const bool reached = client.checkpoint (eventBoundMs);
    stop = true;
    churn.join();

    EXPECT_TRUE (reached);
    EXPECT_EQ (steady.count ("synth running") + steady.count ("synth stopped"), 100);
    client.removeConnectionListener (&steady);
}

//==============================================================================
// Checkpoints

TEST (ClientCheckpoint, WaitOnAnotherThreadEndsByNotificationOrTimeout)
{
    InstrumentConnection connection (Transport::inproc, 42500);
    Client& client = *connection.client;
    connection.connectAndSubscribe();

    connection.sim->clientService().setCheckpointPublishing (ClientServiceSim::CheckpointPublish::once, 200ms);
    EXPECT_TRUE (client.checkpoint (eventBoundMs));

    constexpr auto late = 3000ms;
    connection.sim->clientService().setCheckpointPublishing (ClientServiceSim::CheckpointPublish::once, late);
    EXPECT_FALSE (client.checkpoint (300));

    connection.sim->clientService().setCheckpointPublishing (ClientServiceSim::CheckpointPublish::never);
    EXPECT_FALSE (client.checkpoint (200));
    EXPECT_FALSE (client.checkpoint (0));

    // A notification arriving after its waiter gave up disturbs nothing. The
    // instrument runs its timed actions in order of time, so once an action
    // set up now for the same delay has run, the late notification is out.
    auto pastLateNotification = std::make_shared<std::promise<void>>();
    ASSERT_TRUE (connection.sim->schedule (late, [pastLateNotification] { pastLateNotification->set_value(); }));
    ASSERT_EQ (pastLateNotification->get_future().wait_for (late + eventBound), std::future_status::ready);
    connection.sim->clientService().setCheckpointPublishing (ClientServiceSim::CheckpointPublish::twice);
    EXPECT_TRUE (client.checkpoint (eventBoundMs));
    EXPECT_TRUE (client.isConnected());

    connection.sim->addFault ("ClientService", "Checkpoint", InstrumentSim::Fault::resultCode (3), 1);
    EXPECT_FALSE (client.checkpoint (eventBoundMs));
}

TEST (ClientCheckpoint, ClosingReleasesAWaiterOnAnotherThread)
{
    InstrumentConnection connection (Transport::inproc, 42600);
    Client& client = *connection.client;
    connection.connectAndSubscribe();
    connection.sim->clientService().setCheckpointPublishing (ClientServiceSim::CheckpointPublish::never);

    const std::size_t asked = connection.sim->log().count ("ClientService", "Checkpoint");
    auto waiting = std::async (std::launch::async, [&client] { return client.checkpoint (20000); });
    ASSERT_TRUE (connection.sim->log().waitFor ("ClientService", "Checkpoint", asked + 1, 5s));
    std::this_thread::sleep_for (100ms);

    connection.sim->publish (serverQuitting());
    ASSERT_EQ (waiting.wait_for (5s), std::future_status::ready);
    EXPECT_FALSE (waiting.get());
}

TEST (ClientCheckpoint, ListenerOnTheReceiveThreadWaitsWhileDeliveriesGoOn)
{
    InstrumentConnection connection (Transport::inproc, 42700);
    Client& client = *connection.client;
    connection.connectAndSubscribe();

    RecordingServerListener other;
    client.addServerMessageListener (12, &other);
    std::atomic<int> result { -1 };
    std::size_t seenDuringWait = 0;
    RecordingServerListener waiter;
    waiter.hook = [&] (const ServerPublishMessage&) {
        if (result.load() < 0)
        {
            const bool reached = client.checkpoint (eventBoundMs);
            seenDuringWait = other.count();
            result = reached ? 1 : 0;
        }
    };
    client.addServerMessageListener (11, &waiter);

    publishTogether (*connection.sim, { layerSelected (11), layerSelected (12), layerSelected (12) });
    ASSERT_TRUE (waitUntil ([&] { return result.load() >= 0; }));

    EXPECT_EQ (result.load(), 1);
    EXPECT_EQ (seenDuringWait, 2u);
    EXPECT_TRUE (client.isConnected());
    client.disconnect(); // before the listeners go
}

TEST (ClientCheckpoint, NestedDeliveryKeepsTheOuterWalkValid)
{
    // Object 5 has listeners A, B, C. A waits for a checkpoint on the first
    // message; meanwhile the second message is delivered nested, and A
    // removes itself in it. The outer walk must still reach B and C.
    InstrumentConnection connection (Transport::inproc, 42800);
    Client& client = *connection.client;
    connection.connectAndSubscribe();

    struct Waiter : Lumerant::ServerMessageListener
    {
        Client& client;
        std::atomic<int> calls { 0 };
        std::atomic<int> nestedResult { -1 };
        explicit Waiter (Client& c) : client (c) {}

        void handleServerMessage (const ServerPublishMessage&) override
        {
            const int call = ++calls;
            if (call == 1)
                nestedResult = client.checkpoint (eventBoundMs) ? 1 : 0;
            else if (call == 2)
                client.removeServerMessageListener (5, this);
        }
    } a (client);
    ScriptedListener b, c;

    client.addServerMessageListener (5, &a);
    client.addServerMessageListener (5, &b);
    client.addServerMessageListener (5, &c);

    publishTogether (*connection.sim, { layerSelected (5, 1), layerSelected (5, 2) });
    ASSERT_TRUE (waitUntil ([&] { return a.nestedResult.load() >= 0; }));
    ASSERT_TRUE (client.checkpoint (eventBoundMs));

    EXPECT_EQ (a.nestedResult.load(), 1);
    EXPECT_EQ (a.calls.load(), 2);
    EXPECT_EQ (b.calls.load(), 2);
    EXPECT_EQ (c.calls.load(), 2);
    EXPECT_EQ (client.countServerMessageListeners (5), 2u);
}

TEST (ClientCheckpoint, DisconnectEndsAWaitOnTheReceiveThread)
{
    InstrumentConnection connection (Transport::inproc, 42900);
    Client& client = *connection.client;
    connection.connectAndSubscribe();
    connection.sim->clientService().setCheckpointPublishing (ClientServiceSim::CheckpointPublish::never);

    std::atomic<int> result { -1 };
    RecordingServerListener listener;
    listener.hook = [&] (const ServerPublishMessage&) {
        result = client.checkpoint (0) ? 1 : 0; // no time limit: only the disconnect can end it
    };
    client.addServerMessageListener (13, &listener);
    const std::size_t asked = connection.sim->log().count ("ClientService", "Checkpoint");
    connection.sim->publish (layerSelected (13));
    ASSERT_TRUE (connection.sim->log().waitFor ("ClientService", "Checkpoint", asked + 1, 5s));
    std::this_thread::sleep_for (100ms);

    auto disconnecting = std::async (std::launch::async, [&client] { client.disconnect(); });
    ASSERT_EQ (disconnecting.wait_for (10s), std::future_status::ready);
    EXPECT_EQ (result.load(), 0);
    EXPECT_FALSE (client.isConnected());
}

//==============================================================================
// Closing races

TEST (ClientClosing, DisconnectRacingALossClosesExactlyOnce)
{
    RecordingConnectionListener events;
    InstrumentConnection connection (Transport::inproc, 43000);
    Client& client = *connection.client;
    client.addConnectionListener (&events);

    constexpr int rounds = 40;
    for (int i = 0; i < rounds; ++i)
    {
        connection.connectAndSubscribe();
        connection.sim->publish (serverQuitting());
        if (i % 2 == 1)
            std::this_thread::sleep_for (std::chrono::microseconds (200 * (i % 7)));
        client.disconnect();
        ASSERT_FALSE (client.isConnected());
        ASSERT_FALSE (client.isRunning());
        ASSERT_EQ (events.count ("disconnected"), i + 1) << "round " << i;
        ASSERT_EQ (events.count ("disconnecting"), i + 1) << "round " << i;
    }
    client.removeConnectionListener (&events);
}

//==============================================================================
// Deferred deletion

class CountedObject : public TestTree::TestObject
{
public:
    CountedObject (std::string objectName, TestTree::NotificationState& notificationState,
                   std::vector<std::string>& log, std::mutex& logMutex, Client& owner, Lumerant::Object* next = nullptr)
        : TestTree::TestObject (std::move (objectName), notificationState), deletions (log), mutex (logMutex), client (owner),
          queueOnDeletion (next)
    {
    }

    ~CountedObject() override
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            deletions.push_back (std::string (getName()) + "@" + currentThreadName());
        }
        if (queueOnDeletion != nullptr)
            client.deleteObjectLater (queueOnDeletion);
    }

private:
    std::vector<std::string>& deletions;
    std::mutex& mutex;
    Client& client;
    Lumerant::Object* queueOnDeletion;
};

TEST (ClientDeferredDeletion, TheReceiveThreadDeletesQueuedObjectsAndWhatTheirDestructorsQueue)
{
    TestTree::NotificationState state;
    std::vector<std::string> deletions;
    std::mutex mutex;
    InstrumentConnection connection (Transport::inproc, 43100);
    Client& client = *connection.client;
    connection.connectAndSubscribe();

    auto* second = new CountedObject ("second", state, deletions, mutex, client);
    auto* first = new CountedObject ("first", state, deletions, mutex, client, second);
    client.deleteObjectLater (first);
    client.deleteObjectLater (first); // queued once

    ASSERT_TRUE (waitUntil ([&] {
        const std::lock_guard<std::mutex> lock (mutex);
        return deletions.size() == 2;
    }));
    ASSERT_TRUE (client.checkpoint (eventBoundMs));

    const std::lock_guard<std::mutex> lock (mutex);
    EXPECT_EQ (deletions, (std::vector<std::string> { "first@Client", "second@Client" }));
}

TEST (ClientDeferredDeletion, ObjectsStillQueuedAtTheEndAreDeleted)
{
    TestTree::NotificationState state;
    std::vector<std::string> deletions;
    std::mutex mutex;
    {
        Lumerant::QELClient client;
        client.deleteObjectLater (new CountedObject ("left", state, deletions, mutex, client));
    }
    EXPECT_EQ (deletions.size(), 1u);
}

} // namespace
