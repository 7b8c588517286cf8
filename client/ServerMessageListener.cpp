/*
 * Gives the listener interface its virtual destructor, defined out of line and defaulted.
 */
#include "client/ServerMessageListener.h"

namespace Lumerant
{

ServerMessageListener::~ServerMessageListener() = default;

} // namespace Lumerant
