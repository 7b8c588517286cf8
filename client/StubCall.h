#pragma once

#include <cstdint>
#include <exception>
#include <memory>

namespace Lumerant
{
/**
 * One synchronous call on a generated service stub. True when a reply
 * arrived, whatever its result; false without a stub (not connected) or when
 * the call threw (deadline passed, error status, connection closed). Every
 * failure of the call itself ends here, so callers return their operation's
 * failure value; those that need RESULT_OK check the response themselves.
 */
template <class Stub, class Request, class Response>
bool callStub (const std::shared_ptr<Stub>& stub,
               void (Stub::*method) (const Request&, Response*, std::int32_t),
               const Request& request, Response& response, std::int32_t deadlineMs)
{
    if (stub == nullptr)
        return false;

    try
    {
        ((*stub).*method) (request, &response, deadlineMs);
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}
} // namespace Lumerant
