#pragma once

#include "client/ServerMessageListener.h"
#include "client/UndoManagerBase.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace VeskProtocolMessage { class UndoStatus; }

namespace Lumerant
{

class Client;

/**
 * The client's proxy of one of the instrument's undo managers. Every object
 * of one client that names the same undo manager shares one proxy, which
 * lives while any of them holds it. The cached status follows the
 * instrument's notifications; the operations are sent to the instrument.
 *
 * Proxies are per client and per connection: when a client's connection
 * closes its proxies leave the registry, so a reconnect or another client
 * gets fresh ones that hear that connection's notifications.
 */
class RemoteUndoManager : public UndoManagerBase, public ServerMessageListener
{
public:
    struct Status
    {
        bool canUndo = false;
        std::string undoDescription;
        bool canRedo = false;
        std::string redoDescription;
        bool dirty = false;
    };

    // The live proxy of (client, identifier), built (with a GetStatus call)
    // when there is none.
    static std::shared_ptr<RemoteUndoManager> getUndoManager (Client* client, std::int64_t undoManagerId);

    // Drops the client's registry entries; called when its connection closes.
    static void forgetClient (Client* client);

    ~RemoteUndoManager() override;

    std::int64_t getUndoManagerId() const noexcept { return undoManagerId; }
    Status getStatus();
    void setStatus (const VeskProtocolMessage::UndoStatus& status);

    bool clearUndoHistory() override;
    bool beginNewTransaction (const std::string& actionName) override;
    bool canUndo() override;
    std::string getUndoDescription() override;
    bool undo() override;
    bool undoCurrentTransactionOnly() override;
    bool canRedo() override;
    std::string getRedoDescription() override;
    bool redo() override;
    bool clearFutureTransactions() override;
    bool isDirty() override;

    // Marks the cached status dirty; sends nothing, and the next status
    // notification overwrites it.
    void setDirty() override;

    void handleServerMessage (const VeskProtocolMessage::ServerPublishMessage& message) override;

private:
    RemoteUndoManager (Client* client, std::int64_t undoManagerId);

    bool sendUndo (bool currentTransactionOnly);

    Client* const client;
    const std::int64_t undoManagerId;

    std::mutex statusMutex;
    Status status;
};

} // namespace Lumerant
