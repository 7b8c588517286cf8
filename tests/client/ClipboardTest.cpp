// The clipboard of object settings: copies, the paste checks, pastes onto
// targets, siblings and new children, values with their modulations, and one
// paste carried out by the simulated instrument.
#include "RemoteObjectTestSupport.h"
#include "TestObjectTree.h"

#include "client/Clipboard.h"
#include "client/UndoManagerBase.h"

namespace
{

using Lumerant::Clipboard;
using Lumerant::Object;
using Lumerant::ValueVariant;
using TestTree::NotificationState;

// Undo manager that records the name passed to each beginNewTransaction and answers with the
// begins flag, so a test can make a transaction refuse to start; every other undo operation
// returns a fixed value and changes nothing.
class RecordingUndoManager : public Lumerant::UndoManagerBase
{
public:
    bool clearUndoHistory() override { return true; }
    bool beginNewTransaction (const std::string& name) override
    {
        // The name is recorded before the result is returned, so a transaction that is refused
        // still appears in the list.
        transactions.push_back (name);
        return begins;
    }
    bool canUndo() override { return false; }
    std::string getUndoDescription() override { return {}; }
    bool undo() override { return false; }
    bool undoCurrentTransactionOnly() override { return false; }
    bool canRedo() override { return false; }
    std::string getRedoDescription() override { return {}; }
    bool redo() override { return false; }
    bool clearFutureTransactions() override { return true; }
    bool isDirty() override { return false; }
    void setDirty() override {}

    std::vector<std::string> transactions;
    bool begins = true;
};

// An object of the clipboard's world: a storage type, settings, the buffers
// read into it, and children it can create.
class ClipObject : public TestTree::TestObject
{
public:
    // The settings buffer is the object name plus "-settings", so "v0" yields "v0-settings", the
    // string that paste tests look for in other objects' reads.
    ClipObject (const std::string& objectName, const std::string& type, NotificationState& notificationState)
        : TestObject (objectName, notificationState), storageType (type), settings (objectName + "-settings"),
          notifications (notificationState)
    {
    }

    // Children are held by unique_ptr, so the returned reference stays valid when later additions
    // grow the vector; setting the parent link lets the child reach its parent.
    ClipObject& add (const std::string& childName, const std::string& type)
    {
        own.push_back (std::make_unique<ClipObject> (childName, type, notifications));
        own.back()->parentLink() = this;
        return *own.back();
    }

    const char* getStorageTypeName() override { return storageType.c_str(); }
    // Clearing readable makes this fail, which is how a test forces a copy to fail.
    bool writeToBuffer (std::string& buffer) override
    {
        if (! readable)
            return false;
        buffer = settings;
        return true;
    }
    // Every buffer is recorded, even when readsSucceed is false, so a test can see that a read was
    // attempted and then reported as failed.
    bool readFromBufferUndoable (const std::string& buffer) override
    {
        reads.push_back (buffer);
        return readsSucceed;
    }
    // The type must match exactly, and an empty creatable string turns off child creation
    // entirely.
    bool canCreateType (const char* type) override { return creatable == type; }
    bool canCreateChildObject() override { return ! creatable.empty(); }
    // The first argument is ignored and -1 is stored in its place. New children are named from the
    // current count, so a bank of three creates "new3" first, and each has the creatable type.
    int createChildObjects (int, int count, int changeType) override
    {
        createCalls.push_back ({ -1, count, changeType });
        for (int i = 0; i < count; ++i)
            add ("new" + std::to_string (own.size()), creatable);
        return count;
    }
    int getNumChildren() override { return static_cast<int> (own.size()); }
    Object* getChild (int index) override
    {
        // An index out of range gives nullptr instead of touching the vector.
        return index >= 0 && index < getNumChildren() ? own[static_cast<std::size_t> (index)].get() : nullptr;
    }
    // This is null by default; only the fixture's voices get the recording manager, and the parent
    // gets it only when a test sets it.
    Lumerant::UndoManagerBase* getUndoManager() override { return undoManager; }

    std::string storageType;
    std::string settings;
    bool readable = true;
    bool readsSucceed = true;
    std::string creatable;
    std::vector<std::string> reads;
    Lumerant::UndoManagerBase* undoManager = nullptr;

private:
    NotificationState& notifications;
    std::vector<std::unique_ptr<ClipObject>> own;
};

// A "Bank" that can create "Voice" children, holding the voices v0, v1 and v2, all sharing one
// recording undo manager, plus a clipboard built with a null argument.
struct Fixture
{
    // state is declared before parent because parent keeps a reference to it and members are built
    // in declaration order.
    NotificationState state;
    ClipObject parent { "Bank", "Bank", state };
    RecordingUndoManager undo;
    Clipboard clipboard { nullptr };

    Fixture()
    {
        parent.creatable = "Voice";
        for (const char* name : { "v0", "v1", "v2" })
            parent.add (name, "Voice").undoManager = &undo;
    }

    // The cast holds because each child of the parent is created by add as a ClipObject.
    ClipObject& child (int i) { return static_cast<ClipObject&> (*parent.getChild (i)); }
};

TEST (Clipboard, CopiesKeepTheEarlierEntryWhenTheyFail)
{
    Fixture f;
    ClipObject& voice = f.child (0);
    ClipObject untyped ("x", "", f.state);
    TestTree::TestDescriptor textType;
    textType.type = Lumerant::ParameterDescriptor::ParameterType::String;

    // An unreadable voice makes the copy fail before any entry exists.
    voice.readable = false;
    EXPECT_FALSE (f.clipboard.copyFrom (&voice, "Voice"));
    voice.readable = true;

    // A child named "Name" with a String descriptor supplies the entry name, so the test expects
    // "Warm Pad" instead of "v0".
    ClipObject& name = voice.add ("Name", "");
    name.descriptor = &textType;
    name.value = ValueVariant ("Warm Pad");
    ASSERT_TRUE (f.clipboard.copyFrom (&voice, "Voice"));
    EXPECT_EQ (f.clipboard.getEntry()->name, "Warm Pad");
    EXPECT_EQ (f.clipboard.getEntry()->settingsBuffers, std::vector<std::string> { "v0-settings" });

    // An object with an empty storage type fails to copy, and the entry from the last good copy
    // stays.
    EXPECT_FALSE (f.clipboard.copyFrom (&untyped, "Voice"));
    EXPECT_EQ (f.clipboard.getStorageTypeName(), "Voice");
    EXPECT_TRUE (f.clipboard.canPasteTo (&f.child (1), "Voice"));
    EXPECT_FALSE (f.clipboard.canPasteTo (&f.child (1), "voice")) << "kinds compare exactly";
    EXPECT_TRUE (f.clipboard.canPasteTo (&f.parent, "Voice")) << "can create the type";
    EXPECT_FALSE (f.clipboard.canPasteTo (&untyped, "Voice"));

    // An integer value in a text child gives an empty name; once the descriptor is integer as
    // well, the name falls back to the object's own name "v0".
    name.value = ValueVariant (std::int32_t { 3 });
    ASSERT_TRUE (f.clipboard.copyFrom (&voice, "Voice"));
    EXPECT_EQ (f.clipboard.getEntry()->name, "") << "a text child without text";
    textType.type = Lumerant::ParameterDescriptor::ParameterType::NumericInteger;
    ASSERT_TRUE (f.clipboard.copyFrom (&voice, "Voice"));
    EXPECT_EQ (f.clipboard.getEntry()->name, "v0");

    // One untyped object makes the whole multi-object copy fail.
    EXPECT_FALSE (f.clipboard.copyObjectsFrom ({ &f.child (1), &untyped }, std::nullopt, "Voices"));
    ASSERT_TRUE (f.clipboard.copyObjectsFrom ({ &f.child (1), &f.child (2) }, std::nullopt, "Voices"));
    EXPECT_EQ (f.clipboard.getEntry()->name, "Voices");
    // The expected name has the form Paste <type> '<entry name>' to '<target name>'.
    EXPECT_EQ (f.clipboard.getPasteTransactionName (&f.child (0)), "Paste Voice 'Voices' to 'v0'");
}

struct PasteCase
{
    const char* name;
    // With 3, the entry holds "v0-settings", "v1-settings" and "v2-settings" in that order.
    int buffers;            // copied from v0 .. v{n-1}, appended children beyond
    std::vector<int> targets;
    // 0 is used where spill-over may append new children; 3 on a three-voice bank expects only the
    // target to be read.
    int childLimit;
    // Each inner list is the exact sequence of buffers the child at that index is expected to have
    // read; an empty list means no read.
    std::vector<std::vector<std::string>> readsPerChild; // by child index of the parent
    bool result;
    int created;
};

TEST (Clipboard, PastesOntoTargetsAndSpillsOverOntoSiblingsOfTheType)
{
    // For "spill-over appends past the end", target v1 reads v0's buffer, v2 reads v1's, and a
    // created fourth child reads v2's, so one child is created. With four targets the fourth gets
    // "v0-settings" again. With target v3 the next sibling "fx" is an Effect, so only v3 is
    // written.
    const PasteCase cases[] = {
        { "three buffers on one target", 3, { 0 }, 0,
          { { "v0-settings" }, { "v1-settings" }, { "v2-settings" } }, true, 0 },
        { "spill-over appends past the end", 3, { 1 }, 0,
          { {}, { "v0-settings" }, { "v1-settings" }, { "v2-settings" } }, true, 1 },
        { "limit at the current count", 3, { 1 }, 3, { {}, { "v0-settings" }, {} }, true, 0 },
        { "four targets, three buffers", 3, { 0, 1, 2, 3 }, 0,
          { { "v0-settings" }, { "v1-settings" }, { "v2-settings" }, { "v0-settings" } }, true, 0 },
        { "a sibling of another type stops the spill-over", 3, { 3 }, 0,
          { {}, {}, {}, { "v0-settings" }, {} }, true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture f;
        // The four-target case needs a fourth voice before the targets are collected.
        if (c.targets.size() == 4 || std::string (c.name).find ("four") != std::string::npos)
            f.parent.add ("v3", "Voice").undoManager = &f.undo;
        // v3 is followed by an Effect sibling, so the spill-over from v3 runs straight into a
        // different type.
        if (std::string (c.name).find ("another type") != std::string::npos)
        {
            f.parent.add ("v3", "Voice").undoManager = &f.undo;
            f.parent.add ("fx", "Effect");
        }

        std::vector<Object*> copied;
        for (int i = 0; i < c.buffers; ++i)
            copied.push_back (&f.child (i));
        // The given entry name "set" appears in the expected transaction name below.
        ASSERT_TRUE (f.clipboard.copyObjectsFrom (copied, std::string ("set"), "Voice"));

        std::vector<Object*> targets;
        for (const int t : c.targets)
            targets.push_back (&f.child (t));
        const int before = f.parent.getNumChildren();
        EXPECT_EQ (f.clipboard.pasteTo (targets, true, std::nullopt, c.childLimit), c.result);
        EXPECT_EQ (f.parent.getNumChildren() - before, c.created);
        for (std::size_t i = 0; i < c.readsPerChild.size(); ++i)
            EXPECT_EQ (f.child (static_cast<int> (i)).reads, c.readsPerChild[i]) << "child " << i;
        // Each paste opens exactly one transaction however many children it writes, and its name
        // uses the first target.
        ASSERT_EQ (f.undo.transactions.size(), 1u);
        EXPECT_EQ (f.undo.transactions[0], "Paste Voice 'set' to '" + std::string (targets[0]->getName()) + "'");
    }
}

TEST (Clipboard, PastesAsNewChildrenAndReportsWhatDidNotHappen)
{
    Fixture f;
    ASSERT_TRUE (f.clipboard.copyObjectsFrom ({ &f.child (0), &f.child (1) }, std::nullopt, "Voice"));
    f.parent.undoManager = &f.undo;

    // One target of another type that can create the entry's type.
    EXPECT_TRUE (f.clipboard.pasteTo ({ &f.parent }, true, std::string ("Paste Voice"), 4));
    // Two buffers are on the clipboard, but a limit of 4 on a three-voice bank allows one new
    // child, which reads the first buffer.
    EXPECT_EQ (f.parent.getNumChildren(), 4) << "limited to 4";
    EXPECT_EQ (f.child (3).reads, std::vector<std::string> { "v0-settings" });
    EXPECT_EQ (f.undo.transactions, std::vector<std::string> { "Paste Voice" }) << "the given name wins";
    // The recorded change type for the created children is expected to be 0.
    EXPECT_EQ (f.parent.createCalls.at (0).changeType, 0);

    // The bank is already at the limit of 4, so nothing can be created and the paste reports
    // failure.
    EXPECT_FALSE (f.clipboard.pasteTo ({ &f.parent }, false, std::nullopt, 4)) << "nothing could be pasted";

    // A transaction that cannot begin changes nothing.
    f.undo.begins = false;
    // When the transaction cannot begin, the test expects neither a new child nor a read.
    EXPECT_FALSE (f.clipboard.pasteTo ({ &f.parent }, true, std::nullopt, 0));
    EXPECT_FALSE (f.clipboard.pasteTo ({ &f.child (0) }, true, std::nullopt, 0));
    EXPECT_EQ (f.parent.getNumChildren(), 4);
    EXPECT_EQ (f.child (0).reads.size(), 0u);
    f.undo.begins = true;

    // A failed read is reported, the rest still pasted.
    f.child (0).readsSucceed = false;
    // The failed read on v0 makes the result false, yet v1 still reads its buffer.
    EXPECT_FALSE (f.clipboard.pasteTo ({ &f.child (0), &f.child (1) }, false, std::nullopt, 0));
    EXPECT_EQ (f.child (1).reads.size(), 1u);

    ClipObject other ("other", "Effect", f.state);
    // An Effect object that cannot create children cannot hold a Voice entry.
    EXPECT_FALSE (f.clipboard.pasteTo ({ &other }, false, std::nullopt, 0)) << "cannot hold the type";
    EXPECT_FALSE (f.clipboard.pasteTo ({}, false, std::nullopt, 0));
    EXPECT_FALSE (f.clipboard.pasteTo ({ nullptr }, false, std::nullopt, 0));
}

TEST (Clipboard, ValuesWithModulationsCommitOnlyWhenComplete)
{
    Fixture f;
    ClipObject& voice = f.child (0);
    ASSERT_TRUE (f.clipboard.copyFrom (&voice, "Voice"));
    // The value is set after the copy; the values copy further down is expected to return it, so
    // values are taken at the moment of that call.
    voice.value = ValueVariant (std::int32_t { 7 });

    ClipObject& slot = voice.add ("Slot", "");
    // Each slot child's value is the length of its name, so Intensity holds 9, which is the
    // modulation intensity expected below.
    for (const char* name : { "Source", "Intensity", "Intensity Mod Source" })
        slot.add (name, "").value = ValueVariant (std::int32_t { static_cast<std::int32_t> (std::string (name).size()) });

    ClipObject& broken = f.child (1);
    // This slot has only a Source child, so the record for v1 is incomplete and the whole values
    // copy must fail, leaving no records.
    broken.add ("Slot", "").add ("Source", "");

    EXPECT_FALSE (f.clipboard.copyValuesFrom ({ &voice, &broken }));
    EXPECT_TRUE (f.clipboard.getEntry()->objectValues.empty()) << "nothing half-captured";
    EXPECT_FALSE (f.clipboard.copyValuesFrom ({ &voice, nullptr }));

    ASSERT_TRUE (f.clipboard.copyValuesFrom ({ &voice }));
    ASSERT_EQ (f.clipboard.getEntry()->objectValues.size(), 1u);
    EXPECT_EQ (f.clipboard.getEntry()->objectValues[0].modulations.at (0).intensity.getInt32(), 9);

    ClipObject& target = f.child (2);
    ClipObject& targetSlot = target.add ("Slot", "");
    for (const char* name : { "Source", "Intensity", "Intensity Mod Source" })
        targetSlot.add (name, "");
    // Two targets against one captured record is rejected before anything is written.
    EXPECT_FALSE (f.clipboard.pasteValuesTo ({ &target, &voice })) << "record count differs";
    ASSERT_TRUE (f.clipboard.pasteValuesTo ({ &target }));
    ASSERT_EQ (target.setValueCalls.size(), 1u);
    EXPECT_EQ (target.setValueCalls[0].first.getInt32(), 7);
    EXPECT_EQ (target.setValueCalls[0].second, 2);
    auto& intensity = static_cast<ClipObject&> (*targetSlot.getChildByName ("Intensity"));
    ASSERT_EQ (intensity.setValueCalls.size(), 1u);
    EXPECT_EQ (intensity.setValueCalls[0].first.getInt32(), 9);

    ASSERT_TRUE (f.clipboard.copyObjectsFrom ({ &f.child (0), &f.child (1) }, std::nullopt, "Voice"));
    // After a copy of two objects the entry holds two buffers, and copying values is then refused.
    EXPECT_FALSE (f.clipboard.copyValuesFrom ({ &voice })) << "more than one buffer";
    EXPECT_FALSE (f.clipboard.pasteValuesTo ({}));
}

//==============================================================================
class ClipboardOnInstrument : public ObjectTest::ConnectedInstrument
{
};

// Runs the clipboard against the simulated instrument: a layer under the part is copied, pasted as
// a new child of the part, and the result is read back from the simulated object store and its
// undo service.
TEST_F (ClipboardOnInstrument, CopyAndPasteAsANewChildThroughTheInstrument)
{
    Clipboard clipboard (&client());
    const Object::Ptr part = client().getObject ("|Part");
    ASSERT_NE (part, nullptr);

    ClientTest::putLayerUnderPart (objects());
    const Object::Ptr source = client().getObject ("|Part|L");
    ASSERT_TRUE (clipboard.copyFrom (source.get(), "Layer"));
    ASSERT_TRUE (clipboard.canPasteTo (part.get(), "Layer"));

    ASSERT_TRUE (clipboard.pasteTo ({ part.get() }, true, std::string ("Paste Layer"), 0));
    // The paste is carried out by the simulated instrument, so the test settles it before checking
    // the child count and stored settings.
    settle();
    EXPECT_EQ (part->getNumChildren(), 3);
    Object* created = part->getChild (2);
    ASSERT_NE (created, nullptr);
    const auto node = objects().node (created->getObjectId());
    ASSERT_TRUE (node.has_value());
    EXPECT_EQ (node->settings, "layer-settings");
    // One paste is expected to open exactly one undo transaction on the instrument, carrying the
    // given name.
    ASSERT_EQ (sim().undoService().transactions().size(), 1u);
    EXPECT_EQ (sim().undoService().transactions()[0].action_name(), "Paste Layer");
    EXPECT_EQ (sim().undoService().transactions()[0].undo_manager_id(), 900);
    // The settings write sent to the instrument is expected to ask for an undoable change.
    EXPECT_TRUE (objects().readRequests().at (0).should_be_undoable());
}

} // namespace
