/*
 * Supplies the tree node's default storage answers, its tree walks by name and path, helpers that
 * forward to the value's descriptor, and the listener delivery. Registration, removal and delivery
 * all lock the mutex the concrete class returns from getListenerMutex and share its notification
 * depth and deferred-removal set. deliver raises the depth, calls each listener with the mutex
 * released, then lowers the depth. While the depth is above zero, removals only null entries and
 * record the object. The last delivery to finish compacts every recorded object's sequence.
 */
#include "client/Object.h"

#include <Poco/StringTokenizer.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace Lumerant
{

Object::~Object() = default;

//==============================================================================
const char* Object::getStorageTypeName()                                        { return "Unknown"; }
std::int32_t Object::getStorageVersion()                                        { return 0; }
const VeskProtocolMessage::ObjectInfo* Object::getObjectInfo()                 { return nullptr; }
void Object::setObjectInfo (const VeskProtocolMessage::ObjectInfo&)             {}
bool Object::isStorable()                                                       { return false; }
bool Object::readFromBuffer (const std::string&)                                { return false; }
bool Object::writeToBuffer (std::string&)                                       { return false; }
void Object::writeToStream (google::protobuf::io::CodedOutputStream&)           {}
bool Object::readFromStream (google::protobuf::io::CodedInputStream&)           { return false; }
std::string Object::getDebugString()                                            { return {}; }
bool Object::hasDefaultSettings()                                               { return false; }
bool Object::writeAsDefaults()                                                  { return false; }
bool Object::recallDefaultSettings()                                            { return false; }
void Object::extraStorageHookA()                                                {}
bool Object::extraStorageCheckA()                                               { return true; }
bool Object::extraStorageCheckB()                                               { return true; }
void Object::extraStorageHookB()                                                {}

//==============================================================================
std::int64_t Object::getObjectId()                  { return objectId; }
// Reading the atomic through its implicit conversion is a sequentially consistent load; the link
// carries no reference.
Object* Object::getParent()                         { return parent; }
std::int64_t Object::getDatabaseRowId()             { return 0; }
Poco::UUID Object::getCopiedFromDatabaseUuid()      { return Poco::UUID::null(); }
std::int64_t Object::getCopiedFromDatabaseRowId()   { return 0; }
void Object::databaseUuidHook (Poco::UUID)          {}
bool Object::canCreateChildObject()                 { return false; }
void Object::addReference()                         {}
void Object::release()                              {}
int Object::getReferenceCount()                     { return 0; }

void Object::childValueWillChange (Object*, const ValueVariant&) {}
void Object::childValueChanged (Object*, int)                    {}
void Object::extraChildHookA()                                   {}
void Object::childrenWillBeRemoved (int, int)                    {}
void Object::childrenWereRemoved (int, int)                      {}
void Object::extraChildHookB()                                   {}

Object::Ptr Object::getTargetObject()
{
    // Building the intrusive pointer calls addReference, and dropping it later calls release; in
    // the base both do nothing.
    return Ptr (this); // takes a new reference
}

//==============================================================================
namespace
{
    // False for a null object or an unnamed one; otherwise an exact byte comparison, so "level"
    // does not match "Level".
    bool hasName (Object* object, const char* name)
    {
        if (object == nullptr)
            return false;

        const char* const objectName = object->getName();
        return objectName != nullptr && std::strcmp (objectName, name) == 0;
    }
} // namespace

Object* Object::getChildByName (const char* name)
{
    if (name == nullptr)
        return nullptr;

    // A linear scan that asks getChild for every index, which may resolve children that were not
    // resolved yet; the pointer returned carries no reference.
    const int count = getNumChildren();
    for (int i = 0; i < count; ++i)
        if (Object* const child = getChild (i); hasName (child, name))
            return child;
    return nullptr;
}

int Object::getChildIndexByName (const char* name)
{
    if (name == nullptr)
        return -1;

    const int count = getNumChildren();
    for (int i = 0; i < count; ++i)
        if (hasName (getChild (i), name))
            return i;
    return -1;
}

int Object::getChildIndex (Object* child)
{
    // Compares pointers only, so a null argument matches the first index whose getChild gives
    // null.
    const int count = getNumChildren();
    for (int i = 0; i < count; ++i)
        if (getChild (i) == child)
            return i;
    return -1;
}

Object* Object::getObjectByPath (const char* relativePath)
{
    // A null path is read as the empty one, which has no steps and so gives this object.
    if (relativePath == nullptr)
        relativePath = "";

    // Without TOK_TRIM, blanks around a step are kept, so "Osc 1| Level" looks for a child named "
    // Level"; "a||b" walks the same as "a|b".
    const Poco::StringTokenizer steps (relativePath, "|", Poco::StringTokenizer::TOK_IGNORE_EMPTY);

    Object* current = this;
    for (const std::string& step : steps)
    {
        // Example: "..|Osc 1|Level" goes to the parent, then to its child "Osc 1", then to that
        // child's "Level". A step of exactly ".." always goes up, so a child with that name is
        // never reached by path.
        current = (step == "..") ? current->getParent() : current->getChildByName (step.c_str());
        // A root asked for ".." or a missing child ends the walk here, and null is returned.
        if (current == nullptr)
            break;
    }
    return current;
}

//==============================================================================
bool Object::isValidName (const char* name)
{
    // Rejects "|" because getObjectByPath splits on it, and a line feed; every other character
    // passes.
    return name != nullptr && std::strchr (name, '|') == nullptr && std::strchr (name, '\n') == nullptr;
}

Object* Object::findStorableObject (Object* object)
{
    // The object itself is checked first; null comes back when nothing up to the root is storable.
    while (object != nullptr && ! object->isStorable())
        object = object->getParent();
    return object;
}

bool Object::isDescendantOf (Object* object)
{
    if (object == nullptr)
        return false;

    // The walk starts at the parent, so an object is never its own descendant; for root R and
    // child C, C->isDescendantOf (R) is true and R->isDescendantOf (R) is false.
    for (Object* ancestor = getParent(); ancestor != nullptr; ancestor = ancestor->getParent())
        if (ancestor == object)
            return true;
    return false;
}

bool Object::hasUuid()
{
    return ! getUuid().isNull();
}

Poco::UUID Object::getDatabaseRecordUuid()
{
    // A row id of 0 means no record of its own. With the base defaults both calls give 0 and the
    // nil UUID.
    return getDatabaseRowId() != 0 ? getUuid() : getCopiedFromDatabaseUuid();
}

void Object::setNumChildren (int numChildren)
{
    constexpr int systemChange = changeBySystem;
    const int current = getNumChildren();

    // Example: with 5 children, asking for 7 appends 2 through createChildObjects (-1, 2, 2), and
    // asking for 3 deletes indexes 3 and 4 through deleteChildObjects (3, 2, 2). Asking for 5 does
    // nothing. The returned results are not checked.
    if (numChildren > current)
        createChildObjects (-1, numChildren - current, systemChange);
    else if (numChildren < current)
        deleteChildObjects (numChildren, current - numChildren, systemChange);
}

bool Object::removeChildren (int startIndex, int count, bool flag)
{
    const int numChildren = getNumChildren();
    // Example: with 5 children, removeChildren (3, 10, flag) passes this check and is clipped to a
    // count of 2, while a start of 5 fails here.
    if (count <= 0 || startIndex < 0 || startIndex >= numChildren)
        return false;

    // Listeners are told what was removed, not what was asked for.
    count = std::min (count, numChildren - startIndex);

    // The object's own hooks wrap the local removal. The listeners hear of it last, once the list
    // is already shorter.
    childrenWillBeRemoved (startIndex, count);
    removeChildrenLocally (startIndex, count, flag);
    childrenWereRemoved (startIndex, count);
    notifyChildrenRemoved (startIndex, count);
    return true;
}

bool Object::isDisplayPathSkippedName (const char* name)
{
    return name != nullptr && (std::strcmp (name, "Object") == 0 || std::strcmp (name, "Filter Matrix") == 0);
}

const std::string& Object::getDisplayPathSeparator()
{
    // Never destroyed, so that it outlives every object.
    static const std::string* const separator = new std::string (": ");
    // A function-local static is set up once even under concurrent first calls.
    return *separator;
}

//==============================================================================
ParameterDescriptor& Object::descriptor()
{
    ParameterDescriptor* const result = getParameterDescriptor();
    // The assert only exists without NDEBUG, so every helper below relies on the caller using it
    // only for objects that have a value.
    assert (result != nullptr && "an object with a value always has a descriptor");
    return *result;
}

ValueVariant Object::getMinValue()                       { return descriptor().getMinValue(); }
ValueVariant Object::getMaxValue()                       { return descriptor().getMaxValue(); }
bool Object::isValidValue (const ValueVariant& value)    { return descriptor().isValidValue (value); }
void Object::applyValueHook (ValueVariant& value)        { descriptor().valueHook (value); }
ParameterDescriptor::ParameterType Object::getParameterType() { return descriptor().getType(); }
bool Object::canModulate()                               { return descriptor().canModulate(); }
std::int32_t Object::getMaxTextLength()                  { return descriptor().getMaxTextLength(); }
std::string Object::getUnitText()                        { return descriptor().getUnitText(); }
Object* Object::getModulationSourceObject (std::int32_t sourceId) { return descriptor().getModulationSourceObject (sourceId); }
ValueVariant Object::convertTextToValue (const std::string& text) { return descriptor().convertTextToValue (text); }
ValueVariant Object::getValueForStorage()                { return descriptor().convertValueToStorage (getValue()); }

void Object::setValueFromStorage (const ValueVariant& storedValue)
{
    // Restored values are set as change type 2, a change the system makes itself.
    setValue (descriptor().convertValueFromStorage (storedValue), 2);
}

void Object::setValueFromText (const std::string& text, int changeType)
{
    setValue (descriptor().convertTextToValue (text), changeType);
}

std::string Object::convertValueToTextWithUnit (const ValueVariant& value)
{
    // Example: text "50" with unit "%" gives "50%", and "440" with "Hz" gives "440 Hz".
    std::string text = convertValueToText (value);
    const std::string unit = descriptor().getUnitText();

    if (unit.empty())
        return text;
    if (unit == "%")
        return text + unit;
    return text + " " + unit;
}

std::string Object::getValueText (bool withUnit)
{
    // The value is read once, so the text matches a single snapshot even if the value changes
    // meanwhile.
    const ValueVariant value = getValue();
    return withUnit ? convertValueToTextWithUnit (value) : convertValueToText (value);
}

//==============================================================================
void Object::addListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    // std::mutex is not recursive, so calling this from code that already holds the listener mutex
    // would deadlock.
    const std::lock_guard<std::mutex> lock (*getListenerMutex());

    if (listeners == nullptr)
        listeners = std::make_unique<std::vector<Listener*>>();

    // A listener removed during a running delivery is only nulled and cannot be found here. Adding
    // it again appends a new entry, so one entry remains once the sweep clears the null.
    if (std::find (listeners->begin(), listeners->end(), listener) == listeners->end())
        listeners->push_back (listener);
}

void Object::removeListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (*getListenerMutex());

    if (listeners == nullptr)
        return;

    const auto found = std::find (listeners->begin(), listeners->end(), listener);
    if (found == listeners->end())
        return;

    // Inside any delivery in this mutex's scope, erasing would shift entries that a running loop
    // reaches by index. The entry is nulled instead, and the object is recorded for the sweep;
    // delivery skips null entries either way.
    if (getNotificationDepth() >= 1)
    {
        *found = nullptr;
        if (auto* deferred = getDeferredListenerRemovals())
            deferred->insert (this);
    }
    else
    {
        listeners->erase (found);
    }
}

void Object::removeAllListeners()
{
    const std::lock_guard<std::mutex> lock (*getListenerMutex());

    if (listeners == nullptr)
        return;

    if (getNotificationDepth() >= 1)
    {
        // The entries are nulled in place, not cleared, for the same reason as in removeListener.
        std::fill (listeners->begin(), listeners->end(), nullptr);
        if (auto* deferred = getDeferredListenerRemovals())
            deferred->insert (this);
    }
    else
    {
        listeners->clear();
    }
}

void Object::compactListeners()
{
    // Erase-remove keeps the remaining listeners in their order of registration.
    if (listeners != nullptr)
        listeners->erase (std::remove (listeners->begin(), listeners->end(), nullptr), listeners->end());
}

void Object::sweepDeferredRemovals()
{
    auto* const deferred = getDeferredListenerRemovals();
    if (deferred == nullptr)
        return;

    // Runs with the mutex held, from the last delivery's scope, so no loop is still indexing these
    // sequences.
    for (Object* object : *deferred)
        object->compactListeners();
    deferred->clear();
}

void Object::deliver (CallbackInvoker invoke, void* call)
{
    // The lock is released and taken again around every callback, so it must be a unique_lock
    // rather than a lock_guard.
    std::unique_lock<std::mutex> lock (*getListenerMutex());

    // Ends the delivery however it ends: the depth comes down and the sweep
    // runs even when a callback or a relock throws.
    struct DeliveryScope
    {
        Object& owner;
        std::unique_lock<std::mutex>& heldLock;

        ~DeliveryScope()
        {
            // A throw from lock.lock() in callOutsideLock leaves the mutex unlocked, and the depth
            // and set must only change under it.
            if (! heldLock.owns_lock())
                heldLock.lock();

            owner.adjustNotificationDepth (-1);
            // Nested deliveries raised from inside callbacks may still be iterating, so sequences
            // are compacted only when the outermost one ends.
            if (owner.getNotificationDepth() == 0)
                owner.sweepDeferredRemovals();
        }
    };

    // Raised before any callback runs, so that removals made by the callbacks are deferred rather
    // than erased.
    adjustNotificationDepth (1);
    // Declared after the lock, so it is destroyed first and sweeps while the mutex is still held;
    // the unique_lock then releases the mutex.
    const DeliveryScope scope { *this, lock };

    const auto callOutsideLock = [&] (Listener& listener)
    {
        // Callbacks may call addListener, removeListener or another notification, and each of them
        // locks this same mutex.
        lock.unlock();
        try
        {
            invoke (call, listener);
        }
        catch (...)
        {
            // Listeners must not throw; one that does is cut off at this call.
        }
        lock.lock();
    };

    // Entries are only emptied, never moved, while any delivery runs, so the
    // index stays valid; entries appended meanwhile lie beyond the count.
    const std::size_t count = listeners != nullptr ? listeners->size() : 0;
    // Example: with 3 listeners, if the second removes the first and adds a fourth, the first's
    // entry is nulled after it has already run. The fourth sits at index 3, beyond the count, and
    // is first called by the next delivery.
    for (std::size_t i = 0; i < count && i < listeners->size(); ++i)
        if (Listener* const listener = (*listeners)[i])
            callOutsideLock (*listener);

    // The global listener hears only objects marked by markForGlobalListener, and hears them after
    // every ordinary listener.
    if (notifiesGlobalListener)
        if (Listener* const global = getGlobalListener())
            callOutsideLock (*global);
}

//==============================================================================
void Object::notifyEnablementChanged()                          { notifyListeners (&Listener::enablementChanged); }
// Each wrapper passes a lambda that holds its arguments by reference; deliver returns before the
// parameters go out of scope.
void Object::notifyNameChanged()                                { notifyListeners (&Listener::nameChanged); }
void Object::notifyValueWillChange()                            { notifyListeners (&Listener::valueWillChange); }
void Object::notifyValueChanged (int changeSource)              { notifyListeners (&Listener::valueChanged, changeSource); }
void Object::notifyValueDescriptorChanged()                     { notifyListeners (&Listener::valueDescriptorChanged); }
void Object::notifyObjectInfoChanged()                          { notifyListeners (&Listener::objectInfoChanged); }
void Object::notifyDatabaseIdChanged (bool changedDuringWriteOrRecall) { notifyListeners (&Listener::databaseIdChanged, changedDuringWriteOrRecall); }
void Object::notifyRecallStarted()                              { notifyListeners (&Listener::recallStarted); }
void Object::notifyRecallCompleted()                            { notifyListeners (&Listener::recallCompleted); }
void Object::notifyChildAboutToChange (int childIndex, Object* child) { notifyListeners (&Listener::childAboutToChange, childIndex, child); }
void Object::notifyChildChanged (int childIndex, Object* newChild)    { notifyListeners (&Listener::childChanged, childIndex, newChild); }
void Object::notifyChildrenAdded (int startIndex, int count)    { notifyListeners (&Listener::childrenAdded, startIndex, count); }
void Object::notifyChildrenRemoved (int startIndex, int count)  { notifyListeners (&Listener::childrenRemoved, startIndex, count); }

void Object::notifyChildrenRearranged (const std::vector<std::int32_t>& newOrder)
{
    // The caller's sequence may change while listeners run.
    const std::vector<std::int32_t> order (newOrder);
    notifyListeners (&Listener::childrenRearranged, order);
}

void Object::announceValueChange (const ValueVariant& newValue)
{
    // The parent is read once, and its hook runs before this object's listeners are told.
    if (Object* const parentObject = getParent())
        parentObject->childValueWillChange (this, newValue);
    notifyValueWillChange();
}

void Object::reportValueChange (int changeSource)
{
    if (Object* const parentObject = getParent())
        parentObject->childValueChanged (this, changeSource);
    notifyValueChanged (changeSource);
}

void Object::updateName (const char* newName)
{
    if (newName == nullptr)
        return;

    const char* const current = getName();
    // Example: renaming "Level" to "Level" calls neither setName nor nameChanged. An object with
    // no name yet is always renamed.
    if (current != nullptr && std::strcmp (current, newName) == 0)
        return;

    setName (newName);
    notifyNameChanged();
}

void Object::handleDeletion()
{
    // Listeners hear objectDeleted while still registered. When this runs inside another delivery,
    // their removal is deferred.
    notifyListeners (&Listener::objectDeleted);
    removeAllListeners();
}

void Object::prepareForDeletion()
{
    handleDeletion();

    const std::lock_guard<std::mutex> lock (*getListenerMutex());
    // removeAllListeners may have recorded this object while an outer delivery runs. Erasing it
    // keeps that delivery's sweep from compacting an object that has since been destroyed.
    if (auto* deferred = getDeferredListenerRemovals())
        deferred->erase (this);
}

void Object::markForGlobalListener()
{
    // Example: for root R, child C and grandchild G, marking G sets G, C and R. Marking C later
    // stops at once, because C's ancestors were set by the same upward walk.
    for (Object* object = this; object != nullptr && ! object->notifiesGlobalListener; object = object->getParent())
        object->notifiesGlobalListener = true;
}

} // namespace Lumerant
