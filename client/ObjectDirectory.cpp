/*
 * Gives the abstract object directory its out-of-line defaulted virtual destructor.
 */
#include "client/ObjectDirectory.h"

namespace Lumerant
{

ObjectDirectory::~ObjectDirectory() = default;

} // namespace Lumerant
