// Loads arbitrary bytes as a ControlTaper message, as descriptors arrive from
// the instrument, and maps control positions and values through the taper.
// The seeds are the tapers of the taper tests. Every mapping gives a defined
// result (the sanitizers catch float conversions out of range), and a saved
// taper loads again.
#include "FuzzSupport.h"

#include "client/ParameterControlTaper.h"
#include "client/ValueVariant.h"

#include "Parameter/ControlTaper.pb.h"

#include <climits>
#include <cstdint>
#include <limits>

using Lumerant::ValueVariant;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = (FuzzSupport::quietProtobuf(), true);
    (void) quiet;

    VeskProtocolMessage::ControlTaper message;
    if (! message.ParseFromArray (data, static_cast<int> (size)))
        return 0;

    const auto taper = Lumerant::ParameterControlTaper::createFromMessage (message);
    if (taper == nullptr)
        return 0;

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (const float position : { -1.0f, 0.0f, 0.125f, 0.25f, 0.5f, 0.75f, 1.0f, 2.0f, nan, inf, -inf })
        for (const float scale : { 1.0f, 0.0f, 0.5f, 2.0f, -1.0f, nan })
        {
            Lumerant::ControlTaperSegment segment;
            const ValueVariant value = taper->positionToValue (position, scale, &segment);
            (void) taper->valueToPosition (value);
            (void) taper->valueToPosition (segment.startValue);
            (void) taper->valueToPosition (segment.endValue);
        }

    for (const auto& point : message.piecewise_linear().break_point())
    {
        ValueVariant value;
        value.fromMessage (point.value());
        (void) taper->valueToPosition (value);
    }
    for (const std::int32_t value : { INT_MIN, -1, 0, 1, 100, INT_MAX })
        (void) taper->valueToPosition (ValueVariant (value));

    for (const std::int32_t wanted : { INT_MIN, -1, 0, 1, 7, INT_MAX })
        (void) taper->getQuantizationStep (wanted);

    VeskProtocolMessage::ControlTaper saved;
    taper->saveToMessage (saved);
    if (Lumerant::ParameterControlTaper::createFromMessage (saved) == nullptr)
        FuzzSupport::fail ("ControlTaperFuzz", "a saved taper does not load");
    return 0;
}
