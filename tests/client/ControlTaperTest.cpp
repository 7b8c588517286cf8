/*
 * Tests the piecewise-linear control taper, which maps a control position to a parameter value and
 * back through break points that each hold a position, a value and a detent width. Between two
 * points the value ramps linearly over int32 values, rounding half away from zero. Each detent,
 * times the call's detent scale, opens a zone around its point that holds the point's value, and
 * overlapping zones meet halfway. The fixture tables run in both floating-point modes. Further
 * tests cover the segment output, degenerate tapers, point order, quantization steps, and loading
 * from and saving to the protocol message: loading sorts points and filters steps, and saving
 * appends in stored order.
 */
#include "FloatingPointModes.h"
#include "client/ParameterControlTaper.h"
#include "client/PiecewiseLinearParameterControlTaper.h"
#include "client/ValueUtilities.h"

#include "Parameter/ControlTaper.pb.h"
#include "Parameter/Value.pb.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using Lumerant::ControlTaperSegment;
using Lumerant::ParameterControlTaper;
using Lumerant::PiecewiseLinearParameterControlTaper;
using Lumerant::ValueVariant;
using BreakPoint = PiecewiseLinearParameterControlTaper::BreakPoint;

namespace
{

// A quiet NaN, used as a position, a detent scale and a detent width in the degenerate cases.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Builds an int32 value, the only kind the ramp interpolates; other kinds count as 0 between
// points.
ValueVariant int32Value (std::int32_t value) { return ValueVariant (value); }

// Adds the points in the given order. addBreakPoint keeps them sorted by position itself, so
// fixtures may list points in any order.
PiecewiseLinearParameterControlTaper makeTaper (const std::vector<BreakPoint>& points)
{
    PiecewiseLinearParameterControlTaper taper;
    for (const BreakPoint& point : points)
        taper.addBreakPoint (point);
    return taper;
}

// Runs the body once as is and once in the library's floating-point mode,
// which every library thread runs in.

struct TaperFixture
{
    // Each fixture has a label for SCOPED_TRACE, the break points for makeTaper, and expected
    // pairs for both directions, all checked at detent scale 1.
    const char* name;
    std::vector<BreakPoint> points;
    std::vector<std::pair<float, std::int32_t>> positionToValue;
    std::vector<std::pair<std::int32_t, float>> valueToPosition;
};

const std::vector<TaperFixture>& fixtures()
{
    // Worked detent case: a width of 0.25 gives zones 0.125 wide inside each end point, so the
    // ramp runs from 0.125 to 0.875, and value 25 sits at 0.125 + 0.25 × 0.75 = 0.3125. In "three
    // points" the middle zone spans 0.45 to 0.55, so 0.225 is halfway up the first ramp (-5) and
    // 0.775 is halfway up the second (45). Overlapping zones of 0.25 on either side of 0.25 and
    // 0.5 meet at 0.375, where the value is the midpoint, 15.
    static const std::vector<TaperFixture> all {
        { "straight 0..100",
          { { 0.0f, int32Value (0), 0.0f }, { 1.0f, int32Value (100), 0.0f } },
          { { 0.25f, 25 }, { 0.0f, 0 }, { 1.0f, 100 }, { 1.5f, 100 }, { -0.5f, 0 } },
          { { 50, 0.5f }, { 0, 0.0f }, { 100, 1.0f }, { 150, 1.0f }, { -10, 0.0f } } },
        { "detents of 0.25",
          { { 0.0f, int32Value (0), 0.25f }, { 1.0f, int32Value (100), 0.25f } },
          { { 0.1f, 0 }, { 0.125f, 0 }, { 0.5f, 50 }, { 0.875f, 100 }, { 0.9f, 100 } },
          { { 50, 0.5f }, { 0, 0.0f }, { 25, 0.3125f }, { 100, 1.0f } } },
        { "ramp rounds half away from zero upwards",
          { { 0.0f, int32Value (0), 0.0f }, { 1.0f, int32Value (3), 0.0f } },
          { { 0.5f, 2 } },
          {} },
        { "ramp rounds half away from zero downwards",
          { { 0.0f, int32Value (0), 0.0f }, { 1.0f, int32Value (-3), 0.0f } },
          { { 0.5f, -2 } },
          {} },
        { "overlapping zones meet at 0.375",
          { { 0.25f, int32Value (10), 0.5f }, { 0.5f, int32Value (20), 0.5f } },
          { { 0.375f, 15 }, { 0.3125f, 10 }, { 0.4375f, 20 }, { 0.2f, 10 }, { 0.75f, 20 } },
          { { 15, 0.375f }, { 10, 0.25f }, { 20, 0.5f } } },
        { "three points",
          { { 0.0f, int32Value (-10), 0.0f }, { 0.5f, int32Value (0), 0.1f }, { 1.0f, int32Value (90), 0.0f } },
          { { 0.225f, -5 }, { 0.5f, 0 }, { 0.54f, 0 }, { 0.775f, 45 } },
          { { -5, 0.225f }, { 0, 0.5f }, { 45, 0.775f } } },
        { "the whole int32 range",
          { { 0.0f, int32Value (INT_MIN), 0.0f }, { 1.0f, int32Value (INT_MAX), 0.0f } },
          { { 0.0f, INT_MIN }, { 0.5f, 0 }, { 0.75f, 1 << 30 }, { 1.0f, INT_MAX } },
          { { 0, 0.5f }, { INT_MIN, 0.0f }, { INT_MAX, 1.0f } } },
    };
    return all;
}

//==============================================================================
TEST (ControlTaper, PositionsAndValuesOfTheFixtures)
{
    // The taper is built inside the lambda, so construction as well as lookup runs under each
    // mode.
    inBothFloatingPointModes ([] {
        for (const TaperFixture& fixture : fixtures())
        {
            SCOPED_TRACE (fixture.name);
            const auto taper = makeTaper (fixture.points);

            for (const auto& [position, expected] : fixture.positionToValue)
            {
                SCOPED_TRACE ("position " + std::to_string (position));
                // A detent scale of 1.0 keeps the stored widths, and nullptr asks for no segment.
                const ValueVariant result = taper.positionToValue (position, 1.0f, nullptr);
                EXPECT_TRUE (result.equals (int32Value (expected))) << result.toText();
            }

            for (const auto& [value, expected] : fixture.valueToPosition)
            {
                SCOPED_TRACE ("value " + std::to_string (value));
                // EXPECT_FLOAT_EQ allows a few ulps of difference, so rounding that differs
                // between the two modes in the last bits still passes.
                EXPECT_FLOAT_EQ (taper.valueToPosition (int32Value (value)), expected);
            }
        }
    });
}

TEST (ControlTaper, SegmentDescribesThePieceThePositionFellIn)
{
    const auto straight = makeTaper ({ { 0.0f, int32Value (0), 0.0f }, { 1.0f, int32Value (100), 0.0f } });
    const auto detents = makeTaper ({ { 0.0f, int32Value (0), 0.25f }, { 1.0f, int32Value (100), 0.25f } });
    const auto overlapping = makeTaper ({ { 0.25f, int32Value (10), 0.5f }, { 0.5f, int32Value (20), 0.5f } });

    // The segment is the piece the position fell in. A ramp gives its two end points. A detent
    // zone gives its held value at both ends over the zone's span. A position outside all points
    // gives the nearest end value at both ends, with both positions 0. Where overlapping zones
    // meet, both ends are value 15 at 0.375.
    const struct
    {
        const char* name;
        const PiecewiseLinearParameterControlTaper& taper;
        float position;
        ControlTaperSegment expected;
    } cases[] = {
        { "ramp", straight, 0.25f, { int32Value (0), 0.0f, int32Value (100), 1.0f } },
        { "below the first point", straight, -1.0f, { int32Value (0), 0.0f, int32Value (0), 0.0f } },
        { "above the last point", straight, 2.0f, { int32Value (100), 0.0f, int32Value (100), 0.0f } },
        { "lower detent", detents, 0.1f, { int32Value (0), 0.0f, int32Value (0), 0.125f } },
        { "upper detent", detents, 0.9f, { int32Value (100), 0.875f, int32Value (100), 1.0f } },
        { "ramp between detents", detents, 0.5f, { int32Value (0), 0.125f, int32Value (100), 0.875f } },
        { "where the zones meet", overlapping, 0.375f, { int32Value (15), 0.375f, int32Value (15), 0.375f } },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        // Every field starts as "stale" text or 9.0, so the checks fail unless positionToValue
        // overwrites all four.
        ControlTaperSegment segment { ValueVariant ("stale"), 9.0f, ValueVariant ("stale"), 9.0f };
        k.taper.positionToValue (k.position, 1.0f, &segment);
        EXPECT_TRUE (segment.startValue.equals (k.expected.startValue)) << segment.startValue.toText();
        EXPECT_FLOAT_EQ (segment.startPosition, k.expected.startPosition);
        EXPECT_TRUE (segment.endValue.equals (k.expected.endValue)) << segment.endValue.toText();
        EXPECT_FLOAT_EQ (segment.endPosition, k.expected.endPosition);
    }
}

TEST (ControlTaper, DetentScaleWidensAndNarrowsTheZones)
{
    // At scale s each zone reaches detent × s / 2 on each side. Scale 0 leaves a plain ramp (0.1
    // reads 10). Scale 2 makes zones 0.25 wide on each side, so 0.2 still reads 0 and the ramp
    // runs from 0.25 to 0.75. Scale 10 makes the zones overlap fully, and they meet at 0.5 with
    // value 50.
    const auto taper = makeTaper ({ { 0.0f, int32Value (0), 0.25f }, { 1.0f, int32Value (100), 0.25f } });

    EXPECT_TRUE (taper.positionToValue (0.1f, 0.0f, nullptr).equals (int32Value (10))) << "no zones at scale 0";
    EXPECT_TRUE (taper.positionToValue (0.2f, 2.0f, nullptr).equals (int32Value (0))) << "zones of 0.25 either side";
    EXPECT_TRUE (taper.positionToValue (0.5f, 2.0f, nullptr).equals (int32Value (50)));
    EXPECT_TRUE (taper.positionToValue (0.5f, 10.0f, nullptr).equals (int32Value (50))) << "fully overlapped: the meeting point";
}

TEST (ControlTaper, EndsAndDetentsKeepTheirKindTheRampReadsIntegers)
{
    // The first point holds text with a 0.2 detent, so its zone covers 0 to 0.1. There, and below
    // the first point, the text itself comes back.
    const auto taper = makeTaper ({ { 0.0f, ValueVariant ("low"), 0.2f }, { 1.0f, int32Value (100), 0.0f } });

    const ValueVariant inDetent = taper.positionToValue (0.05f, 1.0f, nullptr);
    EXPECT_TRUE (inDetent.equals (ValueVariant ("low"))) << inDetent.toText();
    EXPECT_TRUE (taper.positionToValue (-1.0f, 1.0f, nullptr).equals (ValueVariant ("low")));

    // On the ramp from 0.1 to 1.0 the text counts as 0.
    EXPECT_TRUE (taper.positionToValue (0.55f, 1.0f, nullptr).equals (int32Value (50)));

    // The ends are a float and an int64. At the last point the int64 comes back unchanged, but on
    // the ramp both count as 0, so 0.5 reads int32 0.
    const auto floats = makeTaper ({ { 0.0f, ValueVariant (0.5f), 0.0f }, { 1.0f, ValueVariant (std::int64_t { 7 }), 0.0f } });
    EXPECT_TRUE (floats.positionToValue (1.0f, 1.0f, nullptr).equals (ValueVariant (std::int64_t { 7 })));
    EXPECT_TRUE (floats.positionToValue (0.5f, 1.0f, nullptr).equals (int32Value (0)));
}

TEST (ControlTaper, DegenerateTapersGiveDefinedResults)
{
    // Prefilled with stale content so that expectResetSegment shows a degenerate lookup clears
    // every field to int32 0 at position 0.
    ControlTaperSegment segment { ValueVariant ("stale"), 9.0f, ValueVariant ("stale"), 9.0f };
    const auto expectResetSegment = [&segment] {
        EXPECT_TRUE (segment.startValue.equals (int32Value (0)));
        EXPECT_TRUE (segment.endValue.equals (int32Value (0)));
        EXPECT_EQ (segment.startPosition, 0.0f);
        EXPECT_EQ (segment.endPosition, 0.0f);
    };

    // With no points, every position reads int32 0 and every value maps to position 0.
    const PiecewiseLinearParameterControlTaper empty;
    EXPECT_TRUE (empty.positionToValue (0.5f, 1.0f, &segment).equals (int32Value (0)));
    expectResetSegment();
    EXPECT_EQ (empty.valueToPosition (int32Value (42)), 0.0f);

    // A single point makes no ramp. Every position, including its own and NaN, reads int32 0,
    // while every value maps back to the point's position, 0.3.
    const auto single = makeTaper ({ { 0.3f, int32Value (77), 0.1f } });
    for (const float position : { 0.0f, 0.3f, 1.0f, nan })
    {
        // Refilled before each lookup, so each lookup's reset is checked on its own.
        segment = { ValueVariant ("stale"), 9.0f, ValueVariant ("stale"), 9.0f };
        EXPECT_TRUE (single.positionToValue (position, 1.0f, &segment).equals (int32Value (0)));
        expectResetSegment();
    }
    for (const std::int32_t value : { INT_MIN, 77, INT_MAX })
        EXPECT_FLOAT_EQ (single.valueToPosition (int32Value (value)), 0.3f);

    const auto straight = makeTaper ({ { 0.0f, int32Value (0), 0.0f }, { 1.0f, int32Value (100), 0.0f } });
    EXPECT_TRUE (straight.positionToValue (nan, 1.0f, nullptr).equals (int32Value (100))) << "NaN falls past the last point";

    // Zones that cannot be placed leave a ramp without slope: int32 0, never UB.
    EXPECT_TRUE (straight.positionToValue (0.5f, nan, nullptr).equals (int32Value (0)));
    const auto badDetent = makeTaper ({ { 0.0f, int32Value (10), nan }, { 1.0f, int32Value (100), 0.0f } });
    EXPECT_TRUE (badDetent.positionToValue (0.5f, 1.0f, nullptr).equals (int32Value (0)));
    const auto infiniteDetents = makeTaper ({ { 0.0f, int32Value (10), std::numeric_limits<float>::infinity() },
                                              { 1.0f, int32Value (100), std::numeric_limits<float>::infinity() } });
    EXPECT_TRUE (infiniteDetents.positionToValue (0.5f, 1.0f, nullptr).equals (int32Value (0)));

    // The meeting point of two extreme values is beyond int32 in float.
    const auto top = makeTaper ({ { 0.0f, int32Value (INT_MAX), 1.0f }, { 1.0f, int32Value (INT_MAX), 1.0f } });
    EXPECT_TRUE (top.positionToValue (0.5f, 1.0f, nullptr).equals (int32Value (INT_MAX)));
}

//==============================================================================
TEST (ControlTaper, BreakPointsAreKeptInPositionOrder)
{
    // A point at an equal position goes in before the points already there, so the later 0.5 point
    // comes first. The NaN point is kept, making 5 points, but its place is not checked.
    PiecewiseLinearParameterControlTaper taper;
    taper.addBreakPoint ({ 0.5f, ValueVariant ("middle"), 0.0f });
    taper.addBreakPoint ({ 0.0f, ValueVariant ("first"), 0.0f });
    taper.addBreakPoint ({ 1.0f, ValueVariant ("last"), 0.0f });
    taper.addBreakPoint ({ 0.5f, ValueVariant ("middle, added later"), 0.0f });
    taper.addBreakPoint ({ nan, ValueVariant ("nan"), 0.0f });

    // A NaN position goes somewhere without disturbing the order of the rest.
    std::vector<std::string> order;
    for (const BreakPoint& point : taper.getBreakPoints())
        if (! std::isnan (point.controlPosition))
            order.push_back (point.value.getText());
    EXPECT_EQ (taper.getBreakPoints().size(), 5u);
    EXPECT_EQ (order, (std::vector<std::string> { "first", "middle, added later", "middle", "last" }));
}

TEST (ControlTaper, QuantizationSteps)
{
    // Steps 0 and -5 are dropped and the duplicate 10 merges, which leaves {2, 10}.
    VeskProtocolMessage::ControlTaper message;
    message.mutable_piecewise_linear();
    for (const std::int32_t step : { 0, -5, 10, 10, 2 })
        message.add_quantization (step);

    const auto taper = ParameterControlTaper::createFromMessage (message);
    ASSERT_NE (taper, nullptr);
    EXPECT_EQ (taper->getQuantizationSteps(), (std::set<std::int32_t> { 2, 10 }));
    EXPECT_TRUE (taper->hasQuantizationSteps());

    // A lookup picks the smallest step not below the wanted one, or else the largest step: 1 and
    // INT_MIN give 2, 3 gives 10, and 11 and INT_MAX give 10.
    const std::pair<std::int32_t, std::int32_t> lookups[] = { { 3, 10 }, { 11, 10 }, { 1, 2 }, { 2, 2 }, { 10, 10 }, { INT_MIN, 2 }, { INT_MAX, 10 } };
    for (const auto& [wanted, expected] : lookups)
        EXPECT_EQ (taper->getQuantizationStep (wanted), expected) << "wanted " << wanted;

    // With no steps, every lookup answers 1.
    const PiecewiseLinearParameterControlTaper without;
    EXPECT_FALSE (without.hasQuantizationSteps());
    for (const std::int32_t wanted : { INT_MIN, 0, 7, INT_MAX })
        EXPECT_EQ (without.getQuantizationStep (wanted), 1);
}

//==============================================================================
VeskProtocolMessage::ControlTaper taperMessage (const std::vector<BreakPoint>& points, const std::vector<std::int32_t>& steps)
{
    // Builds the wire form. Each point becomes a break_point entry in the given, unsorted order,
    // and the steps are copied as given, so the load-side sorting and filtering can be tested.
    VeskProtocolMessage::ControlTaper message;
    auto* const curve = message.mutable_piecewise_linear();
    for (const BreakPoint& point : points)
    {
        auto* const entry = curve->add_break_point();
        entry->set_control_position (point.controlPosition);
        point.value.toMessage (entry->mutable_value());
        entry->set_detent (point.detent);
    }
    for (const std::int32_t step : steps)
        message.add_quantization (step);
    return message;
}

TEST (ControlTaperMessages, FactoryBuildsOnlyPiecewiseLinearTapers)
{
    VeskProtocolMessage::ControlTaper noKind;
    noKind.add_quantization (5);
    EXPECT_EQ (ParameterControlTaper::createFromMessage (noKind), nullptr) << "quantization alone makes no taper";

    VeskProtocolMessage::ControlTaper emptyCurve;
    // mutable_piecewise_linear() marks the kind as present even with no points, and that alone is
    // enough for a taper.
    emptyCurve.mutable_piecewise_linear();
    const auto empty = ParameterControlTaper::createFromMessage (emptyCurve);
    ASSERT_NE (empty, nullptr);
    EXPECT_TRUE (empty->positionToValue (0.5f, 1.0f, nullptr).equals (int32Value (0)));
    EXPECT_EQ (empty->valueToPosition (int32Value (3)), 0.0f);

    VeskProtocolMessage::ControlTaper saved;
    empty->saveToMessage (saved);
    EXPECT_TRUE (saved.has_piecewise_linear()) << "an empty taper still names its kind";
    EXPECT_EQ (saved.piecewise_linear().break_point_size(), 0);
}

TEST (ControlTaperMessages, LoadSortsSaveRoundTrips)
{
    // Out of order, with an absent value and several kinds.
    VeskProtocolMessage::ControlTaper message = taperMessage (
        { { 0.5f, int32Value (50), 0.1f }, { 0.0f, ValueVariant ("start"), 0.0f }, { 1.0f, ValueVariant (0.75f), 0.2f },
          { 0.625f, ValueVariant (std::int64_t { 1 } << 40), 0.0f } },
        { 10, 0, 2, 10, -5 });
    message.mutable_piecewise_linear()->add_break_point()->set_control_position (0.25f); // no value

    const auto taper = ParameterControlTaper::createFromMessage (message);
    ASSERT_NE (taper, nullptr);
    const auto& loaded = dynamic_cast<const PiecewiseLinearParameterControlTaper&> (*taper);

    // Loaded points come back sorted by position. The valueless entry becomes an empty
    // ValueVariant with detent 0, and every other value keeps its kind: text, int32, an int64
    // beyond the int32 range, and float.
    const std::vector<BreakPoint> expected {
        { 0.0f, ValueVariant ("start"), 0.0f },
        { 0.25f, ValueVariant(), 0.0f },
        { 0.5f, int32Value (50), 0.1f },
        { 0.625f, ValueVariant (std::int64_t { 1 } << 40), 0.0f },
        { 1.0f, ValueVariant (0.75f), 0.2f },
    };
    ASSERT_EQ (loaded.getBreakPoints().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (loaded.getBreakPoints()[i].controlPosition, expected[i].controlPosition);
        EXPECT_TRUE (loaded.getBreakPoints()[i].value.equals (expected[i].value)) << loaded.getBreakPoints()[i].value.toText();
        EXPECT_EQ (loaded.getBreakPoints()[i].detent, expected[i].detent);
    }
    // Steps 0 and -5 are dropped and the duplicate 10 merges, just as for the direct message
    // above.
    EXPECT_EQ (loaded.getQuantizationSteps(), (std::set<std::int32_t> { 2, 10 }));

    // Saved in stored order; loading the saved form gives the same save again.
    VeskProtocolMessage::ControlTaper saved;
    loaded.saveToMessage (saved);
    ASSERT_EQ (saved.piecewise_linear().break_point_size(), 5);
    EXPECT_EQ (saved.piecewise_linear().break_point (0).value().string_value(), "start");
    EXPECT_EQ (saved.piecewise_linear().break_point (1).value().value_type_case(), VeskProtocolMessage::Value::kNullValue);
    // Quantization is saved in ascending set order, 2 then 10, and the empty value is saved as the
    // null case.
    EXPECT_EQ (std::vector<std::int32_t> (saved.quantization().begin(), saved.quantization().end()), (std::vector<std::int32_t> { 2, 10 }));

    const auto reloaded = ParameterControlTaper::createFromMessage (saved);
    ASSERT_NE (reloaded, nullptr);
    VeskProtocolMessage::ControlTaper savedAgain;
    reloaded->saveToMessage (savedAgain);
    // Equal serialized bytes show the saved form stays stable under load then save, since all
    // positions here differ.
    EXPECT_EQ (savedAgain.SerializeAsString(), saved.SerializeAsString());
}

TEST (ControlTaperMessages, EqualPositionsLoadLaterEntryFirst)
{
    // Two points sit at 0.5. The later message entry (value 2) is loaded ahead of the earlier one
    // (value 1), the same order addBreakPoint gives equal positions.
    const auto taper = ParameterControlTaper::createFromMessage (
        taperMessage ({ { 0.5f, int32Value (1), 0.0f }, { 0.0f, int32Value (0), 0.0f }, { 0.5f, int32Value (2), 0.0f } }, {}));
    ASSERT_NE (taper, nullptr);
    const auto& points = dynamic_cast<const PiecewiseLinearParameterControlTaper&> (*taper).getBreakPoints();
    ASSERT_EQ (points.size(), 3u);
    EXPECT_TRUE (points[1].value.equals (int32Value (2)));
    EXPECT_TRUE (points[2].value.equals (int32Value (1)));

    // Saving keeps the stored order, so a save and reload swaps the two.
    VeskProtocolMessage::ControlTaper saved;
    taper->saveToMessage (saved);
    const auto reloaded = ParameterControlTaper::createFromMessage (saved);
    const auto& reloadedPoints = dynamic_cast<const PiecewiseLinearParameterControlTaper&> (*reloaded).getBreakPoints();
    EXPECT_TRUE (reloadedPoints[1].value.equals (int32Value (1)));
    EXPECT_TRUE (reloadedPoints[2].value.equals (int32Value (2)));
}

TEST (ControlTaperMessages, SaveAddsToWhatTheMessageHolds)
{
    // The message already holds one point and one step. saveToMessage appends the taper's two
    // points after them and, having no steps of its own, adds no quantization.
    VeskProtocolMessage::ControlTaper message = taperMessage ({ { 0.9f, int32Value (9), 0.0f } }, { 3 });
    const auto taper = makeTaper ({ { 0.0f, int32Value (0), 0.0f }, { 1.0f, int32Value (1), 0.0f } });

    taper.saveToMessage (message);
    EXPECT_EQ (message.piecewise_linear().break_point_size(), 3);
    EXPECT_EQ (message.piecewise_linear().break_point (0).control_position(), 0.9f);
    EXPECT_EQ (message.quantization_size(), 1);
}

TEST (ControlTaperMessages, LoadReplacesEarlierContent)
{
    PiecewiseLinearParameterControlTaper taper;
    // loadFromMessage clears the points and steps before reading, so only the second message's
    // single point remains and step 4 is gone.
    taper.loadFromMessage (taperMessage ({ { 0.0f, int32Value (1), 0.0f }, { 1.0f, int32Value (2), 0.0f } }, { 4 }));
    taper.loadFromMessage (taperMessage ({ { 0.5f, int32Value (3), 0.0f } }, {}));

    ASSERT_EQ (taper.getBreakPoints().size(), 1u);
    EXPECT_TRUE (taper.getBreakPoints()[0].value.equals (int32Value (3)));
    EXPECT_FALSE (taper.hasQuantizationSteps());

    // A message of no taper kind loads as an empty curve; its steps still count.
    VeskProtocolMessage::ControlTaper noKind;
    noKind.add_quantization (8);
    // createFromMessage gives nullptr for a message with no kind, but loading such a message into
    // an existing taper succeeds.
    taper.loadFromMessage (noKind);
    EXPECT_TRUE (taper.getBreakPoints().empty());
    EXPECT_EQ (taper.getQuantizationSteps(), (std::set<std::int32_t> { 8 }));
}

} // namespace
