// Hands arbitrary bytes to the client as one publish message, through the
// same handling the receive thread gives each message it takes from the
// publish channel. The seeds are the notifications of the receive tests.
// The client is never connected, so this thread may stand in for the receive
// thread; a heartbeat before each input keeps the liveness judgement out of
// the way. Only server_quitting ends the connection; synth_running_changed
// sets the flag and reaches the connection listeners.
#include "FuzzSupport.h"

#include "client/QELClient.h"

#include "API/Message/ServerMessages.pb.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>

namespace
{

class CountingListener : public Lumerant::Client::ConnectionListener
{
public:
    void synthRunningChanged (Lumerant::Client*) override { ++synthChanges; }
    std::atomic<int> synthChanges { 0 };
};

struct Harness
{
    Harness()
    {
        FuzzSupport::quietProtobuf();
        client.addConnectionListener (&listener);
        VeskProtocolMessage::ServerPublishMessage message;
        message.mutable_server_ping();
        ping = message.SerializeAsString();
    }

    Lumerant::QELClient client;
    CountingListener listener;
    std::string ping;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Harness* const harness = new Harness; // lives for the whole run
    Lumerant::Client& client = harness->client;

    if (! client.handlePublishMessage (harness->ping.data(), harness->ping.size()))
        FuzzSupport::fail ("PublishMessageFuzz", "a heartbeat ended the connection");

    VeskProtocolMessage::ServerPublishMessage message;
    const bool parsed = size <= static_cast<std::size_t> (INT_MAX) && message.ParseFromArray (data, static_cast<int> (size));
    const int changesBefore = harness->listener.synthChanges.load();

    const bool goesOn = client.handlePublishMessage (data, size);

    if (goesOn == (parsed && message.has_server_quitting()))
        FuzzSupport::fail ("PublishMessageFuzz", "the connection ended for another message than server_quitting, or not for it");
    if (parsed && message.has_synth_running_changed())
    {
        if (client.isSynthAvailable() != message.synth_running_changed().running())
            FuzzSupport::fail ("PublishMessageFuzz", "the synth-running flag does not follow the notification");
        if (harness->listener.synthChanges.load() != changesBefore + 1)
            FuzzSupport::fail ("PublishMessageFuzz", "the connection listener did not hear the synth-running change");
    }
    else if (harness->listener.synthChanges.load() != changesBefore)
        FuzzSupport::fail ("PublishMessageFuzz", "a connection listener heard of another message");
    if (client.isConnected())
        FuzzSupport::fail ("PublishMessageFuzz", "a message connected the client");
    return 0;
}
