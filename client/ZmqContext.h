#pragma once

#include "client/DeletedAtShutdown.h"

#include <zmq.hpp>

namespace Lumerant {
namespace API {

/**
 * The process-wide ZeroMQ context (one I/O thread, at most 1023 sockets),
 * shared by the client's sockets and the RPC transport. It is created on first
 * use and deleted by DeletedAtShutdown::deleteAll; every socket made on it must
 * be closed by then, since terminating the context waits for them.
 */
class ZmqContext : public DeletedAtShutdown
{
public:
    static constexpr int ioThreads = 1;
    static constexpr int maxSockets = 1023;

    /** The shared context, created on the first call from any thread.
        Throws zmq::error_t when ZeroMQ cannot create it. */
    static zmq::context_t& getInstance();

    ~ZmqContext() override;

private:
    ZmqContext();

    zmq::context_t context;
};

} // namespace API
} // namespace Lumerant
