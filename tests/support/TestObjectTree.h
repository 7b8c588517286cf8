/*
 * Provides an in-memory Object tree for exercising the base object's notification and child logic
 * without an instrument. Every TestObject of one tree hands the same NotificationState to the base
 * class through its protected hooks, so nesting depth, deferred listener removals, the global
 * listener and the listener mutex are shared by the whole tree. TestObject owns its children,
 * answers queries from public fields the test sets, and records calls in vectors for later checks.
 * TestDescriptor answers from settable fields and converts values by fixed rules. A
 * NotificationState must outlive every object built on it, because each object keeps a reference
 * to it.
 */
#pragma once

#include "client/Object.h"
#include "client/ParameterDescriptor.h"

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// A small in-memory object tree and descriptor for testing the object node.

namespace TestTree
{

// The notification state that a concrete object class supplies; one per test,
// shared by every object of its tree, as the remote object shares one for the
// whole process.
struct NotificationState
{
    // This is the mutex that getListenerMutex returns; depthNow, isDeferred and listenerEntries
    // lock it to read the shared state.
    std::mutex mutex;
    // Changed by adjustNotificationDepth and read by getNotificationDepth on any object of the
    // tree.
    int depth = 0;
    // The set that getDeferredListenerRemovals hands to the base class.
    std::set<Lumerant::Object*> deferred;
    // Null means no global listener.
    Lumerant::Object::Listener* globalListener = nullptr;

    int depthNow()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return depth;
    }

    bool isDeferred (Lumerant::Object* object)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return deferred.count (object) != 0;
    }
};

// A descriptor whose answers the test sets. Texts are the value's own text;
// storage form is the value plus 1000.
class TestDescriptor : public Lumerant::ParameterDescriptor
{
public:
    using ParameterType = Lumerant::ParameterDescriptor::ParameterType;
    using ValueVariant = Lumerant::ValueVariant;

    ParameterType type = ParameterType::NumericInteger;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t coarseStepSize = 1;
    std::string unit;
    std::int32_t maxTextLength = 0;
    bool modulates = false;
    Lumerant::Object* modulationSource = nullptr;
    // Only an Int32 equal to this is refused. A value of any other type always passes.
    std::int32_t invalidValue = std::numeric_limits<std::int32_t>::min(); // the one value isValidValue refuses
    std::vector<ValueVariant> hookedValues;

    TestDescriptor() = default;
    TestDescriptor (std::int32_t min, std::int32_t max) : minimum (min), maximum (max) {}

    void setName (const char* newName) { name = newName; }

    std::int32_t getMinIntValue() override { return minimum; }
    std::int32_t getMaxIntValue() override { return maximum; }
    std::int32_t getCoarseStepSize() override { return coarseStepSize; }
    ParameterType getType() override { return type; }
    bool canModulate() override { return modulates; }
    std::int32_t getMaxTextLength() override { return maxTextLength; }
    std::string getUnitText() override { return unit; }
    // Only source id 3 yields the settable source; every other id yields null.
    Lumerant::Object* getModulationSourceObject (std::int32_t sourceId) override { return sourceId == 3 ? modulationSource : nullptr; }

    bool isValidValue (const ValueVariant& value) override
    {
        return value.getType() != ValueVariant::Type::Int32 || value.getInt32() != invalidValue;
    }

    void valueHook (ValueVariant& value) override
    {
        // The value is recorded before it is doubled, so 21 is stored as 21 and comes back as 42.
        hookedValues.push_back (value);
        value.setInt32 (value.toInt32() * 2);
    }

    // The text is parsed by ValueVariant's own conversion, so "12" gives the Int32 12.
    ValueVariant convertTextToValue (const std::string& text) override { return ValueVariant (ValueVariant (text).toInt32()); }
    std::string convertValueToText (const ValueVariant& value) override { return value.toText(); }
    // For example, 5 is stored as 1005, and 1005 is read back as 5.
    ValueVariant convertValueToStorage (const ValueVariant& value) override { return ValueVariant (value.toInt32() + 1000); }
    ValueVariant convertValueFromStorage (const ValueVariant& value) override { return ValueVariant (value.toInt32() - 1000); }
};

// An object that owns its children. Children are appended by name; a "hole"
// is a child position that resolves to null.
class TestObject : public Lumerant::Object
{
public:
    using ValueVariant = Lumerant::ValueVariant;

    // In localRemovals the third field holds the flag, as 1 or 0, instead of a change type.
    struct ChildCall
    {
        int start;
        int count;
        int changeType;
        bool operator== (const ChildCall& other) const { return start == other.start && count == other.count && changeType == other.changeType; }
    };

    TestObject (std::string objectName, NotificationState& notificationState)
        : name (std::move (objectName)), state (notificationState)
    {
        // The counter starts at 1 and every object takes the next value, so no id is zero and
        // isValid holds for every object.
        objectId = nextId++;
    }

    ~TestObject() override
    {
        // Runs in the destructor body, before the children vector is destroyed, so the children
        // are still reachable then.
        prepareForDeletion();
    }

    TestObject& addChild (const std::string& childName)
    {
        // The child shares this object's notification state. A unique_ptr keeps the returned
        // reference valid when the vector grows.
        children.push_back (std::make_unique<TestObject> (childName, state));
        children.back()->parent = this;
        return *children.back();
    }

    // A hole counts in getNumChildren, but getChild returns null for it.
    void addHole() { children.push_back (nullptr); }

    //==============================================================================
    // Test access to protected state

    bool isMarkedForGlobalListener() const { return notifiesGlobalListener; }

    // A copy of the listener sequence, emptied entries included.
    std::vector<Listener*> listenerEntries()
    {
        const std::lock_guard<std::mutex> lock (state.mutex);
        // A null listener sequence means none was ever created, and it gives an empty copy.
        return listeners != nullptr ? *listeners : std::vector<Listener*>();
    }

    //==============================================================================
    // Settable answers and recorded calls

    ValueVariant value;
    Lumerant::ParameterDescriptor* descriptor = nullptr;
    bool storable = false;
    Poco::UUID uuid;
    std::int64_t databaseRowId = 0;
    Poco::UUID copiedFromUuid;
    // Only counted; nothing is deleted when the count reaches zero.
    std::atomic<int> references { 0 };

    std::vector<ChildCall> createCalls;
    std::vector<ChildCall> deleteCalls;
    std::vector<ChildCall> localRemovals;
    std::vector<std::pair<int, int>> willRemoveHooks;
    std::vector<std::pair<int, int>> wereRemovedHooks;
    std::vector<std::pair<ValueVariant, int>> setValueCalls;
    std::vector<std::string> parentHooks; // "willChange <child> <value>" and "changed <child> <source>"
    // Also counts calls made through getCachedChild and calls with an out-of-range index.
    int getChildCalls = 0;

    //==============================================================================
    bool isValid() override { return objectId != 0; }
    void setName (const char* newName) override { name = newName; }
    const char* getName() override { return name.c_str(); }
    // The full path is just the object's own name.
    std::string getFullPath() override { return name; }
    std::string getDisplayPath (Object*) override { return {}; }
    const std::int32_t* getDatabaseTypes() override { return databaseTypes; }
    Poco::UUID getUuid() override { return uuid; }
    std::int64_t getDatabaseRowId() override { return databaseRowId; }
    Poco::UUID getCopiedFromDatabaseUuid() override { return copiedFromUuid; }
    std::int64_t writeToDatabase (std::int64_t, const Poco::UUID*) override { return 0; }
    bool copyFromDatabase (std::int64_t, int) override { return false; }
    bool isStorable() override { return storable; }

    int getNumChildren() override { return static_cast<int> (children.size()); }

    Object* getChild (int index) override
    {
        ++getChildCalls;
        // Any index outside [0, size) gives null instead of failing.
        if (index < 0 || index >= getNumChildren())
            return nullptr;
        return children[static_cast<std::size_t> (index)].get();
    }

    bool hasDynamicChildren() override { return true; }
    const char* getChildStorageTypeName() override { return "Test"; }
    bool canCreateType (const char*) override { return false; }

    int createChildObjects (int start, int count, int changeType) override
    {
        createCalls.push_back ({ start, count, changeType });
        // Reports all count objects as created, but adds no children.
        return count;
    }

    bool deleteChildObjects (int start, int count, int changeType) override
    {
        // Records the call and reports success without removing any child; removeChildrenLocally
        // is what shrinks the list.
        deleteCalls.push_back ({ start, count, changeType });
        return true;
    }

    void rearrangeChildObjects (const std::vector<std::int32_t>&, int) override {}

    void addReference() override { ++references; }
    void release() override { --references; }
    int getReferenceCount() override { return references; }

    Lumerant::ParameterDescriptor* getParameterDescriptor() override { return descriptor; }
    bool hasParameterDescriptor() override { return descriptor != nullptr; }
    ValueVariant getValue() override { return value; }
    // Records the value and change type only; the stored value stays the same.
    void setValue (const ValueVariant& newValue, int changeType) override { setValueCalls.emplace_back (newValue, changeType); }
    void setValueByRelativeSteps (int, bool, int) override {}
    void suggestValue (const ValueVariant&) override {}
    bool isValueEditable() override { return true; }
    bool readFromBufferUndoable (const std::string&) override { return false; }
    bool recallDefaultSettingsUndoable() override { return false; }
    bool collectModulationTargets (std::vector<Ptr>&) override { return false; }
    std::string convertValueToText (const ValueVariant& v) override { return "<" + v.toText() + ">"; }
    Lumerant::UndoManagerBase* getUndoManager() override { return nullptr; }

    void setLocalValue (const ValueVariant& newValue, int changeSource) override
    {
        // The base class announces the change before the value is stored and reports it after, so
        // listeners see the change begin while the old value is still in place. storeValueQuietly
        // skips both steps.
        announceValueChange (newValue);
        value = newValue;
        reportValueChange (changeSource);
    }

    void storeValueQuietly (const ValueVariant& newValue) override { value = newValue; }

    void childValueWillChange (Object* child, const ValueVariant& newValue) override
    {
        parentHooks.push_back (std::string ("willChange ") + child->getName() + " " + newValue.toText());
    }

    void childValueChanged (Object* child, int changeSource) override
    {
        parentHooks.push_back (std::string ("changed ") + child->getName() + " " + std::to_string (changeSource));
    }

    void childrenWillBeRemoved (int start, int count) override { willRemoveHooks.emplace_back (start, count); }
    void childrenWereRemoved (int start, int count) override { wereRemovedHooks.emplace_back (start, count); }

    Object* getCachedChild (int index) override { return getChild (index); }

    void removeChildrenLocally (int start, int count, bool flag) override
    {
        localRemovals.push_back ({ start, count, flag ? 1 : 0 });
        const auto first = children.begin() + start;
        // The count is clipped to the end of the list: with 5 children, start 3 and count 10,
        // positions 3 and 4 are erased. The start must lie within [0, size].
        const auto last = (count >= static_cast<int> (children.end() - first)) ? children.end() : first + count;
        children.erase (first, last);
    }

protected:
    // Changes the tree-wide depth through the shared state, so the depth nests across objects.
    void adjustNotificationDepth (int delta) override { state.depth += delta; }
    int getNotificationDepth() override { return state.depth; }
    Listener* getGlobalListener() override { return state.globalListener; }
    std::mutex* getListenerMutex() override { return &state.mutex; }
    std::set<Object*>* getDeferredListenerRemovals() override { return &state.deferred; }

private:
    // Shared by every TestObject in the process and never reset, so ids keep rising from one test
    // to the next.
    static inline std::atomic<std::int64_t> nextId { 1 };
    static constexpr std::int32_t databaseTypes[] = { 4, 7, 0 };

    std::string name;
    // A reference: the NotificationState must outlive this object and every child built from it.
    NotificationState& state;
    std::vector<std::unique_ptr<TestObject>> children;
};

} // namespace TestTree
