#pragma once

#include "client/ParameterControlTaper.h"

#include <vector>

namespace Lumerant
{

/**
 * A chain of break points joined by straight ramps. Around each point a flat
 * detent zone holds the point's own value. The ends and the zones give the
 * points' values with their own kind; the ramps give int32 values
 * interpolated from the integer readings (the int32 held, else 0).
 */
class PiecewiseLinearParameterControlTaper : public ParameterControlTaper
{
public:
    struct BreakPoint
    {
        float controlPosition = 0.0f;
        ValueVariant value;
        float detent = 0.0f; // full width of the flat zone centred on the point
    };

    PiecewiseLinearParameterControlTaper() = default;

    void saveToMessage (VeskProtocolMessage::ControlTaper& message) const override;
    void loadFromMessage (const VeskProtocolMessage::ControlTaper& message) override;

    ValueVariant positionToValue (float position, float detentScale, ControlTaperSegment* segment) const override;
    float valueToPosition (const ValueVariant& value) const override;

    /** Inserts before the first point at the same or a higher position, so
        among equal positions the point added last stands first. */
    void addBreakPoint (const BreakPoint& point);

    const std::vector<BreakPoint>& getBreakPoints() const noexcept { return breakPoints; }

private:
    std::vector<BreakPoint> breakPoints; // ascending control positions
};

} // namespace Lumerant
