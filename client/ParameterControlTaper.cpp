/*
 * Holds the taper base class's shared parts: the segment reset, the factory that builds only the
 * piecewise-linear kind from its message, and the quantization step lookup.
 */
#include "client/ParameterControlTaper.h"

#include "client/PiecewiseLinearParameterControlTaper.h"

#include "Parameter/ControlTaper.pb.h"

namespace Lumerant
{

void ControlTaperSegment::reset()
{
    // Leaves an integer zero at both ends of a zero-width piece.
    startValue.setInt32 (0);
    startPosition = 0.0f;
    endValue.setInt32 (0);
    endPosition = 0.0f;
}

ParameterControlTaper::~ParameterControlTaper() = default;

void ParameterControlTaper::reservedOperation() {}

std::shared_ptr<ParameterControlTaper> ParameterControlTaper::createFromMessage (const VeskProtocolMessage::ControlTaper& message)
{
    if (! message.has_piecewise_linear())
        return {};

    auto taper = std::make_shared<PiecewiseLinearParameterControlTaper>();
    taper->loadFromMessage (message);
    return taper;
}

std::int32_t ParameterControlTaper::getQuantizationStep (std::int32_t wantedSize) const
{
    if (quantizationSteps.empty())
        return 1;

    // With steps {1, 10, 100}: a wanted size of 7 gives 10, 10 gives 10, and 500 gives the largest
    // step, 100.
    const auto found = quantizationSteps.lower_bound (wantedSize);
    return found != quantizationSteps.end() ? *found : *quantizationSteps.rbegin();
}

} // namespace Lumerant
