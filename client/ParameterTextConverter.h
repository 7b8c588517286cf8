#pragma once

#include <cstdint>
#include <string>

namespace Lumerant
{

/**
 * Turns an integer parameter value into the text shown to the user and
 * back. Instances are process-wide constants that users point at and never
 * delete.
 */
class ParameterTextConverter
{
public:
    virtual ~ParameterTextConverter();

    virtual std::string convertValueToText (std::int32_t value) const = 0;
    virtual std::int32_t convertTextToValue (const std::string& text) const = 0;

    // Reserved by the interface; nothing asks them.
    virtual int reservedQuery() const;
    virtual std::string reservedText() const;

protected:
    constexpr ParameterTextConverter() = default;
    ParameterTextConverter (const ParameterTextConverter&) = default;
    ParameterTextConverter& operator= (const ParameterTextConverter&) = default;
};

} // namespace Lumerant
