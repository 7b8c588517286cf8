// The one-message entry of the client's publish handling, on a client with no
// connection (where the caller stands in for the receive thread).

#include "ClientTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace ClientTest;

std::string bytes (const ServerPublishMessage& message)
{
    return message.SerializeAsString();
}

std::string ping()
{
    ServerPublishMessage message;
    message.mutable_server_ping();
    return bytes (message);
}

TEST (ClientPublishEntry, HandlesOneMessageAsTheReceiveThreadDoes)
{
    Lumerant::QELClient client;
    RecordingConnectionListener listener;
    client.addConnectionListener (&listener);

    const struct
    {
        const char* name;
        std::string message;
        bool goesOn;
        const char* heard; // the connection listener's record, or nothing
    } cases[] = {
        { "synth running", bytes (synthRunning (true)), true, "synth running" },
        { "synth stopped", bytes (synthRunning (false)), true, "synth stopped" },
        { "layer selection", bytes (layerSelected (5, 2)), true, nullptr },
        { "bytes that do not parse", std::string ("\xFF\xFF\xFF", 3), true, nullptr },
        { "empty message", std::string(), true, nullptr },
        { "server quitting", bytes (serverQuitting()), false, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A heartbeat first: the silence before it would otherwise count.
        const std::string heartbeat = ping();
        ASSERT_TRUE (client.handlePublishMessage (heartbeat.data(), heartbeat.size()));

        const std::size_t before = listener.size();
        EXPECT_EQ (client.handlePublishMessage (c.message.data(), c.message.size()), c.goesOn);
        ASSERT_EQ (listener.size(), before + (c.heard != nullptr ? 1u : 0u));
        if (c.heard != nullptr)
        {
            EXPECT_EQ (listener.calls().back().what, c.heard);
        }
        EXPECT_FALSE (client.isConnected());
    }
    client.removeConnectionListener (&listener);
}

} // namespace
