/*
 * Defines the storage interface's virtual destructor out of line, defaulted.
 */
#include "client/StorableObjectBase.h"

namespace Lumerant
{

// Defaulted here so that the class's virtual table and destructor have a home in a single
// translation unit.
StorableObjectBase::~StorableObjectBase() = default;

} // namespace Lumerant
