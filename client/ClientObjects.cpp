// The client's object directory and its other object-service queries, and
// the parameter-descriptor cache.
#include "client/Client.h"

#include "client/ParameterDescriptorRemappingSet.h"
#include "client/RemoteObject.h"
#include "client/RemoteParameterDescriptor.h"
#include "client/StubCall.h"

#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/ParameterDescriptorMessages.rpcz.h"

#include <algorithm>
#include <exception>
#include <map>

namespace Lumerant
{

using namespace VeskProtocolMessage;

namespace
{
    template <class Stub, class Request, class Response>
    bool ask (const std::shared_ptr<Stub>& stub, const Request& request, Response& response,
              void (Stub::*call) (const Request&, Response*, std::int32_t), std::int32_t deadline)
    {
        // Thin typed wrapper over callStub, so that each query below names the stub method and its
        // request and response types in one place; false means the call itself failed, and each
        // caller checks the answer's result separately.
        return callStub (stub, call, request, response, deadline);
    }

    template <class Digests>
    std::vector<std::int64_t> descriptorIdsOf (const Digests& digests)
    {
        // Collects the descriptor identifiers that digests carry so they can be fetched in one
        // batch; 0 marks a digest without a descriptor and is skipped. Duplicates are kept, so {7,
        // 0, 7} gives {7, 7}; the cache's unknownIds decides what is actually missing.
        std::vector<std::int64_t> ids;
        for (const auto& digest : digests)
            if (digest.value_descriptor_id() != 0)
                ids.push_back (digest.value_descriptor_id());
        return ids;
    }
} // namespace

//==============================================================================
RemoteObject* Client::keepIfValid (RemoteObject* object)
{
    // A filed object that is no longer valid is dropped from the index at the first lookup that
    // meets it, so callers see null rather than a stale proxy. Callers hold directoryLock, which
    // the removal needs.
    if (object != nullptr && ! object->isValid())
    {
        objectIndex.remove (object);
        return nullptr;
    }
    return object;
}

RemoteObject* Client::lookupObjectById (std::int64_t objectId)
{
    // directoryLock is recursive, so findObject and the batch queries can already hold it around
    // this lookup and the reference they take next.
    const std::lock_guard<std::recursive_mutex> lock (directoryLock);
    return keepIfValid (objectIndex.findById (objectId));
}

RemoteObject* Client::lookupObjectByPath (const std::string& path)
{
    const std::lock_guard<std::recursive_mutex> lock (directoryLock);
    return keepIfValid (objectIndex.findByPath (path));
}

namespace
{
    // A counted reference to a filed object, taken under the directory lock:
    // an object found there cannot go, since it leaves the directory before
    // it is queued for deletion. One already released is not revived.
    Object::Ptr referenceTo (RemoteObject* object)
    {
        // tryAddReference fails for an object whose count has already dropped, so a proxy on its
        // way to deletion is not handed out again. The Ptr is built with false, as for a newly
        // created proxy, so it holds the reference taken here.
        if (object == nullptr || ! object->tryAddReference())
            return nullptr;
        return Object::Ptr (object, false);
    }
} // namespace

Object::Ptr Client::findObject (std::int64_t objectId)
{
    if (! isConnected())
        return nullptr;

    // The lock spans both the lookup and the reference, so the object cannot leave the directory
    // in between.
    const std::lock_guard<std::recursive_mutex> lock (directoryLock);
    return referenceTo (lookupObjectById (objectId));
}

Object::Ptr Client::findObject (const std::string& path)
{
    if (! isConnected())
        return nullptr;

    const std::lock_guard<std::recursive_mutex> lock (directoryLock);
    return referenceTo (lookupObjectByPath (path));
}

void Client::registerObject (const std::string& path, RemoteObject* object)
{
    // Invalid proxies are never filed, so the index only holds objects that were valid when added.
    if (object == nullptr || ! object->isValid())
        return;

    const std::lock_guard<std::recursive_mutex> lock (directoryLock);
    objectIndex.add (path, object);
}

void Client::unregisterObject (RemoteObject* object)
{
    if (object == nullptr)
        return;

    const std::lock_guard<std::recursive_mutex> lock (directoryLock);
    objectIndex.remove (object);
}

std::size_t Client::countRegisteredObjects()
{
    const std::lock_guard<std::recursive_mutex> lock (directoryLock);
    return objectIndex.size();
}

template <class Key>
Object::Ptr Client::findOrFetchObject (const Key& key)
{
    if (! isConnected())
        return nullptr;

    // Key is either an identifier or a path; it chooses both the findObject overload and the
    // RemoteObject constructor used below.
    if (Object::Ptr found = findObject (key))
        return found;

    // Built without the directory lock: the proxy fetches its digest.
    Object::Ptr proxy (new RemoteObject (this, key), false);
    // An invalid proxy, for instance when the instrument has no such object, is released by the
    // Ptr as it goes out of scope.
    if (! proxy->isValid())
        return nullptr;

    auto* const remote = static_cast<RemoteObject*> (proxy.get());
    // Filed under the full path the proxy reports, not under the key, so an object fetched by
    // identifier can later be found by path as well.
    registerObject (remote->getFullPath(), remote);
    return proxy;
}

Object::Ptr Client::getObject (std::int64_t objectId)
{
    return findOrFetchObject (objectId);
}

Object::Ptr Client::getObject (const std::string& path)
{
    return findOrFetchObject (path);
}

bool Client::getObjects (const std::vector<std::string>& paths, std::vector<Object::Ptr>& objects)
{
    objects.clear();

    if (paths.empty())
        return true;

    // A single path goes through getObject, which gives false when it is not found; in the batch
    // path below an object the instrument reports with identifier 0 leaves a null entry and still
    // yields true.
    if (paths.size() == 1)
    {
        objects.push_back (getObject (paths.front()));
        return objects.back() != nullptr;
    }

    objects.resize (paths.size());
    GetMultipleDigestsRequest request;
    std::vector<std::vector<std::size_t>> positions; // per request entry
    std::map<std::string, std::size_t> entryOfPath;

    for (std::size_t i = 0; i < paths.size(); ++i)
    {
        // When not connected, every path goes into the request, since the directory cannot be
        // consulted.
        if (isConnected())
        {
            const std::lock_guard<std::recursive_mutex> lock (directoryLock);
            RemoteObject* const found = lookupObjectByPath (paths[i]);
            if (found != nullptr && found->tryAddReference())
            {
                objects[i] = Object::Ptr (found, false);
                continue;
            }
        }

        // Repeated paths share one request entry. For paths {"a", "b", "a"} the request holds "a"
        // and "b", and positions is {{0, 2}, {1}}, so digest 0 fills places 0 and 2.
        const auto known = entryOfPath.find (paths[i]);
        if (known != entryOfPath.end())
        {
            positions[known->second].push_back (i);
            continue;
        }

        entryOfPath[paths[i]] = positions.size();
        positions.push_back ({ i });
        request.add_object_path()->set_path (paths[i]);
    }

    // Every path was already in the directory, so no call is needed.
    if (request.object_path_size() == 0)
        return true;

    GetMultipleDigestsResponse response;
    if (! ask (getObjectServiceStub(), request, response, &ObjectService_Stub::GetMultipleDigests, getDefaultDeadline())
        || response.result() != RESULT_OK)
        return false;

    // Digest k answers entry k: an answer of another length cannot be paired.
    if (response.digest_size() != request.object_path_size())
        return false;

    // Kept until every proxy of the batch is built, so each finds its
    // descriptor in the cache. Released after the directory lock.
    std::vector<std::shared_ptr<RemoteParameterDescriptor>> prefetched;
    const auto descriptorIds = descriptorIdsOf (response.digest());
    // With fewer than two descriptor identifiers no batch call is made.
    if (descriptorIds.size() >= 2)
        prefetchParameterDescriptors (descriptorIds, prefetched);

    // Held for the whole loop, so the batch is filed without another thread's lookups in between.
    const std::lock_guard<std::recursive_mutex> lock (directoryLock);
    for (int k = 0; k < response.digest_size(); ++k)
    {
        const GetDigestResponse& digest = response.digest (k);
        // Identifier 0 means the instrument has no object for that path; its places stay null.
        if (digest.object_id() == 0)
            continue;

        Object::Ptr proxy (new RemoteObject (this, digest), false);
        // Stops at the first invalid proxy; entries filled so far, including directory hits, stay
        // in the output.
        if (! proxy->isValid())
            return false;

        const auto& places = positions[static_cast<std::size_t> (k)];
        // Filed under the first requested spelling of the path; later places share the same Ptr.
        registerObject (paths[places.front()], static_cast<RemoteObject*> (proxy.get()));
        for (const std::size_t place : places)
            objects[place] = proxy;
    }
    return true;
}

// Asks for the whole subtree in one call. Each digest becomes a new proxy and is filed under its
// full path, without consulting the directory first.
bool Client::getObjectTree (const std::string& path, std::vector<Object::Ptr>& objects)
{
    objects.clear();

    GetDeepDigestRequest request;
    GetDeepDigestResponse response;
    request.mutable_object_path()->set_path (path);
    if (! ask (getObjectServiceStub(), request, response, &ObjectService_Stub::GetDeepDigest, getDefaultDeadline())
        || response.result() != RESULT_OK)
        return false;

    std::vector<std::shared_ptr<RemoteParameterDescriptor>> prefetched;
    const auto descriptorIds = descriptorIdsOf (response.digest());
    if (descriptorIds.size() >= 2)
        prefetchParameterDescriptors (descriptorIds, prefetched);

    objects.reserve (static_cast<std::size_t> (response.digest_size()));
    const std::lock_guard<std::recursive_mutex> lock (directoryLock);
    for (const GetDigestResponse& digest : response.digest())
    {
        if (digest.object_id() == 0)
            continue;

        Object::Ptr proxy (new RemoteObject (this, digest), false);
        // As in getObjects, an invalid proxy ends the walk with false and the objects pushed so
        // far remain.
        if (! proxy->isValid())
            return false;

        auto* const remote = static_cast<RemoteObject*> (proxy.get());
        registerObject (remote->getFullPath(), remote);
        objects.push_back (std::move (proxy));
    }
    return true;
}

std::int64_t Client::getObjectId (const std::string& path)
{
    GetIDRequest request;
    GetIDResponse response;
    request.set_object_path (path);
    if (! ask (getObjectServiceStub(), request, response, &ObjectService_Stub::GetID, getDefaultDeadline())
        || response.result() != RESULT_OK)
        return 0;
    // A call failure and an answer with a failed result both give 0, so 0 cannot be told apart
    // from an identifier of 0.
    return response.object_id();
}

// The output is appended to, not cleared first; targets already in the directory are reused, and
// the others become new proxies that are not filed.
bool Client::collectModulationTargets (std::int64_t objectId, std::vector<Object::Ptr>& targets)
{
    CollectModulationTargetsRequest request;
    CollectModulationTargetsResponse response;
    request.mutable_object_path()->set_id (objectId);
    if (! ask (getObjectServiceStub(), request, response, &ObjectService_Stub::CollectModulationTargets,
               getDefaultDeadline())
        || response.result() != RESULT_OK)
        return false;

    std::vector<std::shared_ptr<RemoteParameterDescriptor>> prefetched;
    const auto descriptorIds = descriptorIdsOf (response.digest());
    if (descriptorIds.size() >= 2)
        prefetchParameterDescriptors (descriptorIds, prefetched);

    for (const GetDigestResponse& digest : response.digest())
    {
        {
            // The inner block releases directoryLock before a new proxy is built, which may call
            // the instrument; continue also leaves the block and so releases the lock.
            const std::lock_guard<std::recursive_mutex> lock (directoryLock);
            RemoteObject* const found = lookupObjectById (digest.object_id());
            if (found != nullptr && found->tryAddReference())
            {
                targets.emplace_back (found, false);
                continue;
            }
        }

        Object::Ptr proxy (new RemoteObject (this, digest), false);
        // A target whose proxy is invalid is dropped silently; the call still returns true.
        if (proxy->isValid())
            targets.push_back (std::move (proxy));
    }
    return true;
}

Object::Ptr Client::getProgramFromPool (std::int64_t poolId)
{
    GetProgramFromPoolRequest request;
    GetProgramFromPoolResponse response;
    request.set_pool_id (poolId);
    if (! ask (getObjectServiceStub(), request, response, &ObjectService_Stub::GetProgramFromPool, getDefaultDeadline())
        || response.result() != RESULT_OK)
        return nullptr;
    // A second round trip: the pool answer gives only an identifier, which getObject resolves
    // through the directory or by fetching a digest.
    return getObject (response.object_id());
}

Object::Ptr Client::getPerformanceFromPool (std::int64_t poolId)
{
    GetPerformanceFromPoolRequest request;
    GetPerformanceFromPoolResponse response;
    request.set_pool_id (poolId);
    if (! ask (getObjectServiceStub(), request, response, &ObjectService_Stub::GetPerformanceFromPool,
               getDefaultDeadline())
        || response.result() != RESULT_OK)
        return nullptr;
    return getObject (response.object_id());
}

bool Client::getModulatedValuesAndSources (const GetModulatedValuesAndSourcesRequest& request,
                                           std::vector<float>& objectValues, std::vector<float>& sourceValues)
{
    // Cleared first, so on any failure the caller gets empty lists.
    objectValues.clear();
    sourceValues.clear();

    GetModulatedValuesAndSourcesResponse response;
    // Counts must match the request exactly. With three objects and two sources the answer needs
    // three object values and two source values, or nothing is copied.
    if (! ask (getObjectServiceStub(), request, response, &ObjectService_Stub::GetModulatedValuesAndSources,
               getDefaultDeadline())
        || response.result() != RESULT_OK || response.object_value_size() != request.object_path_size()
        || response.mod_source_value_size() != request.mod_source_specifier_size())
        return false;

    copyModulatedValues (response, objectValues, sourceValues);
    return true;
}

namespace
{
    void addSources (GetModulatedValuesAndSourcesRequest& request,
                     const std::vector<std::pair<Object*, std::int32_t>>& sources)
    {
        for (const auto& [reference, source] : sources)
        {
            auto* specifier = request.add_mod_source_specifier();
            // A null reference is sent as identifier 0, as a null object is in the overload by
            // objects; the instrument's answer decides what that yields.
            specifier->mutable_reference_path()->set_id (reference != nullptr ? reference->getObjectId() : 0);
            specifier->set_mod_source (source);
        }
    }
} // namespace

bool Client::getModulatedValuesAndSources (const std::vector<std::string>& paths,
                                           const std::vector<std::pair<Object*, std::int32_t>>& sources,
                                           std::vector<float>& objectValues, std::vector<float>& sourceValues)
{
    GetModulatedValuesAndSourcesRequest request;
    for (const auto& path : paths)
        request.add_object_path()->set_path (path);
    addSources (request, sources);
    return getModulatedValuesAndSources (request, objectValues, sourceValues);
}

bool Client::getModulatedValuesAndSources (const std::vector<Object*>& objects,
                                           const std::vector<std::pair<Object*, std::int32_t>>& sources,
                                           std::vector<float>& objectValues, std::vector<float>& sourceValues)
{
    GetModulatedValuesAndSourcesRequest request;
    for (Object* object : objects)
        request.add_object_path()->set_id (object != nullptr ? object->getObjectId() : 0);
    addSources (request, sources);
    return getModulatedValuesAndSources (request, objectValues, sourceValues);
}

bool Client::getModulatedValues (const std::vector<Object*>& objects, std::vector<float>& values)
{
    std::vector<float> sourceValues;
    // No sources are sent, so the answer must carry no source values for the counts to match;
    // sourceValues is discarded.
    return getModulatedValuesAndSources (objects, {}, values, sourceValues);
}

void Client::copyModulatedValues (const GetModulatedValuesAndSourcesResponse& response,
                                  std::vector<float>& objectValues, std::vector<float>& sourceValues)
{
    // assign replaces the earlier contents, so calling this on lists that are not empty leaves no
    // older values behind.
    objectValues.assign (response.object_value().begin(), response.object_value().end());
    sourceValues.assign (response.mod_source_value().begin(), response.mod_source_value().end());
}

//==============================================================================
std::shared_ptr<RemoteParameterDescriptor> Client::getParameterDescriptor (std::int64_t descriptorId)
{
    // find gives only a descriptor that is still alive; an expired one counts as absent.
    if (auto live = descriptorCache.find (descriptorId))
        return live;

    // Built outside the cache's lock (it asks the instrument); when another
    // thread stored one meanwhile, that one is used and this one goes.
    auto built = std::make_shared<RemoteParameterDescriptor> (this, descriptorId);
    // Whichever descriptor is live in the cache after the store is returned, so every caller for
    // one identifier shares a single instance.
    return descriptorCache.storeOrGetLive (descriptorId, built);
}

void Client::prefetchParameterDescriptors (const std::vector<std::int64_t>& descriptorIds,
                                           std::vector<std::shared_ptr<RemoteParameterDescriptor>>& descriptors)
{
    // Only identifiers the cache lacks are requested; when all are known nothing is appended and
    // no call is made.
    const std::vector<std::int64_t> missing = descriptorCache.unknownIds (descriptorIds);
    if (missing.empty())
        return;

    GetParameterDescriptorMultipleDigestsRequest request;
    for (const std::int64_t id : missing)
        request.add_value_descriptor_id (id);

    GetParameterDescriptorMultipleDigestsResponse response;
    // A failed call or a failed answer leaves the output unchanged; the missing descriptors are
    // then built one at a time by getParameterDescriptor.
    if (! ask (getParameterDescriptorServiceStub(), request, response,
               &ParameterDescriptorService_Stub::GetMultipleDigests, getDefaultDeadline())
        || response.result() != RESULT_OK)
        return;

    // Digest i belongs to identifier i: an answer of another length cannot be
    // paired, and these descriptors are fetched one by one later.
    if (response.digest_size() != request.value_descriptor_id_size())
        return;

    for (int i = 0; i < response.digest_size(); ++i)
    {
        const auto& digest = response.digest (i);
        // A digest with a failed result is skipped, so that identifier is absent from the output
        // while the rest of the batch is still stored.
        if (digest.result() != RESULT_OK)
            continue;

        const std::int64_t id = request.value_descriptor_id (i);
        auto built = std::make_shared<RemoteParameterDescriptor> (this, id, digest);
        // The live cached instance, which may be one another thread stored first, is appended; the
        // caller's vector keeps it alive because the cache alone does not.
        descriptors.push_back (descriptorCache.storeOrGetLive (id, built));
    }
}

void Client::forgetParameterDescriptor (std::int64_t descriptorId, const RemoteParameterDescriptor* descriptor)
{
    descriptorCache.forget (descriptorId, descriptor);
}

// Remapping sets are held by the descriptor cache; these three methods only forward to it.
void Client::addParameterRemappingSet (const std::shared_ptr<ParameterDescriptorRemappingSet>& set)
{
    descriptorCache.addRemappingSet (set);
}

void Client::removeParameterRemappingSet (const std::shared_ptr<ParameterDescriptorRemappingSet>& set)
{
    descriptorCache.removeRemappingSet (set);
}

std::shared_ptr<ParameterDescriptorRemapping> Client::findParameterDescriptorRemapping (const std::string& descriptorName)
{
    return descriptorCache.findRemapping (descriptorName);
}

} // namespace Lumerant
