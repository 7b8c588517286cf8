#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Lumerant
{

class ParameterDescriptorRemapping;
class ParameterDescriptorRemappingSet;
class RemoteParameterDescriptor;

/**
 * The client's remote descriptors by value descriptor identifier, held
 * weakly: the objects that use a descriptor keep it alive. At most one live
 * descriptor per identifier is handed out; a descriptor built while another
 * thread built one for the same identifier gives way to the one stored first.
 *
 * Also the client's ordered list of remapping sets.
 */
class ParameterDescriptorCache
{
public:
    using Descriptor = std::shared_ptr<RemoteParameterDescriptor>;

    // The live descriptor of the identifier, or empty.
    Descriptor find (std::int64_t descriptorId);

    // Stores the descriptor unless a live one is there already; returns the
    // one the cache now holds.
    Descriptor storeOrGetLive (std::int64_t descriptorId, const Descriptor& descriptor);

    // Erases the entry only when it is expired or names this descriptor, so
    // that an old descriptor going away never evicts its successor.
    void forget (std::int64_t descriptorId, const RemoteParameterDescriptor* descriptor);

    // The identifiers without an entry (live or not), each once, in order.
    std::vector<std::int64_t> unknownIds (const std::vector<std::int64_t>& ids);

    void clear();
    std::size_t size();

    // Held under the cache's lock for closing, after the directory and
    // deletion locks.
    std::mutex& getMutex() { return mutex; }
    void clearLocked() { descriptors.clear(); }

    // Remapping sets, searched in the order they were added.
    void addRemappingSet (const std::shared_ptr<ParameterDescriptorRemappingSet>& set);
    void removeRemappingSet (const std::shared_ptr<ParameterDescriptorRemappingSet>& set);
    std::shared_ptr<ParameterDescriptorRemapping> findRemapping (const std::string& descriptorName);

private:
    std::mutex mutex;
    std::map<std::int64_t, std::weak_ptr<RemoteParameterDescriptor>> descriptors;

    std::mutex remappingMutex;
    std::vector<std::shared_ptr<ParameterDescriptorRemappingSet>> remappingSets;
};

} // namespace Lumerant
