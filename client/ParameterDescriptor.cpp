#include "client/ParameterDescriptor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Lumerant
{

namespace
{
    // Relative steps do not clamp; a sum past the int32 range wraps instead of
    // being undefined.
    std::int32_t wrapToInt32 (std::int64_t value) noexcept
    {
        const auto low = static_cast<std::uint32_t> (static_cast<std::uint64_t> (value));
        std::int32_t result;
        std::memcpy (&result, &low, sizeof result);
        return result;
    }

    // The number of values from min to max, taken as unsigned 32-bit as the
    // mapping compares it.
    std::uint32_t unsignedCount (std::int32_t min, std::int32_t max) noexcept
    {
        return static_cast<std::uint32_t> (max) - static_cast<std::uint32_t> (min) + 1u;
    }

    // The piece of the mapping a position fell in; without a taper it is the
    // whole range.
    struct Segment
    {
        ValueVariant startValue { std::int32_t { 0 } };
        float startPosition = 0.0f;
        ValueVariant endValue { std::int32_t { 0 } };
        float endPosition = 0.0f;
    };

    // Step size for snapping, from the value change per 1/1001 of the control.
    std::int64_t snapStep (float h) noexcept
    {
        if (! std::isfinite (h) || h <= 1.0f)
            return 1;

        const auto t = static_cast<std::int64_t> (std::pow (10.0, std::trunc (std::log10 (static_cast<double> (h)))));
        const float ratio = h / static_cast<float> (t);
        if (ratio <= 1.0f)
            return t;
        if (ratio <= 5.0f)
            return 5 * t;
        return 10 * t;
    }
} // namespace

ParameterDescriptor::~ParameterDescriptor()
{
    runListenerPass ([] (Listener* listener, ParameterDescriptor* descriptor) { listener->descriptorDeleted (descriptor); });
}

ValueVariant ParameterDescriptor::getMinValue()       { return ValueVariant (getMinIntValue()); }
ValueVariant ParameterDescriptor::getMaxValue()       { return ValueVariant (getMaxIntValue()); }
std::int32_t ParameterDescriptor::getMinIntValue()    { return 0; }
std::int32_t ParameterDescriptor::getMaxIntValue()    { return 0; }
void ParameterDescriptor::valueHook (ValueVariant&)   {}
std::int32_t ParameterDescriptor::getCoarseStepSize() { return 1; }
bool ParameterDescriptor::isIntegerType()             { return getType() == ParameterType::NumericInteger; }
bool ParameterDescriptor::allowsUndo()                { return true; }
bool ParameterDescriptor::isValidValue (const ValueVariant&) { return true; }
bool ParameterDescriptor::canModulate()               { return false; }
int ParameterDescriptor::reservedQuery()              { return 0; }
Object* ParameterDescriptor::getModulationSourceObject (std::int32_t) { return nullptr; }
ParameterControlTaper* ParameterDescriptor::getControlTaper()         { return nullptr; }
std::int32_t ParameterDescriptor::getLowerIntLimit()  { return getMinIntValue(); }
std::int32_t ParameterDescriptor::getUpperIntLimit()  { return getMaxIntValue(); }
std::int32_t ParameterDescriptor::getMaxTextLength()  { return 0; }
std::string ParameterDescriptor::getUnitText()        { return {}; }
std::int32_t ParameterDescriptor::getValueGroup (const ValueVariant&) { return 0; }
std::int32_t ParameterDescriptor::getNumValueGroupNames()             { return 0; }
const char* ParameterDescriptor::getValueGroupName (std::int32_t)    { return ""; }
ValueVariant ParameterDescriptor::convertValueToStorage (const ValueVariant& value)   { return value; }
ValueVariant ParameterDescriptor::convertValueFromStorage (const ValueVariant& value) { return value; }
const std::int32_t* ParameterDescriptor::getAssociatedDatabaseTypes() { return nullptr; }
Object* ParameterDescriptor::getAssociatedRootObject()                { return nullptr; }
bool ParameterDescriptor::isAssociatedLeafObject (Object*)            { return false; }

bool ParameterDescriptor::getValidValues (std::vector<ValueVariant>& values)
{
    values.clear();

    // 64-bit counter: the walk must end after a maximum of INT32_MAX.
    const std::int64_t max = getMaxIntValue();
    for (std::int64_t i = getMinIntValue(); i <= max; ++i)
    {
        const ValueVariant candidate (static_cast<std::int32_t> (i));
        if (isValidValue (candidate))
            values.push_back (candidate);
    }
    return true;
}

ValueVariant ParameterDescriptor::getValueByRelativeSteps (const ValueVariant& value, std::int32_t steps, bool coarse)
{
    if (! coarse)
        return ValueVariant (wrapToInt32 (std::int64_t { value.getInt32() } + steps));

    const std::int32_t stepSize = getCoarseStepSize();
    const std::int64_t count = std::int64_t { getMaxIntValue() } - getMinIntValue() + 1;

    if (stepSize == 1 && count >= 250)
    {
        const float position = valueToPosition (value);
        return positionToValue (position + static_cast<float> (steps) / 250.0f, true, 1.0f);
    }

    return ValueVariant (wrapToInt32 (std::int64_t { value.getInt32() } + std::int64_t { steps } * stepSize));
}

void ParameterDescriptor::cacheValidIntegerValues()
{
    cachedValidIntegerValues.clear();

    const std::int64_t min = getMinIntValue();
    const std::int64_t max = getMaxIntValue();
    if (max - min + 1 > 0)
        cachedValidIntegerValues.reserve (static_cast<std::size_t> (max - min + 1));

    for (std::int64_t i = min; i <= max; ++i)
        if (isValidValue (ValueVariant (static_cast<std::int32_t> (i))))
            cachedValidIntegerValues.push_back (static_cast<std::int32_t> (i));
}

float ParameterDescriptor::valueToPosition (const ValueVariant& value)
{
    const std::int32_t min = getMinIntValue();
    const std::int32_t max = getMaxIntValue();

    std::int32_t x = value.getInt32();
    if (x < min)
        x = min;
    if (x > max)
        x = max;

    if (! cachedValidIntegerValues.empty())
    {
        const std::size_t c = cachedValidIntegerValues.size();
        const auto found = std::lower_bound (cachedValidIntegerValues.begin(), cachedValidIntegerValues.end(), x);
        const auto index = static_cast<std::size_t> (found - cachedValidIntegerValues.begin());
        return c > 1 ? static_cast<float> (std::min (index, c - 1)) / static_cast<float> (c - 1) : 0.0f;
    }

    if (unsignedCount (min, max) > 1)
        return static_cast<float> (std::int64_t { x } - min) / static_cast<float> (std::int64_t { max } - min);
    return 0.0f;
}

ValueVariant ParameterDescriptor::positionToValue (float position, bool snap, float scale)
{
    const std::int32_t min = getMinIntValue();
    const std::int32_t max = getMaxIntValue();

    // A NaN would pass both bounds and make the index undefined.
    if (std::isnan (position))
        position = 0.0f;
    if (position < 0.0f)
        position = 0.0f;
    if (position > 1.0f)
        position = 1.0f;

    Segment segment;
    ValueVariant result;

    if (! cachedValidIntegerValues.empty())
    {
        const std::size_t c = cachedValidIntegerValues.size();
        std::size_t index = 0;
        if (c > 1)
            index = std::min (c - 1, static_cast<std::size_t> (std::trunc (static_cast<float> (c) * position)));
        result.setInt32 (cachedValidIntegerValues[index]);
    }
    else
    {
        const std::uint32_t count = unsignedCount (min, max);
        std::int64_t k = 0;
        if (count > 1)
            k = std::min (std::int64_t { max } - min,
                          static_cast<std::int64_t> (std::trunc (static_cast<float> (count) * position)));
        result.setInt32 (wrapToInt32 (std::int64_t { min } + k));

        segment.startValue.setInt32 (min);
        segment.startPosition = 0.0f;
        segment.endValue.setInt32 (max);
        segment.endPosition = 1.0f;
    }

    if (! snap || ! cachedValidIntegerValues.empty())
        return result;

    const std::int64_t start = segment.startValue.getInt32();
    const std::int64_t end = segment.endValue.getInt32();

    float gradient = 0.0f;
    if (segment.endPosition != segment.startPosition)
        gradient = std::fabs (static_cast<float> (end - start) / (segment.endPosition - segment.startPosition));

    const std::int64_t step = snapStep (gradient * scale / 1001.0f);

    if (result != segment.startValue && result != segment.endValue && step > 1)
    {
        const std::int64_t w = result.getInt32();
        const std::int64_t half = w < 0 ? -(step / 2) : step / 2;
        std::int64_t rounded = (w + half) - ((w + half) % step);
        if (rounded < start)
            rounded = start;
        if (rounded > end)
            rounded = end;
        result.setInt32 (wrapToInt32 (rounded));
    }
    return result;
}

void ParameterDescriptor::addListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (listenerLock);
    if (std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void ParameterDescriptor::removeListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (listenerLock);
    const auto found = std::find (listeners.begin(), listeners.end(), listener);
    if (found == listeners.end())
        return;

    if (notificationDepth <= 0)
    {
        listeners.erase (found);
    }
    else
    {
        *found = nullptr;
        compactionPending = true;
    }
}

void ParameterDescriptor::callListeners (const ListenerFunction& function)
{
    runListenerPass (function);
}

void ParameterDescriptor::runListenerPass (const ListenerFunction& function)
{
    std::unique_lock<std::mutex> lock (listenerLock);

    // Ends the pass however it ends, so that the depth never stays raised
    // and removals are still compacted.
    struct PassScope
    {
        ParameterDescriptor& owner;
        std::unique_lock<std::mutex>& heldLock;

        ~PassScope()
        {
            if (! heldLock.owns_lock())
                heldLock.lock();

            if (--owner.notificationDepth == 0 && owner.compactionPending)
            {
                owner.listeners.erase (std::remove (owner.listeners.begin(), owner.listeners.end(), nullptr),
                                       owner.listeners.end());
                owner.compactionPending = false;
            }
        }
    };

    ++notificationDepth;
    const PassScope scope { *this, lock };

    const std::size_t count = listeners.size();
    for (std::size_t i = 0; i < count && i < listeners.size(); ++i)
    {
        Listener* const listener = listeners[i];
        if (listener == nullptr)
            continue;

        lock.unlock();
        try
        {
            function (listener, this);
        }
        catch (...)
        {
            // Listeners must not throw; one that does is cut off, the rest still hear.
        }
        lock.lock();
    }
}

} // namespace Lumerant
