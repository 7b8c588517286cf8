#pragma once

#include "API/Message/UndoMessages.pb.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace InstrumentSim {

class SimulatedInstrument;

/**
 * The instrument's side of UndoService: one status per undo-manager
 * identifier (none at first: GetStatus then answers OK without a status),
 * configurable results, and every request recorded, SetDirty included, so a
 * test can assert it never arrives.
 */
class UndoServiceSim
{
public:
    explicit UndoServiceSim (SimulatedInstrument& instrument);

    void setStatus (std::int64_t undoManagerId, std::optional<VeskProtocolMessage::UndoStatus> status);
    /** The result of every answer of the method ("GetStatus", "Undo", ...). */
    void setResult (const std::string& method, VeskProtocolMessage::QueryResult result);

    /** Stores the status (or none) and publishes 100 for the id. */
    void announceStatus (std::int64_t undoManagerId, std::optional<VeskProtocolMessage::UndoStatus> status);

    std::vector<VeskProtocolMessage::BeginNewTransactionRequest> transactions() const;
    std::vector<VeskProtocolMessage::UndoRequest> undoRequests() const;
    int statusRequests() const;
    int setDirtyRequests() const;

private:
    struct State;
    std::shared_ptr<State> state;
};

} // namespace InstrumentSim
