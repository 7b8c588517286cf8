/*
 * Out-of-line destructor and zero defaults for the two reserved queries.
 */
#include "client/UndoManagerBase.h"

namespace Lumerant
{

UndoManagerBase::~UndoManagerBase() = default;

int UndoManagerBase::reservedQueryA() { return 0; }
int UndoManagerBase::reservedQueryB() { return 0; }

} // namespace Lumerant
