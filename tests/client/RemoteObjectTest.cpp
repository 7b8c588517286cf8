// The remote object proxy against the simulated instrument: the digest it
// mirrors, lazy children and parent, the value path, every operation it
// forwards, and its handling of each notification kind.
#include "RemoteObjectTestSupport.h"

#include "client/RemoteParameterDescriptor.h"
#include "client/RemoteUndoManager.h"

#include "API/Message/ObjectMessages.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <functional>
#include <future>

namespace ObjectTest
{
namespace
{

using InstrumentSim::ObjectServiceSim;
using Lumerant::ValueVariant;
using VeskProtocolMessage::ServerPublishMessage;

class RemoteObjectTest : public ConnectedInstrument
{
protected:
    // Two lookups of one object that both miss the directory build a proxy
    // each; the one whose answer comes last answers for the object from then
    // on. Its answer is held until the other lookup is done, however slowly
    // the machine runs; `meanwhile` runs while the superseded proxy still
    // answers for the object.
    void buildTwoProxies (const std::string& path, Object::Ptr& current, Object::Ptr& superseded,
                          const std::function<void()>& meanwhile = {})
    {
        // A long deadline keeps the held lookup from timing out however long the other lookup
        // takes.
        client().setDefaultDeadline (30000);
        // Holds only the first GetDigest, the one the async lookup sends.
        sim().addFault ("ObjectService", "GetDigest", InstrumentSim::Fault::held(), 1);
        auto lateLookup = std::async (std::launch::async, [this, path] { return client().getObject (path); });
        // Ensures the late lookup is parked inside the simulator before the second lookup starts.
        ASSERT_TRUE (sim().waitForHeld (1, 10s));
        // The fault is used up, so this lookup is answered at once and builds the proxy that will
        // be superseded.
        superseded = client().getObject (path);
        if (superseded != nullptr && meanwhile)
            meanwhile();
        sim().releaseHeld();
        // The released answer builds a second proxy for the same object; from now on the directory
        // maps the id to it.
        current = lateLookup.get();
        ASSERT_NE (superseded, nullptr);
        ASSERT_NE (current, nullptr);
        ASSERT_NE (current, superseded);
        ASSERT_EQ (client().findObject (current->getObjectId()), current);
    }
};

TEST_F (RemoteObjectTest, MirrorsEveryDigestField)
{
    const Object::Ptr part = client().getObject ("|Part");
    ASSERT_NE (part, nullptr);
    EXPECT_STREQ (part->getName(), "Part");
    EXPECT_TRUE (part->isStorable());
    EXPECT_STREQ (part->getStorageTypeName(), "Part");
    EXPECT_STREQ (part->getChildStorageTypeName(), "Layer");
    EXPECT_EQ (part->getStorageVersion(), 3);
    const std::int32_t* types = part->getDatabaseTypes();
    ASSERT_NE (types, nullptr);
    // Reads three entries of the array the proxy keeps from the digest.
    EXPECT_EQ (std::vector<std::int32_t> (types, types + 3), (std::vector<std::int32_t> { 5, 6, 0 }));
    EXPECT_EQ (part->getDatabaseRowId(), 12);
    EXPECT_EQ (part->getCopiedFromDatabaseRowId(), 13);
    EXPECT_EQ (part->getCopiedFromDatabaseUuid().toString(), "11111111-1111-1111-1111-111111111111");
    EXPECT_EQ (part->getUuid().toString(), "22222222-2222-2222-2222-222222222222");
    ASSERT_NE (part->getObjectInfo(), nullptr);
    // An object without a descriptor still answers getParameterDescriptor, with the descriptor
    // named "Dummy" rather than null.
    EXPECT_FALSE (part->hasParameterDescriptor());
    EXPECT_STREQ (part->getParameterDescriptor()->getName(), "Dummy");
    EXPECT_TRUE (part->getValue().isNull());
    ASSERT_NE (part->getUndoManager(), nullptr);
    EXPECT_EQ (static_cast<Lumerant::RemoteUndoManager*> (part->getUndoManager())->getUndoManagerId(), 900);
    // The proxy registers one server-message listener for its own id.
    EXPECT_EQ (client().countServerMessageListeners (200), 1u);

    const Object::Ptr level = client().getObject ("|Part|Level");
    ASSERT_NE (level, nullptr);
    EXPECT_EQ (level->getValue().getInt32(), 64);
    EXPECT_TRUE (level->hasParameterDescriptor());
    EXPECT_STREQ (level->getParameterDescriptor()->getName(), "Level");
    EXPECT_TRUE (level->isValueEditable());
    EXPECT_EQ (level->getUndoManager(), part->getUndoManager()) << "one manager per id";
    // Clears the log so that only service calls from the lines below are counted.
    sim().log().clear();
    // The current value's text comes from the digest. Converting any other value asks the
    // ParameterDescriptorService, which is the single call counted below.
    EXPECT_EQ (level->convertValueToText (level->getValue()), "64") << "the digest's text";
    EXPECT_EQ (level->convertValueToText (ValueVariant (std::int32_t { 5 })), "#5");
    EXPECT_EQ (calls ("ConvertValueToText", "ParameterDescriptorService"), 1u);
    EXPECT_EQ (level->getDisplayPath (part.get()), "Level");
}

TEST_F (RemoteObjectTest, ChildrenAndParentResolveOnDemandOnce)
{
    const Object::Ptr root = client().getObject ("|");
    ASSERT_NE (root, nullptr);
    sim().log().clear();
    // No parent, and out-of-range indices return null without fetching anything.
    EXPECT_EQ (root->getParent(), nullptr);
    EXPECT_EQ (root->getChild (-1), nullptr);
    EXPECT_EQ (root->getChild (2), nullptr);
    EXPECT_EQ (calls ("GetDigest"), 0u);

    // The first access fetches one digest; asking again returns the cached child.
    Object* const part = root->getChild (0);
    ASSERT_NE (part, nullptr);
    EXPECT_EQ (root->getChild (0), part);
    EXPECT_EQ (calls ("GetDigest"), 1u);
    EXPECT_EQ (part->getParent(), root.get());
    // Path lookups from an object are relative to it.
    EXPECT_EQ (root->getObjectByPath ("Part|Mode")->getObjectId(), 220);
    EXPECT_EQ (root->getChildIndexByName ("Effects"), 1);

    // A child whose parent goes resolves it again from its parent id.
    const Object::Ptr mode (root->getObjectByPath ("Part|Mode"));
    // Takes a counted reference from the raw child pointer, so the part proxy stays alive while
    // the calls below use it.
    const Object::Ptr partHeld (part);
    EXPECT_EQ (mode->getParent(), part);
    EXPECT_EQ (remote (mode)->getParentObject(), partHeld);
    EXPECT_EQ (remote (partHeld)->getChildObject (1), mode);
    // Past the last child gives null.
    EXPECT_EQ (remote (partHeld)->getChildObject (2), nullptr);
}

TEST_F (RemoteObjectTest, InvalidLookupsAreDiscardedAndNotListening)
{
    // A copy of node 210 under a new id and path, so only the descriptor id makes it unusable.
    auto broken = *objects().node (210);
    broken.id = 260;
    broken.fullPath = "|Part|Broken";
    broken.descriptorId = 9999; // the instrument cannot describe it
    objects().putNode (broken);

    // The failed lookup leaves nothing behind: no proxy registered and no listener for id 260.
    EXPECT_EQ (client().getObject ("|Part|Broken"), nullptr);
    EXPECT_EQ (client().countServerMessageListeners (260), 0u);
    EXPECT_EQ (client().countRegisteredObjects(), 0u);

    // Changes the second digest of a GetMultipleDigests answer, so one proxy built in a batch is
    // invalid and the whole call reports failure.
    objects().setMultipleDigestsHook ([] (VeskProtocolMessage::GetMultipleDigestsResponse& r) {
        r.mutable_digest (1)->set_value_descriptor_id (9999);
    });
    std::vector<Object::Ptr> out;
    EXPECT_FALSE (client().getObjects ({ "|Part", "|Part|Level" }, out)) << "an invalid proxy from a digest";
    objects().setMultipleDigestsHook ({});
}

TEST_F (RemoteObjectTest, SetValueSendsOnlyChangesAndForgetsARefusedValue)
{
    const Object::Ptr level = client().getObject ("|Part|Level");
    ASSERT_NE (level, nullptr);
    auto* proxy = remote (level);
    const auto sent = [&] { return objects().setValueRequests().size(); };

    // In ignore mode the instrument neither confirms nor refuses, so a sent value stays pending.
    objects().setSetValueMode (ObjectServiceSim::SetValueMode::ignore);
    // 64 is the current value and is not sent. 70 is sent. The second 70 equals the pending value
    // and is not sent either.
    level->setValue (ValueVariant (std::int32_t { 64 }), 0);
    level->setValue (ValueVariant (std::int32_t { 70 }), 0);
    level->setValue (ValueVariant (std::int32_t { 70 }), 0);
    ASSERT_TRUE (sim().log().waitFor ("ObjectService", "SetValue", 1, 5s));
    settle();
    EXPECT_EQ (sent(), 1u) << "the current value, then the pending one, are not sent";
    EXPECT_EQ (proxy->getPendingValue()->getInt32(), 70);
    // 64 differs from the pending 70, so it goes out. Change type 1 becomes
    // OBJECT_CHANGED_INTERNALLY.
    level->setValue (ValueVariant (std::int32_t { 64 }), 1);
    ASSERT_TRUE (sim().log().waitFor ("ObjectService", "SetValue", 2, 5s));
    EXPECT_EQ (objects().setValueRequests().back().change_type(), VeskProtocolMessage::OBJECT_CHANGED_INTERNALLY);

    // Confirmed with another value: that value is taken, the pending one goes.
    objects().setSetValueMode (ObjectServiceSim::SetValueMode::confirmOther, intValue (99));
    level->setValue (ValueVariant (std::int32_t { 80 }), 0);
    ASSERT_TRUE (sim().log().waitFor ("ObjectService", "SetValue", 3, 5s));
    settle();
    EXPECT_EQ (level->getValue().getInt32(), 99);
    EXPECT_FALSE (proxy->getPendingValue().has_value());
    EXPECT_EQ (level->convertValueToText (level->getValue()), "text of int_value: 99");

    // Refused: the same value can be sent again at once.
    objects().setSetValueMode (ObjectServiceSim::SetValueMode::refuse);
    level->setValue (ValueVariant (std::int32_t { 5 }), 0);
    ASSERT_TRUE (waitUntil ([&] { return ! proxy->getPendingValue().has_value(); }));
    level->setValue (ValueVariant (std::int32_t { 5 }), 0);
    ASSERT_TRUE (sim().log().waitFor ("ObjectService", "SetValue", 5, 5s));

    // Without a descriptor, or invalid, nothing is sent.
    const Object::Ptr part = client().getObject ("|Part");
    part->setValue (ValueVariant (std::int32_t { 1 }), 0);
    part->suggestValue (ValueVariant (std::int32_t { 1 }));
    settle();
    // No SetValue is added by the descriptor-less part.
    EXPECT_EQ (sent(), 5u);
    EXPECT_EQ (calls ("SuggestValue"), 0u);
}

TEST_F (RemoteObjectTest, ChangeTypesFollowEachOperationsTable)
{
    using VeskProtocolMessage::CreateChildRequest;
    using VeskProtocolMessage::DeleteChildRequest;
    using VeskProtocolMessage::CopyFromDatabaseRequest;
    const Object::Ptr part = client().getObject ("|Part");

    struct Case
    {
        int changeType;
        VeskProtocolMessage::ObjectChangeType create, remove, copy;
    };
    const auto user = VeskProtocolMessage::OBJECT_CHANGED_BY_USER_ACTION;
    const auto internal = VeskProtocolMessage::OBJECT_CHANGED_INTERNALLY;
    // Each row maps one change-type number through the three operations. 0 is a user action for
    // all three, 2 is internal for all three. 1 and 7 split the operations differently, so each
    // operation maps the number by its own rule.
    const Case cases[] = { { 0, user, user, user }, { 1, user, internal, internal }, { 2, internal, internal, internal },
                           { 7, user, user, internal } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.changeType);
        sim().log().clear();
        // Index -1 with count 1 creates one child and answers the count created.
        EXPECT_EQ (part->createChildObjects (-1, 1, c.changeType), 1);
        EXPECT_TRUE (part->deleteChildObjects (2, 1, c.changeType));
        EXPECT_TRUE (part->copyFromDatabase (4, c.changeType));
        EXPECT_EQ (sim().log().parsed<CreateChildRequest> ("ObjectService", "CreateChildObject")[0].change_type(), c.create);
        EXPECT_EQ (sim().log().parsed<DeleteChildRequest> ("ObjectService", "DeleteChildObject")[0].change_type(), c.remove);
        EXPECT_EQ (sim().log().parsed<CopyFromDatabaseRequest> ("ObjectService", "CopyFromDatabase")[0].change_type(), c.copy);
        // Lets this row's notifications finish before the next row clears the log.
        settle();
    }
    // The uuid comes from the CopyFromDatabase answer, not from a later notification.
    EXPECT_EQ (part->getUuid().toString(), "42424242-4242-4242-4242-424242424242") << "from CopyFromDatabase";
}

TEST_F (RemoteObjectTest, SynchronousOperations)
{
    const Object::Ptr part = client().getObject ("|Part");
    std::string buffer;
    // The buffer gets the simulator's stored settings for the part.
    ASSERT_TRUE (part->writeToBuffer (buffer));
    EXPECT_EQ (buffer, "part-settings");
    EXPECT_TRUE (part->readFromBufferUndoable ("undoable"));
    EXPECT_TRUE (part->readFromBuffer ("plain"));
    // One request per read call, in call order; the undoable flag tells the two methods apart.
    const auto reads = objects().readRequests();
    ASSERT_EQ (reads.size(), 2u);
    EXPECT_TRUE (reads[0].should_be_undoable());
    EXPECT_FALSE (reads[1].should_be_undoable());

    EXPECT_TRUE (part->hasDefaultSettings());
    EXPECT_TRUE (part->recallDefaultSettings());
    EXPECT_TRUE (part->writeAsDefaults());
    EXPECT_EQ (part->getDebugString(), "sim object |Part");
    EXPECT_TRUE (part->hasDynamicChildren());
    EXPECT_TRUE (part->canCreateChildObject());
    EXPECT_TRUE (part->canCreateType ("Layer"));
    EXPECT_FALSE (part->canCreateType ("Part"));
    // The result is the simulator's answer passed through unchanged.
    EXPECT_EQ (part->writeToDatabase (0, nullptr), 77);

    const Object::Ptr effects = client().getObject ("|Effects");
    // A different object gets the opposite answers from the simulator, so these are not constants
    // of the proxy.
    EXPECT_FALSE (effects->hasDefaultSettings());
    EXPECT_FALSE (effects->recallDefaultSettingsUndoable());
    EXPECT_FALSE (effects->hasDynamicChildren());
}

TEST_F (RemoteObjectTest, StreamRecordsAreCheckedAgainstTheStream)
{
    const Object::Ptr part = client().getObject ("|Part");

    std::string bytes;
    {
        google::protobuf::io::StringOutputStream out (&bytes);
        google::protobuf::io::CodedOutputStream coded (&out);
        part->writeToStream (coded);
    }
    // The record is a 4-byte count followed by the 13 bytes of "part-settings".
    ASSERT_EQ (bytes.size(), 4u + std::string ("part-settings").size());

    {
        google::protobuf::io::CodedInputStream in (reinterpret_cast<const std::uint8_t*> (bytes.data()),
                                                   static_cast<int> (bytes.size()));
        // Reading the record back sends one read request to the instrument.
        EXPECT_TRUE (part->readFromStream (in));
    }

    // A count far beyond what the stream holds is refused before any read.
    const std::string lying = std::string ("\xff\xff\xff\x7f", 4) + "abc";
    google::protobuf::io::CodedInputStream in (reinterpret_cast<const std::uint8_t*> (lying.data()),
                                               static_cast<int> (lying.size()));
    EXPECT_FALSE (part->readFromStream (in));
    // The refused read sent nothing; the one request is from the good read above.
    EXPECT_EQ (objects().readRequests().size(), 1u);
}

// A publish message addressed to an id with no kind set; each case's fill adds the kind.
ServerPublishMessage message (std::int64_t id)
{
    ServerPublishMessage m;
    m.set_object_id (id);
    return m;
}

// One row per notification kind: the object it targets, how the message is filled, the listener
// calls expected in order, and an optional check run after delivery.
struct KindCase
{
    const char* name;
    std::int64_t target;
    std::function<void (ServerPublishMessage&)> fill;
    std::vector<std::string> heard;
    std::function<void (Object&)> check;
};

TEST_F (RemoteObjectTest, EachNotificationKind)
{
    std::vector<ObjectServiceSim::Node> tree = ObjectServiceSim::defaultTree();
    // Gives the parent node a third child, 230 "Pan", built from a copy of node 3, so rearranging
    // and changing children have three entries to work on.
    tree[1].childIds = { 210, 220, 230 };
    ObjectServiceSim::Node extra = tree[3];
    extra.id = 230;
    extra.name = "Pan";
    extra.fullPath = "|Part|Pan";
    tree.push_back (extra);

    const KindCase cases[] = {
        { "enablement", 210, [] (auto& m) { m.mutable_object_enablement_changed()->set_enabled (false); },
          { "enablement Level off" }, [] (Object& o) { EXPECT_FALSE (o.isEnabled()); } },
        { "rename", 210, [] (auto& m) { m.mutable_object_renamed()->set_name ("Volume"); }, { "name Volume" },
          [] (Object& o) { EXPECT_EQ (o.getFullPath(), "|Part|Volume"); } },
        { "rename to the same name", 210, [] (auto& m) { m.mutable_object_renamed()->set_name ("Level"); }, {}, {} },
        { "about to change", 210, [] (auto& m) { m.mutable_object_value_about_to_change(); }, {}, {} },
        { "value", 210,
          [] (auto& m) {
              *m.mutable_object_value_changed()->mutable_value() = intValue (12);
              m.mutable_object_value_changed()->set_value_as_text ("twelve");
          },
          { "willChange Level", "changed Level 2" },
          [] (Object& o) {
              EXPECT_EQ (o.getValue().getInt32(), 12);
              EXPECT_EQ (o.convertValueToText (o.getValue()), "twelve");
          } },
        { "value of an object without one", 200,
          [] (auto& m) { *m.mutable_object_value_changed()->mutable_value() = intValue (12); }, {},
          [] (Object& o) { EXPECT_TRUE (o.getValue().isNull()); } },
        { "descriptor reassigned", 210,
          [] (auto& m) { m.mutable_object_value_descriptor_reassigned()->set_value_descriptor_id (5001); },
          { "descriptor Level" },
          [] (Object& o) {
              EXPECT_STREQ (o.getParameterDescriptor()->getName(), "Mode");
              EXPECT_EQ (o.convertValueToText (o.getValue()), "#64") << "the cached text was dropped";
          } },
        { "info", 200, [] (auto& m) { m.mutable_object_info_changed()->mutable_info()->set_uuid (std::string (16, '\x33')); },
          { "info Part" },
          [] (Object& o) { EXPECT_EQ (o.getUuid().toString(), "33333333-3333-3333-3333-333333333333"); } },
        { "database id", 200,
          [] (auto& m) {
              auto* d = m.mutable_object_database_id_changed();
              d->set_uuid (std::string (16, '\x44'));
              d->set_row_id (5);
              // A copied-from uuid that is not 16 bytes is stored as the null uuid, while the row
              // ids are still taken.
              d->set_copied_from_uuid ("short");
              d->set_copied_from_row_id (6);
              d->set_changed_during_write_or_recall (true);
          },
          { "databaseId Part during" },
          [] (Object& o) {
              EXPECT_EQ (o.getDatabaseRowId(), 5);
              EXPECT_EQ (o.getCopiedFromDatabaseRowId(), 6);
              EXPECT_TRUE (o.getCopiedFromDatabaseUuid().isNull());
              EXPECT_EQ (o.getUuid().toString(), "44444444-4444-4444-4444-444444444444");
          } },
        { "recall started", 200, [] (auto& m) { m.mutable_object_recall_started(); }, { "recallStarted Part" }, {} },
        { "recall completed", 200, [] (auto& m) { m.mutable_object_recall_completed(); }, { "recallCompleted Part" }, {} },
        { "children added, one known", 200,
          [] (auto& m) {
              m.mutable_object_child_added()->set_start_index (1);
              m.mutable_object_child_added()->add_child_object_id (220);
              m.mutable_object_child_added()->add_child_object_id (240);
          },
          { "added Part 1 2" },
          [] (Object& o) {
              // The two ids grow the list from three children to four.
              ASSERT_EQ (o.getNumChildren(), 4);
              EXPECT_EQ (o.getChild (2), nullptr) << "240 is unknown to the instrument";
          } },
        { "children deleted", 200,
          [] (auto& m) {
              m.mutable_object_child_deleted()->set_start_index (1);
              m.mutable_object_child_deleted()->set_num_objects (5);
          },
          { "removed Part 1 2" }, [] (Object& o) { EXPECT_EQ (o.getNumChildren(), 1); } },
        { "none deleted", 200, [] (auto& m) { m.mutable_object_child_deleted()->set_num_objects (0); }, {},
          [] (Object& o) { EXPECT_EQ (o.getNumChildren(), 3); } },
        { "deleted from the end", 200, [] (auto& m) { m.mutable_object_child_deleted()->set_start_index (3); }, {}, {} },
        { "rearranged", 200,
          [] (auto& m) {
              // Old child i moves to position index[i]: Level to 2, Mode to 0, Pan to 1, giving
              // Mode, Pan, Level.
              for (const int i : { 2, 0, 1 })
                  m.mutable_object_child_rearranged()->add_index (i);
          },
          { "rearranged Part 201" },
          [] (Object& o) {
              EXPECT_STREQ (o.getChild (0)->getName(), "Mode");
              EXPECT_STREQ (o.getChild (1)->getName(), "Pan");
              EXPECT_STREQ (o.getChild (2)->getName(), "Level");
          } },
        { "rearranged with bad indices", 200,
          [] (auto& m) {
              // With an out-of-range and a repeated index the count stays 3. Slot 0 loses its
              // cached child and slot 1 holds Mode.
              for (const int i : { 7, 1, 1 })
                  m.mutable_object_child_rearranged()->add_index (i);
          },
          { "rearranged Part 711" },
          [] (Object& o) {
              EXPECT_EQ (o.getNumChildren(), 3);
              EXPECT_EQ (o.getCachedChild (0), nullptr);
              EXPECT_STREQ (o.getChild (1)->getName(), "Mode");
          } },
        { "child changed to itself", 200,
          [] (auto& m) {
              // Even a change to the same id is reported to listeners.
              m.mutable_object_child_changed()->set_child_index (0);
              m.mutable_object_child_changed()->set_new_child_object_id (210);
              m.mutable_object_child_changed()->set_old_child_object_id (210);
          },
          { "childChanged Part 0 Level" }, {} },
        { "child changed to another", 200,
          [] (auto& m) {
              m.mutable_object_child_changed()->set_child_index (0);
              m.mutable_object_child_changed()->set_new_child_object_id (230);
              m.mutable_object_child_changed()->set_old_child_object_id (210);
          },
          { "childChanged Part 0 Level" },
          [] (Object& o) { EXPECT_STREQ (o.getChild (0)->getName(), "Pan"); } },
        { "a kind of the sound library", 200, [] (auto& m) { m.mutable_sound_library_sound_added(); }, {}, {} },
        { "deleted", 210, [] (auto& m) { m.mutable_object_deleted(); }, { "deleted Level" },
          [] (Object& o) { EXPECT_FALSE (o.isValid()); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each row starts from the same tree, since the previous row may have renamed, reordered
        // or deleted.
        objects().setTree (tree);
        {
            const Object::Ptr part = client().getObject ("|Part");
            ASSERT_NE (part, nullptr);
            // Resolves every child first, so child notices land on proxies that are already
            // cached.
            for (int i = 0; i < part->getNumChildren(); ++i)
                ASSERT_NE (part->getChild (i), nullptr);
            const Object::Ptr target = client().getObject (c.target);

            RecordingObjectListener listener;
            target->addListener (&listener);
            auto m = message (c.target);
            c.fill (m);
            sim().publish (m);
            // Waits until the receive thread has handled the published message.
            settle();

            EXPECT_EQ (listener.calls(), c.heard);
            if (c.check)
                c.check (*target);
            target->removeListener (&listener);
        }
        // The children go with their parent, deleted on the receive thread
        // once it has handled a message: the checkpoint's, but possibly only
        // after the checkpoint has released its waiter. Until then a lookup
        // may hand a child out again with what this row did to it (a rename,
        // say) while the tree is set anew, so the next row starts once the
        // directory is empty.
        settle();
        ASSERT_TRUE (waitUntil ([&] { return client().countRegisteredObjects() == 0u; }));
    }
}

TEST_F (RemoteObjectTest, CreatedChildrenAppearAtOnceAndTheNotificationAddsNoneTwice)
{
    const Object::Ptr part = client().getObject ("|Part");
    RecordingObjectListener listener;
    part->addListener (&listener);

    // Index -1 with count 2 appends two children, and the list grows before any notification
    // arrives.
    EXPECT_EQ (part->createChildObjects (-1, 2, 0), 2);
    EXPECT_EQ (part->getNumChildren(), 4) << "before the notification";
    settle();
    EXPECT_EQ (part->getNumChildren(), 4);
    // The later notification is heard, but it adds no child a second time.
    EXPECT_EQ (listener.calls(), (std::vector<std::string> { "added Part 2 2" }));

    // The local list changes with the notification, which may come before
    // or after the answer.
    EXPECT_TRUE (part->deleteChildObjects (0, 1, 0));
    settle();
    EXPECT_EQ (part->getNumChildren(), 3);

    // Rearranging does not wait for an answer, so the test waits for the request itself.
    part->rearrangeChildObjects ({ 1, 0, 2 }, 0);
    ASSERT_TRUE (sim().log().waitFor ("ObjectService", "RearrangeChildObject", 1, 5s));
    settle();
    EXPECT_EQ (listener.calls().back(), "rearranged Part 102");
    part->removeListener (&listener);
}

TEST_F (RemoteObjectTest, ReleasedProxiesAreDeletedAndNeverHandedOutAgain)
{
    Object::Ptr level = client().getObject ("|Part|Level");
    Lumerant::RemoteObject* const first = remote (level);
    level.reset();
    // Dropping the last reference removes the proxy from the directory and unregisters its
    // listener at once.
    EXPECT_EQ (client().findObject ("|Part|Level"), nullptr) << "released proxies leave the directory at once";
    EXPECT_EQ (client().countServerMessageListeners (210), 0u);

    level = client().getObject ("|Part|Level");
    ASSERT_NE (level, nullptr);
    // The old address is kept only as a value and is never dereferenced after release.
    static_cast<void> (first);
    // The new lookup builds a fresh proxy whose only reference is this one.
    EXPECT_EQ (level->getReferenceCount(), 1);

    // Many proxies, released; the sanitizers see each deleted exactly once.
    for (int round = 0; round < 20; ++round)
    {
        std::vector<Object::Ptr> tree;
        ASSERT_TRUE (client().getObjectTree ("|", tree));
        for (auto& o : tree)
            for (int i = 0; i < o->getNumChildren(); ++i)
                o->getChild (i);
    }
    settle();
    // Only `level`, still held, stays registered once the trees are released.
    EXPECT_TRUE (waitUntil ([&] { return client().countRegisteredObjects() == 1u; }));
}

TEST_F (RemoteObjectTest, AChildListedByTwoProxiesOfItsParentHoldsNeitherByACount)
{
    Object::Ptr current, superseded;
    ASSERT_NO_FATAL_FAILURE (buildTwoProxies ("|Part", current, superseded));

    // Both resolve the same child from the directory, the superseded one last.
    Object::Ptr level (current->getChild (0));
    ASSERT_NE (level, nullptr);
    // The superseded proxy resolves the same child from the directory, not a copy of it.
    ASSERT_EQ (superseded->getChild (0), level.get());

    // The superseded proxy goes (deleted on the receive thread after the
    // first checkpoint's message, so before the second one's) while the
    // current one still lists the child.
    superseded.reset();
    settle();
    settle();
    // The child's parent now resolves to the current proxy, which still lists it.
    EXPECT_EQ (remote (level)->getParentObject(), current);
    EXPECT_EQ (current->getCachedChild (0), level.get());

    // A counted hold on the parent that lists it would be a cycle that
    // nothing frees: with the test's references gone both must go.
    level.reset();
    current.reset();
    settle();
    settle();
    EXPECT_EQ (client().countRegisteredObjects(), 0u);
}

TEST_F (RemoteObjectTest, AListedChildHoldsNoProxyOfItsParentByACount)
{
    Object::Ptr root = client().getObject ("|");
    ASSERT_NE (root, nullptr);

    // While the superseded proxy answers for "|Part", it and the child,
    // looked up on its own, each hold the parent they find by a count, since
    // nothing lists them.
    Object::Ptr current, superseded, level;
    ASSERT_NO_FATAL_FAILURE (buildTwoProxies ("|Part", current, superseded, [&] {
        // Looked up by itself while the superseded proxy answers for "|Part", so it finds that
        // proxy as its parent.
        level = client().getObject ("|Part|Level");
        ASSERT_NE (level, nullptr);
        EXPECT_EQ (remote (level)->getParentObject(), superseded);
        EXPECT_EQ (remote (superseded)->getParentObject(), root);
    }));
    ASSERT_NE (level, nullptr);

    // The root lists the current proxy, which lists the child: a hold of the
    // child on the superseded proxy would now close root, current proxy,
    // child and superseded proxy into a cycle that nothing frees.
    ASSERT_EQ (root->getChild (0), current.get());
    ASSERT_EQ (current->getChild (0), level.get());
    EXPECT_EQ (level->getParent(), current.get());

    // All four references go; the two checkpoints let the deferred deletions run before the count
    // is read.
    level.reset();
    current.reset();
    superseded.reset();
    root.reset();
    settle();
    settle();
    EXPECT_EQ (client().countRegisteredObjects(), 0u);
}

TEST_F (RemoteObjectTest, MethodsAClientNeverSendsNeverArrive)
{
    std::vector<Object::Ptr> tree;
    ASSERT_TRUE (client().getObjectTree ("|", tree));
    // Exercises reads, writes, conversions, parent lookups and value changes on every object of
    // the tree.
    for (const auto& o : tree)
    {
        std::string buffer;
        o->writeToBuffer (buffer);
        o->convertValueToText (o->getValue());
        o->getParent();
        o->hasDynamicChildren();
        o->setValue (ValueVariant (std::int32_t { 3 }), 0);
    }
    settle();
    // None of the methods in the simulator's never-sent list may arrive, nor ClipValue, nor a
    // set-dirty request to the undo service.
    for (const auto& method : ObjectServiceSim::neverSentMethods())
        EXPECT_EQ (calls (method), 0u) << method;
    EXPECT_EQ (calls ("ClipValue", "ParameterDescriptorService"), 0u);
    EXPECT_EQ (sim().undoService().setDirtyRequests(), 0);
}

} // namespace
} // namespace ObjectTest
