#include "client/RemoteFileSystem.h"

namespace Lumerant
{

RemoteFileSystem::RemoteFileSystem (Client* owner) : client (owner) {}

RemoteFileSystem::~RemoteFileSystem() = default;

} // namespace Lumerant
