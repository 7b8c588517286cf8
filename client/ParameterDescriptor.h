#pragma once

#include "client/ValueVariant.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace VeskProtocolMessage { class ParameterDescriptor; }

namespace Lumerant
{

class Object;
class ParameterControlTaper;

/**
 * Describes the value of one parameter: its type, range, unit, text and
 * storage conversions, valid values, value groups, control taper and related
 * objects. Objects share descriptors; concrete kinds override what they know
 * and keep the defaults for the rest.
 *
 * The integer reading of a value here is the int32 it holds, or 0 for any
 * other kind. Operations may load lazily, so none is const.
 */
class ParameterDescriptor
{
public:
    // The client's own numbering; the wire enumeration orders the last three
    // differently.
    enum class ParameterType : std::int32_t
    {
        NumericInteger = 0,
        NumericFloat = 1,
        String = 2,
        StringList = 3,
        Toggle = 4,
        DatabaseSelector = 5,
        DatabaseUuidSelector = 6,
        ObjectAlias = 7, // the value, an int64, is the identifier of the target object
        ObjectSelector = 8
    };

    /** Hears about one descriptor. Callbacks run with no descriptor lock held
        and may add or remove listeners; they must not throw. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void descriptorChanged (ParameterDescriptor* descriptor) {}
        virtual void descriptorDeleted (ParameterDescriptor* descriptor) {}
    };

    using ListenerFunction = std::function<void (Listener*, ParameterDescriptor*)>;

    ParameterDescriptor (const ParameterDescriptor&) = delete;
    ParameterDescriptor& operator= (const ParameterDescriptor&) = delete;

    // Tells every listener descriptorDeleted first.
    virtual ~ParameterDescriptor();

    virtual ValueVariant getMinValue();
    virtual ValueVariant getMaxValue();
    virtual std::int32_t getMinIntValue();
    virtual std::int32_t getMaxIntValue();
    virtual void valueHook (ValueVariant& value);

    // Ranges wider than this are not enumerated: neither the default list of
    // valid values nor the cache is built for them.
    static constexpr std::int64_t maxEnumeratedValues = 65536;

    // Default: every integer of the range that isValidValue accepts,
    // ascending. False, with the sequence empty, for a range of more than
    // maxEnumeratedValues integers.
    virtual bool getValidValues (std::vector<ValueVariant>& values);

    virtual std::int32_t getCoarseStepSize();

    // Fine steps add the count; coarse steps over 250 values or more move the
    // control position by 1/250 per step; other coarse steps add count times
    // the coarse step size. Added steps are not clamped to the range, only to
    // the int32 limits.
    virtual ValueVariant getValueByRelativeSteps (const ValueVariant& value, std::int32_t steps, bool coarse);

    virtual bool isIntegerType();
    virtual bool allowsUndo();
    virtual bool isValidValue (const ValueVariant& value);
    virtual ParameterType getType() = 0;
    virtual bool canModulate();
    virtual int reservedQuery();
    virtual Object* getModulationSourceObject (std::int32_t sourceId);
    virtual ParameterControlTaper* getControlTaper();
    virtual std::int32_t getLowerIntLimit();
    virtual std::int32_t getUpperIntLimit();
    virtual ValueVariant convertTextToValue (const std::string& text) = 0;
    virtual std::string convertValueToText (const ValueVariant& value) = 0;
    virtual std::int32_t getMaxTextLength();
    virtual std::string getUnitText();
    virtual std::int32_t getValueGroup (const ValueVariant& value);
    virtual std::int32_t getNumValueGroupNames();

    // Never null; the empty text outside the names.
    virtual const char* getValueGroupName (std::int32_t index);

    virtual ValueVariant convertValueToStorage (const ValueVariant& value);
    virtual ValueVariant convertValueFromStorage (const ValueVariant& value);

    // A list ended by 0, or null.
    virtual const std::int32_t* getAssociatedDatabaseTypes();

    // Objects returned stay referenced by the descriptor; a caller that keeps
    // one takes its own reference.
    virtual Object* getAssociatedRootObject();
    virtual bool isAssociatedLeafObject (Object* object);

    // Runs the function once for each listener, with the listener lock
    // released around each call. Listeners added meanwhile are not called;
    // listeners removed meanwhile are not called after their removal.
    virtual void callListeners (const ListenerFunction& function);

    const char* getName() const noexcept { return name; }

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    // Control position 0.0 to 1.0 of a value, and back, through the control
    // taper when there is one, else the cached valid values, else the range.
    // A NaN position reads as 0.0. Snapping rounds the result to a step that
    // suits the slope of the piece it fell in (scale times the value change
    // per 1/1001 of the control).
    float valueToPosition (const ValueVariant& value);
    ValueVariant positionToValue (float position, bool snap, float scale);

    // Fills the cached valid integer values, which then replace the linear
    // range in the control-position mapping. Nothing refreshes them. A range
    // of more than maxEnumeratedValues integers leaves the cache empty.
    void cacheValidIntegerValues();

    // Writes the descriptor's current answers into the message.
    void saveToMessage (VeskProtocolMessage::ParameterDescriptor* message);

protected:
    ParameterDescriptor() = default;

    std::int64_t descriptorId = 0; // the instrument's value descriptor identifier, or 0
    const char* name = "";

    // Guarded by listenerLock; entries are nulled while a pass runs.
    std::vector<Listener*> listeners;
    std::int32_t notificationDepth = 0;
    bool compactionPending = false;
    std::mutex listenerLock;

    std::vector<std::int32_t> cachedValidIntegerValues; // ascending

private:
    void runListenerPass (const ListenerFunction& function);
};

} // namespace Lumerant
