/*
 * Tests for the base object class, run against the test object tree from TestObjectTree.h. They
 * cover path walks with '|' steps and '..' parent steps, child lookup by name and by pointer, and
 * ancestry and storable-object search. They also cover child-count requests, range-checked removal
 * with its hooks and listener calls, name rules, base-class default answers, database UUID choice
 * and the descriptor conveniences. The test object records calls in public counters and vectors
 * (child scans, create and delete requests, removal hooks, setValue calls), which tests clear
 * before acting and compare afterwards. Table-driven tests run each case under SCOPED_TRACE so a
 * failure names its case.
 */
#include "TestObjectTree.h"

#include "client/Object.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using Lumerant::Object;
using Lumerant::ValueVariant;
using TestTree::NotificationState;
using TestTree::TestDescriptor;
using TestTree::TestObject;

namespace
{

// root
//  +- a
//  |   +- c
//  +- b            (index 1)
//  +- <hole>       (a position that resolves to null)
//  +- b            (index 3, same name)
//  +- ..x          (a name that only starts like a parent step)
TestObject& addAfterHole (TestObject& parent, const char* name)
{
    // The hole is added first so the new child sits after a position that resolves to null; in the
    // fixture this puts the second "b" at index 3, after the hole at 2.
    parent.addHole();
    return parent.addChild (name);
}

// Members are initialised in declaration order, so root's positions are a=0, b=1, hole=2, second
// b=3 and ..x=4, which the lookup tests rely on; state must come before root because root is built
// with it.
class ObjectTree : public ::testing::Test
{
protected:
    NotificationState state;
    TestObject root { "root", state };
    TestObject& a = root.addChild ("a");
    TestObject& c = a.addChild ("c");
    TestObject& b = root.addChild ("b");
    TestObject& secondB = addAfterHole (root, "b");
    TestObject& dotted = root.addChild ("..x");
};

TEST_F (ObjectTree, RelativePathWalks)
{
    // Empty steps from leading, doubled or trailing separators are skipped and '..' moves to the
    // parent. Any failing step makes the whole path null even when later steps could recover, as
    // "a|zz|.." shows. Only the exact step ".." is a parent step, so "..." fails and "..x" is a
    // child name.
    const struct
    {
        Object* from;
        const char* path;
        Object* expected;
    } cases[] = {
        { &root, "", &root },
        { &root, "a", &a },
        { &root, "a|c", &c },
        { &root, "a|..|b", &b },
        { &root, "||a|", &a },
        { &root, "a||c", &c },
        { &root, "|a|c|..|..|b|", &b },
        { &root, "..", nullptr },
        { &root, "..|a", nullptr },
        { &root, "zz|a", nullptr },
        { &root, "a|zz|..", nullptr },
        { &root, "...", nullptr },
        { &root, "..x", &dotted },
        { &root, " a", nullptr }, // blanks are not trimmed
        { &c, "..", &a },
        { &c, "..|..|b", &b },
        { &c, "..|..|..", nullptr },
        { &c, "|", &c },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (std::string (k.from->getName()) + " + \"" + k.path + "\"");
        EXPECT_EQ (k.from->getObjectByPath (k.path), k.expected);
    }

    // A null path behaves like the empty path and gives the start object.
    EXPECT_EQ (root.getObjectByPath (nullptr), &root);
}

TEST_F (ObjectTree, FailedStepStopsTheWalk)
{
    // The counter is reset so only this walk is counted. A total equal to the child count (5)
    // means one scan for "zz" and no lookup of "a" after the failure.
    root.getChildCalls = 0;
    EXPECT_EQ (root.getObjectByPath ("zz|a"), nullptr);
    EXPECT_EQ (root.getChildCalls, root.getNumChildren()) << "one scan for the first step only";
}

TEST_F (ObjectTree, ChildLookupsByNameAndPointer)
{
    // The name scan goes from index 0, so of the two "b" children the one at index 1 wins. Null
    // and unknown names give -1 or null.
    EXPECT_EQ (root.getChildByName ("b"), &b) << "the lower index wins";
    EXPECT_EQ (root.getChildIndexByName ("b"), 1);
    EXPECT_EQ (root.getChildByName ("a"), &a);
    EXPECT_EQ (root.getChildIndexByName ("..x"), 4);
    EXPECT_EQ (root.getChildByName ("missing"), nullptr);
    EXPECT_EQ (root.getChildIndexByName ("missing"), -1);
    EXPECT_EQ (root.getChildIndexByName (nullptr), -1);
    EXPECT_EQ (root.getChildByName (""), nullptr) << "the hole is skipped, not matched";

    // The pointer lookup compares what each position resolves to, so null finds root's hole at 2,
    // while a, which has no hole, gives -1.
    EXPECT_EQ (root.getChildIndex (&secondB), 3);
    EXPECT_EQ (root.getChildIndex (&c), -1) << "a grandchild is no child";
    EXPECT_EQ (root.getChildIndex (&root), -1);
    EXPECT_EQ (root.getChildIndex (nullptr), 2) << "null matches the position that resolves to null";
    EXPECT_EQ (a.getChildIndex (nullptr), -1);
}

TEST_F (ObjectTree, AncestryAndStorableObjects)
{
    // Ancestry is strict: an object is not its own descendant, and null is no ancestor.
    EXPECT_TRUE (c.isDescendantOf (&a));
    EXPECT_TRUE (c.isDescendantOf (&root));
    EXPECT_FALSE (c.isDescendantOf (&c));
    EXPECT_FALSE (a.isDescendantOf (&c));
    EXPECT_FALSE (c.isDescendantOf (&b));
    EXPECT_FALSE (c.isDescendantOf (nullptr));

    // The search starts at the given object and climbs through its parents, returning the first
    // with storable set; once c is storable it wins over root because it is reached first.
    EXPECT_EQ (Object::findStorableObject (&c), nullptr);
    EXPECT_EQ (Object::findStorableObject (nullptr), nullptr);
    root.storable = true;
    EXPECT_EQ (Object::findStorableObject (&c), &root);
    c.storable = true;
    EXPECT_EQ (Object::findStorableObject (&c), &c);
}

TEST_F (ObjectTree, SetNumChildrenAsksForTheDifference)
{
    // Each request is a ChildCall triple, and its third field is 2 in every expected request.
    // Going from 5 to 7 asks to create 2 at position -1, going to 3 asks to delete 2 from index 3,
    // and going to 0 deletes 5 from index 0. That last case shows the count is still 5 after the
    // earlier cases, so the test object records requests without acting on them.
    const struct
    {
        int wanted;
        std::vector<TestObject::ChildCall> creates;
        std::vector<TestObject::ChildCall> deletes;
    } cases[] = {
        { 5, {}, {} },
        { 7, { { -1, 2, 2 } }, {} },
        { 3, {}, { { 3, 2, 2 } } },
        { 0, {}, { { 0, 5, 2 } } },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.wanted);
        root.createCalls.clear();
        root.deleteCalls.clear();
        root.setNumChildren (k.wanted);
        EXPECT_EQ (root.createCalls, k.creates);
        EXPECT_EQ (root.deleteCalls, k.deletes);
    }
}

// Records the removals its object reports.
struct RemovalListener : Object::Listener
{
    // Each entry is the (start, count) pair from one childrenRemoved call.
    std::vector<std::pair<int, int>> removed;
    void childrenRemoved (Object*, int start, int count) override { removed.emplace_back (start, count); }
};

TEST (ObjectRemoveChildren, RangeChecksAndClipping)
{
    // Removal fails without any notification when count is zero or negative, start is negative or
    // start is at or past the child count. Otherwise count is clipped to what exists after start:
    // with 4 children, start 3 and INT_MAX give 4 - 3 = 1, and start 2 with 5 gives 2.
    const struct
    {
        const char* name;
        int start;
        int count;
        bool result;
        int clippedCount;
        int remaining;
    } cases[] = {
        { "nothing to remove", 0, 0, false, 0, 4 },
        { "negative count", 0, -1, false, 0, 4 },
        { "negative start", -1, 1, false, 0, 4 },
        { "start at the end", 4, 1, false, 0, 4 },
        { "start past the end", 9, 1, false, 0, 4 },
        { "one in the middle", 1, 1, true, 1, 3 },
        { "all", 0, 4, true, 4, 0 },
        { "past the end is clipped", 2, 5, true, 2, 2 },
        { "largest count is clipped", 3, INT_MAX, true, 1, 3 },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        RemovalListener listener;
        NotificationState state;
        TestObject parent ("parent", state);
        for (const char* name : { "w", "x", "y", "z" })
            parent.addChild (name);
        parent.addListener (&listener);

        EXPECT_EQ (parent.removeChildren (k.start, k.count, false), k.result);
        EXPECT_EQ (parent.getNumChildren(), k.remaining);

        // A failed removal must reach neither listeners nor the will-remove hook nor the local
        // removal.
        if (! k.result)
        {
            EXPECT_TRUE (listener.removed.empty());
            EXPECT_TRUE (parent.localRemovals.empty());
            EXPECT_TRUE (parent.willRemoveHooks.empty());
            continue;
        }

        // Hooks, local removal and listeners all see the count that exists.
        using Ranges = std::vector<std::pair<int, int>>;
        const Ranges expected { { k.start, k.clippedCount } };
        EXPECT_EQ (parent.willRemoveHooks, expected);
        // With the flag false, the local removal gets 0 as its third field.
        EXPECT_EQ (parent.localRemovals, (std::vector<TestObject::ChildCall> { { k.start, k.clippedCount, 0 } }));
        EXPECT_EQ (parent.wereRemovedHooks, expected);
        EXPECT_EQ (listener.removed, expected);
    }
}

TEST (ObjectRemoveChildren, FlagIsPassedThrough)
{
    NotificationState state;
    TestObject parent ("parent", state);
    parent.addChild ("x");
    EXPECT_TRUE (parent.removeChildren (0, 1, true));
    ASSERT_EQ (parent.localRemovals.size(), 1u);
    // A true flag arrives at the local removal as change type 1.
    EXPECT_EQ (parent.localRemovals[0].changeType, 1);
}

//==============================================================================
TEST (ObjectNames, ValidNamesAndSkippedDisplayNames)
{
    // Only '|' and line feed make a name invalid here; the empty name and carriage return pass.
    // Skipped display names match exactly and case-sensitively, so lower case, a plural or a
    // trailing blank is not skipped.
    const struct
    {
        const char* name;
        bool valid;
        bool skipped;
    } cases[] = {
        { "Level", true, false },
        { "with blanks", true, false },
        { "", true, false },
        { "a|b", false, false },
        { "|", false, false },
        { "line\nfeed", false, false },
        { "carriage\rreturn", true, false },
        { "Object", true, true },
        { "Filter Matrix", true, true },
        { "object", true, false },
        { "Objects", true, false },
        { "Filter Matrix ", true, false },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        EXPECT_EQ (Object::isValidName (k.name), k.valid);
        EXPECT_EQ (Object::isDisplayPathSkippedName (k.name), k.skipped);
    }

    // Null is neither a valid name nor a skipped one.
    EXPECT_FALSE (Object::isValidName (nullptr));
    EXPECT_FALSE (Object::isDisplayPathSkippedName (nullptr));
    EXPECT_EQ (Object::getDisplayPathSeparator(), ": ");
    // The separator is returned by reference to one shared object, so both calls give the same
    // address.
    EXPECT_EQ (&Object::getDisplayPathSeparator(), &Object::getDisplayPathSeparator());
}

//==============================================================================
// Answers of the base class wherever the test object does not override.
class BareObject : public TestObject
{
public:
    using TestObject::TestObject;
    // Each override calls the Object implementation so the test sees the base answer instead of
    // the test object's. addReference and release also call the test object's versions so its
    // references counter still moves, and baseCalls counts addReference calls.
    bool isStorable() override { return Object::isStorable(); }
    std::int64_t getDatabaseRowId() override { return Object::getDatabaseRowId(); }
    Poco::UUID getCopiedFromDatabaseUuid() override { return Object::getCopiedFromDatabaseUuid(); }
    void addReference() override { ++baseCalls; Object::addReference(); TestObject::addReference(); }
    void release() override { Object::release(); TestObject::release(); }
    int getReferenceCount() override { return Object::getReferenceCount(); }
    int baseCalls = 0;
};

TEST (ObjectDefaults, BaseClassAnswers)
{
    NotificationState state;
    BareObject object ("bare", state);

    EXPECT_STREQ (object.getStorageTypeName(), "Unknown");
    EXPECT_EQ (object.getStorageVersion(), 0);
    EXPECT_EQ (object.getObjectInfo(), nullptr);
    EXPECT_FALSE (object.isStorable());
    // The buffer is preset to show that a failing writeToBuffer leaves it untouched.
    std::string buffer = "kept";
    EXPECT_FALSE (object.readFromBuffer ("settings"));
    EXPECT_FALSE (object.writeToBuffer (buffer));
    EXPECT_EQ (buffer, "kept");
    EXPECT_EQ (object.getDebugString(), "");
    EXPECT_FALSE (object.hasDefaultSettings());
    EXPECT_FALSE (object.writeAsDefaults());
    EXPECT_FALSE (object.recallDefaultSettings());
    EXPECT_TRUE (object.extraStorageCheckA());
    EXPECT_TRUE (object.extraStorageCheckB());
    EXPECT_EQ (object.getDatabaseRowId(), 0);
    EXPECT_TRUE (object.getCopiedFromDatabaseUuid().isNull());
    EXPECT_EQ (object.getCopiedFromDatabaseRowId(), 0);
    EXPECT_FALSE (object.canCreateChildObject());
    EXPECT_EQ (object.getReferenceCount(), 0);
    EXPECT_EQ (object.getParent(), nullptr);
    EXPECT_TRUE (object.isEnabled());
    // Even a fresh object has a nonzero id.
    EXPECT_NE (object.getObjectId(), 0);

    {
        // The base getTargetObject gives the object itself in a counted pointer that adds one
        // reference; leaving the block drops it back to 0.
        const Object::Ptr target = object.getTargetObject();
        EXPECT_EQ (target.get(), &object);
        EXPECT_EQ (object.baseCalls, 1) << "the object itself, with one new reference";
        EXPECT_EQ (object.references, 1);
    }
    EXPECT_EQ (object.references, 0) << "the counted pointer releases it";
}

TEST (ObjectDefaults, DatabaseRecordUuidFollowsTheRowIdentifier)
{
    NotificationState state;
    TestObject object ("record", state);
    const Poco::UUID own ("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    const Poco::UUID copiedFrom ("6ba7b811-9dad-11d1-80b4-00c04fd430c8");
    object.copiedFromUuid = copiedFrom;

    // hasUuid stays false while uuid is null.
    EXPECT_FALSE (object.hasUuid());
    EXPECT_EQ (object.getDatabaseRecordUuid(), copiedFrom);

    object.uuid = own;
    EXPECT_TRUE (object.hasUuid());
    // The record UUID is the copied-from one while databaseRowId is 0, even once an own UUID
    // exists; a nonzero row id such as 12 selects the own UUID.
    EXPECT_EQ (object.getDatabaseRecordUuid(), copiedFrom) << "no row: the UUID it was copied from";

    object.databaseRowId = 12;
    EXPECT_EQ (object.getDatabaseRecordUuid(), own);
}

//==============================================================================
class ObjectWithDescriptor : public ::testing::Test
{
protected:
    // The descriptor gets range -10 to 90 from its constructor arguments and here rejects 13. The
    // object starts with value 42, which the storage and text tests use.
    ObjectWithDescriptor()
    {
        descriptor.unit = "dB";
        descriptor.maxTextLength = 12;
        descriptor.modulates = true;
        descriptor.type = TestDescriptor::ParameterType::NumericFloat;
        descriptor.modulationSource = &source;
        descriptor.invalidValue = 13;
        object.descriptor = &descriptor;
        object.value = ValueVariant (std::int32_t { 42 });
    }

    NotificationState state;
    TestDescriptor descriptor { -10, 90 };
    TestObject source { "source", state };
    TestObject object { "level", state };
};

TEST_F (ObjectWithDescriptor, ConveniencesForwardToTheDescriptor)
{
    EXPECT_TRUE (object.getMinValue().equals (ValueVariant (std::int32_t { -10 })));
    EXPECT_TRUE (object.getMaxValue().equals (ValueVariant (std::int32_t { 90 })));
    EXPECT_TRUE (object.isValidValue (ValueVariant (std::int32_t { 12 })));
    EXPECT_FALSE (object.isValidValue (ValueVariant (std::int32_t { 13 })));
    EXPECT_EQ (object.getParameterType(), TestDescriptor::ParameterType::NumericFloat);
    EXPECT_TRUE (object.canModulate());
    EXPECT_EQ (object.getMaxTextLength(), 12);
    EXPECT_EQ (object.getUnitText(), "dB");
    // This descriptor answers the source for index 3 and null for index 4.
    EXPECT_EQ (object.getModulationSourceObject (3), &source);
    EXPECT_EQ (object.getModulationSourceObject (4), nullptr);
    EXPECT_TRUE (object.convertTextToValue ("17").equals (ValueVariant (std::int32_t { 17 })));

    ValueVariant hooked (std::int32_t { 5 });
    // With this test object the hook doubles the value, 5 becoming 10.
    object.applyValueHook (hooked);
    EXPECT_EQ (hooked.getInt32(), 10) << "the hook may change the value in place";
}

TEST_F (ObjectWithDescriptor, StorageAndTextFormsGoThroughSetValue)
{
    // In this setup the storage form adds 1000, so 42 is stored as 1042 and a stored 1007 reaches
    // setValue as 7.
    EXPECT_TRUE (object.getValueForStorage().equals (ValueVariant (std::int32_t { 1042 })));

    object.setValueFromStorage (ValueVariant (std::int32_t { 1007 }));
    object.setValueFromText ("-3", 0);
    // The second argument of setValueFromText is passed to setValue unchanged, as 0 and 7 show.
    object.setValueFromText ("8", 7);

    ASSERT_EQ (object.setValueCalls.size(), 3u);
    EXPECT_TRUE (object.setValueCalls[0].first.equals (ValueVariant (std::int32_t { 7 })));
    EXPECT_EQ (object.setValueCalls[0].second, 2) << "values from storage are the system's own change";
    EXPECT_TRUE (object.setValueCalls[1].first.equals (ValueVariant (std::int32_t { -3 })));
    EXPECT_EQ (object.setValueCalls[1].second, 0);
    EXPECT_EQ (object.setValueCalls[2].second, 7);
}

TEST_F (ObjectWithDescriptor, ValueTextWithUnit)
{
    // "<42>" is the test converter's text. An empty unit adds nothing, "%" is appended directly,
    // and other units follow one blank, so " ms" ends up with two blanks.
    const struct
    {
        const char* unit;
        const char* expected;
    } cases[] = {
        { "", "<42>" },
        { "%", "<42>%" },
        { "dB", "<42> dB" },
        { " ms", "<42>  ms" },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.unit);
        descriptor.unit = k.unit;
        EXPECT_EQ (object.convertValueToTextWithUnit (ValueVariant (std::int32_t { 42 })), k.expected);
        // getValueText(false) leaves the unit off whatever the unit is.
        EXPECT_EQ (object.getValueText (true), k.expected);
        EXPECT_EQ (object.getValueText (false), "<42>");
    }
}

} // namespace
