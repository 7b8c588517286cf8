/*
 * Keeps one weak reference per value descriptor identifier, so the objects that use a remote
 * descriptor own it and the cache only hands it out again. storeOrGetLive and forget together keep
 * at most one live descriptor per identifier: a racing builder gets back the stored one, and a
 * dying descriptor erases only its own entry or an expired one. A separate lock guards the ordered
 * list of remapping sets, which findRemapping searches front to back, returning the first match.
 */
#include "client/ParameterDescriptorCache.h"

#include "client/ParameterDescriptorRemappingSet.h"
#include "client/RemoteParameterDescriptor.h"

#include <algorithm>

namespace Lumerant
{

ParameterDescriptorCache::Descriptor ParameterDescriptorCache::find (std::int64_t descriptorId)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto found = descriptors.find (descriptorId);
    // lock() on an expired weak pointer yields an empty Descriptor, so an entry whose descriptor
    // has died reads the same as no entry.
    return found != descriptors.end() ? found->second.lock() : Descriptor();
}

ParameterDescriptorCache::Descriptor ParameterDescriptorCache::storeOrGetLive (std::int64_t descriptorId,
                                                                               const Descriptor& descriptor)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // operator[] inserts an empty weak pointer for a new identifier, and lock() reads that as
    // expired, so the first store for an identifier always takes the given descriptor.
    auto& entry = descriptors[descriptorId];
    if (auto live = entry.lock())
        return live;
    // An expired entry is overwritten in place. If thread A has stored descriptor a for identifier
    // 7, thread B's call for 7 returns a instead of its own descriptor.
    entry = descriptor;
    return descriptor;
}

void ParameterDescriptorCache::forget (std::int64_t descriptorId, const RemoteParameterDescriptor* descriptor)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto found = descriptors.find (descriptorId);
    if (found == descriptors.end())
        return;

    // A descriptor being destroyed has no owner left, so its own entry has
    // expired too; a live entry belongs to a successor.
    const auto live = found->second.lock();
    if (live == nullptr || live.get() == descriptor)
        descriptors.erase (found);
}

std::vector<std::int64_t> ParameterDescriptorCache::unknownIds (const std::vector<std::int64_t>& ids)
{
    std::vector<std::int64_t> result;
    const std::lock_guard<std::mutex> lock (mutex);
    // Expired entries still count as known, so an identifier whose descriptor died but was not yet
    // forgotten is not reported. The search over result drops repeats: ids {3, 5, 3} with nothing
    // stored give {3, 5}.
    for (const std::int64_t id : ids)
        if (descriptors.find (id) == descriptors.end() && std::find (result.begin(), result.end(), id) == result.end())
            result.push_back (id);
    return result;
}

void ParameterDescriptorCache::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    descriptors.clear();
}

std::size_t ParameterDescriptorCache::size()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return descriptors.size();
}

void ParameterDescriptorCache::addRemappingSet (const std::shared_ptr<ParameterDescriptorRemappingSet>& set)
{
    if (set == nullptr)
        return;
    const std::lock_guard<std::mutex> lock (remappingMutex);
    // Sets are compared by pointer, so adding the same set twice keeps one entry at its first
    // position.
    if (std::find (remappingSets.begin(), remappingSets.end(), set) == remappingSets.end())
        remappingSets.push_back (set);
}

void ParameterDescriptorCache::removeRemappingSet (const std::shared_ptr<ParameterDescriptorRemappingSet>& set)
{
    const std::lock_guard<std::mutex> lock (remappingMutex);
    const auto found = std::find (remappingSets.begin(), remappingSets.end(), set);
    if (found != remappingSets.end())
        remappingSets.erase (found);
}

std::shared_ptr<ParameterDescriptorRemapping> ParameterDescriptorCache::findRemapping (const std::string& descriptorName)
{
    // The lock is held while each set searches, so adding or removing a set waits until a lookup
    // finishes.
    const std::lock_guard<std::mutex> lock (remappingMutex);
    for (const auto& set : remappingSets)
        if (auto remapping = set->findRemapping (descriptorName))
            return remapping;
    return {};
}

} // namespace Lumerant
