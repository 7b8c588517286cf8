/*
 * Mirrors an undo manager on the instrument. Each manager holds a local copy of the undo status,
 * read once at construction and replaced by every undo-status notification. Its operations are
 * synchronous UndoService calls made with the client's deadlines. A process-wide registry holds
 * weak pointers keyed by (client, id), so getUndoManager returns the manager still alive for that
 * pair or builds one. statusMutex guards the copy because notifications write it while callers
 * read it.
 */
#include "client/RemoteUndoManager.h"

#include "client/Client.h"
#include "client/StubCall.h"

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/UndoMessages.rpcz.h"

#include <exception>
#include <map>
#include <utility>

namespace Lumerant
{

using namespace VeskProtocolMessage;

namespace
{
    struct Registry
    {
        std::mutex mutex;
        std::map<std::pair<Client*, std::int64_t>, std::weak_ptr<RemoteUndoManager>> managers;
    };

    Registry& registry()
    {
        // Allocated once and never freed, so the registry is never destroyed and managers that go
        // late in shutdown still find it.
        static Registry* const instance = new Registry();
        return *instance;
    }

    // True only when the transport call succeeds and the reply carries RESULT_OK; a reply with any
    // other result counts as a failure.
    template <class Request, class Response>
    bool ask (Client* client, Request& request, Response& response,
              void (UndoService_Stub::*call) (const Request&, Response*, std::int32_t), std::int32_t deadline)
    {
        return callStub (client->getUndoServiceStub(), call, request, response, deadline)
            && response.result() == RESULT_OK;
    }
} // namespace

std::shared_ptr<RemoteUndoManager> RemoteUndoManager::getUndoManager (Client* client, std::int64_t undoManagerId)
{
    Registry& r = registry();
    const auto key = std::make_pair (client, undoManagerId);
    {
        const std::lock_guard<std::mutex> lock (r.mutex);
        const auto found = r.managers.find (key);
        // An expired entry falls through to building a new manager; the stale weak pointer stays
        // until it is overwritten below.
        if (found != r.managers.end())
            if (auto live = found->second.lock())
                return live;
    }

    // Built outside the lock: the construction asks the instrument.
    std::shared_ptr<RemoteUndoManager> built (new RemoteUndoManager (client, undoManagerId));

    const std::lock_guard<std::mutex> lock (r.mutex);
    // operator[] creates an empty entry when none exists or when forgetClient erased the key while
    // this thread was building.
    auto& entry = r.managers[key];
    if (auto live = entry.lock())
        return live; // another thread's manager was stored first; this one goes
    entry = built;
    return built;
}

// Keys hold the raw client pointer, so without this a later client at the same address could be
// handed the old client's managers. Live entries are erased too, and their destructors then find
// no entry.
void RemoteUndoManager::forgetClient (Client* client)
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock (r.mutex);
    for (auto it = r.managers.begin(); it != r.managers.end();)
        it = it->first.first == client ? r.managers.erase (it) : std::next (it);
}

RemoteUndoManager::RemoteUndoManager (Client* owner, std::int64_t id) : client (owner), undoManagerId (id)
{
    GetStatusRequest request;
    GetStatusResponse response;
    request.set_undo_manager_id (undoManagerId);
    // If GetStatus fails, status keeps its default values until the first notification arrives.
    if (ask (client, request, response, &UndoService_Stub::GetStatus, client->getDefaultDeadline()))
        setStatus (response.status());

    client->addServerMessageListener (undoManagerId, this);
}

RemoteUndoManager::~RemoteUndoManager()
{
    {
        Registry& r = registry();
        const std::lock_guard<std::mutex> lock (r.mutex);
        const auto found = r.managers.find ({ client, undoManagerId });
        // A live entry is a successor's (this one has no owner left).
        if (found != r.managers.end() && found->second.expired())
            r.managers.erase (found);
    }

    // Waits for a status notification still being handled on the receive
    // thread, unless this is that thread.
    client->removeServerMessageListener (undoManagerId, this);
}

RemoteUndoManager::Status RemoteUndoManager::getStatus()
{
    // Returns a copy, so all fields come from one moment even if a notification arrives just
    // after.
    const std::lock_guard<std::mutex> lock (statusMutex);
    return status;
}

// All five fields are written under one lock, so a reader never sees old and new values mixed.
void RemoteUndoManager::setStatus (const UndoStatus& newStatus)
{
    const std::lock_guard<std::mutex> lock (statusMutex);
    status.canUndo = newStatus.can_undo();
    status.undoDescription = newStatus.undo_description();
    status.canRedo = newStatus.can_redo();
    status.redoDescription = newStatus.redo_description();
    status.dirty = newStatus.is_dirty();
}

bool RemoteUndoManager::clearUndoHistory()
{
    ClearUndoHistoryRequest request;
    ClearUndoHistoryResponse response;
    request.set_undo_manager_id (undoManagerId);
    return ask (client, request, response, &UndoService_Stub::ClearUndoHistory, client->getDefaultDeadline());
}

bool RemoteUndoManager::beginNewTransaction (const std::string& actionName)
{
    BeginNewTransactionRequest request;
    BeginNewTransactionResponse response;
    request.set_undo_manager_id (undoManagerId);
    request.set_action_name (actionName);
    return ask (client, request, response, &UndoService_Stub::BeginNewTransaction, client->getDefaultDeadline());
}

bool RemoteUndoManager::clearFutureTransactions()
{
    ClearFutureTransactionsRequest request;
    ClearFutureTransactionsResponse response;
    request.set_undo_manager_id (undoManagerId);
    return ask (client, request, response, &UndoService_Stub::ClearFutureTransactions, client->getDefaultDeadline());
}

bool RemoteUndoManager::sendUndo (bool currentTransactionOnly)
{
    UndoRequest request;
    UndoResponse response;
    request.set_undo_manager_id (undoManagerId);
    request.set_current_transaction_only (currentTransactionOnly);
    // Undo and redo use the client's long deadline; the other calls use the default one.
    return ask (client, request, response, &UndoService_Stub::Undo, client->getLongDeadline());
}

bool RemoteUndoManager::undo()                        { return sendUndo (false); }
bool RemoteUndoManager::undoCurrentTransactionOnly()  { return sendUndo (true); }

bool RemoteUndoManager::redo()
{
    RedoRequest request;
    RedoResponse response;
    request.set_undo_manager_id (undoManagerId);
    return ask (client, request, response, &UndoService_Stub::Redo, client->getLongDeadline());
}

bool RemoteUndoManager::canUndo()                 { return getStatus().canUndo; }
std::string RemoteUndoManager::getUndoDescription() { return getStatus().undoDescription; }
bool RemoteUndoManager::canRedo()                 { return getStatus().canRedo; }
std::string RemoteUndoManager::getRedoDescription() { return getStatus().redoDescription; }
bool RemoteUndoManager::isDirty()                 { return getStatus().dirty; }

// Only the local copy changes. The next status notification overwrites dirty with the instrument's
// value.
void RemoteUndoManager::setDirty()
{
    const std::lock_guard<std::mutex> lock (statusMutex);
    status.dirty = true;
}

void RemoteUndoManager::handleServerMessage (const ServerPublishMessage& message)
{
    // Messages other than undo-status changes are ignored.
    if (message.server_message_type_case() != ServerPublishMessage::kUndoStatusChanged)
        return;

    setStatus (message.undo_status_changed().status());
    // Listeners are told after the status is stored, so reading it from the change callback
    // already gives the new values.
    sendChangeMessage();
}

} // namespace Lumerant
