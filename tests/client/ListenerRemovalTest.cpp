// Listeners removed on an application thread while the receive thread is
// inside a call to them: the removal returns only once the call has ended,
// so the caller may delete the listener at once. And connect's port check.
#include "ClientTestSupport.h"

#include <climits>

namespace ClientTest
{
namespace
{

// Enters a call, holds it for a while, and records that it left.
struct SlowCall
{
    std::atomic<bool> entered { false };
    std::atomic<bool> left { false };

    void run()
    {
        entered = true;
        std::this_thread::sleep_for (150ms);
        left = true;
    }
};

class SlowConnectionListener : public Lumerant::Client::ConnectionListener
{
public:
    void synthRunningChanged (Lumerant::Client*) override { call.run(); }
    SlowCall call;
};

class SlowServerListener : public Lumerant::ServerMessageListener
{
public:
    void handleServerMessage (const ServerPublishMessage&) override { call.run(); }
    SlowCall call;
};

TEST (ListenerRemoval, WaitsForTheCallRunningOnTheReceiveThread)
{
    InstrumentConnection connection (Transport::inproc, 43100);
    connection.connectAndSubscribe();

    auto connectionListener = std::make_unique<SlowConnectionListener>();
    connection.client->addConnectionListener (connectionListener.get());
    connection.sim->publish (synthRunning (true));
    ASSERT_TRUE (waitUntil ([&] { return connectionListener->call.entered.load(); }));
    connection.client->removeConnectionListener (connectionListener.get());
    EXPECT_TRUE (connectionListener->call.left.load());
    connectionListener.reset();

    auto serverListener = std::make_unique<SlowServerListener>();
    connection.client->addServerMessageListener (55, serverListener.get());
    connection.sim->publish (layerSelected (55));
    ASSERT_TRUE (waitUntil ([&] { return serverListener->call.entered.load(); }));
    connection.client->removeServerMessageListener (55, serverListener.get());
    EXPECT_TRUE (serverListener->call.left.load());
    EXPECT_EQ (connection.client->countServerMessageListeners (55), 0u);
    serverListener.reset();

    // Nothing reaches them any more.
    connection.sim->publish (synthRunning (false));
    connection.sim->publish (layerSelected (55));
    EXPECT_TRUE (connection.client->checkpoint (eventBoundMs));
}

// True means no delivery can reach the listener any more, which callers use
// to let the listener go; false only where the connection cannot say so.
TEST (ListenerRemoval, TheResultSaysWhetherNoDeliveryCanReachTheListener)
{
    InstrumentConnection connection (Transport::inproc, 43110);
    RecordingServerListener registered, other;
    EXPECT_FALSE (connection.client->removeServerMessageListener (55, &registered)) << "never connected";

    connection.connectAndSubscribe();
    EXPECT_TRUE (connection.client->removeServerMessageListener (55, &registered)) << "nothing registered for 55";
    EXPECT_FALSE (connection.client->removeServerMessageListener (55, nullptr)) << "no listener";
    connection.client->addServerMessageListener (55, &other);
    EXPECT_TRUE (connection.client->removeServerMessageListener (55, &registered)) << "another listener registered";
    EXPECT_EQ (connection.client->countServerMessageListeners (55), 1u);
    connection.client->addServerMessageListener (55, &registered);
    EXPECT_TRUE (connection.client->removeServerMessageListener (55, &registered)) << "registered";
    EXPECT_EQ (connection.client->countServerMessageListeners (55), 1u);

    connection.client->disconnect();
    EXPECT_FALSE (connection.client->removeServerMessageListener (55, &other)) << "disconnected";
}

TEST (ConnectPort, PortsWithoutAPublishPortFailAsSocketSetup)
{
    Lumerant::QELClient client;
    for (const int port : { 0, -1, 65535, 70000, INT_MAX, INT_MIN })
    {
        SCOPED_TRACE (port);
        EXPECT_EQ (client.connect ("test", "1", "127.0.0.1", port, ""), Lumerant::Client::socketSetupFailed);
        EXPECT_EQ (client.connect ("test", "1", "inproc", port, ""), Lumerant::Client::socketSetupFailed);
        EXPECT_FALSE (client.isConnected());
    }
}

} // namespace
} // namespace ClientTest
