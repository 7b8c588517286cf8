#pragma once

#include <atomic>
#include <cstdint>

namespace Lumerant
{

/**
 * Progress and cancel shared by a worker and its owner. The owner sets
 * `cancelled` from any thread; the worker polls it once per chunk and once per
 * file and calls progress on its own thread. An operation stopped by a cancel
 * reports failure and leaves `cancelled` set, so the caller can tell a cancel
 * from any other failure.
 */
class ProgressUpdater
{
public:
    virtual ~ProgressUpdater() = default;

    /** The fraction done / total (0 when total is 0), never clamped. */
    virtual void progress (float fraction) = 0;

    /** done = 0, then progress (0); cancelled and total are kept. */
    void reset()
    {
        done = 0;
        progress (0.0f);
    }

    /** Counts `bytes` more as processed and reports the new fraction. */
    void advance (std::uint64_t bytes)
    {
        const std::uint64_t nowDone = done += bytes;
        const std::uint64_t all = total.load();
        progress (all == 0 ? 0.0f : static_cast<float> (nowDone) / static_cast<float> (all));
    }

    bool isCancelled() const noexcept { return cancelled.load(); }

    std::atomic<bool> cancelled { false };
    std::atomic<std::uint64_t> total { 0 };
    std::atomic<std::uint64_t> done { 0 };
};

} // namespace Lumerant
