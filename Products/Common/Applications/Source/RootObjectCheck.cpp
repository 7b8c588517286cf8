#include "Products/Common/Applications/Source/RootObjectCheck.h"

#include "client/Client.h"
#include "client/Object.h"

#include <string>

namespace Lumerant::Common
{
bool instrumentHasRootObject (Client& client)
{
    // The reference is released at the end of the statement.
    return client.getObject (std::string ("|")) != nullptr;
}
}
