#pragma once

#include "API/Message/ClientMessages.pb.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace InstrumentSim {

class SimulatedInstrument;

/**
 * The instrument's side of ClientService: identification, client
 * registration, clock, ping, quit and checkpoints. Created by the
 * SimulatedInstrument, which owns it; its settings may change at any time.
 */
class ClientServiceSim
{
public:
    enum class CheckpointPublish
    {
        once,
        never,
        twice
    };

    struct Client
    {
        std::string name;
        std::string version;
    };

    explicit ClientServiceSim (SimulatedInstrument& instrument);

    /** API "Lumerant Development" version 1, product "Vesk ulvek". */
    static VeskProtocolMessage::ClientIdentifyServerResponse defaultIdentity();

    VeskProtocolMessage::ClientIdentifyServerResponse identity() const;
    void setIdentity (const VeskProtocolMessage::ClientIdentifyServerResponse& response);

    /** Every Add answers `response` (for example a client id of 0 or -5 with a
        rejection reason); without it, Add hands out ids 1, 2, ... */
    void setAddResponse (std::optional<VeskProtocolMessage::ClientAddResponse> response);

    /** What follows a Checkpoint reply on the publish channel, and when. */
    void setCheckpointPublishing (CheckpointPublish mode, std::chrono::milliseconds delay = {});

    /** Clients added and not removed, by id. */
    std::map<int32_t, Client> clients() const;
    std::vector<int32_t> removedClientIds() const;
    std::vector<VeskProtocolMessage::SetDateTimeRequest> dateTimes() const;
    uint32_t lastCheckpointId() const;

private:
    void install();

    SimulatedInstrument& sim;

    mutable std::mutex mutex;
    VeskProtocolMessage::ClientIdentifyServerResponse identityResponse;
    std::optional<VeskProtocolMessage::ClientAddResponse> fixedAdd;
    int32_t nextClientId = 1;
    std::map<int32_t, Client> added;
    std::vector<int32_t> removed;
    std::vector<VeskProtocolMessage::SetDateTimeRequest> clock;
    CheckpointPublish checkpointMode = CheckpointPublish::once;
    std::chrono::milliseconds checkpointDelay { 0 };
    uint32_t checkpointId = 0;
};

} // namespace InstrumentSim
