#pragma once

#include "client/FileSystemBase.h"

namespace Lumerant
{

class Client;

/**
 * The instrument's file system over its FileSystemService. The client creates
 * its one RemoteFileSystem with itself and keeps it for its whole life; every
 * operation reaches the instrument through the client's stub.
 */
class RemoteFileSystem : public FileSystemBase
{
public:
    explicit RemoteFileSystem (Client* client);
    ~RemoteFileSystem() override;

    RemoteFileSystem (const RemoteFileSystem&) = delete;
    RemoteFileSystem& operator= (const RemoteFileSystem&) = delete;

private:
    Client* client; // not owned
};

} // namespace Lumerant
