/*
 * Defines the out-of-line virtual destructor of the abstract storage converter interface.
 */
#include "client/ParameterStorageConverter.h"

namespace Lumerant
{

ParameterStorageConverter::~ParameterStorageConverter() = default;

} // namespace Lumerant
