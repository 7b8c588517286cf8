#pragma once

#include "client/Client.h"

namespace Lumerant
{

/** The client of instruments that speak the "Lumerant Development" API,
    version 1. */
class QELClient : public Client
{
public:
    QELClient();
    ~QELClient() override;

    const char* getApiName() override;
    std::int32_t getApiVersion() override;
};

} // namespace Lumerant
