#include "Products/Common/Applications/Source/RootObjectCheck.h"

#include "client/Client.h"
#include "client/Object.h"

#include <string>
#include <type_traits>
#include <utility>

namespace Lumerant::Common
{
namespace
{
template <typename Directory, typename = void>
struct HasPathLookup : std::false_type {};

template <typename Directory>
struct HasPathLookup<Directory, std::void_t<decltype (std::declval<Directory&>().getObject (std::declval<const std::string&>()))>>
    : std::true_type {};

template <typename Directory>
bool lookUpRoot (Directory& directory)
{
    if constexpr (HasPathLookup<Directory>::value)
    {
        // The reference is dropped at the end of the statement.
        return directory.getObject (std::string ("|")) != nullptr;
    }
    else
    {
        // MERGE SEAM: a client library without the object lookup by path
        // cannot ask; once Client::getObject (path) is in, the branch above
        // is the one compiled and this one goes.
        (void) directory;
        return true;
    }
}
}

bool instrumentHasRootObject (Client& client)
{
    return lookUpRoot (client);
}
}
