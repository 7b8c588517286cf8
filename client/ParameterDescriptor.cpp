/*
 * Gives parameter descriptors their default behaviour, plus shared logic built on the virtual
 * queries for range, validity, taper and step size. A control position in 0..1 maps to a value
 * through the taper when there is one, else through the cached list of valid integers, else
 * linearly over min..max. positionToValue can then snap the result to a rounded step. Descriptors
 * are written to their protocol message from the same queries. Listeners live in a mutex-guarded
 * list that tolerates removal and nested passes while a notification pass runs.
 */
#include "client/ParameterDescriptor.h"

#include "client/ParameterControlTaper.h"
#include "client/ParameterTypeStorageConverter.h"
#include "client/SaturatingArithmetic.h"
#include "client/ValueUtilities.h"

#include "Parameter/ParameterDescriptor.pb.h"

#include <algorithm>
#include <cmath>

namespace Lumerant
{

namespace
{
    // The number of integers from min to max, which does not fit int32 for
    // the widest ranges; zero or less for an inverted range.
    std::int64_t rangeCount (std::int32_t min, std::int32_t max) noexcept
    {
        // Widened before subtracting: INT32_MIN..INT32_MAX gives 4294967296, and 5..3 gives -1.
        return std::int64_t { max } - min + 1;
    }

    // Step size for snapping, from the value change per 1/1001 of the
    // control. Capped so that the rounding below stays within 64 bits; any
    // step of that size already spans every int32.
    std::int64_t snapStep (float h) noexcept
    {
        if (! (h > 1.0f))
            return 1;

        // The step is the power of ten at or below h, or 5 or 10 times it: h = 10 gives 10, h = 12
        // and h = 37 give 50, and h = 99.9 gives 100.
        const double exponent = std::min (std::trunc (std::log10 (static_cast<double> (h))), 12.0);
        const auto t = static_cast<std::int64_t> (std::pow (10.0, exponent));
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

// These defaults describe an integer parameter whose range is 0 to 0, with no taper, no value
// groups and identity storage conversion; subclasses override what differs.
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

    const std::int32_t min = getMinIntValue();
    const std::int32_t max = getMaxIntValue();
    // An inverted range has a count of zero or less, passes this test and returns true with no
    // values; only a range above maxEnumeratedValues fails.
    if (rangeCount (min, max) > maxEnumeratedValues)
        return false;

    // 64-bit counter: the walk must end after a maximum of INT32_MAX.
    for (std::int64_t i = min; i <= max; ++i)
    {
        const ValueVariant candidate (static_cast<std::int32_t> (i));
        if (isValidValue (candidate))
            values.push_back (candidate);
    }
    return true;
}

ValueVariant ParameterDescriptor::getValueByRelativeSteps (const ValueVariant& value, std::int32_t steps, bool coarse)
{
    // Fine steps move by whole units, saturated at the int32 bounds, so INT32_MAX plus 1 stays
    // INT32_MAX. The descriptor's own range is not applied here.
    if (! coarse)
        return ValueVariant (saturateToInt32 (std::int64_t { value.getInt32() } + steps));

    const std::int32_t stepSize = getCoarseStepSize();

    // A range of 250 or more values with unit step size moves by 1/250 of the control per step,
    // snapped. For 0..999 at 400, one step gives position about 0.4044 and value 404.
    if (stepSize == 1 && rangeCount (getMinIntValue(), getMaxIntValue()) >= 250)
    {
        const float position = valueToPosition (value);
        return positionToValue (position + static_cast<float> (steps) / 250.0f, true, 1.0f);
    }

    return ValueVariant (saturateToInt32 (std::int64_t { value.getInt32() } + std::int64_t { steps } * stepSize));
}

// Holds every value isValidValue accepts, in ascending order. Once filled, the cache takes
// precedence over the linear mapping in both directions, and it changes only when this is called
// again.
void ParameterDescriptor::cacheValidIntegerValues()
{
    cachedValidIntegerValues.clear();

    const std::int32_t min = getMinIntValue();
    const std::int32_t max = getMaxIntValue();
    const std::int64_t count = rangeCount (min, max);
    if (count > maxEnumeratedValues)
        return;

    if (count > 0)
        cachedValidIntegerValues.reserve (static_cast<std::size_t> (count));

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

    if (const ParameterControlTaper* const taper = getControlTaper())
        return taper->valueToPosition (ValueVariant (x));

    if (! cachedValidIntegerValues.empty())
    {
        const std::size_t c = cachedValidIntegerValues.size();
        // A value between valid ones maps to the next valid value above it. With {0, 2, 5, 9}, x =
        // 3 finds 5 at index 2 and gives 2/3; a single cached value gives 0.
        const auto found = std::lower_bound (cachedValidIntegerValues.begin(), cachedValidIntegerValues.end(), x);
        const auto index = static_cast<std::size_t> (found - cachedValidIntegerValues.begin());
        return c > 1 ? static_cast<float> (std::min (index, c - 1)) / static_cast<float> (c - 1) : 0.0f;
    }

    // Linear across the range: 0..10 with x = 5 gives 0.5. The count test keeps the divisor from
    // being zero.
    if (rangeCount (min, max) > 1)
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

    ControlTaperSegment segment;
    ValueVariant result;
    ParameterControlTaper* const taper = getControlTaper();

    if (taper != nullptr)
    {
        result = taper->positionToValue (position, scale, &segment);
    }
    else if (! cachedValidIntegerValues.empty())
    {
        const std::size_t c = cachedValidIntegerValues.size();
        std::size_t index = 0;
        // The control is split into c equal slices. With c = 4, position 0.6 picks index 2, and
        // position 1.0 gives 4, which is capped to the last index, 3.
        if (c > 1)
            index = std::min (c - 1, static_cast<std::size_t> (std::trunc (static_cast<float> (c) * position)));
        result.setInt32 (cachedValidIntegerValues[index]);
    }
    else
    {
        const std::int64_t count = rangeCount (min, max);
        std::int64_t k = 0;
        // The same slicing over the integers: 0..9 at position 0.55 gives k = 5 and value 5, while
        // position 1.0 gives 10, capped to max - min = 9.
        if (count > 1)
            k = std::min (std::int64_t { max } - min,
                          static_cast<std::int64_t> (std::trunc (static_cast<float> (count) * position)));
        result.setInt32 (saturateToInt32 (std::int64_t { min } + k));

        segment.startValue.setInt32 (min);
        segment.startPosition = 0.0f;
        segment.endValue.setInt32 (max);
        segment.endPosition = 1.0f;
    }

    // Cached values are already the valid ones, so they are never snapped.
    if (! snap || ! cachedValidIntegerValues.empty())
        return result;

    const std::int64_t start = segment.startValue.getInt32();
    const std::int64_t end = segment.endValue.getInt32();

    float gradient = 0.0f;
    if (segment.endPosition != segment.startPosition)
        gradient = std::fabs (static_cast<float> (end - start) / (segment.endPosition - segment.startPosition));

    // h is the value change over 1/1001 of the control, times scale. For 0..100000 without a
    // taper, h is about 99.9, which gives a step of 100.
    const float h = gradient * scale / 1001.0f;

    std::int64_t step = 1; // also for a NaN slope, from NaN positions in a taper
    if (! std::isnan (h))
        step = taper != nullptr && taper->hasQuantizationSteps() ? taper->getQuantizationStep (saturatingTruncate (h))
                                                                 : snapStep (h);

    // The piece's ends are never rounded, so its bounds stay reachable. Rounding goes half away
    // from zero, because % truncates toward zero: 12345 becomes 12300 and -12350 becomes -12400.
    if (result != segment.startValue && result != segment.endValue && step > 1)
    {
        const std::int64_t w = result.getInt32();
        const std::int64_t half = w < 0 ? -(step / 2) : step / 2;
        std::int64_t rounded = (w + half) - ((w + half) % step);

        // Kept within the piece; a falling piece has its ends the other way round.
        const std::int64_t low = std::min (start, end);
        const std::int64_t high = std::max (start, end);
        if (rounded < low)
            rounded = low;
        if (rounded > high)
            rounded = high;
        result.setInt32 (saturateToInt32 (rounded));
    }
    return result;
}

void ParameterDescriptor::saveToMessage (VeskProtocolMessage::ParameterDescriptor* message)
{
    if (message == nullptr)
        return;

    // Name, unit text and maximum text length are written only when set, so otherwise those
    // optional fields stay absent.
    const std::string descriptorName = getName();
    if (! descriptorName.empty())
        message->set_name (descriptorName);

    getMinValue().toMessage (message->mutable_min_value());
    getMaxValue().toMessage (message->mutable_max_value());
    message->set_can_modulate (canModulate());
    message->set_allow_undo (allowsUndo());
    message->set_type (ParameterTypeStorageConverter::getInstance().toStored (getType()));

    const std::string unit = getUnitText();
    if (! unit.empty())
        message->set_unit_text (unit);

    const std::int32_t maxTextLength = getMaxTextLength();
    if (maxTextLength != 0)
        message->set_max_text_length (maxTextLength);

    if (const ParameterControlTaper* const taper = getControlTaper())
        taper->saveToMessage (*message->mutable_control_taper());

    const std::int32_t groupCount = getNumValueGroupNames();
    // A null group name is written as an empty string, so each group keeps its index in the
    // repeated field.
    for (std::int32_t i = 0; i < groupCount; ++i)
    {
        const char* const groupName = getValueGroupName (i);
        message->add_value_group_name (groupName != nullptr ? groupName : "");
    }
}

// Null and already registered listeners are ignored, so each listener is called at most once per
// pass.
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

    // During a pass the slot is nulled instead of erased, so indices in the running loop do not
    // shift; the outermost pass compacts the list afterwards.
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
    // The mutex is held except while a listener runs. Listeners may therefore add or remove
    // listeners, or start a nested pass, without deadlocking on this non-recursive mutex.
    std::unique_lock<std::mutex> lock (listenerLock);

    // Ends the pass however it ends, so that the depth never stays raised
    // and removals are still compacted.
    struct PassScope
    {
        ParameterDescriptor& owner;
        std::unique_lock<std::mutex>& heldLock;

        ~PassScope()
        {
            // The callback runs unlocked, so if the pass ends there, the mutex is taken back
            // before the shared state is touched.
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
    // Declared after lock, the scope is destroyed first, so the depth drops and compaction runs
    // while the mutex is still held.
    const PassScope scope { *this, lock };

    // Listeners added during the pass are not called in it; the size check keeps the index in
    // range if the list has shrunk.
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
