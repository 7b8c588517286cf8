/*
 * Defines the file system interface's defaulted virtual destructor out of line.
 */
#include "client/FileSystemBase.h"

namespace Lumerant
{

FileSystemBase::~FileSystemBase() = default;

} // namespace Lumerant
