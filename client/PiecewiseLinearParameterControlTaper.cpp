/*
 * Maps a control's position to a parameter value and back along break points kept in ascending
 * position order. positionToValue finds the two points around a position and narrows the ramp
 * between them by half of each point's detent times detentScale. It then holds a point's value or
 * interpolates, and can describe the segment it used. valueToPosition walks the same points by
 * integer reading and inverts the ramp with unscaled detents. loadFromMessage rebuilds the points
 * through addBreakPoint and keeps positive quantization steps; saveToMessage writes both back.
 */
#include "client/PiecewiseLinearParameterControlTaper.h"

#include "client/SaturatingArithmetic.h"

#include "Parameter/ControlTaper.pb.h"
#include "Parameter/Value.pb.h"

namespace Lumerant
{

namespace
{
    // Fills the optional segment report; a null pointer means the caller wants only the value.
    void setSegment (ControlTaperSegment* segment, const ValueVariant& startValue, float startPosition,
                     const ValueVariant& endValue, float endPosition)
    {
        if (segment == nullptr)
            return;

        segment->startValue = startValue;
        segment->startPosition = startPosition;
        segment->endValue = endValue;
        segment->endPosition = endPosition;
    }
} // namespace

ValueVariant PiecewiseLinearParameterControlTaper::positionToValue (float position, float detentScale, ControlTaperSegment* segment) const
{
    // The report starts reset, so the early return with fewer than two points leaves it reset.
    if (segment != nullptr)
        segment->reset();

    const std::size_t n = breakPoints.size();
    // Fewer than two points form no ramp: even a single point's own value is not returned, only
    // int32 zero.
    if (n < 2)
        return ValueVariant (std::int32_t { 0 });

    // A NaN position compares with nothing and so falls past the last point.
    std::size_t i = 0;
    // Stops at the first point at or past the position, so i is the upper end of the ramp that
    // holds it.
    while (i < n && ! (breakPoints[i].controlPosition >= position))
        ++i;

    // Before the first point or past the last, the curve is flat at that end's value, in the
    // value's own kind.
    if (i == 0 || i == n)
    {
        const ValueVariant& end = breakPoints[i == 0 ? 0 : n - 1].value;
        if (segment != nullptr)
        {
            segment->startValue = end;
            segment->endValue = end;
        }
        return end;
    }

    const BreakPoint& lower = breakPoints[i - 1];
    const BreakPoint& upper = breakPoints[i];
    const float a = lower.controlPosition;
    const float b = upper.controlPosition;

    // Example: a=0, b=1, detents 0.2 and 0.2, detentScale 1 give f=0.1 and g=0.9, so the ramp runs
    // only between 0.1 and 0.9.
    float f = a + detentScale * lower.detent * 0.5f;
    float g = b - detentScale * upper.detent * 0.5f;

    // Overlapping zones meet at their midpoint, kept between the two points.
    if (f > g)
    {
        // Example: a=0, b=1, detents 1.6 and 0.8 with detentScale 1 give f=0.8 and g=0.6, which
        // meet at 0.7.
        const float h = (f + g) * 0.5f;
        float meet = a > h ? a : h;
        if (meet > b)
            meet = b;
        f = meet;
        g = meet;
    }

    const float low = static_cast<float> (lower.value.getInt32());
    const float high = static_cast<float> (upper.value.getInt32());

    // With no ramp left, a position exactly at the meeting point gets the average of the two
    // readings, rounded through saturatingRound.
    if (f == g && position == f)
    {
        const ValueVariant middle (saturatingRound ((low + high) * 0.5f));
        setSegment (segment, middle, f, middle, f);
        return middle;
    }

    if (position <= f)
    {
        setSegment (segment, lower.value, a, lower.value, f);
        return lower.value;
    }

    if (position >= g)
    {
        setSegment (segment, upper.value, g, upper.value, b);
        return upper.value;
    }

    // Here f < position < g, so t lies between 0 and 1; e.g. f=0.1, g=0.9, position 0.5 and
    // readings 0 and 100 give t=0.5 and value 50.
    const float t = (position - f) / (g - f);
    setSegment (segment, lower.value, f, upper.value, g);
    return ValueVariant (saturatingRound ((high - low) * t + low));
}

float PiecewiseLinearParameterControlTaper::valueToPosition (const ValueVariant& value) const
{
    const std::size_t n = breakPoints.size();
    if (n == 0)
        return 0.0f;

    // Compared by integer reading, so a value that holds no int32 is looked up as 0.
    const std::int32_t k = value.getInt32();

    std::size_t i = 0;
    // Scans in position order for the first point whose reading is k or more.
    while (i < n && breakPoints[i].value.getInt32() < k)
        ++i;

    // A k at or below the first reading maps to the first position, and one above every reading
    // maps to the last.
    if (i == 0)
        return breakPoints.front().controlPosition;
    if (i == n)
        return breakPoints.back().controlPosition;

    const BreakPoint& upper = breakPoints[i];
    if (upper.value.getInt32() == k)
        return upper.controlPosition;

    // Here the lower reading is below k and the upper one above it.
    const BreakPoint& lower = breakPoints[i - 1];
    // Detents are not scaled here; e.g. readings 0 and 100 with f=0.1, g=0.9 and k=25 give 0.25 *
    // 0.8 + 0.1 = 0.3.
    const std::int64_t low = lower.value.getInt32();
    const std::int64_t high = upper.value.getInt32();
    const float f = lower.controlPosition + lower.detent * 0.5f;
    const float g = upper.controlPosition - upper.detent * 0.5f;

    // Differences are taken wide: across the whole int32 range they do not fit.
    return static_cast<float> (k - low) / static_cast<float> (high - low) * (g - f) + f;
}

void PiecewiseLinearParameterControlTaper::addBreakPoint (const BreakPoint& point)
{
    // A hand-written search: positions may be NaN, which an ordered search of
    // the standard library may not be given.
    std::size_t first = 0;
    std::size_t count = breakPoints.size();
    // Lower-bound search over [first, first + count); a NaN new position compares false against
    // every point and goes to the front.
    while (count > 0)
    {
        const std::size_t half = count / 2;
        if (breakPoints[first + half].controlPosition < point.controlPosition)
        {
            first += half + 1;
            count -= half + 1;
        }
        else
        {
            count = half;
        }
    }

    breakPoints.insert (breakPoints.begin() + static_cast<std::ptrdiff_t> (first), point);
}

void PiecewiseLinearParameterControlTaper::loadFromMessage (const VeskProtocolMessage::ControlTaper& message)
{
    const VeskProtocolMessage::PiecewiseLinearControlTaper& curve = message.piecewise_linear();

    // Replaces the whole curve; points are sorted again through addBreakPoint, so the message's
    // order need not be ascending.
    breakPoints.clear();
    for (const auto& entry : curve.break_point())
    {
        BreakPoint point;
        point.controlPosition = entry.control_position();
        point.value.fromMessage (entry.value());
        point.detent = entry.detent();
        addBreakPoint (point);
    }

    // Zero and negative quantization steps are dropped.
    quantizationSteps.clear();
    for (const std::int32_t step : message.quantization())
        if (step > 0)
            quantizationSteps.insert (step);
}

void PiecewiseLinearParameterControlTaper::saveToMessage (VeskProtocolMessage::ControlTaper& message) const
{
    // Appends to whatever the message already holds rather than clearing it, for the points and
    // for the quantization steps.
    VeskProtocolMessage::PiecewiseLinearControlTaper* const curve = message.mutable_piecewise_linear();

    for (const BreakPoint& point : breakPoints)
    {
        auto* const entry = curve->add_break_point();
        entry->set_control_position (point.controlPosition);
        point.value.toMessage (entry->mutable_value());
        entry->set_detent (point.detent);
    }

    for (const std::int32_t step : quantizationSteps)
        message.add_quantization (step);
}

} // namespace Lumerant
