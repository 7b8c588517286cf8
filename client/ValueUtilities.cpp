#include "client/ValueUtilities.h"

#include "client/SoundLibraryTypes.h"

#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
 #include <xmmintrin.h>
 #define LUMERANT_HAS_MXCSR 1
#else
 #define LUMERANT_HAS_MXCSR 0
#endif

namespace Lumerant {

namespace {

// MXCSR: flush-to-zero (0x8000), the six exception masks (0x1F80) and
// denormals-are-zero (0x0040).
constexpr std::uint32_t floatingPointModeBits = 0x9FC0;

// Other architectures have no MXCSR; their default mode is left alone there.
std::uint32_t readControlRegister()
{
#if LUMERANT_HAS_MXCSR
    return _mm_getcsr();
#else
    return 0;
#endif
}

void writeControlRegister (std::uint32_t value)
{
#if LUMERANT_HAS_MXCSR
    _mm_setcsr (value);
#else
    (void) value;
#endif
}

} // namespace

void setThreadFloatingPointMode()
{
    writeControlRegister (readControlRegister() | floatingPointModeBits);
}

ScopedFloatingPointMode::ScopedFloatingPointMode()
    : kept (readControlRegister())
{
    writeControlRegister (kept | floatingPointModeBits);
}

ScopedFloatingPointMode::~ScopedFloatingPointMode()
{
    writeControlRegister ((readControlRegister() & ~floatingPointModeBits) | (kept & floatingPointModeBits));
}

bool areDenormalsEnabled()
{
    // volatile keeps the compiler from folding the products at build time,
    // where the thread's mode would not apply.
    volatile double value = 3e-308;
    volatile const double factor = 0.9;

    for (int i = 0; i < 99999999; ++i)
    {
        value = value * factor;
        const double current = value;

        // Read the bits: comparisons would see a denormal as zero under DAZ.
        std::uint64_t bits = 0;
        std::memcpy (&bits, &current, sizeof bits);
        const std::uint64_t exponent = (bits >> 52) & 0x7FF;
        const std::uint64_t fraction = bits & ((std::uint64_t { 1 } << 52) - 1);

        if (exponent == 0 && fraction == 0)
            return false;
        if (exponent == 0)
            return true;
    }
    return false;
}

} // namespace Lumerant
