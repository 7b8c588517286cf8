/*
 * Implements the two integer text converters: each instance lives in a variable template wrapped
 * in NeverDestroyed, so getInstance hands out one object per N that is never destroyed at exit.
 * Formatting uses std::to_string plus, for N = 1, a leading plus on positive values; parsing
 * ignores N and goes through parseDecimal.
 */
#include "client/IntegerNumberParameterTextConverter.h"

#include "client/NeverDestroyed.h"

#include <cstdint>
#include <limits>

namespace Lumerant
{

namespace
{
    template <int N>
    NeverDestroyed<IntegerNumberParameterTextConverter<N>> processWideInstance;

    // The C locale's white space, as strtol skips it.
    bool isSpace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    // Reads optional leading white space, one optional sign and the longest run of digits,
    // ignoring anything after: "  -12abc" gives -12, text without digits gives 0, and
    // "99999999999" clamps to 2147483647.
    std::int32_t parseDecimal (const std::string& text) noexcept
    {
        constexpr std::int64_t upper = std::numeric_limits<std::int32_t>::max();
        constexpr std::int64_t lower = std::numeric_limits<std::int32_t>::min();

        std::size_t i = 0;
        while (i < text.size() && isSpace (text[i]))
            ++i;

        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negative = text[i++] == '-';

        // Accumulate in 64 bits and stop growing past the int32 limits, so
        // any length of digits clamps without overflow.
        std::int64_t magnitude = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            if (magnitude <= upper + 1)
                magnitude = magnitude * 10 + (text[i] - '0');

        // -2147483648 parses exactly, since its magnitude 2147483648 is still accumulated before
        // growth stops.
        const std::int64_t value = negative ? -magnitude : magnitude;
        return static_cast<std::int32_t> (value > upper ? upper : value < lower ? lower : value);
    }
} // namespace

template <int N>
const IntegerNumberParameterTextConverter<N>& IntegerNumberParameterTextConverter<N>::getInstance() noexcept
{
    return processWideInstance<N>.value;
}

template <int N>
std::string IntegerNumberParameterTextConverter<N>::convertValueToText (std::int32_t value) const
{
    std::string digits = std::to_string (value);
    // Zero and negatives are the same in both forms, so N = 1 gives "+5", "0" and "-5".
    if (N == 1 && value > 0)
        digits.insert (digits.begin(), '+');
    return digits;
}

template <int N>
std::int32_t IntegerNumberParameterTextConverter<N>::convertTextToValue (const std::string& text) const
{
    return parseDecimal (text);
}

// The members are defined only in this file, so these two explicit instantiations, declared extern
// in the header, are the forms that can be linked.
template class IntegerNumberParameterTextConverter<0>;
template class IntegerNumberParameterTextConverter<1>;

} // namespace Lumerant
