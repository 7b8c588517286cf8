#include "client/QELClient.h"

namespace Lumerant
{

QELClient::QELClient() = default;

QELClient::~QELClient()
{
    // The receive thread must end before this class's part is gone: it runs
    // on this object's virtual run().
    disconnect();
    stop (-1);
}

const char* QELClient::getApiName()
{
    return "Lumerant Development";
}

std::int32_t QELClient::getApiVersion()
{
    return 1;
}

} // namespace Lumerant
