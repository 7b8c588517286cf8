// The remote parameter descriptor against the simulated instrument: answers
// from the digest, the calls it makes for the rest, remappings, and reloads
// on the instrument's change announcements.
#include "RemoteObjectTestSupport.h"

#include "client/ParameterDescriptorRemapping.h"
#include "client/ParameterDescriptorRemappingSet.h"
#include "client/RemoteParameterDescriptor.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "API/Message/ParameterDescriptorMessages.pb.h"

namespace ObjectTest
{
namespace
{

using InstrumentSim::ParameterDescriptorServiceSim;
using Lumerant::ParameterDescriptor;
using Lumerant::RemoteParameterDescriptor;
using Lumerant::ValueVariant;

// Fixture over a connected simulated instrument: make seeds the simulator's descriptor service
// with a digest and then fetches that id through the client, and descriptorCalls counts the
// requests the simulator logged for one descriptor method.
class RemoteDescriptorTest : public ConnectedInstrument
{
protected:
    ParameterDescriptorServiceSim& descriptors() { return sim().parameterDescriptorService(); }

    // The count covers everything logged since the last sim().log().clear(), so tests clear the
    // log right before the step whose calls they check.
    std::size_t descriptorCalls (const std::string& method) { return calls (method, "ParameterDescriptorService"); }

    std::shared_ptr<RemoteParameterDescriptor> make (std::int64_t id, const ParameterDescriptorServiceSim::Digest& digest)
    {
        // The digest is set before the first fetch so that the descriptor's first load sees it;
        // each test uses its own id, and the loops bump the id per case, so no cached descriptor
        // is reused.
        descriptors().setDigest (id, digest);
        return client().getParameterDescriptor (id);
    }
};

// Counts change and delete notifications; the tests read the totals after settle().
class DescriptorListener : public ParameterDescriptor::Listener
{
public:
    void descriptorChanged (ParameterDescriptor*) override { ++changed; }
    void descriptorDeleted (ParameterDescriptor*) override { ++deleted; }
    std::atomic<int> changed { 0 }, deleted { 0 };
};

TEST_F (RemoteDescriptorTest, StringListTextsAndTheirLimits)
{
    // One string-list lookup: minimum is the lowest value, whose text is texts[0]; asked is how
    // many ConvertValueToText calls the lookup may send.
    struct Case
    {
        std::int32_t minimum;
        std::vector<std::string> texts;
        std::int32_t value;
        std::string text;
        std::size_t asked;
    };
    // A value inside minimum..minimum+size-1 is answered from the digest's texts with no call,
    // e.g. 12 - 10 = index 2, "c". Outside, the instrument is asked and the simulator answers
    // "#<value>", e.g. 9 gives index -1. The last case pairs the lowest int32 with the highest, so
    // their difference does not fit in an int32; it is still expected to go to the instrument. The
    // lowest int32 is written as -2147483647 - 1 because 2147483648 has no int32 literal.
    const Case cases[] = {
        { 0, { "Off", "On" }, 1, "On", 0 },
        { 0, { "Off", "On" }, 2, "#2", 1 },
        { 10, { "a", "b", "c" }, 12, "c", 0 },
        { 10, { "a", "b", "c" }, 9, "#9", 1 },
        { -2147483647 - 1, { "low" }, 2147483647, "#2147483647", 1 },
    };

    std::int64_t id = 7000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        // The numeric range minimum..minimum+5 is fixed, whatever the number of texts; only the
        // texts decide which values are answered locally.
        auto digest = ParameterDescriptorServiceSim::numericDigest ("List", c.minimum, c.minimum + 5);
        for (const auto& t : c.texts)
            digest.add_string_list_value (t);
        const auto descriptor = make (++id, digest);
        // Clearing after make keeps the digest load out of the ConvertValueToText count.
        sim().log().clear();
        EXPECT_EQ (descriptor->convertValueToText (ValueVariant (c.value)), c.text);
        EXPECT_EQ (descriptorCalls ("ConvertValueToText"), c.asked);
    }
}

TEST_F (RemoteDescriptorTest, FailedCallsGiveTheirFailureValues)
{
    // The "*" fault makes every method of the descriptor service fail with the same result code,
    // so each call below shows its own failure value.
    const auto descriptor = client().getParameterDescriptor (5000);
    sim().addFault ("ParameterDescriptorService", "*", InstrumentSim::Fault::resultCode (7));

    EXPECT_EQ (descriptor->convertValueToText (ValueVariant (std::int32_t { 3 })), "Invalid");
    EXPECT_TRUE (descriptor->convertTextToValue ("3").isNull());
    EXPECT_FALSE (descriptor->isValidValue (ValueVariant (std::int32_t { 3 })));
    // The vector is seeded with one element to show that a failed getValidValues leaves the
    // caller's contents in place rather than clearing them.
    std::vector<ValueVariant> values { ValueVariant (std::int32_t { 9 }) };
    EXPECT_FALSE (descriptor->getValidValues (values));
    EXPECT_EQ (values.size(), 1u) << "untouched";
    EXPECT_EQ (descriptor->getValueGroup (ValueVariant (std::int32_t { 30 })), 0);
    EXPECT_TRUE (descriptor->convertValueToStorage (ValueVariant (std::int32_t { 3 })).isNull());
    EXPECT_EQ (descriptor->getModulationSourceObject (1), nullptr);
    sim().clearFaults();

    // A descriptor whose first load failed stays cached, unloaded.
    sim().addFault ("ParameterDescriptorService", "GetDigest", InstrumentSim::Fault::noAnswer());
    // The short deadline lets the unanswered GetDigest give up quickly; the default deadline is
    // put back afterwards so later calls are not cut short.
    client().setDefaultDeadline (200);
    const auto unloaded = client().getParameterDescriptor (5001);
    EXPECT_FALSE (unloaded->isLoaded());
    // The second fetch returns the same pointer, so a descriptor whose load failed is kept in the
    // cache and is not fetched again.
    EXPECT_EQ (client().getParameterDescriptor (5001), unloaded);
    client().setDefaultDeadline (5000);
    sim().clearFaults();
}

TEST_F (RemoteDescriptorTest, AnswersFromTheInstrument)
{
    // Descriptor 5000 is the simulator's stock integer descriptor: range 0 to 127 in dB, with a
    // storage form that round-trips 3 to 1003 and back.
    const auto descriptor = client().getParameterDescriptor (5000);
    EXPECT_EQ (descriptor->getMinIntValue(), 0);
    EXPECT_EQ (descriptor->getMaxIntValue(), 127);
    EXPECT_EQ (descriptor->getUnitText(), "dB");
    EXPECT_EQ (descriptor->getType(), ParameterDescriptor::ParameterType::NumericInteger);
    EXPECT_EQ (descriptor->convertTextToValue ("42").getInt32(), 42);
    EXPECT_TRUE (descriptor->isValidValue (ValueVariant (std::int32_t { 127 })));
    EXPECT_FALSE (descriptor->isValidValue (ValueVariant (std::int32_t { 128 })));
    EXPECT_EQ (descriptor->getValueGroup (ValueVariant (std::int32_t { 35 })), 3);
    EXPECT_EQ (descriptor->convertValueToStorage (ValueVariant (std::int32_t { 3 })).getInt32(), 1003);
    EXPECT_EQ (descriptor->convertValueFromStorage (ValueVariant (std::int32_t { 1003 })).getInt32(), 3);

    // Index 3 is mapped to object 220; index 4 is left unmapped.
    descriptors().setModulationSource (5000, 3, 220);
    Lumerant::Object* source = descriptor->getModulationSourceObject (3);
    ASSERT_NE (source, nullptr);
    EXPECT_EQ (source->getObjectId(), 220);
    // The log is cleared after index 3 was fetched once, so the repeat is answered from the cache
    // and both logged calls belong to index 4. An unmapped index comes back as id 0, and that
    // answer is not cached.
    sim().log().clear();
    EXPECT_EQ (descriptor->getModulationSourceObject (3), source);
    EXPECT_EQ (descriptor->getModulationSourceObject (4), nullptr);
    EXPECT_EQ (descriptor->getModulationSourceObject (4), nullptr);
    EXPECT_EQ (descriptorCalls ("GetModulationSourceObject"), 2u) << "an id-0 answer is asked again";

    const Object::Ptr level = client().getObject ("|Part|Level");
    // With setLeaf(true) the simulator answers yes for a real object, while a null object still
    // gives false.
    descriptors().setLeaf (true);
    EXPECT_TRUE (descriptor->isAssociatedLeafObject (level.get()));
    EXPECT_FALSE (descriptor->isAssociatedLeafObject (nullptr));
}

TEST_F (RemoteDescriptorTest, ValidValuesAndValueGroupsFromDigestAndCalls)
{
    // Range 0 to 10 with three digest groups: value 1 reads index 1, giving 5. -1 and 3 fall
    // outside the list and give 0. A float is read as index 0, giving 4. None of them sends a
    // GetValueGroup call.
    auto digest = ParameterDescriptorServiceSim::numericDigest ("Groups", 0, 10);
    for (const int g : { 4, 5, 6 })
        digest.add_value_group (g);
    const auto grouped = make (7100, digest);
    sim().log().clear();
    EXPECT_EQ (grouped->getValueGroup (ValueVariant (std::int32_t { 1 })), 5);
    EXPECT_EQ (grouped->getValueGroup (ValueVariant (std::int32_t { -1 })), 0);
    EXPECT_EQ (grouped->getValueGroup (ValueVariant (2.5f)), 4) << "a float reads index 0";
    EXPECT_EQ (grouped->getValueGroup (ValueVariant (std::int32_t { 3 })), 0);
    EXPECT_EQ (descriptorCalls ("GetValueGroup"), 0u);

    // An empty answer makes the list known and empty.
    VeskProtocolMessage::GetValidValuesResponse none;
    none.set_result (VeskProtocolMessage::RESULT_OK);
    descriptors().setValidValuesAnswer (7100, none);
    std::vector<ValueVariant> values;
    EXPECT_TRUE (grouped->getValidValues (values));
    EXPECT_TRUE (values.empty());
    // With the list known to be empty, isValidValue answers false from it without sending
    // IsValidValue.
    EXPECT_FALSE (grouped->isValidValue (ValueVariant (std::int32_t { 1 })));
    EXPECT_EQ (descriptorCalls ("IsValidValue"), 0u);

    // Three values and two texts keep the digest's texts.
    auto listed = ParameterDescriptorServiceSim::numericDigest ("Texts", 0, 2);
    listed.add_string_list_value ("x");
    const auto texts = make (7101, listed);
    VeskProtocolMessage::GetValidValuesResponse three;
    three.set_result (VeskProtocolMessage::RESULT_OK);
    for (const int v : { 0, 1, 2 })
        three.add_valid_value()->set_int_value (v);
    three.add_valid_value_string ("A");
    three.add_valid_value_string ("B");
    descriptors().setValidValuesAnswer (7101, three);
    EXPECT_TRUE (texts->getValidValues (values));
    EXPECT_EQ (values.size(), 3u);
    EXPECT_EQ (texts->convertValueToText (ValueVariant (std::int32_t { 0 })), "x");
    // With a third text the answer's values and texts now match in count, but this only takes
    // effect once the cached list is dropped.
    three.add_valid_value_string ("C");
    descriptors().setValidValuesAnswer (7101, three);
    descriptors().announceChange (7101); // forget the cached list
    // settle() lets the announcement be handled before the next read, so getValidValues fetches
    // the list again and value 0 now reads "A".
    settle();
    EXPECT_TRUE (texts->getValidValues (values));
    EXPECT_EQ (texts->convertValueToText (ValueVariant (std::int32_t { 0 })), "A");
}

TEST_F (RemoteDescriptorTest, ChangeAnnouncementReloadsTellsListenersAndKeepsPointersValid)
{
    // The first digest carries database type 4 and one group name; pointers into both are taken
    // before the reload to check that they stay readable.
    auto digest = ParameterDescriptorServiceSim::numericDigest ("Old", 0, 10);
    digest.add_associated_database_type (4);
    digest.mutable_value_descriptor()->add_value_group_name ("group");
    const auto descriptor = make (7200, digest);
    DescriptorListener listener;
    descriptor->addListener (&listener);

    const char* oldGroupName = descriptor->getValueGroupName (0);
    const std::int32_t* oldTypes = descriptor->getAssociatedDatabaseTypes();
    // Fills the modulation-source cache so the reload can be seen emptying it.
    descriptors().setModulationSource (7200, 1, 210);
    ASSERT_NE (descriptor->getModulationSourceObject (1), nullptr);

    // A reload without database types keeps the earlier ones.
    auto renamed = ParameterDescriptorServiceSim::numericDigest ("New", 0, 20);
    // The new digest raises the maximum to 20 and carries no database types.
    descriptors().announceChange (7200, renamed);
    settle();
    EXPECT_EQ (listener.changed.load(), 1);
    EXPECT_EQ (descriptor->getMaxIntValue(), 20);
    EXPECT_EQ (descriptor->getAssociatedDatabaseTypes()[0], 4);
    EXPECT_STREQ (oldGroupName, "group") << "still readable after the reload";
    EXPECT_EQ (oldTypes[0], 4);
    sim().log().clear();
    descriptor->getModulationSourceObject (1);
    EXPECT_EQ (descriptorCalls ("GetModulationSourceObject"), 1u) << "the cache was emptied";

    // A failing reload still tells the listeners.
    sim().addFault ("ParameterDescriptorService", "GetDigest", InstrumentSim::Fault::resultCode (1));
    descriptors().announceChange (7200);
    settle();
    EXPECT_EQ (listener.changed.load(), 2);
    EXPECT_EQ (descriptor->getMaxIntValue(), 20);
    sim().clearFaults();
    // The client keeps the descriptor cached beyond this test body, so the stack listener is
    // removed before it is destroyed.
    descriptor->removeListener (&listener);
}

TEST_F (RemoteDescriptorTest, PrefetchedDescriptorsSendNoDigestCall)
{
    // Fetching the whole tree sends one GetMultipleDigests and no GetDigest; reading each object's
    // value text afterwards still sends none, so every descriptor was filled from the batch.
    std::vector<Object::Ptr> tree;
    ASSERT_TRUE (client().getObjectTree ("|", tree));
    EXPECT_EQ (descriptorCalls ("GetDigest"), 0u);
    EXPECT_EQ (descriptorCalls ("GetMultipleDigests"), 1u);
    for (const auto& o : tree)
        o->getValueText (true);
    EXPECT_EQ (descriptorCalls ("GetDigest"), 0u);
}

TEST_F (RemoteDescriptorTest, RemappingsComeFromTheFirstSetAddedThatHasOne)
{
    // Builds a remapping from the named descriptor to a float descriptor "Shown" with range 0.5 to
    // maximum; the maximum is what tells the two sets apart.
    const auto remapping = [] (const char* from, float maximum) {
        VeskProtocolMessage::ParameterDescriptorRemapping message;
        message.set_remap_from_descriptor_name (from);
        message.set_transform_type (VeskProtocolMessage::TRANSFORM_LINEAR);
        auto* to = message.mutable_remap_to_descriptor();
        to->set_name ("Shown");
        to->set_type (VeskProtocolMessage::ParameterDescriptor::NUMERIC_FLOAT);
        to->mutable_min_value()->set_float_value (0.5f);
        to->mutable_max_value()->set_float_value (maximum);
        return Lumerant::ParameterDescriptorRemapping::createFromMessage (message);
    };

    auto first = std::make_shared<Lumerant::ParameterDescriptorRemappingSet>();
    auto second = std::make_shared<Lumerant::ParameterDescriptorRemappingSet>();
    const auto one = remapping ("Level", 1.0f);
    ASSERT_NE (one, nullptr);
    first->addRemapping (one);
    second->addRemapping (remapping ("Level", 2.0f));
    // first is added again after second, and the lookup still returns first's remapping. The
    // lookup of "Leve" finds nothing, so names must match exactly.
    client().addParameterRemappingSet (first);
    client().addParameterRemappingSet (second);
    client().addParameterRemappingSet (first);
    EXPECT_EQ (client().findParameterDescriptorRemapping ("Level"), one);
    EXPECT_EQ (client().findParameterDescriptorRemapping ("Leve"), nullptr);

    // Descriptor 5000 picks up first's remapping. getType reports the remapped float type,
    // getServerType the instrument's integer type, and getMinValue stays an Int32.
    const auto descriptor = client().getParameterDescriptor (5000);
    EXPECT_EQ (descriptor->getRemapping(), one);
    EXPECT_EQ (descriptor->getType(), ParameterDescriptor::ParameterType::NumericFloat);
    EXPECT_EQ (descriptor->getMinValue().getType(), ValueVariant::Type::Int32) << "the integer reading";
    EXPECT_EQ (descriptor->getServerType(), ParameterDescriptor::ParameterType::NumericInteger);

    // Once first is removed, even though it was added twice, the lookup no longer returns its
    // remapping.
    client().removeParameterRemappingSet (first);
    EXPECT_NE (client().findParameterDescriptorRemapping ("Level"), one);
}

// The range, the remapped bounds, the string-list index and the decimal
// converter read a bound or value as the int32 it holds and as 0 when it holds
// another kind: a float or int64 is never truncated into a plausible integer.
TEST_F (RemoteDescriptorTest, IntegerReadingsTakeOnlyInt32Values)
{
    using Type = VeskProtocolMessage::ParameterDescriptor;
    const auto i32 = [] (std::int32_t v) { return ValueVariant (v); };
    const auto i64 = [] (std::int64_t v) { return ValueVariant (v); };
    const auto f32 = [] (float v) { return ValueVariant (v); };
    // 2^32: every int64 built from it lies outside the int32 range.
    constexpr std::int64_t wide = std::int64_t { 1 } << 32;

    // Expected readings: position is valueToPosition(value); an empty text means the instrument
    // must be asked, and anything else must be answered locally with no call.
    struct Readings
    {
        std::int32_t minimum, maximum;
        float position;
        std::string text; // empty: the instrument is asked for it
    };
    struct Case
    {
        const char* kind;
        Type::Type type;
        ValueVariant minimum, maximum;
        std::vector<std::string> texts;
        ValueVariant value;
        Readings plain, remapped;
    };
    // Worked numbers: int32 gives (7 - -5) / (9 - -5) = 12/14. The string list gives (11 - 10) /
    // (12 - 10) = 0.5, and index 11 - 10 = 1, which is "b". Int64 and float bounds read as 0 to 0,
    // giving position 0. A remapped descriptor turns a plain value into text itself, so an int32 7
    // gives "7" and an unreadable value gives "0".
    const Case cases[] = {
        { "int32", Type::NUMERIC_INT, i32 (-5), i32 (9), {}, i32 (7),
          { -5, 9, 12.0f / 14.0f, "" }, { -5, 9, 12.0f / 14.0f, "7" } },
        { "int64", Type::OBJECT_ALIAS, i64 (wide + 3), i64 (wide + 40), {}, i64 (wide + 7),
          { 0, 0, 0.0f, "" }, { 0, 0, 0.0f, "0" } },
        { "float", Type::NUMERIC_FLOAT, f32 (1.5f), f32 (9.75f), {}, f32 (2.9f),
          { 0, 0, 0.0f, "" }, { 0, 0, 0.0f, "0" } },
        { "bool", Type::TOGGLE, i32 (0), i32 (1), {}, i32 (1),
          { 0, 1, 1.0f, "" }, { 0, 1, 1.0f, "1" } },
        { "string list", Type::STRING_LIST, i32 (10), i32 (12), { "a", "b", "c" }, i32 (11),
          { 10, 12, 0.5f, "b" }, { 10, 12, 0.5f, "b" } },
        // Index 1 from a minimum read as 0; the remapping's zero-width range
        // sends every value to its minimum.
        { "string list with float bounds", Type::STRING_LIST, f32 (1.5f), f32 (3.5f), { "a", "b", "c" }, i32 (1),
          { 0, 0, 0.0f, "b" }, { 0, 0, 0.0f, "a" } },
        { "string list given an int64", Type::STRING_LIST, i32 (0), i32 (1), { "a", "b" }, i64 (wide + 1),
          { 0, 1, 0.0f, "a" }, { 0, 1, 0.0f, "a" } },
        { "string list given a float", Type::STRING_LIST, i32 (0), i32 (1), { "a", "b" }, f32 (1.9f),
          { 0, 1, 0.0f, "a" }, { 0, 1, 0.0f, "a" } },
    };

    // Writes the same type and bounds into either a remapping's target or a digest's value
    // descriptor.
    const auto describe = [] (const Case& c, Type& descriptor) {
        descriptor.set_type (c.type);
        c.minimum.toMessage (descriptor.mutable_min_value());
        c.maximum.toMessage (descriptor.mutable_max_value());
    };

    // Each remapping shows the instrument's own description, so only the
    // readings can tell the two apart.
    auto remappings = std::make_shared<Lumerant::ParameterDescriptorRemappingSet>();
    // Each remapping is registered for "<kind> remapped", so only the digests given that suffix
    // below pick one up.
    for (const auto& c : cases)
    {
        VeskProtocolMessage::ParameterDescriptorRemapping message;
        message.set_remap_from_descriptor_name (std::string (c.kind) + " remapped");
        describe (c, *message.mutable_remap_to_descriptor());
        remappings->addRemapping (Lumerant::ParameterDescriptorRemapping::createFromMessage (message));
    }
    client().addParameterRemappingSet (remappings);

    std::int64_t id = 7400;
    for (const auto& c : cases)
    {
        for (const bool remapped : { false, true })
        {
            SCOPED_TRACE (std::string (c.kind) + (remapped ? " remapped" : ""));
            // The 0..0 range is overwritten at once by describe; it only supplies the name.
            auto digest = ParameterDescriptorServiceSim::numericDigest (std::string (c.kind) + (remapped ? " remapped" : ""), 0, 0);
            describe (c, *digest.mutable_value_descriptor());
            for (const auto& t : c.texts)
                digest.add_string_list_value (t);
            const auto descriptor = make (++id, digest);
            // The suffix alone decides whether a remapping is present.
            ASSERT_EQ (descriptor->getRemapping() != nullptr, remapped);
            const Readings& expected = remapped ? c.remapped : c.plain;

            EXPECT_EQ (descriptor->getMinIntValue(), expected.minimum);
            EXPECT_EQ (descriptor->getMaxIntValue(), expected.maximum);
            if (remapped)
            {
                EXPECT_TRUE (descriptor->getMinValue().equals (i32 (expected.minimum)));
                EXPECT_TRUE (descriptor->getMaxValue().equals (i32 (expected.maximum)));
            }
            else
            {
                EXPECT_TRUE (descriptor->getMinValue().equals (c.minimum)) << "the bound as the instrument gave it";
                EXPECT_TRUE (descriptor->getMaxValue().equals (c.maximum));
            }

            // A range read as 0 to 0 maps every position to its one value.
            EXPECT_FLOAT_EQ (descriptor->valueToPosition (c.value), expected.position);
            // Position 1 gives the maximum as an int32, which is 0 wherever the bounds read as 0.
            EXPECT_TRUE (descriptor->positionToValue (1.0f, false, 1.0f).equals (i32 (expected.maximum)));

            sim().log().clear();
            const std::string text = descriptor->convertValueToText (c.value);
            if (expected.text.empty())
            {
                EXPECT_EQ (descriptorCalls ("ConvertValueToText"), 1u);
            }
            else
            {
                EXPECT_EQ (text, expected.text);
                EXPECT_EQ (descriptorCalls ("ConvertValueToText"), 0u);
            }
        }
    }
}

TEST_F (RemoteDescriptorTest, AssociatedRootObjectIsHeldUntilDeletedAndLeftOnDestruction)
{
    // The digest names object 300 as the associated root object.
    auto digest = ParameterDescriptorServiceSim::numericDigest ("Rooted", 0, 1);
    digest.set_associated_root_object_id (300);
    auto descriptor = make (7300, digest);
    Lumerant::Object* root = descriptor->getAssociatedRootObject();
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getObjectId(), 300);
    // A second read returns the same pointer, so the root object is held rather than fetched
    // again.
    EXPECT_EQ (descriptor->getAssociatedRootObject(), root);

    // Gone before its root object: the object must not call into it later.
    const Object::Ptr held (root);
    descriptor.reset();
    objects().deleteObject (300);
    settle();
    EXPECT_FALSE (held->isValid());
}

} // namespace
} // namespace ObjectTest
