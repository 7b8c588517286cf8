#pragma once

#include "client/ValueVariant.h"

#include <cstdint>
#include <memory>
#include <set>

namespace VeskProtocolMessage { class ControlTaper; }

namespace Lumerant
{

/** The piece of a taper's curve in which a control position fell. */
struct ControlTaperSegment
{
    ValueVariant startValue { std::int32_t { 0 } };
    float startPosition = 0.0f;
    ValueVariant endValue { std::int32_t { 0 } };
    float endPosition = 0.0f;

    void reset();
};

/**
 * Maps a control position (0.0 to 1.0) to a parameter value and back, and
 * offers preferred step sizes (its quantization). A taper is filled once
 * from its message and only read afterwards, so it needs no lock.
 */
class ParameterControlTaper
{
public:
    virtual ~ParameterControlTaper();

    /** A taper for the message's piecewise-linear kind; empty for any other. */
    static std::shared_ptr<ParameterControlTaper> createFromMessage (const VeskProtocolMessage::ControlTaper& message);

    virtual void saveToMessage (VeskProtocolMessage::ControlTaper& message) const = 0;
    virtual void loadFromMessage (const VeskProtocolMessage::ControlTaper& message) = 0;

    // Detent widths are multiplied by detentScale. The segment, when given,
    // is reset and then describes the piece the position fell in.
    virtual ValueVariant positionToValue (float position, float detentScale, ControlTaperSegment* segment) const = 0;
    virtual float valueToPosition (const ValueVariant& value) const = 0;

    // Reserved by the interface; nothing calls it.
    virtual void reservedOperation();

    /** The smallest step not below the wanted size, else the largest; 1 without steps. */
    std::int32_t getQuantizationStep (std::int32_t wantedSize) const;

    /** Distinct positive step sizes, ascending. */
    const std::set<std::int32_t>& getQuantizationSteps() const noexcept { return quantizationSteps; }
    bool hasQuantizationSteps() const noexcept { return ! quantizationSteps.empty(); }

protected:
    ParameterControlTaper() = default;
    ParameterControlTaper (const ParameterControlTaper&) = default;
    ParameterControlTaper& operator= (const ParameterControlTaper&) = default;

    std::set<std::int32_t> quantizationSteps;
};

} // namespace Lumerant
