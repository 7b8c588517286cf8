#pragma once

#include <cstdint>

namespace Lumerant {

/** Switches the calling thread to the library's floating-point mode: denormal
    results flushed to zero, denormal inputs read as zero, all six
    floating-point exceptions masked. Other control bits are kept. */
void setThreadFloatingPointMode();

/** Applies the library's floating-point mode for its lifetime, then restores
    the previous state of the bits it changed (on the same thread). */
class ScopedFloatingPointMode
{
public:
    ScopedFloatingPointMode();
    ~ScopedFloatingPointMode();

    ScopedFloatingPointMode (const ScopedFloatingPointMode&) = delete;
    ScopedFloatingPointMode& operator= (const ScopedFloatingPointMode&) = delete;

private:
    std::uint32_t kept = 0;
};

/** Whether the calling thread produces denormal (subnormal) double results. */
bool areDenormalsEnabled();

} // namespace Lumerant
