#pragma once

#include "client/ValueVariant.h"

namespace Lumerant
{

/**
 * Translates a value between its local form and the form stored in a
 * message. Instances are process-wide constants that users point at and
 * never delete.
 */
class ParameterStorageConverter
{
public:
    virtual ~ParameterStorageConverter();

    virtual ValueVariant convertToStorage (const void* context, const ValueVariant& value) const = 0;
    virtual ValueVariant convertFromStorage (const void* context, const ValueVariant& value) const = 0;

protected:
    constexpr ParameterStorageConverter() = default;
    ParameterStorageConverter (const ParameterStorageConverter&) = default;
    ParameterStorageConverter& operator= (const ParameterStorageConverter&) = default;
};

} // namespace Lumerant
