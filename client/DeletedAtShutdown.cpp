#include "client/DeletedAtShutdown.h"

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>

namespace Lumerant {

namespace {

using Registry = std::list<DeletedAtShutdown*>;

// The mutex outlives static destruction on purpose: objects may still leave
// the list from other static destructors.
std::recursive_mutex& registryMutex()
{
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

// Guarded by registryMutex; created on first use, freed by deleteAll.
std::unique_ptr<Registry>& registrySlot()
{
    static auto* slot = new std::unique_ptr<Registry>;
    return *slot;
}

Registry& getRegistry()
{
    auto& slot = registrySlot();
    if (slot == nullptr)
        slot = std::make_unique<Registry>();
    return *slot;
}

} // namespace

DeletedAtShutdown::DeletedAtShutdown()
{
    const std::lock_guard<std::recursive_mutex> lock (registryMutex());
    getRegistry().push_front (this);
}

DeletedAtShutdown::~DeletedAtShutdown()
{
    const std::lock_guard<std::recursive_mutex> lock (registryMutex());
    if (auto& slot = registrySlot(); slot != nullptr)
        slot->remove (this);
}

void DeletedAtShutdown::deleteAll()
{
    for (;;)
    {
        DeletedAtShutdown* newest = nullptr;
        {
            const std::lock_guard<std::recursive_mutex> lock (registryMutex());
            auto& registry = getRegistry();
            if (registry.empty())
                break;
            newest = registry.front();
            registry.pop_front();
        }

        // Deleted outside the lock: a destructor may block (the ZeroMQ context
        // waits for its sockets) or wait for a thread that registers objects.
        delete newest;
    }

    const std::lock_guard<std::recursive_mutex> lock (registryMutex());
    auto& slot = registrySlot();
    if (slot != nullptr && slot->empty())
        slot.reset();
}

bool DeletedAtShutdown::registryExists()
{
    const std::lock_guard<std::recursive_mutex> lock (registryMutex());
    return registrySlot() != nullptr;
}

} // namespace Lumerant
