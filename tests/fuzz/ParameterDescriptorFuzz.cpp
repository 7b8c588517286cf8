// Loads arbitrary bytes as a ParameterDescriptor message into a descriptor,
// as descriptors arrive from the instrument, and asks it everything a control
// asks. The seeds are the descriptors of the descriptor tests. Every answer
// is defined, and a saved descriptor loads again.
#include "FuzzSupport.h"

#include "client/ParameterDescriptorStorage.h"
#include "client/ValueVariant.h"

#include "Parameter/ParameterDescriptor.pb.h"

#include <climits>
#include <cstdint>
#include <limits>
#include <vector>

using Lumerant::ValueVariant;

namespace
{

void askEverything (Lumerant::ParameterDescriptorStorage& descriptor)
{
    // The minimum and maximum are kept so that the value loop below probes both ends of the range
    // as well as zero.
    const ValueVariant minimum = descriptor.getMinValue();
    const ValueVariant maximum = descriptor.getMaxValue();
    (void) descriptor.getMinIntValue();
    (void) descriptor.getMaxIntValue();
    (void) descriptor.getType();
    (void) descriptor.isIntegerType();
    (void) descriptor.getUnitText();
    (void) descriptor.getMaxTextLength();
    (void) descriptor.getCoarseStepSize();

    std::vector<ValueVariant> values;
    (void) descriptor.getValidValues (values);
    // getValidValues is the only answer with a bound to check: it may list no more entries than
    // ParameterDescriptor::maxEnumeratedValues. Every other call in this function only has to
    // return.
    if (values.size() > static_cast<std::size_t> (Lumerant::ParameterDescriptor::maxEnumeratedValues))
        FuzzSupport::fail ("ParameterDescriptorFuzz", "more valid values than a descriptor enumerates");

    for (const ValueVariant& value : { minimum, maximum, ValueVariant (std::int32_t { 0 }) })
    {
        (void) descriptor.isValidValue (value);
        (void) descriptor.valueToPosition (value);
        (void) descriptor.convertValueToText (value);
        (void) descriptor.getValueGroup (value);
        // The extremes INT_MIN and INT_MAX sit beside small and mid-sized step counts, and each
        // count is tried with both fine and coarse steps.
        for (const std::int32_t steps : { INT_MIN, -300, -1, 1, 300, INT_MAX })
            for (const bool coarse : { false, true })
                (void) descriptor.getValueByRelativeSteps (value, steps, coarse);
    }

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // Positions lie below, inside and above 0..1, and NaN is included. Each value a position gives
    // is mapped back to a position, so the two conversions are tried as a pair.
    for (const float position : { -1.0f, 0.0f, 0.3f, 0.5f, 1.0f, 2.0f, nan })
        for (const bool snap : { false, true })
        {
            const ValueVariant value = descriptor.positionToValue (position, snap, 1.0f);
            (void) descriptor.valueToPosition (value);
        }

    (void) descriptor.convertTextToValue ("17");
    // The index runs from -1 up to getNumValueGroupNames() inclusive, so one index below and one
    // above the valid names are asked too. With zero names, only -1 and 0 are asked.
    for (std::int32_t index = -1; index <= descriptor.getNumValueGroupNames(); ++index)
        (void) descriptor.getValueGroupName (index);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The static initializer calls quietProtobuf once, on the first input, and not again for the
    // rest of the run.
    static const bool quiet = (FuzzSupport::quietProtobuf(), true);
    (void) quiet;

    VeskProtocolMessage::ParameterDescriptor message;
    // Bytes that do not parse as a ParameterDescriptor are skipped without asking anything.
    if (! message.ParseFromArray (data, static_cast<int> (size)))
        return 0;

    Lumerant::ParameterDescriptorStorage descriptor;
    descriptor.loadFromMessage (message);
    askEverything (descriptor);

    // The valid-value cache then replaces the range in the control mapping.
    descriptor.cacheValidIntegerValues();
    askEverything (descriptor);

    VeskProtocolMessage::ParameterDescriptor saved;
    // The state saved after caching is loaded into a fresh descriptor, which must answer every
    // query again.
    descriptor.saveToMessage (&saved);
    Lumerant::ParameterDescriptorStorage reloaded;
    reloaded.loadFromMessage (saved);
    askEverything (reloaded);
    return 0;
}
