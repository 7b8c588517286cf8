/*
 * Tests the two kinds of descriptor remapping that ParameterDescriptorRemapping::createFromMessage
 * builds. The linear kind rescales values between the server descriptor's range and the remapped
 * descriptor's range. The table kind translates through pairs keyed by the integer reading of
 * their from value. Helpers build protocol messages, the factory turns each one into a remapping,
 * and remapValue (server to shown) or unmapValue (shown to server) is checked against expected
 * ValueVariants with equals, which compares kind as well as value. Further tests cover the
 * factory's choice by transform_type, the text converter chosen from the remapped descriptor's
 * type, and save/load round trips.
 */
#include "FloatingPointModes.h"
#include "client/IntegerNumberParameterTextConverter.h"
#include "client/ParameterDescriptorLinearRemapping.h"
#include "client/ParameterDescriptorRemapping.h"
#include "client/ParameterDescriptorStorage.h"
#include "client/ParameterDescriptorTableRemapping.h"
#include "client/ValueUtilities.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

using Lumerant::ParameterDescriptorLinearRemapping;
using Lumerant::ParameterDescriptorRemapping;
using Lumerant::ParameterDescriptorStorage;
using Lumerant::ParameterDescriptorTableRemapping;
using Lumerant::ValueVariant;
using RemappingMessage = VeskProtocolMessage::ParameterDescriptorRemapping;

namespace
{

// Makes the int32 kind explicit in case tables, where results depend on the kind: an int64 never
// equals an int32.
ValueVariant int32Value (std::int32_t value) { return ValueVariant (value); }


// Builds a descriptor holding only min_value and max_value; the linear tests use it both as the
// server storage and as the remapped descriptor.
VeskProtocolMessage::ParameterDescriptor rangeMessage (const ValueVariant& min, const ValueVariant& max)
{
    VeskProtocolMessage::ParameterDescriptor message;
    min.toMessage (message.mutable_min_value());
    max.toMessage (message.mutable_max_value());
    return message;
}

// Leaves transform_type at its default, which the factory test shows gives the linear kind; the
// given range becomes the shown side.
RemappingMessage linearMessage (const ValueVariant& min, const ValueVariant& max)
{
    RemappingMessage message;
    message.set_remap_from_descriptor_name ("Cutoff");
    *message.mutable_remap_to_descriptor() = rangeMessage (min, max);
    return message;
}

// Leaves a null from or to unset in its pair; MatchesServerValuesExactly shows that an unset to
// loads back as a null value.
RemappingMessage tableMessage (const std::vector<std::pair<ValueVariant, ValueVariant>>& pairs)
{
    RemappingMessage message;
    message.set_remap_from_descriptor_name ("Mode");
    message.set_transform_type (VeskProtocolMessage::TRANSFORM_TABLE);
    for (const auto& [from, to] : pairs)
    {
        auto* const pair = message.add_transform_table();
        if (! from.isNull())
            from.toMessage (pair->mutable_from());
        if (! to.isNull())
            to.toMessage (pair->mutable_to());
    }
    return message;
}

//==============================================================================
TEST (ParameterDescriptorLinearRemapping, MapsBothWaysWithoutClamping)
{
    // The float cases map 0..1 and 0..10 onto each other, so 0.25 becomes 2.5 and 5 becomes 0.5.
    const ValueVariant f0 (0.0f), f1 (1.0f), f10 (10.0f);

    // An int32 or float input gives a result of the same kind, while other kinds read as 0 and
    // give an int32. For example, an int64 5 on -10..10 to 0..20 becomes 10, and text on 0..20
    // back to -10..10 becomes -10.
    const struct
    {
        const char* name;
        ValueVariant serverMin, serverMax, shownMin, shownMax;
        // True runs remapValue from server to shown; false runs unmapValue from shown to server.
        bool toShown;
        // Worked numbers: 64 gives 64 × 100 / 127 = 50.39, which is 50; 50 gives 50 × 127 / 100 =
        // 63.5, which is 64 because halves round away from zero; -1 on 0..2 to 0..1 gives -0.5,
        // which is -1.
        ValueVariant input;
        // The whole int32 server range is 4294967295 wide, so 0 sits 2147483648 above INT_MIN and
        // gives about 50.00000001, which rounds to 50. Also, 4 on 0..1 to 0..INT_MAX would be 4 ×
        // INT_MAX, which is held at INT_MAX.
        ValueVariant expected;
    } cases[] = {
        { "64 of 0..127 is shown as 50", int32Value (0), int32Value (127), int32Value (0), int32Value (100), true, int32Value (64), int32Value (50) },
        { "50 of 0..100 is sent as 64 (63.5 rounded up)", int32Value (0), int32Value (127), int32Value (0), int32Value (100), false, int32Value (50), int32Value (64) },
        { "the maximum maps to the maximum", int32Value (0), int32Value (127), int32Value (0), int32Value (100), true, int32Value (127), int32Value (100) },
        { "200 is extrapolated to 157", int32Value (0), int32Value (127), int32Value (0), int32Value (100), true, int32Value (200), int32Value (157) },
        { "-64 is shown as 0", int32Value (-64), int32Value (63), int32Value (0), int32Value (127), true, int32Value (-64), int32Value (0) },
        { "127 is sent as 63", int32Value (-64), int32Value (63), int32Value (0), int32Value (127), false, int32Value (127), int32Value (63) },
        { "rounding half away from zero below the minimum", int32Value (0), int32Value (2), int32Value (0), int32Value (1), true, int32Value (-1), int32Value (-1) },
        { "float 0.25 is shown as 2.5", f0, f1, f0, f10, true, ValueVariant (0.25f), ValueVariant (2.5f) },
        { "float 5 is sent as 0.5", f0, f1, f0, f10, false, ValueVariant (5.0f), ValueVariant (0.5f) },
        { "float values read integer bounds as 0.0", int32Value (0), int32Value (127), int32Value (3), int32Value (100), true, ValueVariant (0.3f), ValueVariant (0.0f) },
        { "other kinds map as 0", int32Value (-10), int32Value (10), int32Value (0), int32Value (20), true, ValueVariant (std::int64_t { 5 }), int32Value (10) },
        { "text maps as 0", int32Value (-10), int32Value (10), int32Value (0), int32Value (20), false, ValueVariant ("15"), int32Value (-10) },
        // Zero-width source ranges give the target minimum instead of a division by zero.
        { "zero-width server range", int32Value (5), int32Value (5), int32Value (0), int32Value (100), true, int32Value (7), int32Value (0) },
        { "zero-width shown range", int32Value (0), int32Value (100), int32Value (3), int32Value (3), false, int32Value (9), int32Value (0) },
        { "zero-width target is fine", int32Value (0), int32Value (100), int32Value (3), int32Value (3), true, int32Value (50), int32Value (3) },
        { "zero-width float range", f1, f1, f0, f10, true, ValueVariant (1.0f), ValueVariant (0.0f) },
        // Differences across the whole int32 range are taken wide.
        { "whole server range", int32Value (INT_MIN), int32Value (INT_MAX), int32Value (0), int32Value (100), true, int32Value (0), int32Value (50) },
        { "whole shown range", int32Value (0), int32Value (100), int32Value (INT_MIN), int32Value (INT_MAX), false, int32Value (INT_MAX), int32Value (100) },
        { "extrapolation ends at the int32 limits", int32Value (0), int32Value (1), int32Value (0), int32Value (INT_MAX), true, int32Value (4), int32Value (INT_MAX) },
        { "and below", int32Value (0), int32Value (1), int32Value (0), int32Value (INT_MAX), true, int32Value (-4), int32Value (INT_MIN) },
    };

    // Each case runs under both floating-point modes from FloatingPointModes.h, so no expected
    // result may depend on the mode.
    inBothFloatingPointModes ([&cases] {
        for (const auto& k : cases)
        {
            SCOPED_TRACE (k.name);
            // The server storage is fresh for each case and holds only the range; the remapping
            // receives it as an argument on every call.
            ParameterDescriptorStorage server;
            server.loadFromMessage (rangeMessage (k.serverMin, k.serverMax));
            // createFromMessage returns null for unknown transform types, so the assertion stops
            // the case before a null dereference.
            const auto remapping = ParameterDescriptorRemapping::createFromMessage (linearMessage (k.shownMin, k.shownMax));
            ASSERT_NE (remapping, nullptr);

            const ValueVariant result = k.toShown ? remapping->remapValue (server, k.input) : remapping->unmapValue (server, k.input);
            // toText prints the actual result when the comparison fails.
            EXPECT_TRUE (result.equals (k.expected)) << result.toText();
        }
    });
}

//==============================================================================
TEST (ParameterDescriptorTableRemapping, TranslatesThroughTheTable)
{
    // These expectations hold with an empty server storage, so the table lookups here do not
    // depend on its range.
    ParameterDescriptorStorage server;
    // The pairs are given out of order; the table is ordered by key, so the first key is 0, and 0
    // is the fallback for an unknown server value.
    const auto remapping = ParameterDescriptorRemapping::createFromMessage (
        tableMessage ({ { int32Value (2), int32Value (40) }, { int32Value (0), int32Value (10) }, { int32Value (1), int32Value (20) } }));
    ASSERT_NE (remapping, nullptr);

    const struct
    {
        const char* name;
        // True searches the to values for the server value and returns its key; false looks up the
        // key and returns its to value.
        bool toShown;
        ValueVariant input;
        ValueVariant expected;
    } cases[] = {
        { "server 20 is shown as 1", true, int32Value (20), int32Value (1) },
        { "server 40 is shown as 2", true, int32Value (40), int32Value (2) },
        { "an unknown server value is shown as the first key", true, int32Value (30), int32Value (0) },
        { "an int64 never equals an int32", true, ValueVariant (std::int64_t { 20 }), int32Value (0) },
        { "shown 2 is sent as 40", false, int32Value (2), int32Value (40) },
        { "a shown value without a pair is sent unchanged", false, int32Value (5), int32Value (5) },
        { "shown values are found by their integer reading", false, ValueVariant ("text"), int32Value (10) },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        const ValueVariant result = k.toShown ? remapping->remapValue (server, k.input) : remapping->unmapValue (server, k.input);
        EXPECT_TRUE (result.equals (k.expected)) << result.toText();
    }

    // The linear entry point of a table remapping uses the table too.
    auto& table = dynamic_cast<ParameterDescriptorTableRemapping&> (*remapping);
    // True behaves like remapValue and false like unmapValue, so 20 gives 1 and 2 gives 40, as in
    // the cases above.
    EXPECT_TRUE (table.transformValue (server, int32Value (20), true).equals (int32Value (1)));
    EXPECT_TRUE (table.transformValue (server, int32Value (2), false).equals (int32Value (40)));
}

TEST (ParameterDescriptorTableRemapping, MatchesServerValuesExactly)
{
    // The server values are of several kinds. Matching is exact on kind and value, text is case
    // sensitive, and a miss falls back to the first key, int32 0.
    ParameterDescriptorStorage server;
    const auto remapping = ParameterDescriptorRemapping::createFromMessage (tableMessage ({
        { int32Value (0), ValueVariant ("Lo") },
        { int32Value (1), ValueVariant ("Hi") },
        { int32Value (2), ValueVariant (0.0f) },
        { int32Value (3), ValueVariant() },
    }));
    ASSERT_NE (remapping, nullptr);

    EXPECT_TRUE (remapping->remapValue (server, ValueVariant ("Hi")).equals (int32Value (1)));
    EXPECT_TRUE (remapping->remapValue (server, ValueVariant ("hi")).equals (int32Value (0)));
    EXPECT_TRUE (remapping->remapValue (server, int32Value (1)).equals (int32Value (0))) << "an int32 never matches a text";
    EXPECT_TRUE (remapping->remapValue (server, ValueVariant (0.0f)).equals (int32Value (2)));
    EXPECT_TRUE (remapping->remapValue (server, ValueVariant (-0.0f)).equals (int32Value (0))) << "floats compare by their bits";
    EXPECT_TRUE (remapping->remapValue (server, ValueVariant()).equals (int32Value (3))) << "an absent to value is null";
}

TEST (ParameterDescriptorTableRemapping, LaterPairsOfTheSameKeyReplaceTheServerValue)
{
    ParameterDescriptorStorage server;
    // Key 1 appears twice and int64 5 reads as key 0, so only keys 0 and 1 remain.
    const auto remapping = ParameterDescriptorRemapping::createFromMessage (tableMessage ({
        { int32Value (1), int32Value (20) },
        { int32Value (1), int32Value (99) },
        { ValueVariant (std::int64_t { 5 }), int32Value (7) }, // reads as 0
        { int32Value (0), int32Value (9) },
    }));
    ASSERT_NE (remapping, nullptr);

    // getTransformTable maps an integer key to its pair, so at() indexes by key, not by position.
    const auto& table = dynamic_cast<ParameterDescriptorTableRemapping&> (*remapping).getTransformTable();
    ASSERT_EQ (table.size(), 2u);
    EXPECT_TRUE (table.at (1).to.equals (int32Value (99)));
    EXPECT_TRUE (table.at (0).from.equals (ValueVariant (std::int64_t { 5 }))) << "the first from value stays";
    EXPECT_TRUE (table.at (0).to.equals (int32Value (9)));
    // Remapping returns the stored from value itself, still an int64, rather than its integer
    // reading.
    EXPECT_TRUE (remapping->remapValue (server, int32Value (9)).equals (ValueVariant (std::int64_t { 5 })));
}

TEST (ParameterDescriptorTableRemapping, EmptyTablePassesValuesThrough)
{
    ParameterDescriptorStorage server;
    // An empty table has no first key to fall back on, so both directions return the input
    // unchanged, null included.
    const auto remapping = ParameterDescriptorRemapping::createFromMessage (tableMessage ({}));
    ASSERT_NE (remapping, nullptr);

    for (const ValueVariant& value : { int32Value (7), ValueVariant ("x"), ValueVariant() })
    {
        EXPECT_TRUE (remapping->remapValue (server, value).equals (value));
        EXPECT_TRUE (remapping->unmapValue (server, value).equals (value));
    }
}

//==============================================================================
TEST (ParameterDescriptorRemappingMessages, FactoryChoosesByTransformType)
{
    // linearMessage leaves transform_type unset, which means 0.
    RemappingMessage message = linearMessage (int32Value (0), int32Value (1));

    const auto linear = ParameterDescriptorRemapping::createFromMessage (message);
    ASSERT_NE (linear, nullptr);
    // getTransformType reports the raw number: 0 for linear and 1 for table.
    EXPECT_EQ (linear->getTransformType(), 0);
    EXPECT_EQ (dynamic_cast<ParameterDescriptorTableRemapping*> (linear.get()), nullptr);

    message.set_transform_type (VeskProtocolMessage::TRANSFORM_TABLE);
    const auto table = ParameterDescriptorRemapping::createFromMessage (message);
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->getTransformType(), 1);
    EXPECT_NE (dynamic_cast<ParameterDescriptorTableRemapping*> (table.get()), nullptr);

    // Any value other than 0 or 1, including negative and large values cast into the enum, makes
    // the factory return null.
    for (const int unknown : { 2, -1, 1000 })
    {
        message.set_transform_type (static_cast<VeskProtocolMessage::TransformType> (unknown));
        EXPECT_EQ (ParameterDescriptorRemapping::createFromMessage (message), nullptr) << unknown;
    }
}

TEST (ParameterDescriptorRemappingMessages, RemappedDescriptorDecidesTheTextConverter)
{
    // Every non-text remapped type shares this one converter instance, so it is compared by
    // address.
    const Lumerant::ParameterTextConverter* const decimal = &Lumerant::IntegerNumberParameterTextConverter<0>::getInstance();

    // Only STRING and STRING_LIST give no converter; every other wire type in 0..8 gets the
    // decimal integer converter.
    for (int wire = 0; wire <= 8; ++wire)
    {
        SCOPED_TRACE ("wire type " + std::to_string (wire));
        RemappingMessage message = linearMessage (int32Value (0), int32Value (1));
        message.mutable_remap_to_descriptor()->set_type (static_cast<VeskProtocolMessage::ParameterDescriptor_Type> (wire));

        const auto remapping = ParameterDescriptorRemapping::createFromMessage (message);
        ASSERT_NE (remapping, nullptr);
        const bool text = wire == VeskProtocolMessage::ParameterDescriptor_Type_STRING
                       || wire == VeskProtocolMessage::ParameterDescriptor_Type_STRING_LIST;
        EXPECT_EQ (remapping->getTextConverter(), text ? nullptr : decimal);
    }

    // Without a remapped descriptor: the empty one, of integer type.
    RemappingMessage bare;
    bare.set_remap_from_descriptor_name ("Bare");
    const auto remapping = ParameterDescriptorRemapping::createFromMessage (bare);
    ASSERT_NE (remapping, nullptr);
    EXPECT_EQ (remapping->getRemapFromDescriptorName(), "Bare");
    EXPECT_STREQ (remapping->getRemappedDescriptor().getName(), "");
    EXPECT_TRUE (remapping->getRemappedDescriptor().getMinValue().isNull());
    EXPECT_TRUE (remapping->getRemappedDescriptor().getMaxValue().isNull());
    EXPECT_EQ (remapping->getRemappedDescriptor().getType(), Lumerant::ParameterDescriptor::ParameterType::NumericInteger);
    EXPECT_EQ (remapping->getTextConverter(), decimal);
}

TEST (ParameterDescriptorRemappingMessages, LinearSaveWritesNoTransform)
{
    // Every field set here is written back by saveToMessage, so the saved bytes must equal the
    // input bytes.
    RemappingMessage message = linearMessage (int32Value (0), int32Value (100));
    message.mutable_remap_to_descriptor()->set_name ("Cutoff %");
    message.mutable_remap_to_descriptor()->set_unit_text ("%");
    message.mutable_remap_to_descriptor()->set_allow_undo (true);
    const auto remapping = ParameterDescriptorRemapping::createFromMessage (message);
    ASSERT_NE (remapping, nullptr);

    RemappingMessage saved;
    remapping->saveToMessage (saved);
    EXPECT_EQ (saved.transform_table_size(), 0);
    EXPECT_EQ (saved.SerializeAsString(), message.SerializeAsString()) << "transform_type 0 is not on the wire";
}

TEST (ParameterDescriptorRemappingMessages, TableSaveIsOrderedAndRoundTrips)
{
    // Key 2 appears twice, so its to becomes "second two". The value 1 << 40 needs the int64 kind,
    // and the null to stays unset in the message.
    RemappingMessage message = tableMessage ({
        { int32Value (2), ValueVariant ("two") },
        { int32Value (-1), ValueVariant (std::int64_t { 1 } << 40) },
        { int32Value (0), ValueVariant() },
        { int32Value (2), ValueVariant ("second two") },
    });
    *message.mutable_remap_to_descriptor() = rangeMessage (int32Value (-1), int32Value (2));
    // STRING_LIST gives no text converter, which the next check confirms.
    message.mutable_remap_to_descriptor()->set_type (VeskProtocolMessage::ParameterDescriptor_Type_STRING_LIST);

    const auto remapping = ParameterDescriptorRemapping::createFromMessage (message);
    ASSERT_NE (remapping, nullptr);
    EXPECT_EQ (remapping->getTextConverter(), nullptr);

    RemappingMessage saved;
    remapping->saveToMessage (saved);
    EXPECT_EQ (saved.remap_from_descriptor_name(), "Mode");
    EXPECT_EQ (saved.transform_type(), VeskProtocolMessage::TRANSFORM_TABLE);
    EXPECT_EQ (saved.remap_to_descriptor().type(), VeskProtocolMessage::ParameterDescriptor_Type_STRING_LIST);
    // Three keys remain, and they are written in ascending key order -1, 0, 2 rather than in input
    // order.
    ASSERT_EQ (saved.transform_table_size(), 3);
    EXPECT_EQ (saved.transform_table (0).from().int_value(), -1);
    EXPECT_EQ (saved.transform_table (0).to().int_64_value(), std::int64_t { 1 } << 40);
    // On save, a null to is written as an explicit null_value rather than left unset.
    EXPECT_EQ (saved.transform_table (1).to().value_type_case(), VeskProtocolMessage::Value::kNullValue);
    EXPECT_EQ (saved.transform_table (2).from().int_value(), 2);
    EXPECT_EQ (saved.transform_table (2).to().string_value(), "second two");

    // Reloading and saving again gives identical bytes, so the key order and the null entry
    // survive a reload.
    const auto reloaded = ParameterDescriptorRemapping::createFromMessage (saved);
    ASSERT_NE (reloaded, nullptr);
    RemappingMessage savedAgain;
    reloaded->saveToMessage (savedAgain);
    EXPECT_EQ (savedAgain.SerializeAsString(), saved.SerializeAsString());
}

TEST (ParameterDescriptorRemappingMessages, LoadReplacesAnExistingRemapping)
{
    // The object is constructed directly rather than through the factory, so loadFromMessage runs
    // twice on the same object.
    ParameterDescriptorTableRemapping remapping;
    remapping.loadFromMessage (tableMessage ({ { int32Value (0), int32Value (10) }, { int32Value (1), int32Value (20) } }));

    RemappingMessage next = tableMessage ({ { int32Value (5), int32Value (50) } });
    next.set_remap_from_descriptor_name ("Other");
    next.mutable_remap_to_descriptor()->set_type (VeskProtocolMessage::ParameterDescriptor_Type_STRING);
    // The second load replaces the name, the converter and the table; none of the first table's
    // pairs remain.
    remapping.loadFromMessage (next);

    ParameterDescriptorStorage server;
    EXPECT_EQ (remapping.getRemapFromDescriptorName(), "Other");
    EXPECT_EQ (remapping.getTextConverter(), nullptr);
    EXPECT_EQ (remapping.getTransformTable().size(), 1u);
    // Key 0 belonged only to the first table, so unmapping it now passes the value through
    // unchanged.
    EXPECT_TRUE (remapping.unmapValue (server, int32Value (0)).equals (int32Value (0)));
    EXPECT_TRUE (remapping.unmapValue (server, int32Value (5)).equals (int32Value (50)));
}

} // namespace
