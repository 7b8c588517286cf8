#include "client/RemoteSoundLibrary.h"

#include "client/Client.h"

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"

#include <exception>

namespace Lumerant
{

using namespace VeskProtocolMessage;

namespace
{
    constexpr std::size_t uuidBytes = 16;

    // The collection notifications carry names and UUID texts in two parallel
    // lists; lists of different lengths are ignored whole. A UUID text that
    // does not parse loses only its own entry.
    template <class Notification, class Action>
    bool forEachCollection (const Notification& notification, Action&& action)
    {
        if (notification.name_size() != notification.uuid_size())
            return false;

        for (int i = 0; i < notification.name_size(); ++i)
        {
            Poco::UUID uuid;
            if (uuid.tryParse (notification.uuid (i)))
                action (uuid, notification.name (i));
        }
        return true;
    }
} // namespace

RemoteSoundLibrary::RemoteSoundLibrary (Client* owner) : client (owner)
{
    client->addServerMessageListener (notificationObjectId, this);
    fillSampleCollections();
}

RemoteSoundLibrary::~RemoteSoundLibrary()
{
    // While the client closes the connection this does nothing: the client
    // drops every registration itself.
    client->removeServerMessageListener (notificationObjectId, this);
}

void RemoteSoundLibrary::fillSampleCollections()
{
    const auto stub = client->getSoundLibraryServiceStub();
    if (stub == nullptr)
        return;

    GetAllSampleCollectionInfoRequest request;
    GetAllSampleCollectionInfoResponse response;
    try
    {
        stub->GetAllSampleCollectionInfo (request, &response, client->getDefaultDeadline());
    }
    catch (const std::exception&)
    {
        return;
    }

    // Whatever the result, what the reply lists is taken; the first entry of
    // a UUID wins, and an entry without a whole UUID is left out.
    const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
    for (const auto& entry : response.collection_info())
    {
        if (entry.uuid().size() != uuidBytes)
            continue;

        Poco::UUID uuid;
        uuid.copyFrom (entry.uuid().data());

        SampleCollectionInfo info;
        info.name = entry.name();
        info.sourceName = getSourceNameOfCollection (uuid);
        info.storageSizeBytes = entry.storage_size_bytes();
        info.ramSizeBytes = entry.ram_size_bytes();
        info.preload = entry.preload();
        sampleCollections.emplace (uuid, std::move (info));
    }
}

void RemoteSoundLibrary::handleServerMessage (const ServerPublishMessage& message)
{
    SoundLibraryBase& library = *this;

    switch (message.server_message_type_case())
    {
        case ServerPublishMessage::kSoundLibrarySoundAdded:
        {
            SparseSet<std::int64_t> rowIds;
            rowIds.readFrom (message.sound_library_sound_added().id_range());
            listeners.call (&Listener::soundsAdded, library, rowIds);
            break;
        }

        case ServerPublishMessage::kSoundLibrarySoundRemoved:
        {
            SparseSet<std::int64_t> rowIds;
            rowIds.readFrom (message.sound_library_sound_removed().id_range());
            listeners.call (&Listener::soundsRemoved, library, rowIds);
            break;
        }

        case ServerPublishMessage::kSoundLibrarySoundChanged:
        {
            SparseSet<std::int64_t> rowIds;
            rowIds.readFrom (message.sound_library_sound_changed().id_range());
            listeners.call (&Listener::soundsChanged, library, rowIds);
            break;
        }

        case ServerPublishMessage::kSoundLibrarySampleCollectionAdded:
        {
            CollectionNames added;
            const bool wellFormed = forEachCollection (
                message.sound_library_sample_collection_added(),
                [this, &added] (const Poco::UUID& uuid, const std::string& name) {
                    {
                        const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
                        SampleCollectionInfo info;
                        info.name = name;
                        info.sourceName = getSourceNameOfCollection (uuid);
                        sampleCollections.emplace (uuid, std::move (info)); // a known collection stays as it is
                    }
                    added.emplace (uuid, name);
                });
            if (wellFormed)
                listeners.call (&Listener::sampleCollectionsAdded, library, added);
            break;
        }

        case ServerPublishMessage::kSoundLibrarySampleCollectionRemoved:
        {
            CollectionNames removed;
            const bool wellFormed = forEachCollection (
                message.sound_library_sample_collection_removed(),
                [this, &removed] (const Poco::UUID& uuid, const std::string& name) {
                    removed.emplace (uuid, name);
                    const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
                    sampleCollections.erase (uuid);
                });
            if (wellFormed)
                listeners.call (&Listener::sampleCollectionsRemoved, library, removed);
            break;
        }

        case ServerPublishMessage::kSoundLibrarySampleCollectionPreloadChanged:
        {
            const auto& notification = message.sound_library_sample_collection_preload_changed();
            if (notification.uuid().size() != uuidBytes)
                break;

            Poco::UUID uuid;
            uuid.copyFrom (notification.uuid().data());
            bool preload = notification.preload();
            bool changed = false;
            {
                const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
                const auto found = sampleCollections.find (uuid);
                if (found != sampleCollections.end() && found->second.preload != preload)
                {
                    found->second.preload = preload;
                    changed = true;
                }
            }
            if (changed)
                listeners.call (&Listener::sampleCollectionPreloadChanged, library, uuid, preload);
            break;
        }

        default:
            break;
    }
}

} // namespace Lumerant
