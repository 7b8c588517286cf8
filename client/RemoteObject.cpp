/*
 * Keeps a local proxy of one object on the instrument: a GetDigest reply fills its cached id,
 * name, path, value, descriptor, child ids and parent ids, publish messages from the instrument
 * keep that cache current, and operations go out through the client's object service stub. Some
 * calls block for the reply; value changes, steps, suggestions and rearrangements are sent without
 * waiting, each with a heap-held call that its closure frees. Children are held by counted entries
 * that are filled in lazily, while the parent is linked by a plain pointer. A counted hold on a
 * parent is dropped once a parent lists the child, so that no reference cycle forms. Process-wide
 * locks guard reference counts, child lists, values and value texts, and where a proxy's own lock
 * and the child-list lock are both held, the proxy's own lock is taken first.
 */
#include "client/RemoteObject.h"

#include "client/Client.h"
#include "client/DummyParameterDescriptor.h"
#include "client/ParameterDescriptorRemapping.h"
#include "client/RemoteParameterDescriptor.h"
#include "client/RemoteUndoManager.h"
#include "client/StubCall.h"
#include "client/ValueUtilities.h"

#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "library/rpcz/closure.h"
#include "library/rpcz/rpc.h"

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <shared_mutex>

namespace Lumerant
{

using namespace VeskProtocolMessage;

namespace
{
    // State shared by every proxy of the process.
    struct SharedState
    {
        // Guards referenceCount and released of every proxy; release, tryAddReference,
        // addReference, isReleased and getReferenceCount all take it.
        std::mutex referenceCounts;
        // Handed out by getListenerMutex.
        std::mutex listeners;
        int notificationDepth = 0; // under the listener lock
        std::set<Object*> deferredRemovals;
        // Guards every proxy's children, listers and parent link. It is recursive because list and
        // unlist run while it is already held, and callers such as takeCountedParents and
        // getParent nest it under the proxy's own lock.
        std::recursive_mutex childLists;
        // Guards each proxy's value and pending slot. finishSetValue also takes it from the reply
        // closure, after the proxy that sent the value may already be gone.
        std::recursive_mutex values;
        // Readers of the cached value text take it shared; every writer, and the fill in
        // convertValueToText, takes it exclusively.
        std::shared_mutex valueTexts;
    };

    // The function-local static is initialised once, thread-safely, on the first call, and the
    // pointer is never deleted.
    SharedState& shared()
    {
        // Never destroyed: proxies torn down late at exit still use it.
        static SharedState* const state = new SharedState();
        return *state;
    }

    // setValue, setValueByRelativeSteps, deleteChildObjects and
    // rearrangeChildObjects: an unknown change type leaves the field at its
    // default.
    template <class Request>
    void setChangeType (Request& request, int changeType)
    {
        // changeInternally and changeBySystem both become OBJECT_CHANGED_INTERNALLY, so the
        // instrument cannot tell them apart.
        if (changeType == Object::changeByUserAction)
            request.set_change_type (OBJECT_CHANGED_BY_USER_ACTION);
        else if (changeType == Object::changeInternally || changeType == Object::changeBySystem)
            request.set_change_type (OBJECT_CHANGED_INTERNALLY);
    }

    // Lives on the heap because sendAndForget returns before the reply, and the rpc must stay
    // alive until the closure runs.
    struct AsyncCall
    {
        rpcz::rpc rpc;
    };

    // Runs from the closure once the reply or the deadline arrives. The request was sent with a
    // null response, so there is nothing to read and the call is only freed.
    void finishAsyncCall (AsyncCall* call)
    {
        delete call;
    }

    template <class Request, class Response>
    void sendAndForget (Client* client,
                        void (ObjectService_Stub::*method) (const Request&, Response*, rpcz::rpc*, rpcz::closure*),
                        const Request& request)
    {
        // Without a stub the request is dropped silently; the caller cannot tell that it was not
        // sent.
        const auto stub = client->getObjectServiceStub();
        if (stub == nullptr)
            return;

        auto* call = new AsyncCall();
        call->rpc.set_deadline_ms (client->getDefaultDeadline());
        auto* done = new rpcz::internal::function_closure_1<AsyncCall*> (&finishAsyncCall, true, call);
        // When the stub throws, the closure was never taken over, so both heap objects are freed
        // here. Otherwise the closure frees the call later.
        try
        {
            ((*stub).*method) (request, nullptr, &call->rpc, done);
        }
        catch (const std::exception&)
        {
            // Nothing was handed over.
            delete done;
            delete call;
        }
    }

    // Builds an object path that addresses the object by its id.
    ObjectPath pathOfId (std::int64_t id)
    {
        ObjectPath path;
        path.set_id (id);
        return path;
    }

    // When uuidFromBytes refuses the bytes, the null UUID is returned rather than a half-filled
    // one.
    Poco::UUID uuidOf (const std::string& bytes)
    {
        Poco::UUID uuid;
        if (! uuidFromBytes (bytes, uuid))
            return Poco::UUID::null();
        return uuid;
    }
} // namespace

//==============================================================================
struct RemoteObject::SetValueCall
{
    // Owned by the call until finishSetValue runs; the stub fills the response into it
    // asynchronously.
    rpcz::rpc rpc;
    SetValueResponse response;
    // Shares the proxy's pending slot, so the closure can still reach the slot after the proxy has
    // been deleted.
    std::shared_ptr<PendingSlot> slot;
    // The value as the caller gave it, before conversion, which is what the pending slot holds.
    ValueVariant sent;
};

// Runs once per sent value, either from the reply closure or directly when sending threw. Taking
// ownership at the top frees the call on every return path.
void RemoteObject::finishSetValue (SetValueCall* call)
{
    const std::unique_ptr<SetValueCall> owned (call);

    // A refused or lost value must not block sending the same value again.
    if (call->rpc.ok() && call->response.result() == RESULT_OK)
        return;

    // The pending value is cleared only if it is still the value this call sent. For example, if 5
    // was sent and then 7 was set, a failed 5 leaves 7 pending.
    const std::lock_guard<std::recursive_mutex> lock (shared().values);
    if (call->slot->value.has_value() && call->slot->value->equals (call->sent))
        call->slot->value.reset();
}

//==============================================================================
RemoteObject::RemoteObject (Client* owner, const std::int64_t& id)
    : client (owner), name (std::make_shared<std::string>()), storageTypeName (std::make_shared<std::string>()),
      childStorageTypeName (std::make_shared<std::string>()), objectInfo (std::make_shared<ObjectInfo>()),
      pending (std::make_shared<PendingSlot>())
{
    // refresh asks by id only when the id is non-zero. An id of 0 falls through to the path branch
    // with no text, and the proxy starts out invalid without any call being made.
    refresh (pathOfId (id));
}

// An empty path leaves the proxy invalid without asking the instrument.
RemoteObject::RemoteObject (Client* owner, const std::string& path)
    : client (owner), name (std::make_shared<std::string>()), storageTypeName (std::make_shared<std::string>()),
      childStorageTypeName (std::make_shared<std::string>()), objectInfo (std::make_shared<ObjectInfo>()),
      pending (std::make_shared<PendingSlot>())
{
    ObjectPath objectPath;
    objectPath.set_path (path);
    refresh (objectPath);
}

// Loads the given reply directly, with no request to the instrument.
RemoteObject::RemoteObject (Client* owner, const GetDigestResponse& digest)
    : client (owner), name (std::make_shared<std::string>()), storageTypeName (std::make_shared<std::string>()),
      childStorageTypeName (std::make_shared<std::string>()), objectInfo (std::make_shared<ObjectInfo>()),
      pending (std::make_shared<PendingSlot>())
{
    loadDigest (digest);
}

// release already removes the listener and unregisters the proxy, so these two calls repeat that
// work for a proxy that is deleted without going through release.
RemoteObject::~RemoteObject()
{
    // Normally gone already (release); a proxy deleted by a closing is not.
    client->removeServerMessageListener (listenedId.load(), this, false);
    client->unregisterObject (this);

    // The descriptor is copied under the proxy's own lock, and the listener is removed after that
    // lock is let go.
    std::shared_ptr<RemoteParameterDescriptor> ownDescriptor;
    {
        const std::lock_guard<std::recursive_mutex> lock (mutex);
        ownDescriptor = descriptor;
    }
    if (ownDescriptor != nullptr)
        ownDescriptor->removeListener (this);

    // The two locks one after the other, never nested here: where both are
    // held, the proxy's own comes first.
    std::vector<ChildEntry> dropped;
    {
        // Each child's lister entry and parent link to this proxy is taken away under the lock.
        // The entries are swapped out so that their references drop only after the lock is
        // released.
        const std::lock_guard<std::recursive_mutex> lock (shared().childLists);
        for (auto& entry : children)
            unlist (entry.object);
        dropped.swap (children);
    }
    dropped.clear();

    // Its parent holds no entry of it (an entry would hold a reference), so
    // there is nothing to take out of the parent's children.
    Ptr parentHeld;
    {
        // The counted parent hold is moved out under the own lock, and the plain link is cleared
        // before the hold drops.
        const std::lock_guard<std::recursive_mutex> lock (mutex);
        parentHeld = std::move (parentReference);
    }
    parent = nullptr;
    parentHeld.reset();

    prepareForDeletion();
}

//==============================================================================
template <class Request, class Response>
bool RemoteObject::call (Request& request, Response& response,
                         void (VeskProtocolMessage::ObjectService_Stub::*method) (const Request&, Response*, std::int32_t))
{
    // An invalid proxy would address whatever the instrument takes 0 to be.
    if (! isValid())
        return false;

    // A false result covers a failed or unsent call. Callers also check the reply's result code,
    // since a reply can arrive carrying an error.
    return callStub (client->getObjectServiceStub(), method, request, response, client->getDefaultDeadline());
}

// Asks for a fresh digest and reloads from it. An empty request, a missing stub, a throw or a
// result other than RESULT_OK all leave the proxy invalid.
void RemoteObject::refresh (const ObjectPath& path)
{
    GetDigestRequest request;
    // A path carrying id 0 does not count as an id. Because it is not a kPath either, the text is
    // empty and the proxy is invalidated.
    if (path.object_path_type_case() == ObjectPath::kId && path.id() != 0)
    {
        request.mutable_object_path()->set_id (path.id());
    }
    else
    {
        const std::string text = path.object_path_type_case() == ObjectPath::kPath ? path.path() : std::string();
        if (text.empty())
        {
            invalidate();
            return;
        }
        request.mutable_object_path()->set_path (text);
    }

    const auto stub = client->getObjectServiceStub();
    GetDigestResponse response;
    bool answered = false;
    if (stub != nullptr)
    {
        // A throw is swallowed, so answered stays false and the proxy is invalidated instead.
        try
        {
            stub->GetDigest (request, &response, client->getDefaultDeadline());
            answered = true;
        }
        catch (const std::exception&)
        {
        }
    }

    if (answered && response.result() == RESULT_OK)
        loadDigest (response);
    else
        invalidate();
}

// The old string is moved into retired instead of being freed, so a c_str handed out earlier by
// getName or a similar getter does not dangle. Setting the same text again keeps the same string
// and the same pointer.
void RemoteObject::replaceText (std::shared_ptr<const std::string>& slot, const std::string& text)
{
    if (slot != nullptr && *slot == text)
        return;
    if (slot != nullptr)
        retired.push_back (slot);
    slot = std::make_shared<const std::string> (text);
}

void RemoteObject::loadDigest (const GetDigestResponse& digest)
{
    // Released after every lock is given up: a release may take the
    // directory lock, which comes first.
    std::vector<ChildEntry> oldChildren;
    // oldChildren is declared before this guard, so it is destroyed after the guard. The old
    // entries' references therefore drop only once every lock has been let go.
    const std::lock_guard<std::recursive_mutex> lock (mutex);

    // The id is stored before the zero check. A digest with id 0 leaves 0 stored and the proxy
    // invalid, and nothing else is changed.
    objectId = digest.object_id();
    if (digest.object_id() == 0)
    {
        invalidate();
        return;
    }

    {
        // The child-list lock nests inside the proxy's own lock, in the required order. New
        // entries carry only ids and are resolved lazily by getChild.
        const std::lock_guard<std::recursive_mutex> childLock (shared().childLists);
        // A child that lives on elsewhere must not keep pointing here.
        for (auto& entry : children)
            unlist (entry.object);
        oldChildren.swap (children);
        for (const std::int64_t id : digest.child_id())
            children.push_back ({ nullptr, id });
    }

    {
        const std::lock_guard<std::mutex> textLock (textMutex);
        // Guarded by textMutex because getParent reads the ids under it.
        parentIds.assign (digest.parent_id().begin(), digest.parent_id().end());
    }

    // Stays default-constructed when the digest carries no value, so an object without a value
    // ends up with that default as its stored value.
    ValueVariant shownValue;
    if (digest.has_value())
    {
        // When the descriptor is missing or not yet loaded, the load stops here and the proxy is
        // invalid. The children and parent ids that were already replaced stay as they are.
        auto newDescriptor = client->getParameterDescriptor (digest.value_descriptor_id());
        if (newDescriptor == nullptr || ! newDescriptor->isLoaded())
        {
            invalidate();
            return;
        }

        // The replaced descriptor is kept in retiredReferences, so raw pointers from
        // getRemoteDescriptor stay usable.
        if (newDescriptor != descriptor)
        {
            if (descriptor != nullptr)
            {
                descriptor->removeListener (this);
                retiredReferences.push_back (descriptor);
            }
            descriptor = newDescriptor;
        }
        descriptor->addListener (this);

        ValueVariant serverValue;
        serverValue.fromMessage (digest.value());
        // The descriptor turns the instrument's value into the form that getValue and setValue
        // use.
        shownValue = descriptor->fromServerValue (serverValue);

        // An empty text in the digest leaves the cached text as it was; only a non-empty text
        // replaces it.
        if (! digest.value_as_text().empty())
        {
            const std::unique_lock<std::shared_mutex> textLock (shared().valueTexts);
            valueText = digest.value_as_text();
        }
    }

    if (digest.undo_manager_id() != 0)
    {
        // The same manager keeps the current reference. A different manager replaces it, and the
        // old one is parked in retiredReferences.
        auto manager = RemoteUndoManager::getUndoManager (client, digest.undo_manager_id());
        if (manager != undoManager)
        {
            if (undoManager != nullptr)
                retiredReferences.push_back (undoManager);
            undoManager = std::move (manager);
        }
    }

    valueEditable = digest.value_editable();
    storable = digest.is_storable();
    storageVersion = digest.storage_version();
    databaseRowId = digest.database_row_id();
    copiedFromDatabaseRowId = digest.copied_from_database_row_id();

    {
        const std::lock_guard<std::mutex> textLock (textMutex);
        replaceText (storageTypeName, digest.storage_type_name());
        replaceText (childStorageTypeName, digest.child_storage_type_name());

        // A zero is appended as a terminator, because getDatabaseTypes hands out a bare pointer.
        // For example, types {3, 7} are stored as {3, 7, 0}.
        auto types = std::make_shared<std::vector<std::int32_t>> (digest.database_type().begin(), digest.database_type().end());
        types->push_back (0);
        if (databaseTypes != nullptr)
            retired.push_back (databaseTypes);
        databaseTypes = std::move (types);

        copiedFromDatabaseUuid = uuidOf (digest.copied_from_database_uuid());

        // Replaced only when the digest carries info. The old info is parked in retired, so
        // pointers from getObjectInfo stay usable.
        if (digest.has_object_info())
        {
            retired.push_back (objectInfo);
            objectInfo = std::make_shared<const ObjectInfo> (digest.object_info());
        }

        // Up to the first zero byte.
        replaceText (name, std::string (digest.name().c_str()));
        fullPath = digest.full_path();
    }

    {
        // The stored value is replaced without any announcement or report to listeners.
        const std::lock_guard<std::recursive_mutex> valueLock (shared().values);
        value = shownValue;
    }

    enabled = digest.enabled();
    // The id that is now listened to is swapped in atomically. A listener for a different previous
    // id is removed, and one for the new id is added on every load.
    const std::int64_t previousId = listenedId.exchange (digest.object_id());
    if (previousId != 0 && previousId != digest.object_id())
        client->removeServerMessageListener (previousId, this, false);
    client->addServerMessageListener (digest.object_id(), this);
}

// Only the id and the three flags are reset. The cached name, path, value and children stay as
// they were, but isValid turns false, so call refuses every blocking operation.
void RemoteObject::invalidate()
{
    const std::lock_guard<std::recursive_mutex> lock (mutex);
    objectId = 0;
    valueEditable = false;
    storable = false;
    storageVersion = 0;
}

//==============================================================================
void RemoteObject::setFullPath (const std::string& path)
{
    const std::lock_guard<std::mutex> lock (textMutex);
    fullPath = path;
}

// Returns a copy, so the caller is not affected when the ids change later.
std::vector<std::int64_t> RemoteObject::getParentIds()
{
    const std::lock_guard<std::mutex> lock (textMutex);
    return parentIds;
}

std::shared_ptr<RemoteParameterDescriptor> RemoteObject::descriptorRef()
{
    const std::lock_guard<std::recursive_mutex> lock (mutex);
    return descriptor;
}

// The pointer stays usable after the descriptor is reassigned, because the old reference is parked
// in retiredReferences.
RemoteParameterDescriptor* RemoteObject::getRemoteDescriptor()
{
    return descriptorRef().get();
}

//==============================================================================
// Local reads

const char* RemoteObject::getStorageTypeName()
{
    const std::lock_guard<std::mutex> lock (textMutex);
    // The string behind this pointer is parked in retired when it is replaced, so the pointer
    // outlives a rename.
    return storageTypeName->c_str();
}

std::int32_t RemoteObject::getStorageVersion()  { return storageVersion; }

const ObjectInfo* RemoteObject::getObjectInfo()
{
    const std::lock_guard<std::mutex> lock (textMutex);
    return objectInfo.get();
}

bool RemoteObject::isStorable()                 { return storable; }

// A proxy is valid only while it has a non-zero id from its last load and a client.
bool RemoteObject::isValid()
{
    return objectId.load() != 0 && client != nullptr;
}

void RemoteObject::setName (const char* newName)
{
    const std::lock_guard<std::mutex> lock (textMutex);
    // A null name is stored as an empty text.
    replaceText (name, newName != nullptr ? std::string (newName) : std::string());
}

const char* RemoteObject::getName()
{
    const std::lock_guard<std::mutex> lock (textMutex);
    return name->c_str();
}

std::string RemoteObject::getFullPath()
{
    const std::lock_guard<std::mutex> lock (textMutex);
    return fullPath;
}

const std::int32_t* RemoteObject::getDatabaseTypes()
{
    const std::lock_guard<std::mutex> lock (textMutex);
    // Null until a digest has provided a type list. After that, the array ends in the appended 0.
    return databaseTypes != nullptr ? databaseTypes->data() : nullptr;
}

Poco::UUID RemoteObject::getUuid()
{
    const std::lock_guard<std::mutex> lock (textMutex);
    // objectInfo is set in every constructor and only ever replaced, so it is never null here.
    return uuidOf (objectInfo->uuid());
}

std::int64_t RemoteObject::getDatabaseRowId()            { return databaseRowId; }

Poco::UUID RemoteObject::getCopiedFromDatabaseUuid()
{
    const std::lock_guard<std::mutex> lock (textMutex);
    return copiedFromDatabaseUuid;
}

std::int64_t RemoteObject::getCopiedFromDatabaseRowId()  { return copiedFromDatabaseRowId; }

const char* RemoteObject::getChildStorageTypeName()
{
    const std::lock_guard<std::mutex> lock (textMutex);
    return childStorageTypeName->c_str();
}

// Callers always get a descriptor. Objects without one get the shared dummy instance.
ParameterDescriptor* RemoteObject::getParameterDescriptor()
{
    if (RemoteParameterDescriptor* own = getRemoteDescriptor())
        return own;
    return &DummyParameterDescriptor::getInstance();
}

bool RemoteObject::hasParameterDescriptor()  { return getRemoteDescriptor() != nullptr; }

ValueVariant RemoteObject::getValue()
{
    const std::lock_guard<std::recursive_mutex> lock (shared().values);
    return value;
}

// Set by setValue until the instrument reports a value or the send fails. Empty means no change is
// outstanding.
std::optional<ValueVariant> RemoteObject::getPendingValue()
{
    const std::lock_guard<std::recursive_mutex> lock (shared().values);
    return pending->value;
}

bool RemoteObject::isValueEditable()  { return valueEditable; }

UndoManagerBase* RemoteObject::getUndoManager()
{
    const std::lock_guard<std::recursive_mutex> lock (mutex);
    return undoManager.get();
}

// Takes off the ancestor's path plus one separator character, then rebuilds the rest with the
// display separator. For example, ancestor "A|B" and path "A|B|Item|3" give "Item", the separator,
// and "4".
std::string RemoteObject::getDisplayPath (Object* ancestor)
{
    if (ancestor == nullptr)
        return {};

    const std::string ancestorPath = ancestor->getFullPath();
    const std::string path = getFullPath();
    // An ancestor path that is as long as this path or longer gives an empty result, so "A" as its
    // own ancestor shows nothing.
    if (ancestorPath.size() >= path.size())
        return {};

    const std::string rest = path.substr (ancestorPath.size() + 1);
    std::string result;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = rest.find ('|', start);
        const std::string segment = rest.substr (start, end == std::string::npos ? std::string::npos : end - start);

        // A skipped name adds neither its text nor a separator.
        if (! isDisplayPathSkippedName (segment.c_str()))
        {
            // An all-digit segment is an index and is shown one-based. An empty segment also
            // counts as all digits and is shown as "1".
            const bool digits = std::all_of (segment.begin(), segment.end(), [] (char c) { return c >= '0' && c <= '9'; });
            if (digits)
            {
                long long number = 0;
                for (const char c : segment)
                    number = std::min (number * 10 + (c - '0'), 1000000000000LL);
                result += std::to_string (number + 1);
            }
            else
            {
                result += segment;
            }
            result += getDisplayPathSeparator();
        }

        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    // Removes the trailing separator. When every segment was skipped, the result stays empty.
    if (! result.empty())
        result.resize (result.size() - getDisplayPathSeparator().size());
    return result;
}

//==============================================================================
// Local writes

void RemoteObject::setLocalValue (const ValueVariant& newValue, int changeSource)
{
    // Listeners are told before the value is stored and told again afterwards. The lock is held
    // only for the store, not while listeners run.
    announceValueChange (newValue);
    {
        const std::lock_guard<std::recursive_mutex> lock (shared().values);
        value = newValue;
    }
    reportValueChange (changeSource);
}

void RemoteObject::storeValueQuietly (const ValueVariant& newValue)
{
    // Stores the value without announcing or reporting it.
    const std::lock_guard<std::recursive_mutex> lock (shared().values);
    value = newValue;
}

//==============================================================================
// Synchronous operations

void RemoteObject::setObjectInfo (const ObjectInfo& info)
{
    SetObjectInfoRequest request;
    SetObjectInfoResponse response;
    request.mutable_object_path()->set_id (objectId);
    *request.mutable_object_info() = info;
    // The result is ignored, and the local objectInfo is not updated by this call.
    call (request, response, &ObjectService_Stub::SetObjectInfo);
}

bool RemoteObject::readFromBuffer (const std::string& buffer)
{
    ReadFromBufferRequest request;
    ReadFromBufferResponse response;
    request.mutable_object_path()->set_id (objectId);
    request.set_buffer (buffer);
    // The instrument is asked not to record an undo step; readFromBufferUndoable sends true
    // instead.
    request.set_should_be_undoable (false);
    return call (request, response, &ObjectService_Stub::ReadFromBuffer) && response.result() == RESULT_OK;
}

bool RemoteObject::readFromBufferUndoable (const std::string& buffer)
{
    ReadFromBufferRequest request;
    ReadFromBufferResponse response;
    request.mutable_object_path()->set_id (objectId);
    request.set_buffer (buffer);
    request.set_should_be_undoable (true);
    return call (request, response, &ObjectService_Stub::ReadFromBuffer) && response.result() == RESULT_OK;
}

bool RemoteObject::writeToBuffer (std::string& buffer)
{
    WriteToBufferRequest request;
    WriteToBufferResponse response;
    request.mutable_object_path()->set_id (objectId);
    if (! call (request, response, &ObjectService_Stub::WriteToBuffer) || response.result() != RESULT_OK)
        return false;
    // On failure, the caller's buffer is left untouched.
    buffer = response.buffer();
    return true;
}

void RemoteObject::writeToStream (google::protobuf::io::CodedOutputStream& stream)
{
    std::string buffer;
    // Nothing is written when the read fails or the buffer does not fit a 32-bit length.
    if (! writeToBuffer (buffer) || buffer.size() > 0xffffffffu)
        return;
    // The record is a 32-bit little-endian length followed by the bytes. For example, a 10-byte
    // buffer is written as 0A 00 00 00 and then the 10 bytes.
    stream.WriteLittleEndian32 (static_cast<std::uint32_t> (buffer.size()));
    stream.WriteRaw (buffer.data(), static_cast<int> (buffer.size()));
}

bool RemoteObject::readFromStream (google::protobuf::io::CodedInputStream& stream)
{
    std::uint32_t size = 0;
    if (! stream.ReadLittleEndian32 (&size))
        return false;

    // The count comes from the stream: it is not trusted with an allocation
    // beyond what the stream can still hold.
    const int limit = stream.BytesUntilLimit();
    // BytesUntilLimit is -1 when the stream has no limit, and then only maxStreamRecordBytes
    // bounds the size.
    if (size > maxStreamRecordBytes || (limit >= 0 && static_cast<std::int64_t> (size) > limit))
        return false;

    std::string buffer;
    // Reading in 64 KiB pieces makes the buffer grow only as bytes arrive. For example, 150000
    // bytes are read as 65536, 65536 and 18928.
    constexpr std::uint32_t chunk = 64 * 1024;
    while (buffer.size() < size)
    {
        const std::uint32_t part = std::min<std::uint32_t> (chunk, size - static_cast<std::uint32_t> (buffer.size()));
        const std::size_t at = buffer.size();
        buffer.resize (at + part);
        if (! stream.ReadRaw (&buffer[at], static_cast<int> (part)))
            return false;
    }
    // The record is applied without an undo step, through readFromBuffer.
    return readFromBuffer (buffer);
}

std::string RemoteObject::getDebugString()
{
    DebugStringRequest request;
    DebugStringResponse response;
    request.mutable_object_path()->set_id (objectId);
    if (! call (request, response, &ObjectService_Stub::DebugString) || response.result() != RESULT_OK)
        return {};
    return response.debug_string();
}

bool RemoteObject::hasDefaultSettings()
{
    HasDefaultSettingsRequest request;
    HasDefaultSettingsResponse response;
    request.mutable_object_path()->set_id (objectId);
    return call (request, response, &ObjectService_Stub::HasDefaultSettings) && response.result() == RESULT_OK
           && response.has_default_settings();
}

bool RemoteObject::writeAsDefaults()
{
    WriteAsDefaultsRequest request;
    WriteAsDefaultsResponse response;
    request.mutable_object_path()->set_id (objectId);
    return call (request, response, &ObjectService_Stub::WriteAsDefaults) && response.result() == RESULT_OK;
}

bool RemoteObject::recallDefaultSettings()
{
    RecallDefaultSettingsRequest request;
    RecallDefaultSettingsResponse response;
    request.mutable_object_path()->set_id (objectId);
    request.set_should_be_undoable (false);
    return call (request, response, &ObjectService_Stub::RecallDefaultSettings) && response.result() == RESULT_OK
           && response.had_default_settings();
}

bool RemoteObject::recallDefaultSettingsUndoable()
{
    RecallDefaultSettingsRequest request;
    RecallDefaultSettingsResponse response;
    request.mutable_object_path()->set_id (objectId);
    request.set_should_be_undoable (true);
    return call (request, response, &ObjectService_Stub::RecallDefaultSettings) && response.result() == RESULT_OK
           && response.had_default_settings();
}

// Returns the row id from the reply, or 0 on any failure. A new UUID goes along only when newUuid
// is not null.
std::int64_t RemoteObject::writeToDatabase (std::int64_t rowId, const Poco::UUID* newUuid)
{
    WriteToDatabaseRequest request;
    WriteToDatabaseResponse response;
    request.mutable_object_path()->set_id (objectId);
    request.set_database_row_id (rowId);
    if (newUuid != nullptr)
    {
        std::string bytes;
        uuidToBytes (*newUuid, bytes);
        request.set_new_uuid (bytes);
    }
    if (! call (request, response, &ObjectService_Stub::WriteToDatabase) || response.result() != RESULT_OK)
        return 0;
    return response.database_row_id();
}

bool RemoteObject::copyFromDatabase (std::int64_t rowId, int changeType)
{
    CopyFromDatabaseRequest request;
    CopyFromDatabaseResponse response;
    request.mutable_object_path()->set_id (objectId);
    request.set_database_row_id (rowId);
    // Every change type other than changeByUserAction is sent as an internal change.
    request.set_change_type (changeType == changeByUserAction ? OBJECT_CHANGED_BY_USER_ACTION : OBJECT_CHANGED_INTERNALLY);
    if (! call (request, response, &ObjectService_Stub::CopyFromDatabase) || response.result() != RESULT_OK)
        return false;

    // The local info is replaced only when the reply carries one; the old info is parked in
    // retired.
    if (response.has_object_info())
    {
        const std::lock_guard<std::mutex> lock (textMutex);
        retired.push_back (objectInfo);
        objectInfo = std::make_shared<const ObjectInfo> (response.object_info());
    }
    return true;
}

bool RemoteObject::hasDynamicChildren()
{
    HasDynamicChildrenRequest request;
    HasDynamicChildrenResponse response;
    request.mutable_object_path()->set_id (objectId);
    // A failed call reads as no dynamic children. The reply's result code is not checked here.
    return call (request, response, &ObjectService_Stub::HasDynamicChildren) && response.has_dynamic_children();
}

bool RemoteObject::canCreateChildObject()
{
    CanCreateChildRequest request;
    CanCreateChildResponse response;
    request.mutable_object_path()->set_id (objectId);
    return call (request, response, &ObjectService_Stub::CanCreateChildObject) && response.can_create_child();
}

bool RemoteObject::canCreateType (const char* typeName)
{
    CanCreateTypeRequest request;
    CanCreateTypeResponse response;
    request.mutable_object_path()->set_id (objectId);
    request.set_storage_type_name (typeName != nullptr ? typeName : "");
    return call (request, response, &ObjectService_Stub::CanCreateType) && response.can_create_type();
}

int RemoteObject::createChildObjects (int startIndex, int count, int changeType)
{
    CreateChildRequest request;
    CreateChildResponse response;
    request.mutable_object_path()->set_id (objectId);
    // Only changeByUserAction and changeBySystem set the field. Any other value, changeInternally
    // included, leaves it at its default.
    if (changeType == changeByUserAction)
        request.set_change_type (OBJECT_CHANGED_BY_USER_ACTION);
    else if (changeType == changeBySystem)
        request.set_change_type (OBJECT_CHANGED_INTERNALLY);
    request.set_start_index (startIndex);
    request.set_num_objects (count);
    if (! call (request, response, &ObjectService_Stub::CreateChildObject) || response.result() != RESULT_OK)
        return 0;

    // The new ids are inserted at the start index from the reply, not the one asked for. Ids
    // already in the list are skipped, but the return value still counts every id in the reply.
    insertChildIds (response.start_index(),
                    std::vector<std::int64_t> (response.child_object_id().begin(), response.child_object_id().end()));
    return response.child_object_id_size();
}

bool RemoteObject::deleteChildObjects (int startIndex, int count, int changeType)
{
    DeleteChildRequest request;
    DeleteChildResponse response;
    request.mutable_object_path()->set_id (objectId);
    request.set_start_index (startIndex);
    request.set_num_objects (count);
    setChangeType (request, changeType);
    // The local child list is not changed here; it changes through the server messages handled
    // further down.
    return call (request, response, &ObjectService_Stub::DeleteChildObject) && response.result() == RESULT_OK;
}

bool RemoteObject::collectModulationTargets (std::vector<Ptr>& targets)
{
    if (! isValid())
        return false;
    return client->collectModulationTargets (objectId, targets);
}

Object::Ptr RemoteObject::getTargetObject()
{
    const auto own = descriptorRef();
    if (own != nullptr)
    {
        const auto remapping = own->getRemapping();
        const ParameterDescriptor::ParameterType type = remapping != nullptr ? remapping->getRemappedDescriptor().getType() : own->getServerType();
        if (type == ParameterDescriptor::ParameterType::ObjectAlias)
        {
            const ValueVariant current = getValue();
            // An alias resolves to the object whose id is the current value. A value that is not
            // Int64 asks for id 0.
            return client->getObject (current.getType() == ValueVariant::Type::Int64 ? current.getInt64() : 0);
        }
    }
    return Ptr (this);
}

//==============================================================================
// Fire-and-forget operations

void RemoteObject::setValue (const ValueVariant& newValue, int changeType)
{
    // Nothing is sent for an invalid proxy.
    if (! isValid())
        return;

    // An object without a value has nothing to convert the value with.
    const auto own = descriptorRef();
    if (own == nullptr)
        return;

    std::shared_ptr<PendingSlot> slot;
    {
        const std::lock_guard<std::recursive_mutex> lock (shared().values);
        // A value equal to the pending value, or to the current value when nothing is pending, is
        // dropped. For example, with value 3 and 5 pending, setValue(5) returns here, but
        // setValue(3) is sent.
        const ValueVariant& reference = pending->value.has_value() ? *pending->value : value;
        if (reference.equals (newValue))
            return;
        // The slot is marked before the send, so a repeat that arrives before the reply is already
        // dropped.
        pending->value = newValue;
        slot = pending;
    }

    SetValueRequest request;
    request.mutable_object_path()->set_id (objectId);
    own->toServerValue (newValue).toMessage (request.mutable_value());
    setChangeType (request, changeType);

    const auto stub = client->getObjectServiceStub();
    // When there is no stub, the request is not sent and the value just set stays pending.
    if (stub == nullptr)
        return;

    auto* pendingCall = new SetValueCall();
    pendingCall->slot = std::move (slot);
    pendingCall->sent = newValue;
    pendingCall->rpc.set_deadline_ms (client->getDefaultDeadline());
    // finishSetValue runs with the call once the reply or the deadline arrives.
    auto* done = new rpcz::internal::function_closure_1<SetValueCall*> (&RemoteObject::finishSetValue, true, pendingCall);
    try
    {
        stub->SetValue (request, &pendingCall->response, &pendingCall->rpc, done);
    }
    catch (const std::exception&)
    {
        // The stub threw, so the closure was never taken over. The call is marked failed and
        // finished directly, which clears the pending value that was just set.
        delete done;
        pendingCall->rpc.set_failed (0, "not sent");
        finishSetValue (pendingCall);
    }
}

void RemoteObject::setValueByRelativeSteps (int steps, bool coarse, int changeType)
{
    if (! isValid())
        return;

    // The step is applied only on the instrument. Neither the local value nor the pending slot
    // changes.
    SetValueByRelativeStepsRequest request;
    request.mutable_object_path()->set_id (objectId);
    request.set_step (steps);
    request.set_coarse_change (coarse);
    setChangeType (request, changeType);
    sendAndForget (client, &ObjectService_Stub::SetValueByRelativeSteps, request);
}

void RemoteObject::suggestValue (const ValueVariant& suggested)
{
    if (! isValid())
        return;

    const auto own = descriptorRef();
    if (own == nullptr)
        return;

    // The value is converted the same way as in setValue, but no pending slot is involved and no
    // reply is awaited.
    SuggestValueRequest request;
    request.mutable_object_path()->set_id (objectId);
    own->toServerValue (suggested).toMessage (request.mutable_value());
    sendAndForget (client, &ObjectService_Stub::SuggestValue, request);
}

void RemoteObject::rearrangeChildObjects (const std::vector<std::int32_t>& newOrder, int changeType)
{
    if (! isValid())
        return;

    RearrangeChildRequest request;
    request.mutable_object_path()->set_id (objectId);
    // The local child order is left as it is; rearrangeChildren applies an order when the
    // instrument reports one.
    for (const std::int32_t index : newOrder)
        request.add_index (index);
    setChangeType (request, changeType);
    sendAndForget (client, &ObjectService_Stub::RearrangeChildObject, request);
}

//==============================================================================
// Value texts

std::string RemoteObject::convertValueToText (const ValueVariant& shown)
{
    // Without a descriptor, the dummy descriptor does the conversion.
    const auto own = descriptorRef();
    ParameterDescriptor& converter = own != nullptr ? static_cast<ParameterDescriptor&> (*own)
                                                    : static_cast<ParameterDescriptor&> (DummyParameterDescriptor::getInstance());

    const bool stringListWithEntries = own != nullptr && own->getServerType() == ParameterDescriptor::ParameterType::StringList && own->hasStringList();
    // The cache holds only the text of the current value. Any other value, or a string list with
    // entries, is converted on every call.
    if (stringListWithEntries || ! shown.equals (getValue()))
        return converter.convertValueToText (shown);

    {
        // The fast path uses a shared lock, so concurrent readers of a cached text do not wait on
        // each other.
        const std::shared_lock<std::shared_mutex> lock (shared().valueTexts);
        if (valueText.has_value())
            return *valueText;
    }

    // Computed under the exclusive lock, as the cache has always been filled;
    // another thread may have filled it meanwhile.
    const std::unique_lock<std::shared_mutex> lock (shared().valueTexts);
    // Checked again under the exclusive lock, so a text filled in by another thread is kept rather
    // than computed a second time.
    if (! valueText.has_value())
        valueText = converter.convertValueToText (shown);
    return *valueText;
}

void RemoteObject::descriptorChanged (ParameterDescriptor*)
{
    const std::unique_lock<std::shared_mutex> lock (shared().valueTexts);
    // Clears the cached text when the descriptor changes, so the next convertValueToText computes
    // it again.
    valueText.reset();
}

//==============================================================================
// Children and parent

int RemoteObject::getNumChildren()
{
    const std::lock_guard<std::recursive_mutex> lock (shared().childLists);
    // Unresolved entries count too, so this needs no lookup.
    return static_cast<int> (children.size());
}

Object* RemoteObject::getCachedChild (int index)
{
    const std::lock_guard<std::recursive_mutex> lock (shared().childLists);
    if (index < 0 || static_cast<std::size_t> (index) >= children.size())
        return nullptr;
    // Never asks the instrument. An entry that has not been resolved yet gives null.
    return children[static_cast<std::size_t> (index)].object.get();
}

Object* RemoteObject::getChild (int index)
{
    // Resolves in two phases, with the lookup done between two holds of the child-list lock.
    std::int64_t childId = 0;
    {
        const std::lock_guard<std::recursive_mutex> lock (shared().childLists);
        if (index < 0 || static_cast<std::size_t> (index) >= children.size())
            return nullptr;
        const ChildEntry& entry = children[static_cast<std::size_t> (index)];
        if (entry.object != nullptr)
            return entry.object.get();
        childId = entry.objectId;
    }

    // Asked without the child-list lock: the lookup may call the instrument.
    Ptr found = client->getObject (childId);

    // Released last of all, after this object is no longer touched: the
    // child's counted holds on its parents, which the entry would otherwise
    // turn into a cycle that nothing ever frees.
    std::vector<Ptr> cycle;
    Ptr unused;
    Object* result = nullptr;
    RemoteObject* stored = nullptr;
    {
        const std::lock_guard<std::recursive_mutex> lock (shared().childLists);
        // The list may have changed while the lock was let go, so the index is checked again.
        if (index < 0 || static_cast<std::size_t> (index) >= children.size())
            return nullptr;
        ChildEntry& entry = children[static_cast<std::size_t> (index)];
        // The lookup's result is stored only if the slot still has the same id and is still empty.
        // Otherwise the found reference is released with unused after the lock.
        if (entry.objectId == childId && entry.object == nullptr && found != nullptr)
        {
            // The child is listed before the entry takes it, so the child's link names this proxy.
            list (found);
            stored = static_cast<RemoteObject*> (found.get());
            entry.object = std::move (found);
        }
        else
        {
            unused = std::move (found); // the list changed meanwhile, or another thread resolved it
        }
        result = entry.object.get();
    }

    // The proxy's own lock comes before the child-list lock, never after.
    if (stored != nullptr)
        cycle = stored->takeCountedParents();
    // The cycle vector is destroyed after unused and found, so the child's counted parent holds
    // drop last.
    return result;
}

// Called with the child-list lock held; it records this proxy as a lister of the child and points
// the child's link here.
void RemoteObject::list (const Ptr& child)
{
    auto& listed = static_cast<RemoteObject&> (*child);
    listed.listers.push_back (this);
    listed.parent = this;
}

void RemoteObject::unlist (const Ptr& child)
{
    // A null entry or a child not listed by this proxy is left as it is.
    if (child == nullptr)
        return;
    auto& listed = static_cast<RemoteObject&> (*child);
    const auto found = std::find (listed.listers.begin(), listed.listers.end(), this);
    if (found == listed.listers.end())
        return;
    listed.listers.erase (found);

    // Proxies of one parent built by lookups that raced may each list the
    // child; while any still does, its link names one of them.
    if (listed.parent.load() == this)
        listed.parent = listed.listers.empty() ? nullptr : listed.listers.back();
}

std::vector<Object::Ptr> RemoteObject::takeCountedParents()
{
    // Every hold goes, whichever proxy it names: with a proxy of the parent
    // listing this object, a hold on another one can still close a cycle
    // through that one's own children and parent. Unlisted again meanwhile,
    // this object keeps them: the link may be backed by one of them.
    std::vector<Ptr> taken;
    // The own lock comes before the child-list lock, as everywhere else in this file.
    const std::lock_guard<std::recursive_mutex> lock (mutex);
    const std::lock_guard<std::recursive_mutex> childLock (shared().childLists);
    // A child that no parent lists keeps its holds, because its link may rest on one of them.
    if (listers.empty())
        return taken;
    if (parentReference != nullptr)
        taken.push_back (std::move (parentReference));
    for (auto& held : retiredObjects)
        taken.push_back (std::move (held));
    retiredObjects.clear();
    return taken;
}

Object* RemoteObject::getChildByName (const char* childName)      { return Object::getChildByName (childName); }
Object* RemoteObject::getObjectByPath (const char* relativePath)  { return Object::getObjectByPath (relativePath); }
int RemoteObject::getChildIndexByName (const char* childName)     { return Object::getChildIndexByName (childName); }
int RemoteObject::getChildIndex (Object* child)                   { return Object::getChildIndex (child); }

Object* RemoteObject::getParent()
{
    // The plain link is enough when it is set; counted lookups happen only for an unlinked proxy.
    if (Object* const link = parent.load())
        return link;

    std::int64_t parentId = 0;
    {
        const std::lock_guard<std::mutex> lock (textMutex);
        // An object with no parent ids has no parent, and null is returned without a lookup.
        if (parentIds.empty())
            return nullptr;
        parentId = parentIds.front();
    }

    // Looked up without the proxy's lock, which the directory may need.
    Ptr found = client->getObject (parentId);
    // When the lookup fails, whatever link another thread may have set meanwhile is returned.
    if (found == nullptr)
        return parent.load();

    // Decided under the child-list lock, under which parents list and drop
    // this object: a listed object has its link, and holding a parent by a
    // count while listed would close a cycle that nothing frees.
    const std::lock_guard<std::recursive_mutex> lock (mutex);
    const std::lock_guard<std::recursive_mutex> childLock (shared().childLists);
    if (Object* const link = parent.load())
        return link; // linked meanwhile; the extra reference goes
    // An earlier hold is parked in retiredObjects instead of being dropped, so a pointer returned
    // earlier stays usable.
    if (parentReference != nullptr)
        retiredObjects.push_back (std::move (parentReference));
    parentReference = found;
    parent = found.get();
    return parent.load();
}

Object::Ptr RemoteObject::getParentObject()
{
    getParent();

    // A parent clears its children's links under this lock before it goes,
    // so a linked parent is still there; one already released is not revived.
    const std::lock_guard<std::recursive_mutex> lock (shared().childLists);
    auto* const linked = static_cast<RemoteObject*> (parent.load());
    // tryAddReference fails for a parent that is released or has no references left, and then null
    // is returned.
    if (linked != nullptr && linked->tryAddReference())
        return Ptr (linked, false);
    return nullptr;
}

Object::Ptr RemoteObject::getChildObject (int index)
{
    getChild (index);

    // Entries hold their objects, so one read under the lock is alive.
    const std::lock_guard<std::recursive_mutex> lock (shared().childLists);
    if (index < 0 || static_cast<std::size_t> (index) >= children.size())
        return nullptr;
    // Returns a counted copy of the entry's reference. An entry that getChild could not resolve
    // gives null.
    return children[static_cast<std::size_t> (index)].object;
}

void RemoteObject::insertChildIds (int start, const std::vector<std::int64_t>& ids)
{
    // The lock is taken per id. Each id lands at start plus its offset, ids already present are
    // skipped, and positions out of range are appended. For example, [a, b] with start 1 and ids
    // {x, y} becomes [a, x, y, b].
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        const std::lock_guard<std::recursive_mutex> lock (shared().childLists);
        const std::int64_t id = ids[i];
        if (std::any_of (children.begin(), children.end(), [id] (const ChildEntry& e) { return e.objectId == id; }))
            continue;

        const std::int64_t position = static_cast<std::int64_t> (start) + static_cast<std::int64_t> (i);
        if (position < 0 || position >= static_cast<std::int64_t> (children.size()))
            children.push_back ({ nullptr, id });
        else
            children.insert (children.begin() + position, ChildEntry { nullptr, id });
    }
}

void RemoteObject::removeChildrenLocally (int startIndex, int count, bool)
{
    // Declared before the lock, so the removed references drop after the lock is released.
    std::vector<ChildEntry> removed;
    const std::lock_guard<std::recursive_mutex> lock (shared().childLists);
    if (startIndex < 0 || static_cast<std::size_t> (startIndex) >= children.size() || count <= 0)
        return;

    const std::size_t first = static_cast<std::size_t> (startIndex);
    // The range is clipped to the list. For example, with 5 children, start 3 and count 10 remove
    // only indices 3 and 4.
    const std::size_t last = std::min (children.size(), first + static_cast<std::size_t> (count));
    for (std::size_t i = first; i < last; ++i)
    {
        unlist (children[i].object);
        removed.push_back (std::move (children[i]));
    }
    children.erase (children.begin() + static_cast<std::ptrdiff_t> (first), children.begin() + static_cast<std::ptrdiff_t> (last));
}

void RemoteObject::handleChildChanged (int index, std::int64_t newChildId)
{
    // Looked up before the child-list lock is taken; an id that cannot be found is ignored.
    Ptr newChild = client->getObject (newChildId);
    if (newChild == nullptr)
        return;

    // References are dropped only after the child-list lock: a release may
    // take the directory lock, which comes first.
    Ptr previous;
    std::vector<Ptr> cycle;
    Ptr current;
    bool same = false;
    {
        const std::lock_guard<std::recursive_mutex> lock (shared().childLists);
        if (index < 0 || static_cast<std::size_t> (index) >= children.size())
            return;
        ChildEntry& entry = children[static_cast<std::size_t> (index)];
        // The same id at the index means the instrument rebuilt that child in place. A different
        // id means the entry is replaced.
        same = entry.objectId == newChildId;
        if (same && entry.object == nullptr)
        {
            list (newChild);
            entry.object = newChild;
        }
        else if (same)
        {
            current = entry.object; // the child this object already has
        }
        else if (! same)
        {
            previous = std::move (entry.object);
            unlist (previous);
            list (newChild);
            entry.object = newChild;
            entry.objectId = newChildId;
        }
    }
    // After the swap, newChild is the object the entry actually holds.
    if (current != nullptr)
        newChild.swap (current);
    // The child is listed by now, so any counted holds it has on parents are taken away and drop
    // when cycle goes.
    cycle = static_cast<RemoteObject*> (newChild.get())->takeCountedParents();

    if (same)
    {
        auto* child = static_cast<RemoteObject*> (newChild.get());
        // A rebuilt child is emptied and reloaded from the instrument before listeners hear of it.
        child->removeChildren (0, child->getNumChildren(), false);
        child->refresh (pathOfId (newChildId));
        notifyChildChanged (index, child);
        return;
    }

    // A replaced child is reported with its previous object, which is null when that entry had
    // never been resolved.
    notifyChildChanged (index, previous.get());
}

void RemoteObject::rearrangeChildren (const std::vector<std::int32_t>& order)
{
    std::vector<ChildEntry> old;
    {
        const std::lock_guard<std::recursive_mutex> lock (shared().childLists);
        // order[i] is the new position of old entry i. For example, [a, b, c] with order {2, 0, 1}
        // becomes [b, c, a].
        std::vector<ChildEntry> rearranged (children.size());
        std::vector<bool> taken (children.size(), false);
        for (std::size_t i = 0; i < order.size() && i < children.size(); ++i)
        {
            const std::int32_t target = order[i];
            // Positions outside the list, or named twice, are left unresolved.
            if (target < 0 || static_cast<std::size_t> (target) >= rearranged.size() || taken[static_cast<std::size_t> (target)])
                continue;
            taken[static_cast<std::size_t> (target)] = true;
            rearranged[static_cast<std::size_t> (target)] = std::move (children[i]);
        }
        // Moved-from entries hold null, so only entries that no position took are unlisted. They
        // drop with old after the lock.
        old.swap (children);
        children.swap (rearranged);
        for (auto& entry : old)
            unlist (entry.object);
    }
    notifyChildrenRearranged (order);
}

//==============================================================================
// References

void RemoteObject::addReference()
{
    const std::lock_guard<std::mutex> lock (shared().referenceCounts);
    ++referenceCount;
}

bool RemoteObject::tryAddReference()
{
    const std::lock_guard<std::mutex> lock (shared().referenceCounts);
    // Fails once the proxy is released or its count is zero, so a dying proxy cannot be revived.
    if (released || referenceCount <= 0)
        return false;
    ++referenceCount;
    return true;
}

bool RemoteObject::isReleased()
{
    const std::lock_guard<std::mutex> lock (shared().referenceCounts);
    return released;
}

void RemoteObject::release()
{
    {
        const std::lock_guard<std::mutex> lock (shared().referenceCounts);
        // A release without a matching reference is ignored.
        if (referenceCount <= 0)
            return;
        // Only the release that takes the count to zero, and only the first such one, goes on past
        // this point.
        if (--referenceCount > 0 || released)
            return;
        // Marked before the lock goes, so that no lookup revives it.
        released = true;
    }

    // These calls run outside the reference lock. The client is handed the proxy for deletion
    // instead of the proxy being deleted here.
    client->removeServerMessageListener (listenedId.load(), this, false);
    client->unregisterObject (this);
    client->deleteObjectLater (this);
}

int RemoteObject::getReferenceCount()
{
    const std::lock_guard<std::mutex> lock (shared().referenceCounts);
    return referenceCount;
}

//==============================================================================
// Notification state, shared by every proxy

void RemoteObject::adjustNotificationDepth (int delta)  { shared().notificationDepth += delta; }
int RemoteObject::getNotificationDepth()                { return shared().notificationDepth; }
// Proxies have no global listener.
Object::Listener* RemoteObject::getGlobalListener()     { return nullptr; }
std::mutex* RemoteObject::getListenerMutex()            { return &shared().listeners; }
std::set<Object*>* RemoteObject::getDeferredListenerRemovals() { return &shared().deferredRemovals; }

//==============================================================================
void RemoteObject::reassignDescriptor (std::int64_t descriptorId)
{
    {
        // The cached text is cleared first, since it was produced by the old descriptor.
        const std::unique_lock<std::shared_mutex> lock (shared().valueTexts);
        valueText.reset();
    }

    std::shared_ptr<RemoteParameterDescriptor> old;
    {
        const std::lock_guard<std::recursive_mutex> lock (mutex);
        old = descriptor;
    }
    if (old != nullptr)
        old->removeListener (this);

    // A descriptor that cannot be found leaves the object without one, and setValue and
    // suggestValue then do nothing.
    auto next = client->getParameterDescriptor (descriptorId);
    if (next != nullptr)
        next->addListener (this);

    {
        const std::lock_guard<std::recursive_mutex> lock (mutex);
        if (descriptor != nullptr)
            retiredReferences.push_back (descriptor); // plain pointers handed out stay valid
        descriptor = std::move (next);
    }
    notifyValueDescriptorChanged();
}

void RemoteObject::handleServerMessage (const ServerPublishMessage& message)
{
    // Held for the length of the handling; a released proxy is on its way out.
    if (! tryAddReference())
        return;
    // Adopts the reference taken just above without adding another, so the proxy lives until the
    // handling ends.
    const Ptr self (this, false);

    switch (message.server_message_type_case())
    {
        // The proxy stops listening, leaves the client's registry and becomes invalid before
        // handleDeletion runs.
        case ServerPublishMessage::kObjectDeleted:
            client->removeServerMessageListener (listenedId.load(), this, false);
            client->unregisterObject (this);
            invalidate();
            handleDeletion();
            break;

        case ServerPublishMessage::kObjectEnablementChanged:
            enabled = message.object_enablement_changed().enabled();
            notifyEnablementChanged();
            break;

        case ServerPublishMessage::kObjectRenamed:
            updateName (message.object_renamed().name().c_str());
            break;

        case ServerPublishMessage::kObjectValueChanged:
        {
            const auto own = descriptorRef();
            if (own == nullptr)
                break;

            ValueVariant serverValue;
            serverValue.fromMessage (message.object_value_changed().value());
            // Without a descriptor the message is ignored. Otherwise the value is converted, and
            // the cached text is replaced even when the message's text is empty.
            const ValueVariant shown = own->fromServerValue (serverValue);
            {
                const std::unique_lock<std::shared_mutex> lock (shared().valueTexts);
                valueText = message.object_value_changed().value_as_text();
            }
            announceValueChange (shown);
            {
                const std::lock_guard<std::recursive_mutex> lock (shared().values);
                value = shown;
            }
            reportValueChange (changeSourceInstrument);
            {
                // Any value the instrument reports ends the pending state, so the next setValue
                // compares against this new value.
                const std::lock_guard<std::recursive_mutex> lock (shared().values);
                pending->value.reset();
            }
            break;
        }

        case ServerPublishMessage::kObjectValueDescriptorReassigned:
            reassignDescriptor (message.object_value_descriptor_reassigned().value_descriptor_id());
            break;

        case ServerPublishMessage::kObjectInfoChanged:
        {
            // The old info is parked in retired, so pointers from getObjectInfo stay usable.
            const std::lock_guard<std::mutex> lock (textMutex);
            retired.push_back (objectInfo);
            objectInfo = std::make_shared<const ObjectInfo> (message.object_info_changed().info());
        }
            notifyObjectInfoChanged();
            break;

        case ServerPublishMessage::kObjectDatabaseIdChanged:
        {
            const auto& change = message.object_database_id_changed();
            {
                const std::lock_guard<std::mutex> lock (textMutex);
                // The stored info is const, so a copy carrying the new UUID replaces it.
                auto info = std::make_shared<ObjectInfo> (*objectInfo);
                info->set_uuid (change.uuid());
                retired.push_back (objectInfo);
                objectInfo = std::move (info);
                copiedFromDatabaseUuid = uuidOf (change.copied_from_uuid());
            }
            databaseRowId = change.row_id();
            copiedFromDatabaseRowId = change.copied_from_row_id();
            notifyDatabaseIdChanged (change.changed_during_write_or_recall());
            break;
        }

        case ServerPublishMessage::kObjectRecallStarted:
            notifyRecallStarted();
            break;

        case ServerPublishMessage::kObjectRecallCompleted:
            notifyRecallCompleted();
            break;

        case ServerPublishMessage::kObjectChildChanged:
            handleChildChanged (message.object_child_changed().child_index(),
                                message.object_child_changed().new_child_object_id());
            break;

        case ServerPublishMessage::kObjectChildAdded:
        {
            const auto& added = message.object_child_added();
            // Ids already present are skipped, but listeners are told the message's full count at
            // its start index.
            insertChildIds (added.start_index(),
                            std::vector<std::int64_t> (added.child_object_id().begin(), added.child_object_id().end()));
            notifyChildrenAdded (added.start_index(), added.child_object_id_size());
            break;
        }

        case ServerPublishMessage::kObjectChildDeleted:
            removeChildren (message.object_child_deleted().start_index(), message.object_child_deleted().num_objects(), false);
            break;

        case ServerPublishMessage::kObjectChildRearranged:
            rearrangeChildren (std::vector<std::int32_t> (message.object_child_rearranged().index().begin(),
                                                          message.object_child_rearranged().index().end()));
            break;

        // Other message types are ignored.
        default:
            break;
    }
}

} // namespace Lumerant
