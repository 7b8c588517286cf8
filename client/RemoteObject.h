#pragma once

#include "client/Object.h"
#include "client/ParameterDescriptor.h"
#include "client/ServerMessageListener.h"

#include "Storage/ObjectInfo.pb.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace VeskProtocolMessage
{
class GetDigestResponse;
class ObjectService_Stub;
class ObjectPath;
}

namespace Lumerant
{

class Client;
class RemoteParameterDescriptor;
class RemoteUndoManager;

/**
 * The client's proxy of one object of the instrument's object tree. It reads
 * the object's digest once, resolves children and parent when asked, follows
 * the instrument's notifications on the client's receive thread and sends
 * every change to the instrument.
 *
 * Shared by an intrusive count. A new proxy starts with one reference, its
 * creator's, which the creator adopts (Object::Ptr (proxy, false)). When the
 * count reaches 0 the proxy leaves the client and is deleted later on the
 * client's receive thread; from then on no lookup hands it out again.
 *
 * Texts, the object information and the database types are returned as
 * pointers into values that are replaced, never changed in place, and the
 * replaced ones are kept until the proxy goes, so a reader on one thread is
 * never left with freed memory by a notification on another.
 *
 * An invalid proxy (identifier 0) sends nothing: its instrument operations
 * fail locally.
 */
class RemoteObject : public Object, public ServerMessageListener, public ParameterDescriptor::Listener
{
public:
    RemoteObject (Client* client, const std::int64_t& objectId);
    RemoteObject (Client* client, const std::string& path);
    RemoteObject (Client* client, const VeskProtocolMessage::GetDigestResponse& digest);
    ~RemoteObject() override;

    //==============================================================================
    // For the client's directory

    void setFullPath (const std::string& path);
    std::vector<std::int64_t> getParentIds();

    // Adds a reference unless the count has already reached 0 once.
    bool tryAddReference();
    bool isReleased();

    RemoteParameterDescriptor* getRemoteDescriptor();

    // getParent and getChild hand out plain pointers that hold nothing.
    // getChild's child lasts while this object's entry holds it: until the
    // child list changes or this object goes. getParent's parent lasts while
    // something else holds it: a proxy of the parent that lists this object
    // lasts until it goes or drops this object from its children; one that
    // this object held by a count lasts only until a proxy of the parent next
    // lists this object (a getChild on any thread, or a change of the
    // parent's children), when every such hold goes, those behind earlier
    // getParent answers included. Either can happen on another thread at any
    // moment, so a plain pointer serves only on the receive thread, within
    // the notification that got it, while no other thread looks objects up.
    // Every other caller, and any on another thread than the receive thread,
    // uses these, which take a reference for the caller.
    Ptr getParentObject();
    Ptr getChildObject (int index);

    //==============================================================================
    const char* getStorageTypeName() override;
    std::int32_t getStorageVersion() override;
    const VeskProtocolMessage::ObjectInfo* getObjectInfo() override;
    void setObjectInfo (const VeskProtocolMessage::ObjectInfo& info) override;
    bool isStorable() override;
    bool readFromBuffer (const std::string& buffer) override;
    bool writeToBuffer (std::string& buffer) override;
    void writeToStream (google::protobuf::io::CodedOutputStream& stream) override;
    bool readFromStream (google::protobuf::io::CodedInputStream& stream) override;
    std::string getDebugString() override;
    bool hasDefaultSettings() override;
    bool writeAsDefaults() override;
    bool recallDefaultSettings() override;

    bool isValid() override;
    void setName (const char* name) override;
    const char* getName() override;
    std::string getFullPath() override;
    std::string getDisplayPath (Object* ancestor) override;
    Object* getParent() override; // how long its answer lasts: getParentObject above

    const std::int32_t* getDatabaseTypes() override;
    Poco::UUID getUuid() override;
    std::int64_t getDatabaseRowId() override;
    Poco::UUID getCopiedFromDatabaseUuid() override;
    std::int64_t getCopiedFromDatabaseRowId() override;
    std::int64_t writeToDatabase (std::int64_t rowId, const Poco::UUID* newUuid) override;
    bool copyFromDatabase (std::int64_t rowId, int changeType) override;
    Ptr getTargetObject() override;

    int getNumChildren() override;
    Object* getChildByName (const char* name) override;
    Object* getChild (int index) override;
    Object* getObjectByPath (const char* relativePath) override;
    int getChildIndexByName (const char* name) override;
    int getChildIndex (Object* child) override;
    bool hasDynamicChildren() override;
    bool canCreateChildObject() override;
    const char* getChildStorageTypeName() override;
    bool canCreateType (const char* storageTypeName) override;
    int createChildObjects (int startIndex, int count, int changeType) override;
    bool deleteChildObjects (int startIndex, int count, int changeType) override;
    void rearrangeChildObjects (const std::vector<std::int32_t>& newOrder, int changeType) override;

    void addReference() override;
    void release() override;
    int getReferenceCount() override;

    ParameterDescriptor* getParameterDescriptor() override;
    bool hasParameterDescriptor() override;
    ValueVariant getValue() override;
    void setValue (const ValueVariant& value, int changeType) override;
    void setValueByRelativeSteps (int steps, bool coarse, int changeType) override;
    void suggestValue (const ValueVariant& value) override;
    bool isValueEditable() override;
    bool readFromBufferUndoable (const std::string& buffer) override;
    bool recallDefaultSettingsUndoable() override;
    bool collectModulationTargets (std::vector<Ptr>& targets) override;
    std::string convertValueToText (const ValueVariant& value) override;

    UndoManagerBase* getUndoManager() override;
    void setLocalValue (const ValueVariant& value, int changeSource) override;
    void storeValueQuietly (const ValueVariant& value) override;
    Object* getCachedChild (int index) override;
    void removeChildrenLocally (int startIndex, int count, bool flag) override;

    void handleServerMessage (const VeskProtocolMessage::ServerPublishMessage& message) override;
    void descriptorChanged (ParameterDescriptor* descriptor) override;

    // The pending value: sent by setValue, not yet confirmed. For tests.
    std::optional<ValueVariant> getPendingValue();

    // Upper bound of one settings record read from a stream.
    static constexpr std::uint32_t maxStreamRecordBytes = 256u * 1024u * 1024u;

protected:
    void adjustNotificationDepth (int delta) override;
    int getNotificationDepth() override;
    Object::Listener* getGlobalListener() override;
    std::mutex* getListenerMutex() override;
    std::set<Object*>* getDeferredListenerRemovals() override;

private:
    struct ChildEntry
    {
        Ptr object;
        std::int64_t objectId = 0;
    };

    // Shared with the completions of setValue calls, which may run after the
    // proxy is gone; guarded by the process-wide value lock.
    struct PendingSlot
    {
        std::optional<ValueVariant> value;
    };

    struct SetValueCall;
    static void finishSetValue (SetValueCall* call);

    void refresh (const VeskProtocolMessage::ObjectPath& path);
    void loadDigest (const VeskProtocolMessage::GetDigestResponse& digest);
    void invalidate();
    void insertChildIds (int start, const std::vector<std::int64_t>& ids);
    void handleChildChanged (int index, std::int64_t newChildId);
    void rearrangeChildren (const std::vector<std::int32_t>& order);
    void reassignDescriptor (std::int64_t descriptorId);

    // An entry of this proxy's list gains, respectively loses, the child;
    // under the child-list lock. Unlisting nothing does nothing.
    void list (const Ptr& child);
    void unlist (const Ptr& child);

    // The counted holds on parents, taken out for the caller to release once
    // it holds no lock; none while no proxy lists this object.
    std::vector<Ptr> takeCountedParents();

    std::shared_ptr<RemoteParameterDescriptor> descriptorRef();
    void replaceText (std::shared_ptr<const std::string>& slot, const std::string& text);

    template <class Request, class Response>
    bool call (Request& request, Response& response,
               void (VeskProtocolMessage::ObjectService_Stub::*method) (const Request&, Response*, std::int32_t));

    Client* const client;

    // Texts and records handed out as pointers; guarded by textMutex, a lock
    // under which nothing else is taken.
    std::mutex textMutex;
    std::shared_ptr<const std::string> name, storageTypeName, childStorageTypeName;
    std::string fullPath;
    std::shared_ptr<const VeskProtocolMessage::ObjectInfo> objectInfo;
    std::shared_ptr<const std::vector<std::int32_t>> databaseTypes;
    std::vector<std::int64_t> parentIds;
    Poco::UUID copiedFromDatabaseUuid;
    std::vector<std::shared_ptr<const void>> retired;

    std::atomic<bool> storable { false };
    std::atomic<std::int32_t> storageVersion { 0 };
    std::atomic<bool> valueEditable { false };
    std::atomic<std::int64_t> databaseRowId { 0 };
    std::atomic<std::int64_t> copiedFromDatabaseRowId { 0 };

    // Guards descriptor, undo manager and parent reference.
    std::recursive_mutex mutex;
    std::shared_ptr<RemoteParameterDescriptor> descriptor;
    std::shared_ptr<RemoteUndoManager> undoManager;
    std::vector<std::shared_ptr<const void>> retiredReferences;
    Ptr parentReference;
    std::vector<Ptr> retiredObjects;

    // The identifier this proxy listens under.
    std::atomic<std::int64_t> listenedId { 0 };

    // Guarded by the process-wide value lock.
    ValueVariant value;
    std::shared_ptr<PendingSlot> pending;

    // Guarded by the process-wide value-text lock.
    std::optional<std::string> valueText;

    // Guarded by the process-wide child-list lock: the entries, and the
    // proxies whose entries hold this object, one per entry.
    std::vector<ChildEntry> children;
    std::vector<RemoteObject*> listers;

    // Guarded by the process-wide reference-count lock.
    int referenceCount = 1;
    bool released = false;
};

} // namespace Lumerant
