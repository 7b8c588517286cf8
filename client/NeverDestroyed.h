#pragma once

#include <new>
#include <utility>

namespace Lumerant
{

/**
 * Holds a process-wide object that is built once and never destroyed, so that
 * code running late at exit (other statics, objects torn down by the shutdown
 * list) can still use it. With a constexpr constructor of T the holder is
 * constant-initialised and needs no construction step at start-up.
 */
template <typename T>
union NeverDestroyed
{
    template <typename... Args>
    constexpr explicit NeverDestroyed (Args&&... args) : value (std::forward<Args> (args)...) {}

    ~NeverDestroyed() {}

    NeverDestroyed (const NeverDestroyed&) = delete;
    NeverDestroyed& operator= (const NeverDestroyed&) = delete;

    T value;
};

} // namespace Lumerant
