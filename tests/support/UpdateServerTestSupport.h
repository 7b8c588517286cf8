#pragma once

// Helpers for tests of the application against the local update server: its
// addresses as JUCE texts, the server addresses of a context pointed at it,
// and a loopback listener that takes connections but never answers.

#include "update-server/LocalUpdateServer.h"

#include "Products/Common/Applications/Source/ServerEndpoints.h"

#include <juce_core/juce_core.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <string>

inline juce::String toJuce (const std::string& text)
{
    return juce::String::fromUTF8 (text.c_str(), (int) text.size());
}

// The compiled-in addresses with both servers at the local one; the server is
// told the client code the program sends.
inline Lumerant::Common::ServerEndpoints endpointsFor (UpdateServer::LocalUpdateServer& server)
{
    auto endpoints = Lumerant::Common::ServerEndpoints::withServerBase (toJuce (server.baseUrl()));
    server.setClientCode (endpoints.clientCode.toStdString());
    return endpoints;
}

// An archive's delivery, with the redirect count and the error status it uses.
inline UpdateServer::ArchiveOptions with (UpdateServer::Delivery delivery, int redirects = 0, int status = 404)
{
    UpdateServer::ArchiveOptions o;
    o.delivery = delivery;
    o.redirects = redirects;
    o.errorStatus = status;
    return o;
}

// Accepts TCP connections on loopback (the kernel does, from its backlog) and
// never reads or answers: a server that hangs.
class SilentServer
{
public:
    SilentServer() : socket (Poco::Net::SocketAddress ("127.0.0.1", 0), 16) {}

    juce::String url (const juce::String& path = "/ProductVersionInfo.xml") const
    {
        return "http://127.0.0.1:" + juce::String (socket.address().port()) + path;
    }

    // Whether a client's connection has arrived (it waits in the backlog, so
    // the client now waits for an answer), at most the given time.
    bool waitForConnection (int timeoutMs = 30000) const
    {
        return socket.poll (Poco::Timespan ((Poco::Timespan::TimeDiff) timeoutMs * 1000),
                            Poco::Net::Socket::SELECT_READ);
    }

private:
    Poco::Net::ServerSocket socket;
};
