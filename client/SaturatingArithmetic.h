#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace Lumerant
{

// Integer results of range, step and interpolation arithmetic are computed
// wide and brought back into int32 by these, so that no step or conversion
// is undefined; the limits stand in for anything beyond them.

constexpr std::int32_t saturateToInt32 (std::int64_t value) noexcept
{
    return value < std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::min()
         : value > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
         : static_cast<std::int32_t> (value);
}

/** Rounds half away from zero; NaN gives 0, values beyond int32 its limits. */
inline std::int32_t saturatingRound (float value) noexcept
{
    if (std::isnan (value))
        return 0;
    if (value >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return saturateToInt32 (std::lround (value));
}

/** Truncates toward zero; NaN gives 0, values beyond int32 its limits. */
inline std::int32_t saturatingTruncate (float value) noexcept
{
    if (std::isnan (value))
        return 0;
    if (value >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t> (value);
}

} // namespace Lumerant
