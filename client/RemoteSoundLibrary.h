#pragma once

#include "client/ServerMessageListener.h"
#include "client/SoundLibraryBase.h"

#include <cstdint>

namespace Lumerant
{

class Client;

/**
 * The instrument's sound library over its SoundLibraryService. The client
 * makes one per connection. It follows the library's notifications (object
 * identifier 1) and keeps the sample-collection map, which it fills once when
 * created.
 */
class RemoteSoundLibrary : public SoundLibraryBase, public ServerMessageListener
{
public:
    static constexpr std::int64_t notificationObjectId = 1;

    /** Registers for the library's notifications, then fills the
        sample-collection map with one call (client's default deadline). */
    explicit RemoteSoundLibrary (Client* client);
    ~RemoteSoundLibrary() override;

    /** Acts on the sound and sample-collection notifications; ignores the
        rest. A malformed entry (a UUID that does not parse) is skipped. */
    void handleServerMessage (const VeskProtocolMessage::ServerPublishMessage& message) override;

    Client* getClient() const noexcept { return client; }

private:
    void fillSampleCollections();

    Client* client; // not owned
};

} // namespace Lumerant
