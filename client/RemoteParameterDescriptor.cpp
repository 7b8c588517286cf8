/*
 * Mirrors a parameter descriptor held by the instrument. The digest is kept as an immutable
 * Snapshot (storage, string list, value groups, database types, remapping, taper) that readers get
 * through current() and that install() swaps under snapshotMutex; replaced snapshots stay in
 * retiredSnapshots, so pointers into an older snapshot, such as a value group name or the control
 * taper, remain readable after a reload. Questions the snapshot cannot answer go to the instrument
 * through ask. Valid values are cached apart under a process-wide lock, and the associated root
 * and modulation source objects are held by references under objectMutex. A change announcement
 * clears the sources, reloads the digest and then tells the listeners.
 */
#include "client/RemoteParameterDescriptor.h"

#include "client/Client.h"
#include "client/ParameterControlTaper.h"
#include "client/ParameterDescriptorRemapping.h"
#include "client/ParameterTextConverter.h"
#include "client/StubCall.h"

#include "API/Message/ParameterDescriptorMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"

#include <exception>

namespace Lumerant
{

using namespace VeskProtocolMessage;

namespace
{
    // Shared by every remote descriptor: the lists of valid values.
    std::mutex& validValuesLock()
    {
        // Allocated and never deleted, so the lock outlives static destruction and a descriptor
        // destroyed late in shutdown can still take it.
        static std::mutex* const lock = new std::mutex();
        return *lock;
    }

    // Every instrument question goes to the client's parameter descriptor service stub with the
    // client's default deadline; the callers treat false as a failed call and, for most requests,
    // also reject a result other than RESULT_OK.
    template <class Request, class Response>
    bool ask (Client* client, Request& request, Response& response,
              void (ParameterDescriptorService_Stub::*call) (const Request&, Response*, std::int32_t))
    {
        return callStub (client->getParameterDescriptorServiceStub(), call, request, response,
                         client->getDefaultDeadline());
    }
} // namespace

// Fetches its own digest; if the request fails, the snapshot stays the empty one made below, and
// the name is read from that empty storage.
RemoteParameterDescriptor::RemoteParameterDescriptor (Client* owner, std::int64_t id) : client (owner)
{
    descriptorId = id;
    // Must exist before loading, because loadDigest reads current() as the previous snapshot and
    // carries its database types and control taper over.
    snapshot = std::make_shared<Snapshot>();
    registerWithClient();
    refresh();
    name = current()->storage.getName();
}

// Takes a digest already received, so no request is sent here.
RemoteParameterDescriptor::RemoteParameterDescriptor (Client* owner, std::int64_t id,
                                                      const GetParameterDescriptorDigestResponse& digest)
    : client (owner)
{
    descriptorId = id;
    snapshot = std::make_shared<Snapshot>();
    registerWithClient();
    loadDigest (digest);
    name = current()->storage.getName();
}

RemoteParameterDescriptor::~RemoteParameterDescriptor()
{
    client->forgetParameterDescriptor (descriptorId, this);

    // Waits for a change announcement still being handled on the receive
    // thread, unless this is that thread.
    client->removeServerMessageListener (descriptorId, this);

    // The root is moved out under objectMutex and released outside it: objectDeleted takes the
    // same non-recursive lock, so calling into the object while holding it could block on this
    // thread.
    Object::Ptr root;
    {
        const std::lock_guard<std::mutex> lock (objectMutex);
        root = std::move (associatedRootObject);
    }
    if (root != nullptr)
        root->removeListener (this);
    root.reset();
    clearModulationSources();
}

void RemoteParameterDescriptor::registerWithClient()
{
    client->addServerMessageListener (descriptorId, this);
}

// Returns a shared copy, so the caller's snapshot stays alive while it reads even if install
// replaces it meanwhile.
std::shared_ptr<const RemoteParameterDescriptor::Snapshot> RemoteParameterDescriptor::current()
{
    const std::lock_guard<std::mutex> lock (snapshotMutex);
    return snapshot;
}

void RemoteParameterDescriptor::install (std::shared_ptr<const Snapshot> next)
{
    const std::lock_guard<std::mutex> lock (snapshotMutex);
    // The old snapshot is retired, not freed; the vector only grows, one entry per reload or
    // valid-value fetch.
    retiredSnapshots.push_back (std::move (snapshot));
    snapshot = std::move (next);
}

// On a failed call or a result other than RESULT_OK, returns false and leaves the current snapshot
// as it was.
bool RemoteParameterDescriptor::refresh()
{
    GetParameterDescriptorDigestRequest request;
    GetParameterDescriptorDigestResponse response;
    request.set_value_descriptor_id (descriptorId);
    if (! ask (client, request, response, &ParameterDescriptorService_Stub::GetDigest) || response.result() != RESULT_OK)
        return false;
    loadDigest (response);
    return true;
}

// Builds a fresh snapshot from the digest; the string list and value groups are replaced outright
// (empty when absent), whereas database types and the control taper keep their previous values
// when the digest omits them.
void RemoteParameterDescriptor::loadDigest (const GetParameterDescriptorDigestResponse& digest)
{
    const auto previous = current();
    auto next = std::make_shared<Snapshot>();

    next->message = digest.value_descriptor();
    next->storage.loadFromMessage (next->message);
    next->stringList.assign (digest.string_list_value().begin(), digest.string_list_value().end());

    next->hasValueGroups = digest.value_group_size() > 0;
    next->valueGroups.assign (digest.value_group().begin(), digest.value_group().end());

    // With no valid values in the digest only the flag is cleared, so getValidValues asks the
    // instrument again; the old list stays in place but is no longer read.
    if (digest.valid_value_size() > 0)
    {
        std::vector<ValueVariant> values;
        for (const auto& v : digest.valid_value())
        {
            ValueVariant value;
            value.fromMessage (v);
            values.push_back (value);
        }
        const std::lock_guard<std::mutex> lock (validValuesLock());
        validValues = std::move (values);
        hasValidValues = true;
    }
    else
    {
        hasValidValues = false;
    }

    if (digest.associated_database_type_size() > 0)
    {
        auto types = std::make_shared<std::vector<std::int32_t>> (digest.associated_database_type().begin(),
                                                                   digest.associated_database_type().end());
        // Appends a zero terminator: types {3, 7} are stored as {3, 7, 0}, which is what
        // getAssociatedDatabaseTypes hands out.
        types->push_back (0);
        next->associatedDatabaseTypes = std::move (types);
    }
    else
    {
        next->associatedDatabaseTypes = previous->associatedDatabaseTypes;
    }

    next->associatedRootObjectId = digest.associated_root_object_id();
    // The remapping is looked up again by the descriptor's name on every load.
    next->remapping = client->findParameterDescriptorRemapping (next->storage.getName());

    if (digest.has_value_descriptor() && digest.value_descriptor().has_control_taper())
        next->controlTaper = ParameterControlTaper::createFromMessage (digest.value_descriptor().control_taper());
    else
        next->controlTaper = previous->controlTaper;

    install (std::move (next));
    // Set only after the new snapshot is installed.
    loaded = true;
}

// Without a remapping, shown and server values are the same.
ValueVariant RemoteParameterDescriptor::fromServerValue (const ValueVariant& serverValue)
{
    const auto s = current();
    if (s->remapping == nullptr)
        return serverValue;
    return s->remapping->remapValue (const_cast<ParameterDescriptorStorage&> (s->storage), serverValue);
}

ValueVariant RemoteParameterDescriptor::toServerValue (const ValueVariant& shownValue)
{
    const auto s = current();
    if (s->remapping == nullptr)
        return shownValue;
    return s->remapping->unmapValue (const_cast<ParameterDescriptorStorage&> (s->storage), shownValue);
}

ParameterDescriptor::ParameterType RemoteParameterDescriptor::getServerType()
{
    return const_cast<ParameterDescriptorStorage&> (current()->storage).getType();
}

bool RemoteParameterDescriptor::hasStringList()
{
    return ! current()->stringList.empty();
}

std::shared_ptr<ParameterDescriptorRemapping> RemoteParameterDescriptor::getRemapping()
{
    return current()->remapping;
}

//==============================================================================
// The storage is only read after the snapshot is built; its accessors are not
// const because descriptors load lazily in general.
#define VESK_STORAGE(s) const_cast<ParameterDescriptorStorage&> ((s)->storage)
// Chooses the remapped descriptor when a remapping exists, otherwise the instrument's own storage.
#define VESK_EFFECTIVE(s) ((s)->remapping != nullptr ? (s)->remapping->getRemappedDescriptor() : VESK_STORAGE (s))

// The integer readings of a range are the storage's: the int32 a bound holds,
// or 0 for a bound of any other kind (never its truncation).
ValueVariant RemoteParameterDescriptor::getMinValue()
{
    const auto s = current();
    if (s->remapping != nullptr)
        return ValueVariant (s->remapping->getRemappedDescriptor().getMinIntValue());
    return VESK_STORAGE (s).getMinValue();
}

ValueVariant RemoteParameterDescriptor::getMaxValue()
{
    const auto s = current();
    if (s->remapping != nullptr)
        return ValueVariant (s->remapping->getRemappedDescriptor().getMaxIntValue());
    return VESK_STORAGE (s).getMaxValue();
}

std::int32_t RemoteParameterDescriptor::getMinIntValue()  { const auto s = current(); return VESK_EFFECTIVE (s).getMinIntValue(); }
std::int32_t RemoteParameterDescriptor::getMaxIntValue()  { const auto s = current(); return VESK_EFFECTIVE (s).getMaxIntValue(); }
bool RemoteParameterDescriptor::allowsUndo()              { const auto s = current(); return VESK_EFFECTIVE (s).allowsUndo(); }
bool RemoteParameterDescriptor::canModulate()             { const auto s = current(); return VESK_EFFECTIVE (s).canModulate(); }
std::int32_t RemoteParameterDescriptor::getMaxTextLength(){ const auto s = current(); return VESK_EFFECTIVE (s).getMaxTextLength(); }
std::string RemoteParameterDescriptor::getUnitText()      { const auto s = current(); return VESK_EFFECTIVE (s).getUnitText(); }

ParameterDescriptor::ParameterType RemoteParameterDescriptor::getType()
{
    const auto s = current();
    return VESK_EFFECTIVE (s).getType();
}

// The pointer lives as long as the snapshot or remapping it came from; retired snapshots keep an
// old taper alive.
ParameterControlTaper* RemoteParameterDescriptor::getControlTaper()
{
    const auto s = current();
    if (s->remapping != nullptr)
        return s->remapping->getRemappedDescriptor().getControlTaper();
    return s->controlTaper.get();
}

// Value group names always come from the instrument's storage, even under a remapping.
std::int32_t RemoteParameterDescriptor::getNumValueGroupNames()
{
    const auto s = current();
    return VESK_STORAGE (s).getNumValueGroupNames();
}

const char* RemoteParameterDescriptor::getValueGroupName (std::int32_t index)
{
    const auto s = current();
    return VESK_STORAGE (s).getValueGroupName (index);
}

// A zero-terminated array, or null when no digest has yet listed any database types.
const std::int32_t* RemoteParameterDescriptor::getAssociatedDatabaseTypes()
{
    const auto s = current();
    return s->associatedDatabaseTypes != nullptr ? s->associatedDatabaseTypes->data() : nullptr;
}

#undef VESK_EFFECTIVE
#undef VESK_STORAGE

//==============================================================================
bool RemoteParameterDescriptor::getValidValues (std::vector<ValueVariant>& values)
{
    if (hasValidValues.load())
    {
        const std::lock_guard<std::mutex> lock (validValuesLock());
        values = validValues;
        return true;
    }

    GetValidValuesRequest request;
    GetValidValuesResponse response;
    request.set_value_descriptor_id (descriptorId);
    if (! ask (client, request, response, &ParameterDescriptorService_Stub::GetValidValues) || response.result() != RESULT_OK)
        return false;

    std::vector<ValueVariant> received;
    for (const auto& v : response.valid_value())
    {
        ValueVariant value;
        value.fromMessage (v);
        received.push_back (value);
    }

    if (response.valid_value_string_size() == response.valid_value_size())
    {
        const auto s = current();
        auto next = std::make_shared<Snapshot>();
        next->message = s->message;
        next->storage.loadFromMessage (next->message);
        next->stringList.assign (response.valid_value_string().begin(), response.valid_value_string().end());
        next->valueGroups = s->valueGroups;
        next->hasValueGroups = s->hasValueGroups;
        next->associatedDatabaseTypes = s->associatedDatabaseTypes;
        next->associatedRootObjectId = s->associatedRootObjectId;
        next->remapping = s->remapping;
        next->controlTaper = s->controlTaper;
        install (std::move (next));
    }

    const std::lock_guard<std::mutex> lock (validValuesLock());
    validValues = std::move (received);
    hasValidValues = true;
    values = validValues;
    return true;
}

// The shown value is turned into the server value first, then compared with the cached list by
// equals; without a cache it asks, and a failed call counts as not valid.
bool RemoteParameterDescriptor::isValidValue (const ValueVariant& value)
{
    const ValueVariant server = toServerValue (value);
    if (hasValidValues.load())
    {
        const std::lock_guard<std::mutex> lock (validValuesLock());
        for (const auto& valid : validValues)
            if (valid.equals (server))
                return true;
        return false;
    }

    IsValidValueRequest request;
    IsValidValueResponse response;
    request.set_value_descriptor_id (descriptorId);
    server.toMessage (request.mutable_value());
    if (! ask (client, request, response, &ParameterDescriptorService_Stub::IsValidValue) || response.result() != RESULT_OK)
        return false;
    return response.is_valid();
}

// With value groups from the digest, the server value's int32 picks the group and a value of
// another type uses index 0. Groups {2, 5}: value 1 gives 5, value 2 or -1 gives 0. Without groups
// it asks, with 0 on failure.
std::int32_t RemoteParameterDescriptor::getValueGroup (const ValueVariant& value)
{
    const ValueVariant server = toServerValue (value);
    const auto s = current();
    if (s->hasValueGroups)
    {
        std::int32_t index = 0;
        if (server.getType() == ValueVariant::Type::Int32)
        {
            index = server.getInt32();
            if (index < 0)
                return 0;
        }
        return static_cast<std::size_t> (index) < s->valueGroups.size() ? s->valueGroups[static_cast<std::size_t> (index)] : 0;
    }

    GetValueGroupRequest request;
    GetValueGroupResponse response;
    request.set_value_descriptor_id (descriptorId);
    server.toMessage (request.mutable_value());
    if (! ask (client, request, response, &ParameterDescriptorService_Stub::GetValueGroup) || response.result() != RESULT_OK)
        return 0;
    return response.value_group();
}

// A remapping's text converter takes the shown value's int32 directly, without converting it to
// the server value.
std::string RemoteParameterDescriptor::convertValueToText (const ValueVariant& value)
{
    const auto s = current();
    if (s->remapping != nullptr)
        if (const ParameterTextConverter* converter = s->remapping->getTextConverter())
            return converter->convertValueToText (value.getInt32());

    const ValueVariant server = toServerValue (value);
    if (! s->stringList.empty())
    {
        // Measured from the instrument's own minimum, not the remapped one.
        const std::int64_t k = std::int64_t { server.getInt32() }
                               - std::int64_t { const_cast<ParameterDescriptorStorage&> (s->storage).getMinIntValue() };
        if (k >= 0 && k < static_cast<std::int64_t> (s->stringList.size()))
            return s->stringList[static_cast<std::size_t> (k)];
    }

    ConvertValueToTextRequest request;
    ConvertValueToTextResponse response;
    request.set_value_descriptor_id (descriptorId);
    server.toMessage (request.mutable_value());
    if (! ask (client, request, response, &ParameterDescriptorService_Stub::ConvertValueToText) || response.result() != RESULT_OK)
        return "Invalid";
    return response.text();
}

// A failed request yields a default ValueVariant; the instrument's answer is mapped back to a
// shown value.
ValueVariant RemoteParameterDescriptor::convertTextToValue (const std::string& text)
{
    const auto s = current();
    if (s->remapping != nullptr)
        if (const ParameterTextConverter* converter = s->remapping->getTextConverter())
            return ValueVariant (converter->convertTextToValue (text));

    ConvertTextToValueRequest request;
    ConvertTextToValueResponse response;
    request.set_value_descriptor_id (descriptorId);
    request.set_text (text);
    if (! ask (client, request, response, &ParameterDescriptorService_Stub::ConvertTextToValue) || response.result() != RESULT_OK)
        return {};
    ValueVariant value;
    value.fromMessage (response.value());
    return fromServerValue (value);
}

// Answers from the cache, else asks; an object identifier of 0 returns null.
Object* RemoteParameterDescriptor::getModulationSourceObject (std::int32_t sourceId)
{
    {
        const std::lock_guard<std::mutex> lock (objectMutex);
        const auto found = modulationSourceObjects.find (sourceId);
        if (found != modulationSourceObjects.end())
            return found->second.get();
    }

    GetModulationSourceObjectRequest request;
    GetModulationSourceObjectResponse response;
    request.set_value_descriptor_id (descriptorId);
    request.set_source_id (sourceId);
    if (! ask (client, request, response, &ParameterDescriptorService_Stub::GetModulationSourceObject)
        || response.object_id() == 0)
        return nullptr;

    // Fetched outside the lock. When another thread stored an entry first, that entry stays and
    // this reference is kept in retiredObjects, so the pointer handed to the first caller keeps
    // its reference.
    Object::Ptr object = client->getObject (response.object_id());
    const std::lock_guard<std::mutex> lock (objectMutex);
    auto& entry = modulationSourceObjects[sourceId];
    if (entry == nullptr)
        entry = std::move (object);
    else if (object != nullptr)
        retiredObjects.push_back (std::move (object));
    return entry.get();
}

// Only the thread that actually installs the root adds the listener, and it does so outside
// objectMutex, which objectDeleted takes; a thread that loses the race drops its extra reference
// on return.
Object* RemoteParameterDescriptor::getAssociatedRootObject()
{
    {
        const std::lock_guard<std::mutex> lock (objectMutex);
        if (associatedRootObject != nullptr)
            return associatedRootObject.get();
    }

    Object::Ptr object = client->getObject (current()->associatedRootObjectId);
    if (object == nullptr)
        return nullptr;

    Object* result = nullptr;
    bool listen = false;
    {
        const std::lock_guard<std::mutex> lock (objectMutex);
        if (associatedRootObject == nullptr)
        {
            associatedRootObject = object;
            listen = true;
        }
        result = associatedRootObject.get();
    }
    if (listen)
        object->addListener (this);
    return result;
}

// Reacts only to the associated root: it is dropped, and the listener removed outside the lock, so
// the next getAssociatedRootObject fetches it anew.
void RemoteParameterDescriptor::objectDeleted (Object* object)
{
    Object::Ptr dropped;
    {
        const std::lock_guard<std::mutex> lock (objectMutex);
        if (associatedRootObject.get() != object)
            return;
        dropped = std::move (associatedRootObject);
    }
    dropped->removeListener (this);
}

// Null or a failed call gives false; only the transport outcome is checked, not a result code.
bool RemoteParameterDescriptor::isAssociatedLeafObject (Object* object)
{
    if (object == nullptr)
        return false;

    IsAssociatedLeafObjectRequest request;
    IsAssociatedLeafObjectResponse response;
    request.set_value_descriptor_id (descriptorId);
    request.set_object_id (object->getObjectId());
    if (! ask (client, request, response, &ParameterDescriptorService_Stub::IsAssociatedLeafObject))
        return false;
    return response.is_leaf();
}

// Always asks the instrument, with no cache and no remapping; failure yields a default
// ValueVariant.
ValueVariant RemoteParameterDescriptor::convertValueToStorage (const ValueVariant& value)
{
    ConvertValueToStorageRequest request;
    ConvertValueToStorageResponse response;
    request.set_value_descriptor_id (descriptorId);
    value.toMessage (request.mutable_value());
    if (! ask (client, request, response, &ParameterDescriptorService_Stub::ConvertValueToStorage) || response.result() != RESULT_OK)
        return {};
    ValueVariant result;
    result.fromMessage (response.value());
    return result;
}

// Same as convertValueToStorage, in the other direction.
ValueVariant RemoteParameterDescriptor::convertValueFromStorage (const ValueVariant& value)
{
    ConvertValueFromStorageRequest request;
    ConvertValueFromStorageResponse response;
    request.set_value_descriptor_id (descriptorId);
    value.toMessage (request.mutable_value());
    if (! ask (client, request, response, &ParameterDescriptorService_Stub::ConvertValueFromStorage) || response.result() != RESULT_OK)
        return {};
    ValueVariant result;
    result.fromMessage (response.value());
    return result;
}

void RemoteParameterDescriptor::clearModulationSources()
{
    // Callers may still hold the plain pointers handed out: the objects stay
    // referenced until the descriptor goes.
    const std::lock_guard<std::mutex> lock (objectMutex);
    for (auto& entry : modulationSourceObjects)
        if (entry.second != nullptr)
            retiredObjects.push_back (std::move (entry.second));
    modulationSourceObjects.clear();
}

void RemoteParameterDescriptor::handleServerMessage (const ServerPublishMessage& message)
{
    if (message.server_message_type_case() != ServerPublishMessage::kParameterDescriptorChanged)
        return;

    // Sources are cleared before the reload so later lookups fetch fresh objects; listeners run
    // after refresh and see the new snapshot, or the old one if the refresh failed.
    clearModulationSources();
    refresh();
    callListeners ([] (ParameterDescriptor::Listener* listener, ParameterDescriptor* descriptor) { listener->descriptorChanged (descriptor); });
}

} // namespace Lumerant
