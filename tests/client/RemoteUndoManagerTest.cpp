// Undo managers: one per client and identifier while held, the cached status
// following the instrument's notifications, and the operations sent.
#include "RemoteObjectTestSupport.h"

#include "client/RemoteUndoManager.h"

#include "API/Message/UndoMessages.pb.h"

namespace ObjectTest
{
namespace
{

using Lumerant::RemoteUndoManager;
using VeskProtocolMessage::UndoStatus;

class UndoManagerTest : public ConnectedInstrument
{
protected:
    // Gives tests the simulated undo service, to set the statuses it answers with, announce
    // changes and count the requests it received.
    InstrumentSim::UndoServiceSim& undo() { return sim().undoService(); }
};

class CountingChangeListener : public Lumerant::ChangeBroadcaster::Listener
{
public:
    void changed (Lumerant::ChangeBroadcaster*) override { ++calls; }
    // Atomic because notifications may arrive on a thread other than the test's.
    std::atomic<int> calls { 0 };
};

UndoStatus status (bool canUndo, const std::string& undoText, bool canRedo, const std::string& redoText, bool dirty)
{
    UndoStatus s;
    s.set_can_undo (canUndo);
    s.set_undo_description (undoText);
    s.set_can_redo (canRedo);
    s.set_redo_description (redoText);
    s.set_is_dirty (dirty);
    return s;
}

// A second lookup with the same client and id returns the same manager and sends no second status
// request, so statusRequests stays 1.
TEST_F (UndoManagerTest, OneManagerPerClientAndIdWhileHeld)
{
    undo().setStatus (900, status (true, "Edit", false, "", true));
    auto first = RemoteUndoManager::getUndoManager (&client(), 900);
    EXPECT_EQ (RemoteUndoManager::getUndoManager (&client(), 900), first);
    EXPECT_EQ (undo().statusRequests(), 1);
    EXPECT_TRUE (first->canUndo());
    EXPECT_EQ (first->getUndoDescription(), "Edit");
    EXPECT_TRUE (first->isDirty());

    // The proxies of the tree share it.
    const Object::Ptr part = client().getObject ("|Part");
    EXPECT_EQ (part->getUndoManager(), first.get());
    EXPECT_EQ (undo().statusRequests(), 1);

    // Another client gets a manager of its own.
    Lumerant::QELClient other;
    auto foreign = RemoteUndoManager::getUndoManager (&other, 900);
    EXPECT_NE (foreign, first);

    // After the test drops its reference, the manager the part proxy points to is still returned
    // by a new lookup.
    first.reset();
    const auto* stillHeld = part->getUndoManager();
    EXPECT_EQ (RemoteUndoManager::getUndoManager (&client(), 900).get(), stillHeld);
}

TEST_F (UndoManagerTest, ReleasedOrReconnectedManagersAreBuiltAfresh)
{
    auto first = RemoteUndoManager::getUndoManager (&client(), 901);
    const auto* address = first.get();
    static_cast<void> (address);
    first.reset();
    auto second = RemoteUndoManager::getUndoManager (&client(), 901);
    // With no holder left, the second lookup builds a new manager, which asks the instrument for
    // its status again.
    EXPECT_EQ (undo().statusRequests(), 2);

    // After a reconnect the old manager no longer hears anything: a fresh one
    // is built that does.
    client().disconnect();
    connection->connectAndSubscribe();
    auto third = RemoteUndoManager::getUndoManager (&client(), 901);
    EXPECT_NE (third, second);
    // Only the manager built after the reconnect is registered for id 901.
    EXPECT_EQ (client().countServerMessageListeners (901), 1u);

    undo().announceStatus (901, status (false, "", true, "Redo it", false));
    settle();
    EXPECT_TRUE (third->canRedo());
    EXPECT_FALSE (second->canRedo());
}

TEST_F (UndoManagerTest, StatusNotificationsReplaceTheCacheAndTellListeners)
{
    auto manager = RemoteUndoManager::getUndoManager (&client(), 902);
    CountingChangeListener listener;
    manager->addChangeListener (&listener);

    undo().announceStatus (902, status (true, "A", true, "B", true));
    settle();
    EXPECT_EQ (listener.calls.load(), 1);
    EXPECT_EQ (manager->getRedoDescription(), "B");

    // A notification without a status clears every flag and both descriptions, and listeners are
    // still told.
    undo().announceStatus (902, std::nullopt);
    settle();
    EXPECT_EQ (listener.calls.load(), 2);
    EXPECT_FALSE (manager->canUndo());
    EXPECT_FALSE (manager->canRedo());
    EXPECT_FALSE (manager->isDirty());
    EXPECT_EQ (manager->getUndoDescription(), "");

    // setDirty changes only the cached flag; no request reaches the instrument.
    manager->setDirty();
    EXPECT_TRUE (manager->isDirty());
    settle();
    EXPECT_EQ (undo().setDirtyRequests(), 0) << "kept local";
    manager->removeChangeListener (&listener);
}

TEST_F (UndoManagerTest, OperationsReportTheirOutcome)
{
    auto manager = RemoteUndoManager::getUndoManager (&client(), 903);

    // Each operation returns true on an OK result. The two undo requests differ only in
    // current_transaction_only, and an empty transaction name is sent as an empty string. Once the
    // instrument answers RESULT_NO_OBJECT, each of the five operations below returns false.
    EXPECT_TRUE (manager->undo());
    EXPECT_TRUE (manager->undoCurrentTransactionOnly());
    EXPECT_TRUE (manager->redo());
    EXPECT_TRUE (manager->beginNewTransaction (""));
    EXPECT_TRUE (manager->clearUndoHistory());
    EXPECT_TRUE (manager->clearFutureTransactions());
    const auto undos = undo().undoRequests();
    ASSERT_EQ (undos.size(), 2u);
    EXPECT_FALSE (undos[0].current_transaction_only());
    EXPECT_TRUE (undos[1].current_transaction_only());
    EXPECT_EQ (undo().transactions().at (0).action_name(), "");

    for (const char* method : { "Undo", "Redo", "BeginNewTransaction", "ClearUndoHistory", "ClearFutureTransactions" })
        undo().setResult (method, VeskProtocolMessage::RESULT_NO_OBJECT);
    EXPECT_FALSE (manager->undo());
    EXPECT_FALSE (manager->redo());
    EXPECT_FALSE (manager->beginNewTransaction ("Paste"));
    EXPECT_FALSE (manager->clearUndoHistory());
    EXPECT_FALSE (manager->clearFutureTransactions());
}

} // namespace
} // namespace ObjectTest
