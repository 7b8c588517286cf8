#include "client/ZmqContext.h"

#include <atomic>
#include <mutex>

namespace Lumerant {
namespace API {

namespace {

std::mutex& creationMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::atomic<ZmqContext*> instance { nullptr };

} // namespace

ZmqContext::ZmqContext()
    : context (ioThreads, maxSockets)
{
}

ZmqContext::~ZmqContext()
{
    {
        const std::lock_guard<std::mutex> lock (creationMutex());
        ZmqContext* self = this;
        instance.compare_exchange_strong (self, nullptr);
    }
    context.close();
}

zmq::context_t& ZmqContext::getInstance()
{
    if (ZmqContext* existing = instance.load (std::memory_order_acquire))
        return existing->context;

    const std::lock_guard<std::mutex> lock (creationMutex());
    ZmqContext* current = instance.load (std::memory_order_acquire);
    if (current == nullptr)
    {
        // A failure throws before the instance is remembered; the base
        // destructor takes it off the shutdown list again.
        current = new ZmqContext();
        instance.store (current, std::memory_order_release);
    }
    return current->context;
}

} // namespace API
} // namespace Lumerant
