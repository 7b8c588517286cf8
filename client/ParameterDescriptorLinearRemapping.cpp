/*
 * Maps a value between the instrument's range and the remapped descriptor's range by linear
 * interpolation, reading both ranges again on each call. remapValue and unmapValue share
 * transformValue, which only swaps the roles of source and target range. Float values interpolate
 * in float; every other kind goes through the int32 readings, with 64-bit differences and
 * saturating rounding.
 */
#include "client/ParameterDescriptorLinearRemapping.h"

#include "client/SaturatingArithmetic.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"

namespace Lumerant
{

ValueVariant ParameterDescriptorLinearRemapping::remapValue (ParameterDescriptor& server, const ValueVariant& serverValue)
{
    return transformValue (server, serverValue, true);
}

ValueVariant ParameterDescriptorLinearRemapping::unmapValue (ParameterDescriptor& server, const ValueVariant& shownValue)
{
    return transformValue (server, shownValue, false);
}

int ParameterDescriptorLinearRemapping::getTransformType() const
{
    return VeskProtocolMessage::TRANSFORM_LINEAR;
}

ValueVariant ParameterDescriptorLinearRemapping::transformValue (ParameterDescriptor& server, const ValueVariant& value, bool toShown)
{
    ParameterDescriptorStorage& remapped = getRemappedDescriptor();
    const ValueVariant serverMin = server.getMinValue();
    const ValueVariant serverMax = server.getMaxValue();
    const ValueVariant remappedMin = remapped.getMinValue();
    const ValueVariant remappedMax = remapped.getMaxValue();

    if (value.getType() == ValueVariant::Type::Float)
    {
        const float fromMin = toShown ? serverMin.getFloat() : remappedMin.getFloat();
        const float fromMax = toShown ? serverMax.getFloat() : remappedMax.getFloat();
        const float toMin = toShown ? remappedMin.getFloat() : serverMin.getFloat();
        const float toMax = toShown ? remappedMax.getFloat() : serverMax.getFloat();

        // A zero-width source would divide by zero, so every value maps to the target minimum
        // instead.
        if (fromMax == fromMin)
            return ValueVariant (toMin);
        // Values outside the source range extrapolate: mapping 0..1 onto 0..10, the value 1.5
        // gives 15.
        return ValueVariant ((value.getFloat() - fromMin) / (fromMax - fromMin) * (toMax - toMin) + toMin);
    }

    // Differences are taken wide: across the whole int32 range they do not fit.
    const std::int64_t x = value.getInt32();
    const std::int64_t fromMin = toShown ? serverMin.getInt32() : remappedMin.getInt32();
    const std::int64_t fromMax = toShown ? serverMax.getInt32() : remappedMax.getInt32();
    const std::int64_t toMin = toShown ? remappedMin.getInt32() : serverMin.getInt32();
    const std::int64_t toMax = toShown ? remappedMax.getInt32() : serverMax.getInt32();

    if (fromMax == fromMin)
        return ValueVariant (saturateToInt32 (toMin));

    // Example: server range 0..127 onto shown 0..100, value 64 gives 64 / 127 * 100 = 50.39, which
    // rounds to 50 and is added to toMin 0. The quotient is formed in float, so very wide ranges
    // lose low-order precision before rounding.
    const float amount = static_cast<float> (x - fromMin) / static_cast<float> (fromMax - fromMin)
                       * static_cast<float> (toMax - toMin);
    // saturateToInt32 clips the sum, so extrapolation stops at the int32 limits rather than
    // wrapping.
    return ValueVariant (saturateToInt32 (toMin + saturatingRound (amount)));
}

} // namespace Lumerant
