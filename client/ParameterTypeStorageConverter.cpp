/*
 * Keeps a process-wide type converter at namespace scope; getInstance returns a reference to the
 * value it wraps.
 */
#include "client/ParameterTypeStorageConverter.h"

#include "client/NeverDestroyed.h"

namespace Lumerant
{

namespace
{
    NeverDestroyed<ParameterTypeStorageConverter> processWideInstance;
}

const ParameterTypeStorageConverter& ParameterTypeStorageConverter::getInstance() noexcept
{
    return processWideInstance.value;
}

} // namespace Lumerant
