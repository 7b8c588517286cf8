#pragma once

#include "client/ParameterDescriptorRemapping.h"

namespace Lumerant
{

/**
 * Maps the server's range linearly onto the remapped descriptor's range.
 * Floats map through the float readings of the bounds and stay floats;
 * every other kind maps through the integer readings (the int32 held, else
 * 0) and gives an int32, rounded half away from zero. Values outside their
 * source range are extrapolated, not clamped (only to the int32 limits). A
 * source range of zero width maps everything to the target minimum.
 */
class ParameterDescriptorLinearRemapping : public ParameterDescriptorRemapping
{
public:
    ParameterDescriptorLinearRemapping() = default;

    ValueVariant remapValue (ParameterDescriptor& server, const ValueVariant& serverValue) override;
    ValueVariant unmapValue (ParameterDescriptor& server, const ValueVariant& shownValue) override;
    int getTransformType() const override;

    // toShown: server to shown; otherwise shown to server.
    virtual ValueVariant transformValue (ParameterDescriptor& server, const ValueVariant& value, bool toShown);
};

} // namespace Lumerant
