#pragma once

namespace Lumerant
{
class Client;
}

namespace Lumerant::Common
{
/** Whether the connected instrument has its root object "|": fetched
    through the client's object directory and released at once. */
bool instrumentHasRootObject (Client& client);
}
