#pragma once

#include "client/ParameterDescriptor.h"
#include "client/StorableObjectBase.h"
#include "client/ValueVariant.h"

#include <Poco/UUID.h>
#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Lumerant
{

class UndoManagerBase;

/**
 * The abstract node of the instrument's object tree: name, "|"-separated path,
 * identifier, parent, children, a value with its descriptor, stored settings
 * and listeners. It gives defaults for what an object may lack, the tree
 * walks, and the listener machinery; a concrete class supplies the rest,
 * including the notification state (mutex, depth, deferred removals), so that
 * it decides that state's scope.
 *
 * Objects are shared through boost::intrusive_ptr, which calls addReference
 * and release; the base keeps no count, so lifetime is the concrete class's.
 * Operations may resolve objects lazily, so none is const.
 *
 * Change types: 0 is a user action, 2 a change the system makes itself.
 */
class Object : public StorableObjectBase
{
public:
    /**
     * The callbacks through which an object reports its changes; each gets
     * the object first, valid for the call. All do nothing by default.
     *
     * Callbacks run with no listener lock held, so they may add and remove
     * listeners, release objects and raise further notifications. They must
     * not throw; one that does is cut off at that call, and the delivery
     * carries on with the next listener.
     */
    class Listener
    {
    public:
        // Destruction does not unregister: remove the listener from every
        // object first.
        virtual ~Listener() = default;

        virtual void objectDeleted (Object* object) {}
        virtual void enablementChanged (Object* object) {}
        virtual void nameChanged (Object* object) {}
        virtual void valueWillChange (Object* object) {}
        virtual void valueChanged (Object* object, int changeSource) {}
        virtual void valueDescriptorChanged (Object* object) {}
        virtual void objectInfoChanged (Object* object) {}
        virtual void databaseIdChanged (Object* object, bool changedDuringWriteOrRecall) {}
        virtual void recallStarted (Object* object) {}
        virtual void recallCompleted (Object* object) {}
        virtual void childAboutToChange (Object* object, int childIndex, Object* child) {}
        virtual void childChanged (Object* object, int childIndex, Object* newChild) {}
        virtual void childrenAdded (Object* object, int startIndex, int count) {}
        virtual void childrenRemoved (Object* object, int startIndex, int count) {}
        virtual void childrenRearranged (Object* object, const std::vector<std::int32_t>& newOrder) {}
    };

    using Ptr = boost::intrusive_ptr<Object>;

    /** Change types of the operations that change the instrument's state. */
    enum ChangeType : int
    {
        changeByUserAction = 0,
        changeInternally = 1,
        changeBySystem = 2
    };

    /** The change source of values the instrument reports. */
    static constexpr int changeSourceInstrument = 2;

    /** The cached parent link, which a concrete parent sets and clears when
        it resolves and drops its children. Not counted. */
    std::atomic<Object*>& parentLink() noexcept { return parent; }

    // Frees the listener sequence and tells no one: a concrete class calls
    // prepareForDeletion from its own destructor first.
    ~Object() override;

    Object (const Object&) = delete;
    Object& operator= (const Object&) = delete;

    //==============================================================================
    // Storage defaults

    const char* getStorageTypeName() override;                           // "Unknown"
    std::int32_t getStorageVersion() override;                           // 0
    const VeskProtocolMessage::ObjectInfo* getObjectInfo() override;    // null
    void setObjectInfo (const VeskProtocolMessage::ObjectInfo& info) override;
    bool isStorable() override;                                          // false
    bool readFromBuffer (const std::string& buffer) override;            // false
    bool writeToBuffer (std::string& buffer) override;                   // false
    void writeToStream (google::protobuf::io::CodedOutputStream& stream) override;
    bool readFromStream (google::protobuf::io::CodedInputStream& stream) override; // false
    std::string getDebugString() override;                               // empty
    bool hasDefaultSettings() override;                                  // false
    bool writeAsDefaults() override;                                     // false
    bool recallDefaultSettings() override;                               // false
    void extraStorageHookA() override;
    bool extraStorageCheckA() override;                                  // true
    bool extraStorageCheckB() override;                                  // true
    void extraStorageHookB() override;

    //==============================================================================
    // Identity and tree

    virtual bool isValid() = 0;
    virtual std::int64_t getObjectId();
    virtual void setName (const char* name) = 0;
    virtual const char* getName() = 0;
    virtual std::string getFullPath() = 0;
    virtual std::string getDisplayPath (Object* ancestor) = 0;
    virtual Object* getParent();

    // A list ended by 0.
    virtual const std::int32_t* getDatabaseTypes() = 0;
    virtual Poco::UUID getUuid() = 0;
    virtual std::int64_t getDatabaseRowId();                            // 0
    virtual Poco::UUID getCopiedFromDatabaseUuid();                     // nil
    virtual std::int64_t getCopiedFromDatabaseRowId();                  // 0
    virtual void databaseUuidHook (Poco::UUID uuid);
    virtual std::int64_t writeToDatabase (std::int64_t rowId, const Poco::UUID* newUuid) = 0;
    virtual bool copyFromDatabase (std::int64_t rowId, int changeType) = 0;

    // The object an alias names; by default this object, with a new reference.
    virtual Ptr getTargetObject();

    virtual int getNumChildren() = 0;

    // The first child in index order with exactly this name; null children
    // are skipped.
    virtual Object* getChildByName (const char* name);

    // Null outside 0 .. getNumChildren() - 1.
    virtual Object* getChild (int index) = 0;

    // Steps separated by "|", empty steps ignored; ".." is the parent. The
    // empty path is this object; a failed step gives null. No reference taken.
    virtual Object* getObjectByPath (const char* relativePath);

    virtual int getChildIndexByName (const char* name);                 // -1 when none
    virtual int getChildIndex (Object* child);                          // -1 when none
    virtual bool hasDynamicChildren() = 0;
    virtual bool canCreateChildObject();                                // false
    virtual const char* getChildStorageTypeName() = 0;
    virtual bool canCreateType (const char* storageTypeName) = 0;

    // A start index of -1 appends.
    virtual int createChildObjects (int startIndex, int count, int changeType) = 0;
    virtual bool deleteChildObjects (int startIndex, int count, int changeType) = 0;
    virtual void rearrangeChildObjects (const std::vector<std::int32_t>& newOrder, int changeType) = 0;

    virtual void addReference();
    virtual void release();
    virtual int getReferenceCount();                                    // 0

    //==============================================================================
    // Value

    // Never null for an object that has a value.
    virtual ParameterDescriptor* getParameterDescriptor() = 0;
    virtual bool hasParameterDescriptor() = 0;
    virtual ValueVariant getValue() = 0;
    virtual void setValue (const ValueVariant& value, int changeType) = 0;
    virtual void setValueByRelativeSteps (int steps, bool coarse, int changeType) = 0;
    virtual void suggestValue (const ValueVariant& value) = 0;
    virtual bool isValueEditable() = 0;
    virtual bool readFromBufferUndoable (const std::string& buffer) = 0;
    virtual bool recallDefaultSettingsUndoable() = 0;
    virtual bool collectModulationTargets (std::vector<Ptr>& targets) = 0;
    virtual std::string convertValueToText (const ValueVariant& value) = 0;

    //==============================================================================
    // Listeners

    // Appends unless already registered; a delivery already running does not
    // call it. Must not be called with the listener mutex held.
    virtual void addListener (Listener* listener);

    // While any delivery runs the entry is only emptied, and swept out when
    // the last delivery ends. Unknown listeners are ignored.
    virtual void removeListener (Listener* listener);

    virtual UndoManagerBase* getUndoManager() = 0;

    // Stores a value and notifies; storeValueQuietly stores without notifying.
    virtual void setLocalValue (const ValueVariant& value, int changeSource) = 0;

    // Hooks raised on the parent by a child's value notifications, and on the
    // object itself by removeChildren.
    virtual void childValueWillChange (Object* child, const ValueVariant& newValue);
    virtual void childValueChanged (Object* child, int changeSource);
    virtual void extraChildHookA();
    virtual void childrenWillBeRemoved (int startIndex, int count);
    virtual void childrenWereRemoved (int startIndex, int count);
    virtual void extraChildHookB();

    virtual void storeValueQuietly (const ValueVariant& value) = 0;

    // A child only if it is already resolved.
    virtual Object* getCachedChild (int index) = 0;

    // Drops children from the local list; the flag is passed through.
    virtual void removeChildrenLocally (int startIndex, int count, bool flag) = 0;

protected:
    // Notification state: the number of deliveries running, the objects whose
    // sequences hold emptied entries, the mutex over both and every listener
    // sequence of that scope, and the listener that hears marked objects.
    virtual void adjustNotificationDepth (int delta) = 0;
    virtual int getNotificationDepth() = 0;
    virtual Listener* getGlobalListener() = 0;
    virtual std::mutex* getListenerMutex() = 0;
    virtual std::set<Object*>* getDeferredListenerRemovals() = 0;

public:
    //==============================================================================
    // Non-virtual helpers

    // False for null and for a name containing "|" or a line feed.
    static bool isValidName (const char* name);

    // The first object from this one up through its parents that is storable.
    static Object* findStorableObject (Object* object);

    // Whether the object is reached by walking up from this object's parent.
    bool isDescendantOf (Object* object);

    bool hasUuid();

    // getUuid for a database record, else the UUID it was copied from.
    Poco::UUID getDatabaseRecordUuid();

    // Asks for as many children to be created (appended) or deleted (from the
    // end) as bring the count to numChildren; change type 2.
    void setNumChildren (int numChildren);

    // Removes children locally and tells listeners childrenRemoved. False,
    // doing nothing, unless 0 <= startIndex < getNumChildren() and count > 0;
    // the count is clipped to the children that exist.
    bool removeChildren (int startIndex, int count, bool flag);

    static bool isDisplayPathSkippedName (const char* name);
    static const std::string& getDisplayPathSeparator();

    bool isEnabled() const noexcept { return enabled; }

    // Descriptor conveniences
    ValueVariant getMinValue();
    ValueVariant getMaxValue();
    bool isValidValue (const ValueVariant& value);
    void applyValueHook (ValueVariant& value);
    ParameterDescriptor::ParameterType getParameterType();
    bool canModulate();
    std::int32_t getMaxTextLength();
    std::string getUnitText();
    Object* getModulationSourceObject (std::int32_t sourceId);
    ValueVariant convertTextToValue (const std::string& text);
    ValueVariant getValueForStorage();
    void setValueFromStorage (const ValueVariant& storedValue);
    void setValueFromText (const std::string& text, int changeType);

    // The value's text and then the unit: "%" directly, any other unit after
    // one blank.
    std::string convertValueToTextWithUnit (const ValueVariant& value);
    std::string getValueText (bool withUnit);

    //==============================================================================
    // Notifications; each is one delivery to every listener, then to the
    // global listener when this object is marked for it. Must not be called
    // with the listener mutex held.

    void notifyEnablementChanged();
    void notifyNameChanged();
    void notifyValueWillChange();
    void notifyValueChanged (int changeSource);
    void notifyValueDescriptorChanged();
    void notifyObjectInfoChanged();
    void notifyDatabaseIdChanged (bool changedDuringWriteOrRecall);
    void notifyRecallStarted();
    void notifyRecallCompleted();
    void notifyChildAboutToChange (int childIndex, Object* child);
    void notifyChildChanged (int childIndex, Object* newChild);
    void notifyChildrenAdded (int startIndex, int count);
    void notifyChildrenRemoved (int startIndex, int count);
    void notifyChildrenRearranged (const std::vector<std::int32_t>& newOrder);

    // The parent's hook, then the listeners.
    void announceValueChange (const ValueVariant& newValue);
    void reportValueChange (int changeSource);

    // setName and nameChanged, only when the name differs byte for byte.
    void updateName (const char* newName);

    // objectDeleted, then every listener removed.
    void handleDeletion();

    // handleDeletion, and this object out of the deferred removals, so that
    // no later sweep touches it. For the concrete destructor.
    void prepareForDeletion();

    void removeAllListeners();

    // Marks this object and its ancestors, up to one already marked.
    void markForGlobalListener();

protected:
    Object() = default;

    // One delivery of one callback.
    template <typename... Params, typename... Args>
    void notifyListeners (void (Listener::*callback) (Object*, Params...), Args&&... args)
    {
        auto call = [&] (Listener& listener) { (listener.*callback) (this, args...); };
        deliver (&invokeCallback<decltype (call)>, &call);
    }

    // Removes emptied entries. The caller holds the listener mutex.
    void compactListeners();

    std::atomic<bool> notifiesGlobalListener { false };
    std::atomic<bool> enabled { true };
    std::atomic<Object*> parent { nullptr }; // not counted; set by the concrete class
    std::atomic<std::int64_t> objectId { 0 }; // 0: invalid

    // Guarded by the listener mutex; created by the first addListener.
    std::unique_ptr<std::vector<Listener*>> listeners;

private:
    using CallbackInvoker = void (*) (void* call, Listener& listener);

    template <typename Call>
    static void invokeCallback (void* call, Listener& listener)
    {
        (*static_cast<Call*> (call)) (listener);
    }

    void deliver (CallbackInvoker invoke, void* call);
    void sweepDeferredRemovals();

    ParameterDescriptor& descriptor();
};

inline void intrusive_ptr_add_ref (Object* object) { object->addReference(); }
inline void intrusive_ptr_release (Object* object) { object->release(); }

} // namespace Lumerant
