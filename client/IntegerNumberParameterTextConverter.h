#pragma once

#include "client/ParameterTextConverter.h"

namespace Lumerant
{

/**
 * Decimal text of an int32. With N = 1 positive values carry a "+" sign.
 * Parsing reads like strtol in base 10 and clamps to the int32 limits, so
 * both forms read "+5" and "5" alike.
 */
template <int N>
class IntegerNumberParameterTextConverter final : public ParameterTextConverter
{
public:
    static_assert (N == 0 || N == 1, "0: plain decimal, 1: with a plus sign");

    /** The process-wide instance. */
    static const IntegerNumberParameterTextConverter& getInstance() noexcept;

    std::string convertValueToText (std::int32_t value) const override;
    std::int32_t convertTextToValue (const std::string& text) const override;

    constexpr IntegerNumberParameterTextConverter() = default;

private:
    IntegerNumberParameterTextConverter (const IntegerNumberParameterTextConverter&) = delete;
    IntegerNumberParameterTextConverter& operator= (const IntegerNumberParameterTextConverter&) = delete;
};

extern template class IntegerNumberParameterTextConverter<0>;
extern template class IntegerNumberParameterTextConverter<1>;

} // namespace Lumerant
