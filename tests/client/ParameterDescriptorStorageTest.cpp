/*
 * Tests ParameterDescriptorStorage, which loads a descriptor from a protocol message, answers
 * ParameterDescriptor queries from the loaded fields and saves them back, and tests the
 * DummyParameterDescriptor singleton. Helpers build range-only and fully populated messages,
 * including a piecewise-linear control taper. The tests check defaults, a byte-exact round trip,
 * the wire type table, the rules for reloading a taper, listener notification on destruction, and
 * the limits on valid-value enumeration. They also check how control positions and coarse steps
 * pass through the taper, under both floating-point modes.
 */
#include "FloatingPointModes.h"
#include "client/DummyParameterDescriptor.h"
#include "client/ParameterControlTaper.h"
#include "client/ParameterDescriptorStorage.h"
#include "client/PiecewiseLinearParameterControlTaper.h"
#include "client/ValueUtilities.h"

#include "Parameter/ParameterDescriptor.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using Lumerant::DummyParameterDescriptor;
using Lumerant::ParameterDescriptor;
using Lumerant::ParameterDescriptorStorage;
using Lumerant::ValueVariant;
using LocalType = ParameterDescriptor::ParameterType;
using WireType = VeskProtocolMessage::ParameterDescriptor_Type;

namespace
{

// Makes the int32 kind explicit, since equals tells int32 apart from other kinds.
ValueVariant int32Value (std::int32_t value) { return ValueVariant (value); }


// Appends a break point with an int value at a control position; a detent of 0 is written when
// none is given.
void addBreakPoint (VeskProtocolMessage::ControlTaper& taper, float position, std::int32_t value, float detent = 0.0f)
{
    auto* const point = taper.mutable_piecewise_linear()->add_break_point();
    point->set_control_position (position);
    point->mutable_value()->set_int_value (value);
    point->set_detent (detent);
}

// Builds a descriptor that holds only int32 bounds.
VeskProtocolMessage::ParameterDescriptor rangeMessage (std::int32_t min, std::int32_t max)
{
    VeskProtocolMessage::ParameterDescriptor message;
    message.mutable_min_value()->set_int_value (min);
    message.mutable_max_value()->set_int_value (max);
    return message;
}

// Fills in the name, type, flags, texts, taper and group names so that the round trip covers them.
// The taper runs from -64 at 0 to 63 at 1, with a detent of 0.1 at the end and one quantization
// step of 4.
VeskProtocolMessage::ParameterDescriptor fullMessage()
{
    VeskProtocolMessage::ParameterDescriptor message = rangeMessage (-64, 63);
    message.set_name ("Pan");
    message.set_type (VeskProtocolMessage::ParameterDescriptor_Type_TOGGLE);
    message.set_can_modulate (true);
    message.set_allow_undo (true);
    message.set_unit_text ("dB");
    message.set_max_text_length (12);
    addBreakPoint (*message.mutable_control_taper(), 0.0f, -64);
    addBreakPoint (*message.mutable_control_taper(), 1.0f, 63, 0.1f);
    message.mutable_control_taper()->add_quantization (4);
    message.add_value_group_name ("Left");
    message.add_value_group_name ("Right");
    return message;
}

//==============================================================================
TEST (ParameterDescriptorStorage, StartsEmpty)
{
    // Before any load the range reads as int32 0, not null, unlike after loading an empty message.
    ParameterDescriptorStorage storage;

    EXPECT_STREQ (storage.getName(), "");
    EXPECT_EQ (storage.getType(), LocalType::NumericInteger);
    EXPECT_TRUE (storage.getMinValue().equals (int32Value (0)));
    EXPECT_TRUE (storage.getMaxValue().equals (int32Value (0)));
    EXPECT_FALSE (storage.allowsUndo());
    EXPECT_FALSE (storage.canModulate());
    EXPECT_EQ (storage.getControlTaper(), nullptr);
    EXPECT_EQ (storage.getNumValueGroupNames(), 0);
    // Without a load, text reads as int32 0 and values convert to an empty string.
    EXPECT_TRUE (storage.convertTextToValue ("17").equals (int32Value (0)));
    EXPECT_EQ (storage.convertValueToText (int32Value (17)), "");
}

TEST (ParameterDescriptorStorage, LoadsEveryFieldAndSavesThemBack)
{
    const VeskProtocolMessage::ParameterDescriptor message = fullMessage();
    ParameterDescriptorStorage storage;
    storage.loadFromMessage (message);

    EXPECT_STREQ (storage.getName(), "Pan");
    EXPECT_EQ (storage.getType(), LocalType::Toggle);
    // Toggle does not count as an integer type, even with int32 bounds.
    EXPECT_FALSE (storage.isIntegerType());
    EXPECT_TRUE (storage.getMinValue().equals (int32Value (-64)));
    EXPECT_TRUE (storage.getMaxValue().equals (int32Value (63)));
    EXPECT_EQ (storage.getMinIntValue(), -64);
    EXPECT_EQ (storage.getMaxIntValue(), 63);
    EXPECT_TRUE (storage.canModulate());
    EXPECT_TRUE (storage.allowsUndo());
    EXPECT_EQ (storage.getUnitText(), "dB");
    EXPECT_EQ (storage.getMaxTextLength(), 12);
    ASSERT_NE (storage.getControlTaper(), nullptr);
    // Returns the single loaded quantization step, 4.
    EXPECT_EQ (storage.getControlTaper()->getQuantizationStep (1), 4);
    EXPECT_EQ (storage.getNumValueGroupNames(), 2);
    EXPECT_STREQ (storage.getValueGroupName (0), "Left");
    EXPECT_STREQ (storage.getValueGroupName (1), "Right");
    // Out-of-range indices, including both int32 extremes, give an empty string.
    for (const std::int32_t index : { -1, 2, INT_MIN, INT_MAX })
        EXPECT_STREQ (storage.getValueGroupName (index), "") << index;

    VeskProtocolMessage::ParameterDescriptor saved;
    storage.saveToMessage (&saved);
    // Saving reproduces the input bytes exactly, so no field is lost or reordered.
    EXPECT_EQ (saved.SerializeAsString(), message.SerializeAsString());
}

TEST (ParameterDescriptorStorage, SavesOnlyWhatIsSet)
{
    ParameterDescriptorStorage storage;
    // Loads an empty message, so every field takes its protobuf default.
    storage.loadFromMessage (VeskProtocolMessage::ParameterDescriptor());

    EXPECT_TRUE (storage.getMinValue().isNull()) << "an absent range loads as null values";
    EXPECT_TRUE (storage.getMaxValue().isNull());
    // A null bound reads as 0 through the integer accessor.
    EXPECT_EQ (storage.getMinIntValue(), 0);

    VeskProtocolMessage::ParameterDescriptor saved;
    storage.saveToMessage (&saved);
    EXPECT_TRUE (saved.name().empty());
    EXPECT_TRUE (saved.unit_text().empty());
    EXPECT_EQ (saved.max_text_length(), 0);
    EXPECT_FALSE (saved.has_control_taper());
    EXPECT_TRUE (saved.has_min_value()) << "the range is always written";
    EXPECT_TRUE (saved.has_max_value());
    EXPECT_EQ (saved.min_value().value_type_case(), VeskProtocolMessage::Value::kNullValue);

    // Only the range is on the wire: field 4 and field 5, each holding null_value 0.
    EXPECT_EQ (saved.SerializeAsString(), std::string ("\x22\x02\x08\x00\x2a\x02\x08\x00", 8));
}

TEST (ParameterDescriptorStorage, TypesTravelThroughTheTable)
{
    // Wire types 0..8 map one-to-one onto the local types and are saved as the same number. Any
    // other value, such as 42 or -3, loads as NumericInteger and is saved as 0.
    const struct
    {
        int wire;
        LocalType local;
        int savedAs;
    } cases[] = {
        { 0, LocalType::NumericInteger, 0 },      { 1, LocalType::NumericFloat, 1 },
        { 2, LocalType::String, 2 },              { 3, LocalType::StringList, 3 },
        { 4, LocalType::Toggle, 4 },              { 5, LocalType::DatabaseSelector, 5 },
        { 6, LocalType::ObjectAlias, 6 },         { 7, LocalType::ObjectSelector, 7 },
        { 8, LocalType::DatabaseUuidSelector, 8 }, { 42, LocalType::NumericInteger, 0 },
        { -3, LocalType::NumericInteger, 0 },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE ("wire type " + std::to_string (k.wire));
        VeskProtocolMessage::ParameterDescriptor message;
        // Out-of-range numbers are cast into the enum so that the fallback is reached.
        message.set_type (static_cast<WireType> (k.wire));

        ParameterDescriptorStorage storage;
        storage.loadFromMessage (message);
        EXPECT_EQ (storage.getType(), k.local);

        VeskProtocolMessage::ParameterDescriptor saved;
        storage.saveToMessage (&saved);
        EXPECT_EQ (saved.type(), k.savedAs);
    }
}

TEST (ParameterDescriptorStorage, ReloadReplacesFieldsAndKeepsAnAbsentTaper)
{
    ParameterDescriptorStorage storage;
    storage.loadFromMessage (fullMessage());
    // Keeps the pointer so that the taper object's identity can be checked across reloads.
    const Lumerant::ParameterControlTaper* const first = storage.getControlTaper();
    ASSERT_NE (first, nullptr);

    VeskProtocolMessage::ParameterDescriptor plain = rangeMessage (1, 2);
    plain.set_name ("Renamed");
    // A reload clears the unit text and group names that the new message lacks, but the taper is
    // replaced only when the message brings a new piecewise-linear one.
    storage.loadFromMessage (plain);
    EXPECT_STREQ (storage.getName(), "Renamed");
    EXPECT_EQ (storage.getUnitText(), "");
    EXPECT_EQ (storage.getNumValueGroupNames(), 0);
    EXPECT_EQ (storage.getControlTaper(), first) << "no control_taper: the taper stays";

    VeskProtocolMessage::ParameterDescriptor noKind = plain;
    // Quantization alone, without piecewise_linear, is not a taper kind.
    noKind.mutable_control_taper()->add_quantization (3);
    storage.loadFromMessage (noKind);
    EXPECT_EQ (storage.getControlTaper(), first) << "a control_taper of no kind: the taper stays";

    VeskProtocolMessage::ParameterDescriptor replaced = plain;
    addBreakPoint (*replaced.mutable_control_taper(), 0.0f, 1);
    storage.loadFromMessage (replaced);
    ASSERT_NE (storage.getControlTaper(), nullptr);
    EXPECT_NE (storage.getControlTaper(), first);
    // The new taper does not inherit the old quantization step of 4.
    EXPECT_FALSE (storage.getControlTaper()->hasQuantizationSteps());
}

TEST (ParameterDescriptorStorage, ListenersHearTheDestructionWithoutAName)
{
    // Records the name each notified descriptor reports.
    struct Recorder : ParameterDescriptor::Listener
    {
        std::vector<std::string> names;
        void descriptorDeleted (ParameterDescriptor* descriptor) override { names.push_back (descriptor->getName()); }
    } recorder;

    {
        ParameterDescriptorStorage storage;
        storage.loadFromMessage (fullMessage());
        // The listener is registered after the load. Destruction at the end of this block notifies
        // it once, by which time the name already reads as empty.
        storage.addListener (&recorder);
    }

    // The stored name is gone by then; the pointer must not dangle.
    EXPECT_EQ (recorder.names, std::vector<std::string> { "" });
}

//==============================================================================
TEST (ParameterDescriptorStorage, ValidValuesOfSmallAndHugeRanges)
{
    // An enumerable range lists min..max inclusive, max - min + 1 values: 5..7 gives 3, and
    // INT_MAX-1..INT_MAX gives 2 without overflow. A reversed range is still enumerable but lists
    // nothing. A range of maxEnumeratedValues values is the largest that gets listed; one more, or
    // the whole int32 range, returns false with an empty list.
    const struct
    {
        std::int32_t min;
        std::int32_t max;
        bool enumerable;
        std::size_t count;
    } cases[] = {
        { 5, 7, true, 3 },
        { INT_MAX - 1, INT_MAX, true, 2 },
        { 7, 5, true, 0 },
        { 0, static_cast<std::int32_t> (ParameterDescriptor::maxEnumeratedValues - 1), true, static_cast<std::size_t> (ParameterDescriptor::maxEnumeratedValues) },
        { 0, static_cast<std::int32_t> (ParameterDescriptor::maxEnumeratedValues), false, 0 },
        { INT_MIN, INT_MAX, false, 0 },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (std::to_string (k.min) + ".." + std::to_string (k.max));
        ParameterDescriptorStorage storage;
        storage.loadFromMessage (rangeMessage (k.min, k.max));

        // The stale entry shows that the vector is cleared in every case, including the ones that
        // return false.
        std::vector<ValueVariant> values { ValueVariant ("old") };
        EXPECT_EQ (storage.getValidValues (values), k.enumerable);
        ASSERT_EQ (values.size(), k.count);
        if (k.count > 0)
        {
            EXPECT_TRUE (values.front().equals (int32Value (k.min)));
            EXPECT_TRUE (values.back().equals (int32Value (k.max)));
        }
    }
}

TEST (ParameterDescriptorStorage, HugeRangeIsNotCachedAndStillMaps)
{
    ParameterDescriptorStorage storage;
    storage.loadFromMessage (rangeMessage (INT_MIN, INT_MAX));
    // The range exceeds maxEnumeratedValues, so no cache is built and positions fall back to a
    // linear mapping over the whole range.
    storage.cacheValidIntegerValues();

    // Without a cache the whole int32 range maps linearly.
    EXPECT_FLOAT_EQ (storage.valueToPosition (int32Value (0)), 0.5f);
    // The false argument asks for an unsnapped value.
    EXPECT_TRUE (storage.positionToValue (0.5f, false, 1.0f).equals (int32Value (0)));
    EXPECT_TRUE (storage.positionToValue (1.0f, true, 1.0f).equals (int32Value (INT_MAX)));
    EXPECT_TRUE (storage.positionToValue (0.0f, true, 1.0f).equals (int32Value (INT_MIN)));
}

//==============================================================================
TEST (ParameterDescriptorStorage, ControlPositionsGoThroughTheTaper)
{
    // The taper gives -64 at 0, 0 at 0.5 with a detent of 0.1, and 63 at 1.
    inBothFloatingPointModes ([] {
        // A detent at the centre of a -64..63 range.
        VeskProtocolMessage::ParameterDescriptor message = rangeMessage (-64, 63);
        addBreakPoint (*message.mutable_control_taper(), 0.0f, -64);
        addBreakPoint (*message.mutable_control_taper(), 0.5f, 0, 0.1f);
        addBreakPoint (*message.mutable_control_taper(), 1.0f, 63);

        ParameterDescriptorStorage storage;
        storage.loadFromMessage (message);
        storage.cacheValidIntegerValues(); // the taper goes first all the same

        // The expectations fit a detent spanning 0.45..0.55. The position 0.52 lies inside it and
        // gives 0, and 0.225 is halfway along 0..0.45, so the span -64..0 gives -32.
        EXPECT_TRUE (storage.positionToValue (0.52f, false, 1.0f).equals (int32Value (0)));
        EXPECT_TRUE (storage.positionToValue (0.225f, false, 1.0f).equals (int32Value (-32)));
        // A position past 1 clamps to the last break point's value.
        EXPECT_TRUE (storage.positionToValue (2.0f, false, 1.0f).equals (int32Value (63)));
        EXPECT_TRUE (storage.positionToValue (std::numeric_limits<float>::quiet_NaN(), false, 1.0f).equals (int32Value (-64)))
            << "a NaN position reads as 0.0";
        EXPECT_FLOAT_EQ (storage.valueToPosition (int32Value (0)), 0.5f);
        EXPECT_FLOAT_EQ (storage.valueToPosition (int32Value (-32)), 0.225f);
        EXPECT_FLOAT_EQ (storage.valueToPosition (int32Value (500)), 1.0f) << "clamped to the range first";
    });
}

TEST (ParameterDescriptorStorage, CoarseStepsAndSnappingThroughTheTaper)
{
    inBothFloatingPointModes ([] {
        // Each case moves coarse steps from a value with snapping on. The expected values fit a
        // move of 40 per step followed by snapping: 5003 + 40 = 5043 snaps to 5044 with step 4 and
        // to 5040 with step 10, and 5000 + 40 snaps to 5050 with step 25. Three steps from 9990
        // run past the end and give 10000.
        const struct
        {
            const char* name;
            std::int32_t startValue;
            std::int32_t endValue;
            std::vector<std::int32_t> quantization;
            std::int32_t from;
            std::int32_t steps;
            std::int32_t expected;
        } cases[] = {
            // 10000 over the control: h is about 9.99, so the automatic step is 10.
            { "automatic step", 0, 10000, {}, 5000, 1, 5040 },
            { "quantization step at or above trunc(h) = 9", 0, 10000, { 3, 25, 1000 }, 5000, 1, 5050 },
            { "largest quantization step when all are smaller", 0, 10000, { 2, 4 }, 5003, 1, 5044 },
            { "same without quantization", 0, 10000, {}, 5003, 1, 5040 },
            { "no snap at the end of the piece", 0, 10000, {}, 9990, 3, 10000 },
        };

        for (const auto& k : cases)
        {
            SCOPED_TRACE (k.name);
            // Orders the two break point values into min and max, whichever way the ramp runs.
            VeskProtocolMessage::ParameterDescriptor message = rangeMessage (std::min (k.startValue, k.endValue), std::max (k.startValue, k.endValue));
            addBreakPoint (*message.mutable_control_taper(), 0.0f, k.startValue);
            addBreakPoint (*message.mutable_control_taper(), 1.0f, k.endValue);
            for (const std::int32_t step : k.quantization)
                message.mutable_control_taper()->add_quantization (step);

            ParameterDescriptorStorage storage;
            storage.loadFromMessage (message);
            // The true argument asks for the snapped result.
            const ValueVariant result = storage.getValueByRelativeSteps (int32Value (k.from), k.steps, true);
            EXPECT_TRUE (result.equals (int32Value (k.expected))) << result.toText();
        }
    });
}

TEST (ParameterDescriptorStorage, SnappingOnAFallingRampStaysWithinThePiece)
{
    inBothFloatingPointModes ([] {
        // A falling ramp, from 10000 at position 0 down to 0 at position 1.
        VeskProtocolMessage::ParameterDescriptor message = rangeMessage (0, 10000);
        addBreakPoint (*message.mutable_control_taper(), 0.0f, 10000);
        addBreakPoint (*message.mutable_control_taper(), 1.0f, 0);

        ParameterDescriptorStorage storage;
        storage.loadFromMessage (message);

        // The ramp gives 5037, which snaps to the step of 10 like a rising one.
        EXPECT_TRUE (storage.positionToValue (0.4963f, false, 1.0f).equals (int32Value (5037)));
        const ValueVariant snapped = storage.positionToValue (0.4963f, true, 1.0f);
        EXPECT_TRUE (snapped.equals (int32Value (5040))) << snapped.toText();
    });
}

//==============================================================================
TEST (DummyParameterDescriptor, OneInstanceWithAllDefaults)
{
    DummyParameterDescriptor& dummy = DummyParameterDescriptor::getInstance();
    // getInstance returns the same object on every call.
    EXPECT_EQ (&dummy, &DummyParameterDescriptor::getInstance());

    EXPECT_STREQ (dummy.getName(), "Dummy");
    EXPECT_EQ (dummy.getType(), LocalType::NumericInteger);
    EXPECT_TRUE (dummy.isIntegerType());
    EXPECT_TRUE (dummy.getMinValue().equals (int32Value (0)));
    EXPECT_TRUE (dummy.getMaxValue().equals (int32Value (0)));
    EXPECT_EQ (dummy.getControlTaper(), nullptr);
    // A value of any kind converts to empty text, and any text reads back as int32 0.
    for (const ValueVariant& value : { int32Value (5), ValueVariant ("text"), ValueVariant() })
        EXPECT_EQ (dummy.convertValueToText (value), "");
    for (const char* text : { "", "12", "Dummy" })
        EXPECT_TRUE (dummy.convertTextToValue (text).equals (int32Value (0)));

    std::vector<ValueVariant> values;
    // Its 0..0 range is enumerable and lists the single value 0.
    EXPECT_TRUE (dummy.getValidValues (values));
    ASSERT_EQ (values.size(), 1u);
    EXPECT_TRUE (values[0].equals (int32Value (0)));

    VeskProtocolMessage::ParameterDescriptor saved;
    // Saving writes the name, an int32 minimum of 0, allow_undo set, can_modulate cleared and type
    // NUMERIC_INT.
    dummy.saveToMessage (&saved);
    EXPECT_EQ (saved.name(), "Dummy");
    EXPECT_EQ (saved.min_value().int_value(), 0);
    EXPECT_EQ (saved.min_value().value_type_case(), VeskProtocolMessage::Value::kIntValue);
    EXPECT_TRUE (saved.allow_undo());
    EXPECT_FALSE (saved.can_modulate());
    EXPECT_EQ (saved.type(), VeskProtocolMessage::ParameterDescriptor_Type_NUMERIC_INT);
}

} // namespace
