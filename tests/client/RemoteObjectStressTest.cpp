// Threads look up, read and release objects while the instrument renames,
// replaces children, deletes, changes values and announces descriptor and
// undo changes, and a third thread drops the last references to a descriptor
// and an undo manager while their notifications are being delivered. Meant
// for the thread and address sanitizers; bounded in time.
#include "RemoteObjectTestSupport.h"

#include "client/RemoteParameterDescriptor.h"
#include "client/RemoteUndoManager.h"

#include <random>

namespace ObjectTest
{
namespace
{

using InstrumentSim::ObjectServiceSim;
using Lumerant::ValueVariant;

// Sleeps 1 ms in each descriptor notice to widen the window in which the dropper releases a
// descriptor while the receive thread is still delivering to it.
class SlowDescriptorListener : public Lumerant::ParameterDescriptor::Listener
{
public:
    void descriptorChanged (Lumerant::ParameterDescriptor*) override { std::this_thread::sleep_for (1ms); }
};

// The same delay for undo manager change notices.
class SlowChangeListener : public Lumerant::ChangeBroadcaster::Listener
{
public:
    void changed (Lumerant::ChangeBroadcaster*) override { std::this_thread::sleep_for (1ms); }
};

class RemoteObjectStress : public ConnectedInstrument
{
};

TEST_F (RemoteObjectStress, LookupsReadsAndReleasesRaceTheInstrumentsChanges)
{
    // Descriptor 5005 is used only by the dropper, so its lifetime is governed by that thread
    // alone.
    auto privateDescriptor = InstrumentSim::ParameterDescriptorServiceSim::numericDigest ("Private", 0, 9);
    sim().parameterDescriptorService().setDigest (5005, privateDescriptor);

    // Soft end of the run. Changes continue past it only while no lookup has succeeded yet.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    std::atomic<bool> stop { false };
    // Counts successful lookups; the test fails if the readers never got an object.
    std::atomic<int> lookups { 0 };

    const std::vector<std::string> paths { "|", "|Part", "|Part|Level", "|Part|Mode", "|Effects", "|Effects|Name",
                                           "|Voice", "|Voice|Level" };

    const auto reader = [&] (unsigned seed) {
        // Seeded per thread, so each reader makes its own repeatable mix of calls.
        std::mt19937 random (seed);
        while (! stop.load())
        {
            const std::string& path = paths[random() % paths.size()];
            // One lookup in three goes by id: 100 plus 10 times 0..31, so ids 100 to 410, some of
            // which the tree may not hold.
            Object::Ptr object = (random() % 3 == 0) ? client().getObject (std::int64_t (100 + 10 * (random() % 32)))
                                                     : client().getObject (path);
            if (object != nullptr)
            {
                ++lookups;
                static_cast<void> (std::string (object->getName()));
                static_cast<void> (object->getFullPath());
                static_cast<void> (object->getValue());
                static_cast<void> (object->convertValueToText (object->getValue()));
                static_cast<void> (object->getObjectInfo());
                static_cast<void> (object->getUuid());
                // Counted: a notification may drop the parent's or the
                // entry's hold on them at any moment.
                auto* proxy = remote (object);
                // The child count can shrink during the loop; a slot that has emptied gives null
                // and is skipped.
                for (int i = 0; i < object->getNumChildren(); ++i)
                    if (const Object::Ptr child = proxy->getChildObject (i))
                        static_cast<void> (std::string (child->getName()));
                if (const Object::Ptr parent = proxy->getParentObject())
                    static_cast<void> (parent->getFullPath());
                // One lookup in four writes a value from 0 to 99, racing the instrument's own
                // value changes.
                if (random() % 4 == 0)
                    object->setValue (ValueVariant (static_cast<std::int32_t> (random() % 100)), 0);
            }
            // One round in five asks for two paths in a single call; the result is not checked.
            if (random() % 5 == 0)
            {
                std::vector<Object::Ptr> several;
                client().getObjects ({ paths[random() % paths.size()], paths[random() % paths.size()] }, several);
            }
        }
    };

    const auto dropper = [&] {
        SlowDescriptorListener descriptorListener;
        SlowChangeListener changeListener;
        std::mt19937 random (7);
        while (! stop.load())
        {
            // Each round takes a fresh descriptor and undo manager and triggers a notice for each.
            // It then sleeps 0 to 3 ms so that the release below lands at varying points of
            // delivery.
            auto descriptor = client().getParameterDescriptor (5005);
            descriptor->addListener (&descriptorListener);
            auto manager = Lumerant::RemoteUndoManager::getUndoManager (&client(), 905);
            manager->addChangeListener (&changeListener);

            sim().parameterDescriptorService().announceChange (5005);
            sim().undoService().announceStatus (905, std::nullopt);
            std::this_thread::sleep_for (std::chrono::microseconds (random() % 3000));

            // The last references, possibly while the receive thread is
            // inside their notifications.
            descriptor.reset();
            manager.reset();
        }
    };

    std::thread first (reader, 1u), second (reader, 2u), third (dropper);

    std::mt19937 random (3);
    int round = 0;
    // On a busy machine the readers may not have run at all by then: the
    // changes go on until they have (bounded).
    const auto latest = until + 30s;
    // Runs for 1.5 s. It continues up to 30 s more only if no reader has completed a lookup.
    while (std::chrono::steady_clock::now() < until || (lookups.load() == 0 && std::chrono::steady_clock::now() < latest))
    {
        ++round;
        switch (random() % 7)
        {
            // Alternating the name of 200 makes "|Part" and "|Voice" each resolve only part of the
            // time.
            case 0: objects().rename (200, round % 2 == 0 ? "Voice" : "Part"); break;
            case 1: objects().changeValue (210, intValue (static_cast<std::int32_t> (random() % 128)), "v"); break;
            case 2:
            {
                auto tree = ObjectServiceSim::defaultTree();
                // A copy of a default node under a new id each round, so child slot 1 of 200 keeps
                // changing to an object never seen before.
                auto replaced = tree[3];
                replaced.id = 500 + round;
                objects().replaceChild (200, 1, replaced);
                break;
            }
            case 3:
                // Deletes 310 and then puts back a default node, so the tree keeps changing shape
                // in both directions.
                objects().deleteObject (310);
                objects().putNode (ObjectServiceSim::defaultTree()[5]);
                break;
            case 4: sim().parameterDescriptorService().announceChange (5000); break;
            case 5: sim().undoService().announceStatus (900, std::nullopt); break;
            default:
                // Restores the default tree and the name "Part", so the paths the readers use keep
                // resolving.
                objects().setTree (ObjectServiceSim::defaultTree());
                objects().rename (200, "Part");
                break;
        }
        // Waits 200 to 999 microseconds between changes.
        std::this_thread::sleep_for (std::chrono::microseconds (200 + random() % 800));
    }

    stop = true;
    first.join();
    second.join();
    third.join();
    // Lets pending notifications finish before the counts and connection state are checked.
    settle();
    EXPECT_GT (lookups.load(), 0);
    EXPECT_TRUE (client().isConnected());
}

} // namespace
} // namespace ObjectTest
