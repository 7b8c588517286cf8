/*
 * Checks what the ParameterDescriptor base class answers on its own. It covers the defaults a
 * minimal subclass inherits, listing an integer range as valid values, fine and coarse relative
 * steps with and without flushed denormals, and mapping between control positions and values. It
 * also covers listener passes while listeners are added, removed or throw, and the deleted notice
 * sent on destruction. BareDescriptor supplies only the three overrides the base needs and exposes
 * the raw listener count. TestDescriptor supplies the range, the invalid value and the coarse step
 * size. Most tests are tables, and SCOPED_TRACE names the failing row.
 */
#include "TestObjectTree.h"

#include "client/ParameterDescriptor.h"
#include "client/ValueUtilities.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using Lumerant::ParameterDescriptor;
using Lumerant::ValueVariant;
using TestTree::TestDescriptor;

namespace
{

// Only what a concrete descriptor must supply; everything else is the base's.
class BareDescriptor : public ParameterDescriptor
{
public:
    // Public and settable so a test can switch the type and watch isIntegerType follow getType. It
    // starts as NumericInteger so the default checks run against an integer type.
    ParameterType type = ParameterType::NumericInteger;

    ParameterType getType() override { return type; }
    // Ignores the text and always answers Int32 zero; no test here converts text.
    ValueVariant convertTextToValue (const std::string&) override { return ValueVariant (std::int32_t { 0 }); }
    std::string convertValueToText (const ValueVariant&) override { return {}; }

    // Counts the raw entries of the base's listener list, under the base's own lock. Tests use it
    // to tell whether a removed listener was erased at once or only emptied until the running pass
    // ends.
    std::size_t entryCount()
    {
        const std::lock_guard<std::mutex> lock (listenerLock);
        return listeners.size();
    }
};

// Builds an Int32 variant so equals compares like with like.
ValueVariant int32Value (std::int32_t value) { return ValueVariant (value); }

// Unwraps a list of variants for comparison with a plain vector. A non-Int32 element fails the
// test without stopping it, and getInt32 is still read for it.
std::vector<std::int32_t> integersOf (const std::vector<ValueVariant>& values)
{
    std::vector<std::int32_t> result;
    for (const ValueVariant& value : values)
    {
        EXPECT_EQ (value.getType(), ValueVariant::Type::Int32);
        result.push_back (value.getInt32());
    }
    return result;
}

//==============================================================================
TEST (ParameterDescriptorDefaults, BaseAnswers)
{
    BareDescriptor descriptor;
    ValueVariant text ("kept");

    // Every expectation from here to the valueHook call is an answer the base gives with no
    // override.
    EXPECT_STREQ (descriptor.getName(), "");
    EXPECT_TRUE (descriptor.getMinValue().equals (int32Value (0)));
    EXPECT_TRUE (descriptor.getMaxValue().equals (int32Value (0)));
    EXPECT_EQ (descriptor.getCoarseStepSize(), 1);
    EXPECT_TRUE (descriptor.isIntegerType());
    EXPECT_TRUE (descriptor.allowsUndo());
    // The base accepts any value, even text in an integer descriptor.
    EXPECT_TRUE (descriptor.isValidValue (text));
    EXPECT_FALSE (descriptor.canModulate());
    EXPECT_EQ (descriptor.reservedQuery(), 0);
    EXPECT_EQ (descriptor.getModulationSourceObject (1), nullptr);
    EXPECT_EQ (descriptor.getControlTaper(), nullptr);
    EXPECT_EQ (descriptor.getLowerIntLimit(), 0);
    EXPECT_EQ (descriptor.getUpperIntLimit(), 0);
    EXPECT_EQ (descriptor.getMaxTextLength(), 0);
    EXPECT_EQ (descriptor.getUnitText(), "");
    EXPECT_EQ (descriptor.getValueGroup (int32Value (5)), 0);
    EXPECT_EQ (descriptor.getNumValueGroupNames(), 0);
    // Negative, zero and past-the-end indices all give an empty name, not a null pointer.
    for (const std::int32_t index : { -1, 0, 5 })
        EXPECT_STREQ (descriptor.getValueGroupName (index), "");
    // Both storage conversions hand the value back unchanged.
    EXPECT_TRUE (descriptor.convertValueToStorage (text).equals (text));
    EXPECT_TRUE (descriptor.convertValueFromStorage (text).equals (text));
    EXPECT_EQ (descriptor.getAssociatedDatabaseTypes(), nullptr);
    EXPECT_EQ (descriptor.getAssociatedRootObject(), nullptr);
    EXPECT_FALSE (descriptor.isAssociatedLeafObject (nullptr));

    // The base hook leaves the value as it was.
    descriptor.valueHook (text);
    EXPECT_STREQ (text.getText(), "kept");

    descriptor.type = ParameterDescriptor::ParameterType::NumericFloat;
    EXPECT_FALSE (descriptor.isIntegerType());

    // The list starts non-empty to show that getValidValues replaces its content. With min and max
    // both 0 the result is the single value 0, even though the type is now NumericFloat.
    std::vector<ValueVariant> values { ValueVariant ("old") };
    EXPECT_TRUE (descriptor.getValidValues (values));
    EXPECT_EQ (integersOf (values), std::vector<std::int32_t> { 0 });
}

TEST (ParameterDescriptorDefaults, ValidValuesWalkTheRange)
{
    // Each row gives a range, the one value the descriptor calls invalid, and the list expected.
    // INT_MIN as the invalid value lies outside most rows and removes nothing. In the
    // INT_MIN..INT_MIN+1 row it is inside the range and is dropped. The INT_MAX row shows the walk
    // stops at the maximum without wrapping. The inverted 3..2 row yields an empty list.
    const struct
    {
        std::int32_t min;
        std::int32_t max;
        std::int32_t invalid;
        std::vector<std::int32_t> expected;
    } cases[] = {
        { 5, 7, INT_MIN, { 5, 6, 7 } },
        { 5, 7, 6, { 5, 7 } },
        { INT_MAX - 2, INT_MAX, INT_MIN, { INT_MAX - 2, INT_MAX - 1, INT_MAX } },
        { INT_MIN, INT_MIN + 1, INT_MIN, { INT_MIN + 1 } },
        { 3, 2, INT_MIN, {} },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (std::to_string (k.min) + ".." + std::to_string (k.max));
        TestDescriptor descriptor (k.min, k.max);
        descriptor.invalidValue = k.invalid;

        std::vector<ValueVariant> values;
        // The call reports success even when the list comes back empty.
        EXPECT_TRUE (descriptor.getValidValues (values));
        EXPECT_EQ (integersOf (values), k.expected);
    }
}

//==============================================================================
TEST (ParameterDescriptorSteps, RelativeSteps)
{
    // The rows fix the rules. A fine step adds to the value without clamping to the range, reads a
    // null or non-Int32 value as 0 (Int64 10 minus 1 gives -1), and saturates at the int32 limits.
    // A coarse step over fewer than 250 values just adds, so 300+1 over 0..248 is 301. From 250
    // values on it moves by a share of the range and clamps: +4 over 1000 values, +40 over 10001,
    // +10 over 3001. A coarse step size other than 1 adds steps times that size instead, unclamped
    // but saturating: 10+2*5 is 20.
    const struct
    {
        const char* name;
        std::int32_t min;
        std::int32_t max;
        std::int32_t coarseStepSize;
        ValueVariant value;
        std::int32_t steps;
        bool coarse;
        std::int32_t expected;
    } cases[] = {
        { "fine step from null", 0, 0, 1, ValueVariant(), 3, false, 3 },
        { "fine step is not clamped", 0, 5, 1, int32Value (10), 3, false, 13 },
        { "fine step reads only int32", 0, 5, 1, ValueVariant (std::int64_t { 10 }), -1, false, -1 },
        { "fine step stops at the int32 maximum", 0, 5, 1, int32Value (INT_MAX), 1, false, INT_MAX },
        { "fine step stops at the int32 minimum", 0, 5, 1, int32Value (INT_MIN + 1), INT_MIN, false, INT_MIN },
        { "coarse over 249 values adds", 0, 248, 1, int32Value (300), 1, true, 301 },
        { "coarse over 250 values maps the position", 0, 249, 1, int32Value (300), 1, true, 249 },
        { "coarse 0..999 from 500", 0, 999, 1, int32Value (500), 1, true, 504 },
        { "coarse 0..10000 from 5000 snaps to 10", 0, 10000, 1, int32Value (5000), 1, true, 5040 },
        { "coarse 0..3000 from 1500 snaps to 5", 0, 3000, 1, int32Value (1500), 1, true, 1510 },
        { "coarse down to the minimum", 0, 3000, 1, int32Value (5), -1, true, 0 },
        { "coarse up to the maximum", 0, 3000, 1, int32Value (2999), 1, true, 3000 },
        { "coarse by step size", 0, 10000, 5, int32Value (10), 2, true, 20 },
        { "coarse by step size is not clamped", 0, 10, 5, int32Value (10), 2, true, 20 },
        { "coarse by step size stops at the int32 maximum", 0, 10, 1000, int32Value (INT_MAX - 5), INT_MAX, true, INT_MAX },
        // 0.504 of the whole int32 range is 17179904; h is about 4.3e6, so the step is 5e6.
        { "coarse step over the whole int32 range", INT_MIN, INT_MAX, 1, int32Value (0), 1, true, 15000000 },
    };

    // The library's threads flush denormals; the results must not depend on it.
    for (const bool flushed : { false, true })
    {
        // The mode object is made only on the second pass. Ending the loop body destroys it, so
        // each pass runs every row in a single mode.
        std::optional<Lumerant::ScopedFloatingPointMode> mode;
        if (flushed)
            mode.emplace();

        for (const auto& k : cases)
        {
            SCOPED_TRACE (std::string (k.name) + (flushed ? " (flushed)" : ""));
            TestDescriptor descriptor (k.min, k.max);
            // Set per row because a coarse step size other than 1 takes the step-size path instead
            // of the mapped one.
            descriptor.coarseStepSize = k.coarseStepSize;
            const ValueVariant result = descriptor.getValueByRelativeSteps (k.value, k.steps, k.coarse);
            // The streamed text names the wrong result in the failure message.
            EXPECT_TRUE (result.equals (int32Value (k.expected))) << result.toText();
        }
    }
}

TEST (ParameterDescriptorSteps, ControlPositionMapping)
{
    TestDescriptor descriptor (-50, 50);

    const struct
    {
        float position;
        std::int32_t expected;
    } toValue[] = {
        { -0.5f, -50 }, { 0.0f, -50 }, { 0.5f, 0 }, { 1.0f, 50 }, { 1.5f, 50 },
        { std::numeric_limits<float>::quiet_NaN(), -50 }, { std::numeric_limits<float>::infinity(), 50 },
    };
    for (const auto& k : toValue)
    {
        SCOPED_TRACE (k.position);
        EXPECT_TRUE (descriptor.positionToValue (k.position, false, 1.0f).equals (int32Value (k.expected)));
    }

    const struct
    {
        ValueVariant value;
        float expected;
    } toPosition[] = {
        { int32Value (-50), 0.0f }, { int32Value (0), 0.5f }, { int32Value (50), 1.0f },
        { int32Value (-80), 0.0f }, { int32Value (99), 1.0f }, { ValueVariant ("25"), 0.5f },
    };
    for (const auto& k : toPosition)
    {
        SCOPED_TRACE (k.value.toText());
        EXPECT_FLOAT_EQ (descriptor.valueToPosition (k.value), k.expected);
    }

    // A one-value range has no width: every value maps to position 0 and every position to 7.
    TestDescriptor single (7, 7);
    EXPECT_EQ (single.valueToPosition (int32Value (7)), 0.0f);
    EXPECT_TRUE (single.positionToValue (0.7f, true, 1.0f).equals (int32Value (7)));

    // The count of the whole int32 range does not fit 32 bits; it maps all the same.
    TestDescriptor fullRange (INT_MIN, INT_MAX);
    // 0 sits half way between INT_MIN and INT_MAX; the float tolerance of EXPECT_FLOAT_EQ absorbs
    // the odd count.
    EXPECT_FLOAT_EQ (fullRange.valueToPosition (int32Value (0)), 0.5f);
    EXPECT_TRUE (fullRange.positionToValue (0.5f, true, 1.0f).equals (int32Value (0)));
    EXPECT_TRUE (fullRange.positionToValue (1.0f, true, 1.0f).equals (int32Value (INT_MAX)));

    // An inverted range has no width: position 0.0 and the minimum.
    TestDescriptor inverted (10, 5);
    EXPECT_EQ (inverted.valueToPosition (int32Value (7)), 0.0f);
    EXPECT_TRUE (inverted.positionToValue (0.7f, true, 1.0f).equals (int32Value (10)));
}

TEST (ParameterDescriptorSteps, CachedValidValuesReplaceTheLinearRange)
{
    TestDescriptor descriptor (0, 4);
    descriptor.invalidValue = 2;
    descriptor.cacheValidIntegerValues(); // 0, 1, 3, 4

    // With a cache the position is the index over count minus one. 3 is index 2 of four values, so
    // 2/3.
    EXPECT_FLOAT_EQ (descriptor.valueToPosition (int32Value (3)), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ (descriptor.valueToPosition (int32Value (2)), 2.0f / 3.0f) << "the first cached value not below";
    // 0.5 times 3 gives index 1.5, which lands on index 2, value 3. The ends give the first and
    // last cached values.
    EXPECT_TRUE (descriptor.positionToValue (0.5f, true, 1.0f).equals (int32Value (3)));
    EXPECT_TRUE (descriptor.positionToValue (1.0f, true, 1.0f).equals (int32Value (4)));
    EXPECT_TRUE (descriptor.positionToValue (0.0f, true, 1.0f).equals (int32Value (0)));
}

//==============================================================================
struct DescriptorRecorder : ParameterDescriptor::Listener
{
    // Name written to the shared log on each call.
    std::string name;
    // Shared by all recorders so the log keeps the order across listeners; it must outlive them.
    std::vector<std::string>& log;
    // Runs inside descriptorChanged after the log entry, so a test can change the listener list or
    // throw in the middle of a pass.
    std::function<void()> action;

    DescriptorRecorder (std::string n, std::vector<std::string>& l) : name (std::move (n)), log (l) {}

    void descriptorChanged (ParameterDescriptor*) override
    {
        log.push_back (name);
        if (action)
            action();
    }

    void descriptorDeleted (ParameterDescriptor* descriptor) override
    {
        // Reads the name of the descriptor being destroyed, so the descriptor must still answer
        // getName at that point.
        log.push_back (name + " deleted " + descriptor->getName());
    }
};

TEST (ParameterDescriptorListeners, PassesWhileListenersComeAndGo)
{
    std::vector<std::string> log;
    DescriptorRecorder a ("A", log), b ("B", log), c ("C", log), d ("D", log);
    BareDescriptor descriptor;
    // The callback callListeners applies to each listener in turn.
    const auto changed = [] (ParameterDescriptor::Listener* listener, ParameterDescriptor* from) { listener->descriptorChanged (from); };

    descriptor.addListener (&a);
    descriptor.addListener (&b);
    descriptor.addListener (&c);
    // B is added a second time. After a single removeListener call below, B is never heard again,
    // so no second entry of it survives.
    descriptor.addListener (&b);

    // During its own call A removes itself and B, which has not had its turn yet, and adds D. D is
    // not called in this pass but is called in the next one.
    a.action = [&] { descriptor.removeListener (&a); descriptor.removeListener (&b); descriptor.addListener (&d); };
    descriptor.callListeners (changed);
    EXPECT_EQ (log, (std::vector<std::string> { "A", "C" }));
    // The two entries left are C and D.
    EXPECT_EQ (descriptor.entryCount(), 2u) << "emptied entries are compacted after the pass";

    a.action = nullptr;
    log.clear();
    descriptor.callListeners (changed);
    EXPECT_EQ (log, (std::vector<std::string> { "C", "D" }));

    // A throwing listener is cut off; the pass goes on and ends cleanly.
    c.action = [] { throw std::runtime_error ("listener failure"); };
    // D removes itself from inside its own call.
    d.action = [&] { descriptor.removeListener (&d); };
    log.clear();
    EXPECT_NO_THROW (descriptor.callListeners (changed));
    // C is logged before it throws, because the recorder logs before running its action.
    EXPECT_EQ (log, (std::vector<std::string> { "C", "D" }));
    // One entry remains after this pass until C is removed below.
    EXPECT_EQ (descriptor.entryCount(), 1u);

    descriptor.removeListener (&c);
    EXPECT_EQ (descriptor.entryCount(), 0u) << "no pass running: erased at once";
}

TEST (ParameterDescriptorListeners, DestructionTellsEveryListener)
{
    std::vector<std::string> log;
    DescriptorRecorder a ("A", log), b ("B", log);
    {
        // Destroyed at the closing brace while both recorders are still registered.
        TestDescriptor descriptor;
        descriptor.setName ("Gain");
        descriptor.addListener (&a);
        descriptor.addListener (&b);
    }
    // Each listener is told once, in the order it was added, and the name set before is still
    // readable.
    EXPECT_EQ (log, (std::vector<std::string> { "A deleted Gain", "B deleted Gain" }));
}

} // namespace
