/*
 * Defines the event manager interface's defaulted virtual destructor out of line.
 */
#include "client/EventManagerBase.h"

namespace Lumerant
{

EventManagerBase::~EventManagerBase() = default;

} // namespace Lumerant
