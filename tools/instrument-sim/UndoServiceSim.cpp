/*
 * Simulates UndoService: the constructor registers seven handlers that share one State through a
 * shared_ptr captured by each lambda, and each handler takes State's mutex for its whole body.
 * Each reply's result comes from a per-method table that defaults to RESULT_OK; GetStatus also
 * copies in the stored status for the requested undo manager when there is one.
 * BeginNewTransaction and Undo requests are kept whole, GetStatus and SetDirty are only counted,
 * and Redo and both clear methods are only answered. announceStatus stores or removes a status and
 * then publishes a status-changed message for that identifier.
 */
#include "instrument-sim/UndoServiceSim.h"

#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/ServerMessages.pb.h"

namespace InstrumentSim {

using namespace VeskProtocolMessage;

namespace {
const std::string service = "UndoService";
}

struct UndoServiceSim::State
{
    explicit State (SimulatedInstrument& sim) : instrument (sim) {}

    SimulatedInstrument& instrument;
    mutable std::mutex mutex;
    // Keyed by undo-manager identifier; a missing key means GetStatus answers without a status.
    std::map<int64_t, UndoStatus> statuses;
    // Methods with no entry answer RESULT_OK, as resultOf shows.
    std::map<std::string, QueryResult> results;
    // Every request is stored whole, in arrival order, and returned as a copy by transactions().
    std::vector<BeginNewTransactionRequest> transactions;
    std::vector<UndoRequest> undos;
    int statusCalls = 0;
    int setDirtyCalls = 0;

    QueryResult resultOf (const std::string& method) const
    {
        const auto it = results.find (method);
        return it != results.end() ? it->second : RESULT_OK;
    }
};

UndoServiceSim::UndoServiceSim (SimulatedInstrument& instrument) : state (std::make_shared<State> (instrument))
{
    auto s = state;
    auto& sim = instrument;

    sim.on<GetStatusRequest, GetStatusResponse> (service, "GetStatus", [s] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        ++s->statusCalls;
        response.set_result (s->resultOf ("GetStatus"));
        // The status is copied only when one is stored; otherwise the reply has its result but no
        // status field, even when the result is OK.
        const auto it = s->statuses.find (request.undo_manager_id());
        if (it != s->statuses.end())
            *response.mutable_status() = it->second;
    });

    sim.on<BeginNewTransactionRequest, BeginNewTransactionResponse> (service, "BeginNewTransaction",
                                                                     [s] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        s->transactions.push_back (request);
        response.set_result (s->resultOf ("BeginNewTransaction"));
    });

    sim.on<UndoRequest, UndoResponse> (service, "Undo", [s] (const auto& request, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        s->undos.push_back (request);
        response.set_result (s->resultOf ("Undo"));
    });

    sim.on<RedoRequest, RedoResponse> (service, "Redo", [s] (const auto&, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        response.set_result (s->resultOf ("Redo"));
    });

    sim.on<ClearUndoHistoryRequest, ClearUndoHistoryResponse> (service, "ClearUndoHistory",
                                                               [s] (const auto&, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        response.set_result (s->resultOf ("ClearUndoHistory"));
    });

    sim.on<ClearFutureTransactionsRequest, ClearFutureTransactionsResponse> (
        service, "ClearFutureTransactions", [s] (const auto&, auto& response, auto&) {
            std::lock_guard<std::mutex> lock (s->mutex);
            response.set_result (s->resultOf ("ClearFutureTransactions"));
        });

    sim.on<SetDirtyRequest, SetDirtyResponse> (service, "SetDirty", [s] (const auto&, auto& response, auto&) {
        std::lock_guard<std::mutex> lock (s->mutex);
        ++s->setDirtyCalls;
        response.set_result (s->resultOf ("SetDirty"));
    });
}

void UndoServiceSim::setStatus (std::int64_t id, std::optional<UndoStatus> status)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    // Passing nullopt erases the entry, returning the identifier to the no-status case.
    if (status)
        state->statuses[id] = *status;
    else
        state->statuses.erase (id);
}

void UndoServiceSim::setResult (const std::string& method, QueryResult result)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->results[method] = result;
}

void UndoServiceSim::announceStatus (std::int64_t id, std::optional<UndoStatus> status)
{
    // Stores first, so a GetStatus sent in reaction to the message already sees the new state;
    // publishing happens without State's lock.
    setStatus (id, status);
    ServerPublishMessage message;
    message.set_object_id (id);
    auto* changed = message.mutable_undo_status_changed();
    // With no status the message still carries an empty undo_status_changed, so subscribers see a
    // change with no status.
    if (status)
        *changed->mutable_status() = *status;
    state->instrument.publish (message);
}

// Returns a copy under the lock, so callers can read it while handlers keep appending.
std::vector<BeginNewTransactionRequest> UndoServiceSim::transactions() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->transactions;
}

std::vector<UndoRequest> UndoServiceSim::undoRequests() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->undos;
}

int UndoServiceSim::statusRequests() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->statusCalls;
}

int UndoServiceSim::setDirtyRequests() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->setDirtyCalls;
}

} // namespace InstrumentSim
