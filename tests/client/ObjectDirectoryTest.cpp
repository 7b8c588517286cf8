// The client's object directory against the simulated instrument: lookups by
// id, path, list and subtree, re-keying on renames, removal on child changes
// and deletions, and what closing leaves.
#include "RemoteObjectTestSupport.h"

#include "client/RemoteParameterDescriptor.h"

#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ParameterDescriptorMessages.pb.h"

namespace ObjectTest
{
namespace
{

using InstrumentSim::ObjectServiceSim;
using VeskProtocolMessage::GetMultipleDigestsRequest;
using VeskProtocolMessage::GetMultipleDigestsResponse;

// Uses the ConnectedInstrument fixture unchanged; client(), sim(), objects(), calls() and settle()
// all come from it.
class ObjectDirectory : public ConnectedInstrument
{
};

// The empty path returns nothing and costs no call until the root is filed. After that, the empty
// path, the root id and findObject all return the same proxy, and only one GetDigest is ever made.
TEST_F (ObjectDirectory, RootIsFoundByEmptyPathBarAndIdWithOneDigestCall)
{
    // The empty path names no object of its own: unknown, it is not sent.
    EXPECT_EQ (client().getObject (""), nullptr);
    EXPECT_EQ (calls ("GetDigest"), 0u);

    const Object::Ptr root = client().getObject ("|");
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getObjectId(), ObjectServiceSim::rootId);
    EXPECT_EQ (root->getFullPath(), "|");
    EXPECT_EQ (client().getObject (""), root);
    EXPECT_EQ (client().getObject (ObjectServiceSim::rootId), root);
    EXPECT_EQ (client().findObject (""), root);
    EXPECT_EQ (calls ("GetDigest"), 1u);
    // With the temporaries gone, the count of 1 is the reference held by root, so the directory's
    // own entry does not add to it.
    EXPECT_EQ (root->getReferenceCount(), 1);

    // An unknown path costs one GetDigest and returns nothing, while id 0 fails with no call, so
    // the total is 2.
    EXPECT_EQ (client().getObject ("|Nowhere"), nullptr);
    EXPECT_EQ (client().getObject (std::int64_t { 0 }), nullptr);
    EXPECT_EQ (calls ("GetDigest"), 2u) << "id 0 is not sent";
}

// Runs over a real TCP transport rather than the fixture's connection, and reads the root the way
// an application would.
TEST (ObjectDirectoryOverTcp, TheRootObjectAsTheApplicationReadsIt)
{
    InstrumentConnection connection (Transport::tcp);
    ASSERT_EQ (connection.connect(), 0);
    const Object::Ptr root = connection.client->getObject ("|");
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getObjectId(), ObjectServiceSim::rootId);
    ASSERT_NE (root->getUndoManager(), nullptr);
    EXPECT_EQ (root->getNumChildren(), 2);
}

// Before any connect, every query returns null, false or 0, and the output vector is left empty.
TEST (ObjectDirectoryUnconnected, EveryQueryFailsBeforeTheFirstConnect)
{
    Lumerant::QELClient client;
    std::vector<Object::Ptr> objects;
    std::vector<float> values, sources;

    EXPECT_EQ (client.getObject ("|"), nullptr);
    EXPECT_EQ (client.getObject (std::int64_t { 100 }), nullptr);
    EXPECT_EQ (client.findObject ("|"), nullptr);
    EXPECT_FALSE (client.getObjects ({ "|a", "|b" }, objects));
    EXPECT_FALSE (client.getObjectTree ("|", objects));
    EXPECT_FALSE (client.collectModulationTargets (100, objects));
    EXPECT_EQ (client.getObjectId ("|"), 0);
    EXPECT_EQ (client.getProgramFromPool (1), nullptr);
    EXPECT_FALSE (client.getModulatedValues ({}, values));
    EXPECT_TRUE (objects.empty());
}

// One getObjects scenario: the paths to look up, an optional hook that edits the simulator's
// GetMultipleDigests response, the expected return value, which output slots get a proxy, and how
// many batch calls and requested paths are expected.
struct BatchCase
{
    const char* name;
    std::vector<std::string> paths;
    std::function<void (GetMultipleDigestsResponse&)> bend;
    bool result;
    std::vector<bool> found;
    std::size_t batchCalls;
    std::size_t pathsSent;
};

TEST_F (ObjectDirectory, BatchLookups)
{
    // The hooks drop the last digest, duplicate the first, mark the response as failed, or set the
    // first object id to 0.
    const auto dropLast = [] (GetMultipleDigestsResponse& r) { r.mutable_digest()->RemoveLast(); };
    const auto addOne = [] (GetMultipleDigestsResponse& r) { *r.add_digest() = r.digest (0); };
    const auto failed = [] (GetMultipleDigestsResponse& r) { r.set_result (VeskProtocolMessage::RESULT_GENERIC_FAILURE); };
    const auto zeroFirst = [] (GetMultipleDigestsResponse& r) { r.mutable_digest (0)->set_object_id (0); };

    // A repeated path is sent once, so 3 paths become 2. A single path never uses the batch call.
    // A digest count that differs from the request, or a failed result, fails the whole call,
    // while an id-0 digest only leaves its own slot empty.
    const BatchCase cases[] = {
        { "duplicates", { "|Part|Level", "|Effects", "|Part|Level" }, {}, true, { true, true, true }, 1, 2 },
        { "one known path", { "|Part" }, {}, true, { true }, 0, 0 },
        { "one unknown path", { "|Nope" }, {}, false, { false }, 0, 0 },
        { "unknown among others", { "|Part", "|Nope" }, {}, true, { true, false }, 1, 2 },
        { "digest missing", { "|Part", "|Effects" }, dropLast, false, {}, 1, 2 },
        { "digest extra", { "|Part", "|Effects" }, addOne, false, {}, 1, 2 },
        { "failed result", { "|Part", "|Effects" }, failed, false, {}, 1, 2 },
        { "id 0 digest", { "|Part", "|Effects" }, zeroFirst, true, { false, true }, 1, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        objects().setMultipleDigestsHook (c.bend);
        // The output starts with the root in it, so the check of its size shows that getObjects
        // clears it before filling it.
        std::vector<Object::Ptr> out { client().getObject ("|") }; // emptied first
        // Clears the log so that the call counts and the parsed request cover only this case.
        sim().log().clear();
        const bool result = client().getObjects (c.paths, out);
        EXPECT_EQ (result, c.result);
        EXPECT_EQ (calls ("GetMultipleDigests"), c.batchCalls);
        const auto sent = sim().log().parsed<GetMultipleDigestsRequest> ("ObjectService", "GetMultipleDigests");
        // When no batch request was sent, the expected path count is 0.
        EXPECT_EQ (sent.empty() ? 0u : static_cast<std::size_t> (sent.front().object_path_size()), c.pathsSent);

        if (! c.found.empty())
        {
            ASSERT_EQ (out.size(), c.found.size());
            for (std::size_t i = 0; i < out.size(); ++i)
            {
                EXPECT_EQ (out[i] != nullptr, c.found[i]) << "position " << i;
                if (out[i] != nullptr)
                {
                    EXPECT_EQ (out[i]->getFullPath(), c.paths[i]);
                }
            }
        }
        // A batch call that fails files no proxy at all, so the directory must stay empty.
        if (! c.result && c.batchCalls > 0)
        {
            EXPECT_EQ (client().countRegisteredObjects(), 0u) << "nothing filed";
        }

        if (std::string (c.name) == "duplicates")
        {
            // Both slots for the repeated path hold one proxy, so its count of 2 is out[0] plus
            // out[2]. No GetDigest is made because the proxies are built from the batch digests.
            EXPECT_EQ (out[0], out[2]);
            EXPECT_EQ (out[0]->getReferenceCount(), 2);
            EXPECT_EQ (calls ("GetDigest"), 0u) << "built from the batch";

            // Found in the directory the next time, without a call.
            std::vector<Object::Ptr> again;
            EXPECT_TRUE (client().getObjects (c.paths, again));
            EXPECT_EQ (again[0], out[0]);
            // The second lookup finds every path already filed, so the batch count stays at 1.
            EXPECT_EQ (calls ("GetMultipleDigests"), 1u);
        }

        // Dropping the proxies and settling empties the directory before the next case, which its
        // "nothing filed" check relies on.
        out.clear();
        settle(); // released proxies are deleted on the receive thread
    }
    // Removes the hook so that later tests get the simulator's unaltered response.
    objects().setMultipleDigestsHook ({});
}

// The subtree comes back with its root first, in the instrument's order. The descriptors of the
// two leaves are fetched in one batch call, and an unknown root returns false with the output
// emptied.
TEST_F (ObjectDirectory, SubtreeComesInTheInstrumentsOrderAndFailuresAreReported)
{
    std::vector<Object::Ptr> tree;
    ASSERT_TRUE (client().getObjectTree ("|Part", tree));
    std::vector<std::string> paths;
    for (const auto& o : tree)
        paths.push_back (o->getFullPath());
    EXPECT_EQ (paths, (std::vector<std::string> { "|Part", "|Part|Level", "|Part|Mode" }));
    EXPECT_EQ (client().findObject ("|Part|Mode"), tree[2]);
    EXPECT_EQ (calls ("GetMultipleDigests", "ParameterDescriptorService"), 1u) << "two descriptors in one call";
    EXPECT_EQ (calls ("GetDigest", "ParameterDescriptorService"), 0u);

    EXPECT_FALSE (client().getObjectTree ("|Nope", tree));
    EXPECT_TRUE (tree.empty());
}

TEST_F (ObjectDirectory, PrefetchAsksEachUnknownDescriptorOnceAndChecksTheAnswer)
{
    using VeskProtocolMessage::GetParameterDescriptorMultipleDigestsRequest;
    using VeskProtocolMessage::GetParameterDescriptorMultipleDigestsResponse;

    // Loads descriptor 5001 first, so the prefetch should skip it.
    const auto cached = client().getParameterDescriptor (5001);
    ASSERT_TRUE (cached->isLoaded());

    std::vector<std::shared_ptr<Lumerant::RemoteParameterDescriptor>> out;
    // The ids 5000, 5000 and 5001 lead to one request naming only 5000: the duplicate is collapsed
    // and the cached id is left out. The output holds only the newly fetched descriptor.
    client().prefetchParameterDescriptors ({ 5000, 5000, 5001 }, out);
    const auto asked = sim().log().parsed<GetParameterDescriptorMultipleDigestsRequest> ("ParameterDescriptorService",
                                                                                         "GetMultipleDigests");
    ASSERT_EQ (asked.size(), 1u);
    EXPECT_EQ (std::vector<std::int64_t> (asked[0].value_descriptor_id().begin(), asked[0].value_descriptor_id().end()),
               (std::vector<std::int64_t> { 5000 }));
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (client().getParameterDescriptor (5000), out[0]);

    // An answer that cannot be paired with the request files nothing.
    sim().parameterDescriptorService().setMultipleDigestsHook (
        [] (GetParameterDescriptorMultipleDigestsResponse& r) { *r.add_digest() = r.digest (0); });
    std::vector<std::shared_ptr<Lumerant::RemoteParameterDescriptor>> none;
    client().prefetchParameterDescriptors ({ 5002 }, none);
    EXPECT_TRUE (none.empty());
    // The cache still holds just 5000 and 5001; the unpaired answer for 5002 added nothing.
    EXPECT_EQ (client().countCachedParameterDescriptors(), 2u);
}

TEST_F (ObjectDirectory, DescriptorCacheKeepsOneLiveDescriptorPerId)
{
    // A second get returns the same descriptor, and only one GetDigest is made.
    auto first = client().getParameterDescriptor (5000);
    EXPECT_EQ (client().getParameterDescriptor (5000), first);
    EXPECT_EQ (calls ("GetDigest", "ParameterDescriptorService"), 1u);

    // A second descriptor for the id (as a racing builder makes) gives way,
    // and its going does not evict the live one.
    {
        auto racer = std::make_shared<Lumerant::RemoteParameterDescriptor> (&client(), 5000);
        EXPECT_NE (racer, first);
    }
    EXPECT_EQ (client().getParameterDescriptor (5000), first);

    const auto* address = first.get();
    first.reset();
    // Once the only holder lets go the cache count drops to 0, so the cache does not keep a
    // descriptor alive by itself.
    EXPECT_EQ (client().countCachedParameterDescriptors(), 0u);
    // The rebuilt descriptor comes back loaded, and the call count of 3 shows it was fetched
    // again.
    const auto rebuilt = client().getParameterDescriptor (5000);
    EXPECT_TRUE (rebuilt->isLoaded());
    static_cast<void> (address);
    EXPECT_EQ (calls ("GetDigest", "ParameterDescriptorService"), 3u);
}

//==============================================================================
// Renames

ObjectServiceSim::Node node (std::int64_t id, const std::string& name, const std::string& path,
                             std::vector<std::int64_t> parents, std::vector<std::int64_t> children = {})
{
    // Builds a simulator node; parentIds lists the ancestors nearest first, up to the root, as in
    // node 231's {230, 200, 100}.
    ObjectServiceSim::Node n;
    n.id = id;
    n.name = name;
    n.fullPath = path;
    n.parentIds = std::move (parents);
    n.childIds = std::move (children);
    return n;
}

// One rename scenario: the paths looked up (and so filed) in order, the id renamed and its new
// name, whether the simulated tree also takes the name or only the notice is published, and the
// path-to-id results expected afterwards, where 0 means nothing is found.
struct RenameCase
{
    const char* name;
    std::vector<std::string> lookedUp;      // in this order
    std::int64_t renamed;
    std::string newName;
    bool alsoInTree;                        // the instrument's tree takes the name too
    std::vector<std::pair<std::string, std::int64_t>> foundAfter; // path -> id, 0: none
};

TEST_F (ObjectDirectory, RenamesRekeyTheObjectAndItsFiledDescendants)
{
    // Renaming 200 to Voice rekeys it and every filed descendant, whether it was looked up alone
    // or with its children. A rename to the current name keeps the entries, and 300 renamed to
    // Part takes over that path while |Effects empties. An empty name, or one that contains the
    // bar, rekeys nothing and unfiles the renamed object and its descendants.
    const RenameCase cases[] = {
        { "object and children at k 0", { "|Part", "|Part|Level", "|Part|Mode" }, 200, "Voice", true,
          { { "|Voice", 200 }, { "|Voice|Level", 210 }, { "|Voice|Mode", 220 }, { "|Part|Level", 0 } } },
        { "grandchild at k 1", { "|Part|Layer|Gain" }, 200, "Voice", true,
          { { "|Voice|Layer|Gain", 231 }, { "|Part|Layer|Gain", 0 } } },
        { "child then grandchild", { "|Part|Layer", "|Part|Layer|Gain" }, 200, "Voice", true,
          { { "|Voice|Layer", 230 }, { "|Voice|Layer|Gain", 231 } } },
        { "names already new", { "|Part", "|Part|Level" }, 200, "Part", true,
          { { "|Part", 200 }, { "|Part|Level", 210 } } },
        { "colliding path", { "|Part", "|Effects" }, 300, "Part", false,
          { { "|Part", 300 }, { "|Effects", 0 } } },
        { "empty name", { "|Part", "|Part|Level" }, 200, "", false,
          { { "|Part", 0 }, { "|Part|Level", 0 } } },
        { "name with a bar", { "|Part", "|Part|Level" }, 200, "A|B", false,
          { { "|Part", 0 }, { "|Part|Level", 0 }, { "|A|B", 0 }, { "|A|B|Level", 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a fresh tree: the default one plus Layer (230) under Part and Gain
        // (231) under Layer, so a grandchild exists.
        auto tree = ObjectServiceSim::defaultTree();
        tree[1].childIds.push_back (230);
        tree.push_back (node (230, "Layer", "|Part|Layer", { 200, 100 }, { 231 }));
        tree.push_back (node (231, "Gain", "|Part|Layer|Gain", { 230, 200, 100 }));
        objects().setTree (tree);

        std::vector<Object::Ptr> held;
        for (const auto& path : c.lookedUp)
        {
            held.push_back (client().getObject (path));
            ASSERT_NE (held.back(), nullptr) << path;
        }

        // rename changes the simulated tree as well as sending the notice, while publishRename
        // only sends the notice, so the instrument still reports the old names.
        if (c.alsoInTree)
            objects().rename (c.renamed, c.newName);
        else
            objects().publishRename (c.renamed, c.newName);
        settle();

        for (const auto& [path, id] : c.foundAfter)
        {
            const Object::Ptr found = client().findObject (path);
            // Reports 0 for a path that is not found, matching the table's convention.
            EXPECT_EQ (found != nullptr ? found->getObjectId() : 0, id) << path;
            if (found != nullptr)
            {
                EXPECT_EQ (found->getFullPath(), path) << "the proxy's own path follows";
            }
        }

        // After an empty-name rename id 200 is unfiled too, and id 210 is built afresh with one
        // GetDigest instead of reusing held[1].
        if (std::string (c.name) == "empty name")
        {
            EXPECT_EQ (client().findObject (std::int64_t { 200 }), nullptr);
            sim().log().clear();
            const Object::Ptr fresh = client().getObject (std::int64_t { 210 });
            ASSERT_NE (fresh, nullptr);
            EXPECT_NE (fresh, held[1]) << "looked up afresh";
            EXPECT_EQ (calls ("GetDigest"), 1u);
        }

        // Releasing every holder and settling must empty the directory, so no case carries entries
        // into the next.
        held.clear();
        settle();
        EXPECT_EQ (client().countRegisteredObjects(), 0u);
    }
}

// Replaces Part's child at index 2 (Layer 230) with a new Layer 232. Gain (231), below the old
// layer, must drop out of the directory by both id and path, yet stay valid for whoever holds it.
// Part's listener hears one childChanged, and the path now leads to 232.
TEST_F (ObjectDirectory, ChildChangeUnfilesEverythingBelowTheReplacedChild)
{
    auto tree = ObjectServiceSim::defaultTree();
    tree[1].childIds.push_back (230);
    tree.push_back (node (230, "Layer", "|Part|Layer", { 200, 100 }, { 231 }));
    tree.push_back (node (231, "Gain", "|Part|Layer|Gain", { 230, 200, 100 }));
    objects().setTree (tree);

    RecordingObjectListener listener;
    const Object::Ptr part = client().getObject ("|Part");
    ASSERT_NE (part, nullptr);
    part->addListener (&listener);
    Object* const oldLayer = part->getChild (2);
    ASSERT_NE (oldLayer, nullptr);
    const Object::Ptr gain = client().getObject ("|Part|Layer|Gain");
    ASSERT_NE (gain, nullptr);

    objects().replaceChild (200, 2, node (232, "Layer", "|Part|Layer", { 200, 100 }, {}));
    settle();

    EXPECT_EQ (client().findObject (std::int64_t { 231 }), nullptr);
    EXPECT_EQ (client().findObject ("|Part|Layer|Gain"), nullptr);
    EXPECT_EQ (listener.calls(), (std::vector<std::string> { "childChanged Part 2 Layer" }));
    ASSERT_NE (part->getChild (2), nullptr);
    EXPECT_EQ (part->getChild (2)->getObjectId(), 232);
    EXPECT_EQ (client().findObject ("|Part|Layer")->getObjectId(), 232);
    EXPECT_TRUE (gain->isValid()) << "alive for its holder";

    part->removeListener (&listener);
}

// Deleting 310 removes the id from the directory, invalidates the proxy and sends one deleted
// notice. It also leaves no server message listener for 310, and the path lookup finds the invalid
// proxy and drops it.
TEST_F (ObjectDirectory, DeletionDropsTheIdAndInvalidatesTheProxy)
{
    RecordingObjectListener listener;
    const Object::Ptr name = client().getObject ("|Effects|Name");
    ASSERT_NE (name, nullptr);
    name->addListener (&listener);

    objects().deleteObject (310);
    settle();

    EXPECT_EQ (client().findObject (std::int64_t { 310 }), nullptr);
    EXPECT_FALSE (name->isValid());
    EXPECT_EQ (client().findObject ("|Effects|Name"), nullptr) << "found invalid, so dropped";
    EXPECT_EQ (listener.calls(), (std::vector<std::string> { "deleted Name" }));
    EXPECT_EQ (client().countServerMessageListeners (310), 0u);

    // An invalid proxy fails locally and sends nothing.
    sim().log().clear();
    std::string buffer;
    EXPECT_FALSE (name->writeToBuffer (buffer));
    EXPECT_FALSE (name->readFromBuffer ("x"));
    name->suggestValue (Lumerant::ValueVariant ("y"));
    EXPECT_EQ (name->getDebugString(), "");
    // The checkpoint lets any request the four calls might have queued reach the log before the
    // log is counted.
    EXPECT_TRUE (client().checkpoint (eventBoundMs));
    EXPECT_EQ (sim().log().count ("ObjectService", "WriteToBuffer") + sim().log().count ("ObjectService", "ReadFromBuffer")
                   + sim().log().count ("ObjectService", "SuggestValue") + sim().log().count ("ObjectService", "DebugString"),
               0u);
}

// The whole tree files 6 objects. Disconnecting empties both the directory and the descriptor
// cache, and the proxies released afterwards go away without getting in the way of a new
// connection's root lookup.
TEST_F (ObjectDirectory, ClosingEmptiesTheDirectoryAndHeldProxiesStillGoAway)
{
    std::vector<Object::Ptr> tree;
    ASSERT_TRUE (client().getObjectTree ("|", tree));
    EXPECT_EQ (client().countRegisteredObjects(), 6u);

    client().disconnect();
    EXPECT_EQ (client().countRegisteredObjects(), 0u);
    EXPECT_EQ (client().getObject ("|"), nullptr);
    EXPECT_EQ (client().countCachedParameterDescriptors(), 0u);

    tree.clear(); // queued; deleted by the next connection's thread or the client
    connection->connectAndSubscribe();
    const Object::Ptr root = client().getObject ("|");
    ASSERT_NE (root, nullptr);
}

TEST_F (ObjectDirectory, OtherQueries)
{
    // An unknown path gives id 0.
    EXPECT_EQ (client().getObjectId ("|Part|Mode"), 220);
    EXPECT_EQ (client().getObjectId ("|Nope"), 0);

    // Pool slot 7 is mapped to 210, so that slot returns the proxy for 210, while the unmapped
    // slot 8 returns nothing.
    objects().setPoolObject (7, 210);
    const Object::Ptr program = client().getProgramFromPool (7);
    ASSERT_NE (program, nullptr);
    EXPECT_EQ (program->getObjectId(), 210);
    EXPECT_EQ (client().getPerformanceFromPool (8), nullptr);

    objects().setModulationTargets (200, { 210, 220 });
    const Object::Ptr level = client().getObject (std::int64_t { 210 });
    std::vector<Object::Ptr> targets;
    // The targets reuse proxies already in the directory, and a failed call for unknown id 999
    // leaves the vector as it was.
    ASSERT_TRUE (client().collectModulationTargets (200, targets));
    ASSERT_EQ (targets.size(), 2u);
    EXPECT_EQ (targets[0], level) << "the directory's proxy";
    EXPECT_EQ (targets[1]->getObjectId(), 220);
    EXPECT_FALSE (client().collectModulationTargets (999, targets));
    EXPECT_EQ (targets.size(), 2u) << "left unchanged";

    std::vector<float> values, sources;
    EXPECT_TRUE (client().getModulatedValuesAndSources ({ "|Part|Level" }, { { level.get(), 3 } }, values, sources));
    EXPECT_EQ (values, std::vector<float> { 0.5f });
    EXPECT_EQ (sources, std::vector<float> { 0.25f });

    // The simulator answers with two values for the one object asked about, so the call must fail
    // and leave values empty.
    objects().setModulatedValues (std::make_pair (std::vector<float> { 1.0f, 2.0f }, std::vector<float> {}));
    EXPECT_FALSE (client().getModulatedValues ({ level.get() }, values));
    EXPECT_TRUE (values.empty());
}

} // namespace
} // namespace ObjectTest
