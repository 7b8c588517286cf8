/*
 * Plays the instrument's side of ClientService: the constructor seeds the identity and registers
 * one handler per method with the SimulatedInstrument through `on`. Every handler that reads or
 * writes state captures `this` and goes through the single `mutex`, and the public getters return
 * copies taken under that same lock. As a result, test code can change settings and read back
 * records while requests are being served. Quit and Checkpoint pass their publish-channel messages
 * to `context.afterReply`, so those messages go out only after the reply.
 */
#include "instrument-sim/ClientServiceSim.h"

#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/ServerMessages.pb.h"

namespace InstrumentSim {

using namespace VeskProtocolMessage;

namespace {
const std::string service = "ClientService";
}

ClientServiceSim::ClientServiceSim (SimulatedInstrument& instrument)
    : sim (instrument), identityResponse (defaultIdentity())
{
    // The handlers capture `this` and read `identityResponse`, so registration waits until the
    // member initialisers above have run.
    install();
}

ClientIdentifyServerResponse ClientServiceSim::defaultIdentity()
{
    ClientIdentifyServerResponse r;
    r.set_result (RESULT_OK);
    r.set_api_name ("Lumerant Development");
    r.set_api_version (1);
    r.set_product_name_code ("VU");
    r.set_product_name ("Vesk ulvek");
    r.set_product_version ("1.0.0");
    r.set_unique_system_id ("SIM-0000-0001");
    r.set_system_architecture ("cm3");
    r.set_product_model_name ("Vesk ulvek");
    return r;
}

ClientIdentifyServerResponse ClientServiceSim::identity() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return identityResponse;
}

void ClientServiceSim::setIdentity (const ClientIdentifyServerResponse& response)
{
    std::lock_guard<std::mutex> lock (mutex);
    identityResponse = response;
}

void ClientServiceSim::setAddResponse (std::optional<ClientAddResponse> response)
{
    std::lock_guard<std::mutex> lock (mutex);
    fixedAdd = std::move (response);
}

void ClientServiceSim::setCheckpointPublishing (CheckpointPublish mode, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock (mutex);
    checkpointMode = mode;
    checkpointDelay = delay;
}

std::map<int32_t, ClientServiceSim::Client> ClientServiceSim::clients() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return added;
}

std::vector<int32_t> ClientServiceSim::removedClientIds() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return removed;
}

std::vector<SetDateTimeRequest> ClientServiceSim::dateTimes() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return clock;
}

uint32_t ClientServiceSim::lastCheckpointId() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return checkpointId;
}

void ClientServiceSim::install()
{
    sim.on<ClientIdentifyServerRequest, ClientIdentifyServerResponse> (
        service, "IdentifyServer", [this] (const auto&, auto& response, auto&) { response = identity(); });

    sim.on<ClientAddRequest, ClientAddResponse> (service, "Add", [this] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (mutex);
        // A fixed response replaces the whole handler, so it records no client and does not
        // advance `nextClientId`.
        if (fixedAdd)
        {
            response = *fixedAdd;
            return;
        }
        // Ids start at 1 and grow by one with each recorded Add; removals never free an id, so the
        // third Add gets 3 even after client 1 is removed.
        const int32_t id = nextClientId++;
        added[id] = Client { request.client_name(), request.client_version() };
        response.set_result (RESULT_OK);
        response.set_client_id (id);
    });

    sim.on<ClientRemoveRequest, ClientRemoveResponse> (service, "Remove", [this] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (mutex);
        // Every Remove is logged, even one for an id that was never added; in that case `erase`
        // removes nothing and the reply is still RESULT_OK.
        removed.push_back (request.client_id());
        added.erase (request.client_id());
        response.set_result (RESULT_OK);
    });

    sim.on<SetDateTimeRequest, SetDateTimeResponse> (
        service, "SetDateTime", [this] (const auto& request, auto& response, auto& context) {
            {
                std::lock_guard<std::mutex> lock (mutex);
                // The request is logged before it is checked, so `dateTimes` also lists rejected
                // ones. The inner scope also releases the lock before `recordViolation` is called.
                clock.push_back (request);
            }
            // The instrument counts months from 0 and days from 1.
            const bool valid = request.month() <= 11 && request.day() >= 1 && request.day() <= 31
                               && request.hour() <= 23 && request.minute() <= 59 && request.second() <= 60;
            // Example: month 12 or day 0 fails and answers RESULT_WRONG_PARAMETER, while second 60
            // passes.
            if (! valid)
            {
                context.instrument.recordViolation ({ "date or time out of range: " + request.ShortDebugString(),
                                                      service, "SetDateTime", context.request.peer });
                response.set_result (RESULT_WRONG_PARAMETER);
                return;
            }
            response.set_result (RESULT_OK);
        });

    // The response is left untouched, so Ping answers with a default-constructed message.
    sim.on<ClientPingRequest, ClientPingResponse> (service, "Ping", [] (const auto&, auto&, auto&) {});

    sim.on<ServerQuitRequest, ServerQuitResponse> (service, "Quit", [] (const auto&, auto& response, auto& context) {
        response.set_result (RESULT_OK);
        SimulatedInstrument& instrument = context.instrument;
        // Deferring this publish puts `server_quitting` on the publish channel after the Quit
        // reply, not before it.
        context.afterReply ([&instrument] {
            ServerPublishMessage quitting;
            quitting.mutable_server_quitting();
            instrument.publish (quitting);
        });
    });

    sim.on<CheckpointRequest, CheckpointResponse> (service, "Checkpoint", [this] (const auto&, auto& response, auto& context) {
        std::lock_guard<std::mutex> lock (mutex);
        // The counter is pre-incremented, so the first checkpoint gets id 1 and `lastCheckpointId`
        // reports the latest id handed out.
        const uint32_t id = ++checkpointId;
        response.set_result (RESULT_OK);
        response.set_checkpoint_id (id);
        if (checkpointMode == CheckpointPublish::never)
            return;

        const int copies = checkpointMode == CheckpointPublish::twice ? 2 : 1;
        // The mode and delay are copied while the lock is held, so a later
        // `setCheckpointPublishing` cannot change a publish that is already pending.
        const auto delay = checkpointDelay;
        SimulatedInstrument& instrument = context.instrument;
        // Example: in mode twice with a 50 ms delay, the reply goes out first, and 50 ms later two
        // identical checkpoint messages carrying the same id follow.
        context.afterReply ([&instrument, id, copies, delay] {
            instrument.schedule (delay, [&instrument, id, copies] {
                ServerPublishMessage reached;
                reached.mutable_checkpoint()->set_checkpoint_id (id);
                for (int i = 0; i < copies; ++i)
                    instrument.publish (reached);
            });
        });
    });
}

} // namespace InstrumentSim
