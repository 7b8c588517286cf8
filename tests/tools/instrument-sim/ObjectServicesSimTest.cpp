// The simulated instrument's object, parameter-descriptor and undo services,
// driven by a bare DEALER socket: what they answer, what they publish, and
// the methods they leave unimplemented.
#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/UndoMessages.pb.h"
#include "library/rpcz/rpcz.pb.h"

#include <gtest/gtest.h>
#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// The bound of a wait for what is bound to come: generous, so that only a
// fault runs it out, never a busy machine.
constexpr std::chrono::milliseconds eventBound = 10s;
using namespace VeskProtocolMessage;
using InstrumentSim::ObjectServiceSim;
using InstrumentSim::SimulatedInstrument;

// Each test gets a fresh simulator and two sockets on one context: the DEALER carries RPC calls to
// rpcEndpoint(), the SUB socket hears everything the simulator publishes.
class ObjectServicesSim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SimulatedInstrument::Config config;
        config.host = "inproc";
        config.port = 51000;
        // With a zero ping interval published() only has to pass over the probes that
        // waitForSubscription() sends itself.
        config.pingInterval = 0ms;
        sim = std::make_unique<SimulatedInstrument> (config, &context);
        sim->start();
        dealer = zmq::socket_t (context, zmq::socket_type::dealer);
        // A linger of zero lets close() drop unsent frames instead of holding up the end of the
        // test.
        dealer.set (zmq::sockopt::linger, 0);
        dealer.connect (sim->rpcEndpoint());
        subscriber = zmq::socket_t (context, zmq::socket_type::sub);
        subscriber.set (zmq::sockopt::linger, 0);
        // An empty prefix subscribes to every published message.
        subscriber.set (zmq::sockopt::subscribe, "");
        subscriber.connect (sim->publishEndpoint());
    }

    void TearDown() override
    {
        // Both sockets are closed before the simulator goes, and the context, declared first, is
        // destroyed last, so its shutdown does not wait on open sockets.
        dealer.close();
        subscriber.close();
        sim.reset();
    }

    // One call; the response header's application error (0 for none) and
    // the response payload.
    template <class Response>
    std::pair<int, Response> call (const std::string& service, const std::string& method,
                                   const google::protobuf::Message& request)
    {
        rpcz::rpc_request_header header;
        header.set_service (service);
        header.set_method (method);
        // The request id is eight copies of one byte taken from the call count, e.g. the first
        // call sends eight bytes of 1; past 255 the byte wraps.
        const std::string id (8, static_cast<char> (++sequence));
        // The empty first frame is the envelope delimiter a REQ socket would add, followed by id,
        // header and payload.
        const std::vector<std::string> frames { "", id, header.SerializeAsString(), request.SerializeAsString() };
        for (std::size_t i = 0; i < frames.size(); ++i)
            dealer.send (zmq::buffer (frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);

        zmq::pollitem_t item { dealer.handle(), 0, ZMQ_POLLIN, 0 };
        // EXPECT rather than ASSERT: on a timeout the call goes on, receives nothing and returns
        // error 0 with an empty response, so the caller's own checks fail.
        EXPECT_EQ (zmq::poll (&item, 1, eventBound), 1);
        std::vector<zmq::message_t> parts;
        EXPECT_TRUE (zmq::recv_multipart (dealer, std::back_inserter (parts), zmq::recv_flags::dontwait));
        rpcz::rpc_response_header responseHeader;
        Response response;
        // A reply of three frames carries only a header, as for an error, and leaves the response
        // default-built.
        if (parts.size() >= 3)
            responseHeader.ParseFromString (parts[2].to_string());
        if (parts.size() == 4)
            response.ParseFromString (parts[3].to_string());
        return { responseHeader.application_error(), response };
    }

    // The next published message that is not a subscription probe (pings
    // are off), if one comes.
    std::optional<ServerPublishMessage> published()
    {
        const auto end = std::chrono::steady_clock::now() + eventBound;
        while (std::chrono::steady_clock::now() < end)
        {
            zmq::pollitem_t item { subscriber.handle(), 0, ZMQ_POLLIN, 0 };
            // Short polls let the overall bound be checked between them.
            if (zmq::poll (&item, 1, 10ms) != 1)
                continue;
            zmq::message_t m;
            static_cast<void> (subscriber.recv (m));
            ServerPublishMessage message;
            message.ParseFromString (m.to_string());
            // Probes may still be queued from waitForSubscription(); anything else is returned at
            // once.
            if (! message.has_server_ping())
                return message;
        }
        return std::nullopt;
    }

    // A publisher drops what it sends before the subscription arrives; probes
    // still on their way afterwards are passed over by published().
    void waitForSubscription()
    {
        const auto end = std::chrono::steady_clock::now() + eventBound;
        while (std::chrono::steady_clock::now() < end)
        {
            ServerPublishMessage probe;
            probe.mutable_server_ping();
            // The probe is sent again every 20 ms, since copies sent before the subscription took
            // hold are lost.
            sim->publish (probe);
            zmq::pollitem_t item { subscriber.handle(), 0, ZMQ_POLLIN, 0 };
            if (zmq::poll (&item, 1, std::chrono::milliseconds (20)) == 1)
            {
                zmq::message_t m;
                // Every probe already queued is drained so the next published() starts from later
                // messages.
                while (subscriber.recv (m, zmq::recv_flags::dontwait))
                {
                }
                return;
            }
        }
        // FAIL() ends only this helper; the test carries on from where it was called.
        FAIL() << "no subscription";
    }

    static ObjectPath pathOf (const std::string& text)
    {
        ObjectPath path;
        path.set_path (text);
        return path;
    }

    zmq::context_t context;
    std::unique_ptr<SimulatedInstrument> sim;
    zmq::socket_t dealer, subscriber;
    int sequence = 0;
};

TEST_F (ObjectServicesSim, DigestsByIdPathAndBatch)
{
    GetDigestRequest byPath;
    *byPath.mutable_object_path() = pathOf ("|Part|Level");
    const auto [error, level] = call<GetDigestResponse> ("ObjectService", "GetDigest", byPath);
    EXPECT_EQ (error, 0);
    EXPECT_EQ (level.result(), RESULT_OK);
    EXPECT_EQ (level.object_id(), 210);
    EXPECT_EQ (level.value().int_value(), 64);
    EXPECT_EQ (level.value_descriptor_id(), 5000);
    // Parent ids run from the nearest parent up to the root: "|Part|Level" sits under 200, which
    // sits under 100.
    EXPECT_EQ (std::vector<std::int64_t> (level.parent_id().begin(), level.parent_id().end()),
               (std::vector<std::int64_t> { 200, 100 }));

    GetDigestRequest byId;
    // The same ObjectPath message addresses by id instead of by path.
    byId.mutable_object_path()->set_id (999);
    EXPECT_EQ (call<GetDigestResponse> ("ObjectService", "GetDigest", byId).second.result(), RESULT_NO_OBJECT);

    GetMultipleDigestsRequest batch;
    *batch.add_object_path() = pathOf ("|");
    *batch.add_object_path() = pathOf ("|Nope");
    auto answer = call<GetMultipleDigestsResponse> ("ObjectService", "GetMultipleDigests", batch).second;
    ASSERT_EQ (answer.digest_size(), 2);
    EXPECT_EQ (answer.digest (0).object_id(), 100);
    // An unknown path keeps its slot with object id 0, so answers stay aligned with requests.
    EXPECT_EQ (answer.digest (1).object_id(), 0);

    // The hook edits each response before it is sent; dropping the last digest makes the batch of
    // two come back with one.
    sim->objectService().setMultipleDigestsHook ([] (GetMultipleDigestsResponse& r) { r.mutable_digest()->RemoveLast(); });
    answer = call<GetMultipleDigestsResponse> ("ObjectService", "GetMultipleDigests", batch).second;
    EXPECT_EQ (answer.digest_size(), 1) << "a wrong count, on request";

    GetDeepDigestRequest deep;
    *deep.mutable_object_path() = pathOf ("|");
    // A deep digest of the root answers for the whole tree, six digests here.
    EXPECT_EQ (call<GetDeepDigestResponse> ("ObjectService", "GetDeepDigest", deep).second.digest_size(), 6);
}

TEST_F (ObjectServicesSim, ChangesArePublished)
{
    // Changes made before the subscription is live would be lost to the subscriber.
    waitForSubscription();

    CreateChildRequest create;
    create.mutable_object_path()->set_id (200);
    // A start index of -1 comes back as the concrete index 2.
    create.set_start_index (-1);
    create.set_num_objects (1);
    const auto created = call<CreateChildResponse> ("ObjectService", "CreateChildObject", create).second;
    ASSERT_EQ (created.child_object_id_size(), 1);
    EXPECT_EQ (created.start_index(), 2);
    auto message = published();
    ASSERT_TRUE (message.has_value());
    EXPECT_EQ (message->object_child_added().child_object_id (0), created.child_object_id (0));

    SetValueRequest set;
    set.mutable_object_path()->set_id (210);
    set.mutable_value()->set_int_value (3);
    EXPECT_EQ (call<SetValueResponse> ("ObjectService", "SetValue", set).second.result(), RESULT_OK);
    message = published();
    ASSERT_TRUE (message.has_value());
    EXPECT_EQ (message->object_value_changed().value().int_value(), 3);

    // In refuse mode SetValue fails and nothing is published; the next published() must then yield
    // the rename, which it could not if a value change had been sent.
    sim->objectService().setSetValueMode (ObjectServiceSim::SetValueMode::refuse);
    EXPECT_EQ (call<SetValueResponse> ("ObjectService", "SetValue", set).second.result(), RESULT_WRONG_PARAMETER);

    // Renaming goes straight through the simulator, not over RPC, yet is published all the same
    // and updates the full paths of the children below.
    sim->objectService().rename (200, "Voice");
    message = published();
    ASSERT_TRUE (message.has_value());
    EXPECT_EQ (message->object_renamed().name(), "Voice");
    EXPECT_EQ (sim->objectService().node (210)->fullPath, "|Voice|Level");

    sim->parameterDescriptorService().announceChange (5000);
    message = published();
    ASSERT_TRUE (message.has_value());
    EXPECT_TRUE (message->has_parameter_descriptor_changed());

    // Announcing with no status publishes the event with its status field left unset.
    sim->undoService().announceStatus (900, std::nullopt);
    message = published();
    ASSERT_TRUE (message.has_value());
    EXPECT_TRUE (message->has_undo_status_changed());
    EXPECT_FALSE (message->undo_status_changed().has_status());
}

TEST_F (ObjectServicesSim, DescriptorsAndUndo)
{
    GetParameterDescriptorMultipleDigestsRequest batch;
    batch.add_value_descriptor_id (5001);
    // The unknown id 4 gets its own digest with RESULT_NO_OBJECT in the second slot.
    batch.add_value_descriptor_id (4);
    const auto digests = call<GetParameterDescriptorMultipleDigestsResponse> ("ParameterDescriptorService",
                                                                               "GetMultipleDigests", batch).second;
    ASSERT_EQ (digests.digest_size(), 2);
    EXPECT_EQ (digests.digest (0).string_list_value_size(), 2);
    EXPECT_EQ (digests.digest (1).result(), RESULT_NO_OBJECT);

    GetStatusRequest status;
    status.set_undo_manager_id (900);
    auto answer = call<GetStatusResponse> ("UndoService", "GetStatus", status).second;
    EXPECT_EQ (answer.result(), RESULT_OK);
    // Before setStatus() the manager answers OK with no status at all.
    EXPECT_FALSE (answer.has_status());
    UndoStatus s;
    s.set_can_undo (true);
    sim->undoService().setStatus (900, s);
    EXPECT_TRUE (call<GetStatusResponse> ("UndoService", "GetStatus", status).second.status().can_undo());
    // Both GetStatus calls above are counted.
    EXPECT_EQ (sim->undoService().statusRequests(), 2);
}

TEST_F (ObjectServicesSim, MethodsClientsNeverSendStayUnimplemented)
{
    GetNameRequest request;
    request.mutable_object_path()->set_id (100);
    // Any request type will do here, since an unimplemented method is rejected before its payload
    // matters.
    for (const auto& method : ObjectServiceSim::neverSentMethods())
    {
        SCOPED_TRACE (method);
        EXPECT_EQ ((call<GetNameResponse> ("ObjectService", method, request).first),
                   rpcz::rpc_response_header::METHOD_NOT_IMPLEMENTED);
    }
    // An empty request is enough for the same reason.
    ClipValueRequest clip;
    EXPECT_EQ ((call<ClipValueResponse> ("ParameterDescriptorService", "ClipValue", clip).first),
               rpcz::rpc_response_header::METHOD_NOT_IMPLEMENTED);
    // Calls to unimplemented methods are answered without being recorded as violations.
    EXPECT_TRUE (sim->violations().empty());
}

} // namespace
