// A simulated instrument with a QELClient connected to it, over "inproc" or
// loopback TCP, and listeners that record what reaches them and on which
// thread.
#pragma once

#include "client/Client.h"
#include "client/QELClient.h"
#include "client/ServerMessageListener.h"
#include "client/Time.h"
#include "client/ZmqContext.h"
#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/ServerMessages.pb.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace ClientTest
{

using namespace std::chrono_literals;
using VeskProtocolMessage::ServerPublishMessage;

// Below the ephemeral range, clear of the other suites' ranges.
constexpr int firstTcpPort = 23000;
constexpr int lastTcpPort = 31999;

inline std::string currentThreadName()
{
    char name[16] = {};
    pthread_getname_np (pthread_self(), name, sizeof (name));
    return name;
}

// The bound of a wait for something that is bound to happen (a reply, a
// notification, a request reaching the instrument): generous, so that only a
// fault runs it out, never a busy machine.
constexpr std::chrono::milliseconds eventBound = 10s;
constexpr int eventBoundMs = static_cast<int> (eventBound.count());

// Polls until the predicate holds or the time is up.
template <class Predicate>
bool waitUntil (Predicate predicate, std::chrono::milliseconds timeout = 10s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (! predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (2ms);
    }
    return true;
}

struct CallRecord
{
    std::string what;
    std::thread::id thread;
    std::string threadName;
};

class RecordingConnectionListener : public Lumerant::Client::ConnectionListener
{
public:
    void clientConnected (Lumerant::Client*) override { record ("connected"); }
    void clientDisconnecting (Lumerant::Client*) override { record ("disconnecting"); }
    void clientDisconnected (Lumerant::Client*) override { record ("disconnected"); }
    void synthRunningChanged (Lumerant::Client* client) override
    {
        record (client->isSynthAvailable() ? "synth running" : "synth stopped");
    }

    std::vector<CallRecord> calls() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return list;
    }

    int count (const std::string& what) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int n = 0;
        for (const auto& c : list)
            n += c.what == what ? 1 : 0;
        return n;
    }

    std::size_t size() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return list.size();
    }

private:
    void record (const char* what)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        list.push_back ({ what, std::this_thread::get_id(), currentThreadName() });
    }

    mutable std::mutex mutex;
    std::vector<CallRecord> list;
};

// Keeps a copy of every notification; an optional hook runs after the copy.
class RecordingServerListener : public Lumerant::ServerMessageListener
{
public:
    std::function<void (const ServerPublishMessage&)> hook;

    void handleServerMessage (const ServerPublishMessage& message) override
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            messages.push_back (message);
            threadNames.push_back (currentThreadName());
        }
        if (hook)
            hook (message);
    }

    std::size_t count() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return messages.size();
    }

    std::vector<ServerPublishMessage> received() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return messages;
    }

    std::vector<std::string> threads() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return threadNames;
    }

private:
    mutable std::mutex mutex;
    std::vector<ServerPublishMessage> messages;
    std::vector<std::string> threadNames;
};

enum class Transport
{
    inproc,
    tcp
};

inline std::string transportName (const ::testing::TestParamInfo<Transport>& info)
{
    return info.param == Transport::inproc ? "inproc" : "tcp";
}

inline void PrintTo (Transport transport, std::ostream* os)
{
    *os << (transport == Transport::inproc ? "inproc" : "tcp");
}

// Messages the instrument publishes, by kind.
inline ServerPublishMessage layerSelected (std::int64_t objectId, std::uint32_t layer = 0)
{
    ServerPublishMessage m;
    m.set_object_id (objectId);
    m.mutable_panel_layer_selected()->set_layer_index (layer);
    return m;
}

inline ServerPublishMessage synthRunning (bool running)
{
    ServerPublishMessage m;
    m.mutable_synth_running_changed()->set_running (running);
    return m;
}

inline ServerPublishMessage serverQuitting()
{
    ServerPublishMessage m;
    m.mutable_server_quitting();
    return m;
}

// A simulated instrument of the test's own, listening on a free loopback port.
inline std::unique_ptr<InstrumentSim::SimulatedInstrument> startLoopbackInstrument (
    std::chrono::milliseconds pingInterval = 250ms)
{
    InstrumentSim::SimulatedInstrument::Config config;
    config.host = "127.0.0.1";
    config.pingInterval = pingInterval;
    auto sim = std::make_unique<InstrumentSim::SimulatedInstrument> (config);
    sim->startOnFreePort (firstTcpPort, lastTcpPort);
    return sim;
}

// A layer "|Part|L" (id 250) of its own beside the default tree's, so that
// copying it and pasting it into "|Part" makes a new child there.
inline void putLayerUnderPart (InstrumentSim::ObjectServiceSim& objects)
{
    auto layer = objects.defaultTree()[1];
    layer.id = 250;
    layer.name = "L";
    layer.fullPath = "|Part|L";
    layer.parentIds = { 200, 100 };
    layer.childIds = {};
    layer.storageType = "Layer";
    layer.settings = "layer-settings";
    objects.putNode (layer);
}

// One simulated instrument and one client. The client goes first when the
// connection ends, so its disconnect still reaches the instrument.
class InstrumentConnection
{
public:
    explicit InstrumentConnection (Transport transport, int inprocPort = 40000,
                                   std::chrono::milliseconds pingInterval = 250ms)
        : transportKind (transport)
    {
        InstrumentSim::SimulatedInstrument::Config config;
        config.pingInterval = pingInterval;
        if (transport == Transport::inproc)
        {
            config.host = "inproc";
            config.port = inprocPort;
            sim = std::make_unique<InstrumentSim::SimulatedInstrument> (config, &Lumerant::API::ZmqContext::getInstance());
            sim->start();
        }
        else
        {
            sim = startLoopbackInstrument (pingInterval);
        }
        client = std::make_unique<Lumerant::QELClient>();
    }

    ~InstrumentConnection()
    {
        client.reset();
        sim.reset();
        Lumerant::Time::clearTestHooks();
    }

    std::string host() const { return transportKind == Transport::inproc ? "inproc" : "127.0.0.1"; }
    int port() const { return sim->port(); }

    int connect (const std::string& expectedProduct = "")
    {
        return client->connect ("Vesk System Updater", "1.0.7", host(), port(), expectedProduct);
    }

    // Connects and waits until the publish subscription carries messages (a
    // publisher drops what it sends before the subscription reaches it).
    void connectAndSubscribe()
    {
        ASSERT_EQ (connect(), 0);
        ASSERT_TRUE (waitForSubscription());
    }

    bool waitForSubscription()
    {
        for (int i = 0; i < 50; ++i)
            if (client->checkpoint (200))
                return true;
        return false;
    }

    void expectNoViolations() const
    {
        for (const auto& v : sim->violations())
            ADD_FAILURE() << "protocol violation: " << v.what << " (" << v.service << "." << v.method << ")";
    }

    Transport transportKind;
    std::unique_ptr<InstrumentSim::SimulatedInstrument> sim;
    std::unique_ptr<Lumerant::QELClient> client;
};

} // namespace ClientTest
