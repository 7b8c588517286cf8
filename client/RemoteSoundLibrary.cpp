/*
 * Serves the instrument's sound library over one connection. Synchronous operations build a
 * request, send it through the templated call with a deadline chosen by method name, and copy
 * results out only on an OK answer. Notifications on the library's identifier become listener
 * calls and keep a map of sample collections current, also while the constructor's fill is waiting
 * for its answer. Asynchronous operations go through sendAsync, which registers each rpc in a
 * shared PendingAsyncCalls so that either its completion or detachFromClient reports it, once.
 * After detachFromClient has cleared the client under clientMutex, no call touches the client
 * again.
 */
#include "client/RemoteSoundLibrary.h"

#include "client/Client.h"
#include "client/RemoteSoundDatabaseView.h"
#include "client/SoundLibraryDeadlines.h"
#include "client/ValueUtilities.h"

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "library/rpcz/closure.h"
#include "library/rpcz/rpc.h"

#include <algorithm>
#include <exception>

namespace Lumerant
{

using namespace VeskProtocolMessage;

namespace
{
    // The collection notifications carry names and UUID texts in two parallel
    // lists; lists of different lengths are ignored whole. A UUID text that
    // does not parse loses only its own entry.
    template <class Notification, class Action>
    bool forEachCollection (const Notification& notification, Action&& action)
    {
        // Lists of different lengths make the function return false, and callers then neither
        // change the map nor call listeners.
        if (notification.name_size() != notification.uuid_size())
            return false;

        for (int i = 0; i < notification.name_size(); ++i)
        {
            Poco::UUID uuid;
            // A UUID text that fails to parse skips only its own entry; the return stays true.
            if (uuid.tryParse (notification.uuid (i)))
                action (uuid, notification.name (i));
        }
        return true;
    }

    std::string uuidBytes (const Poco::UUID& uuid)
    {
        std::string bytes;
        uuidToBytes (uuid, bytes);
        return bytes;
    }

    std::string unixText (const Poco::Path& path)
    {
        // Paths go to the instrument in Unix form on every platform, through Poco's PATH_UNIX
        // style.
        return path.toString (Poco::Path::PATH_UNIX);
    }

    SoundLibraryBase::ImportedSound importedSound (const ImportedRecord& record)
    {
        SoundLibraryBase::ImportedSound sound;
        uuidFromBytes (record.uuid(), sound.uuid);
        sound.rowId = record.row_id();
        sound.files.assign (record.file().begin(), record.file().end());
        sound.fileDifferences.assign (record.file_difference().begin(), record.file_difference().end());
        sound.name = record.name();
        sound.hasVariation = record.has_variation();
        sound.isUpdated = record.is_updated();
        sound.alreadyExisted = record.already_existed();
        return sound;
    }

    void appendImported (const google::protobuf::RepeatedPtrField<ImportedRecord>& records,
                         std::vector<SoundLibraryBase::ImportedSound>& out)
    {
        for (const auto& record : records)
            out.push_back (importedSound (record));
    }

    void fillFromFolderReply (SoundLibraryBase::ImportResult& result, const ImportFolderResponse& response)
    {
        // The result is reset first, so fields this reply does not set hold no older values and
        // importedRecords holds only this reply's records.
        result.reset();
        result.numFilesImported = response.num_files_imported();
        result.numRecordsImported = response.num_records_imported();
        result.numRecordsUpdated = response.num_records_updated();
        result.numObjectInfosUpdated = response.num_object_infos_updated();
        result.numPcmBankFilesImported = response.num_pcm_bank_files_imported();
        result.skippedFiles.assign (response.skipped_file().begin(), response.skipped_file().end());
        appendImported (response.imported_record(), result.importedRecords);
    }

    template <class Request>
    void setImportFlags (Request& request, const SoundLibraryBase::ImportOptions& options)
    {
        // Shared by the folder, file and buffer imports; only the path imports add a path and a
        // sound-list name to create.
        request.set_make_unique (options.makeUnique);
        request.set_dry_run (options.dryRun);
        request.set_ignore_rating (options.ignoreRating);
    }

    template <class Request>
    void setPathImport (Request& request, const SoundLibraryBase::ImportOptions& options)
    {
        request.set_path (unixText (options.path));
        request.set_sound_list_name_to_create (options.soundListNameToCreate);
        setImportFlags (request, options);
    }

    template <class Field, class Set>
    void writeAscending (Field& field, const Set& set)
    {
        // Writes in the set's iteration order, ascending for a std::set.
        for (const auto& value : set)
            field.Add (value);
    }

    void writeStrings (google::protobuf::RepeatedPtrField<std::string>& field, const std::set<std::string>& set)
    {
        for (const auto& text : set)
            *field.Add() = text;
    }

    template <class Field>
    void writeUuidNames (Field& field, const SoundLibraryBase::CollectionNames& sources)
    {
        // Each source becomes one entry with its UUID in byte form and its name.
        for (const auto& [uuid, name] : sources)
        {
            auto* entry = field.Add();
            uuidToBytes (uuid, *entry->mutable_uuid());
            entry->set_name (name);
        }
    }
} // namespace

/** The calls a library has in flight, shared with each call's completion so
    that whichever comes first, the answer or the connection's end, reports
    the call, once. */
class PendingAsyncCalls
{
public:
    /** False once closed: the call is not taken. */
    bool add (const rpcz::rpc* call, std::function<void()> failure)
    {
        // The closed check and the insert happen under one lock, so close cannot run between them.
        const std::lock_guard<std::mutex> lock (mutex);
        if (closed)
            return false;
        // Keyed by the rpc's address; the failure report runs only if close takes it before the
        // completion claims it.
        calls.emplace (call, std::move (failure));
        return true;
    }

    /** True when the caller is the one to report the call. */
    bool claim (const rpcz::rpc* call)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Erasing under the lock lets exactly one of claim and close get an entry: true here means
        // the completion reports the call.
        return calls.erase (call) != 0;
    }

    /** Takes the failure reports of every call not yet reported; later calls
        are refused. */
    std::vector<std::function<void()>> close()
    {
        std::vector<std::function<void()>> failures;
        const std::lock_guard<std::mutex> lock (mutex);
        // Closed is set before the entries are moved out, so an add after this point is refused.
        closed = true;
        for (auto& entry : calls)
            failures.push_back (std::move (entry.second));
        calls.clear();
        // The reports are handed back rather than run here, so they run outside this mutex.
        return failures;
    }

    std::size_t size() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return calls.size();
    }

private:
    mutable std::mutex mutex;
    std::map<const rpcz::rpc*, std::function<void()>> calls;
    bool closed = false;
};

//==============================================================================
RemoteSoundLibrary::RemoteSoundLibrary (Client* owner)
    : client (owner), pendingCalls (std::make_shared<PendingAsyncCalls>())
{
    // Registering before the first fill lets notifications arriving during the fill update the map
    // and removedWhileFilling.
    client->addServerMessageListener (notificationObjectId, this);
    // Blocks in the constructor for one GetAllSampleCollectionInfo call.
    fillSampleCollections();
}

RemoteSoundLibrary::~RemoteSoundLibrary()
{
    // Listeners hear of the end while the whole library still stands.
    announceDeletion();
    // Runs after the listeners have been told, and fails every call still in flight.
    detachFromClient();
}

void RemoteSoundLibrary::detachFromClient()
{
    Client* former = nullptr;
    {
        const std::lock_guard<std::mutex> lock (clientMutex);
        // Taking and clearing the pointer under the lock means only one caller unregisters, and
        // every later getClient or call sees null.
        former = client;
        client = nullptr;
    }

    // While the client closes the connection this does nothing: the client
    // drops every registration itself.
    if (former != nullptr)
        former->removeServerMessageListener (notificationObjectId, this);

    // No answer can be trusted to come any more: every call in flight
    // reports failure now, and its answer, should one still come, is dropped.
    for (auto& failure : pendingCalls->close())
        failure();
}

Client* RemoteSoundLibrary::getClient() const
{
    // The pointer can be detached right after this returns; the callers here use it only as a test
    // of whether the connection is open.
    const std::lock_guard<std::mutex> lock (clientMutex);
    return client;
}

//==============================================================================
std::unique_ptr<SoundDatabaseViewBase> RemoteSoundLibrary::createView (const google::protobuf::RepeatedField<int>& readColumns,
                                                                       const SortCondition& sort,
                                                                       const SearchCondition& search)
{
    // The view keeps a weak reference to the library, so it needs a shared pointer; a library not
    // owned by a shared pointer makes no view.
    auto self = weak_from_this().lock();
    if (self == nullptr || getClient() == nullptr)
        return nullptr;

    auto view = std::make_unique<RemoteSoundDatabaseView> (std::move (self), nullptr, readColumns, sort, search);
    // A view whose CreateView failed has identifier 0, so destroying it here sends no DeleteView;
    // the caller gets null instead.
    if (view->getViewId() == 0)
        return nullptr;
    return view;
}

std::unique_ptr<SoundDatabaseViewBase> RemoteSoundLibrary::createView()
{
    // Forwards with an empty column list and default conditions.
    return createView ({}, SortCondition(), SearchCondition());
}

bool RemoteSoundLibrary::getConnectionStub (std::shared_ptr<ServiceStub>& stub, std::int32_t& callDeadlineMs) const
{
    const std::lock_guard<std::mutex> lock (clientMutex);
    if (client == nullptr)
        return false;
    // The stub is copied out under the lock; the deadline is written even when no stub exists and
    // the call returns false.
    stub = client->getSoundLibraryServiceStub();
    callDeadlineMs = client->getDefaultDeadline();
    return stub != nullptr;
}

bool RemoteSoundLibrary::addViewListener (std::int64_t viewId, const std::shared_ptr<ServerMessageListener>& listener)
{
    const std::lock_guard<std::mutex> lock (clientMutex);
    if (client == nullptr || listener == nullptr)
        return false;
    // The client holds only the plain pointer; viewListeners holds the shared pointer that keeps
    // the relay alive while registered.
    client->addServerMessageListener (viewId, listener.get());
    viewListeners.push_back (listener);
    return true;
}

void RemoteSoundLibrary::removeViewListener (std::int64_t viewId, ServerMessageListener* listener)
{
    std::shared_ptr<ServerMessageListener> released;
    {
        const std::lock_guard<std::mutex> lock (clientMutex);
        // Once the client has taken the registration out, only a delivery
        // already running on this thread can still be inside the listener,
        // and the listener keeps itself for that. Otherwise (the connection
        // closing or closed) a delivery may still be walking the closed
        // connection's registrations: the listener stays until the library
        // goes, which a closing inside a delivery puts off until that
        // delivery has unwound.
        if (client == nullptr || ! client->removeServerMessageListener (viewId, listener))
            return;
        // Kept relays are matched by their plain pointer, as the client registration knows them.
        const auto found = std::find_if (viewListeners.begin(), viewListeners.end(),
                                         [listener] (const auto& kept) { return kept.get() == listener; });
        if (found == viewListeners.end())
            return;
        // The reference moves out and dies when the function returns, after the lock is released,
        // so the relay is never destroyed under clientMutex.
        released = std::move (*found);
        viewListeners.erase (found);
    }
}

std::size_t RemoteSoundLibrary::countViewListeners() const
{
    const std::lock_guard<std::mutex> lock (clientMutex);
    // Counts relays still kept, including those left behind by a closed connection.
    return viewListeners.size();
}

template <class Request, class Response>
bool RemoteSoundLibrary::call (void (Stub::*method) (const Request&, Response*, std::int32_t),
                               const char* methodName, const Request& request, Response& response)
{
    // The stub is copied for the call, so that a reconnect cannot free it
    // under the call; the client is not touched once detached.
    std::shared_ptr<Stub> stub;
    std::int32_t deadline = 0;
    {
        const std::lock_guard<std::mutex> lock (clientMutex);
        if (client == nullptr)
            return false;
        stub = client->getSoundLibraryServiceStub();
        // The deadline is chosen from the method name, given the client's default and long
        // deadlines.
        deadline = SoundLibraryDeadlines::forMethod (methodName, client->getDefaultDeadline(),
                                                     client->getLongDeadline());
    }
    // No stub means no call is sent.
    if (stub == nullptr)
        return false;

    try
    {
        ((*stub).*method) (request, &response, deadline);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

//==============================================================================
void RemoteSoundLibrary::fillSampleCollections()
{
    {
        const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
        // Set before the request is sent, so removals announced while the answer is awaited are
        // recorded.
        filling = true;
        removedWhileFilling.clear();
    }

    GetAllSampleCollectionInfoRequest request;
    GetAllSampleCollectionInfoResponse response;
    // Blocks for the answer; notifications on the receive thread can change the map meanwhile.
    const bool replied = call (&Stub::GetAllSampleCollectionInfo, "GetAllSampleCollectionInfo", request, response);

    const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
    filling = false;

    // Only an OK answer describes the instrument; otherwise the map stays
    // unknown. The answer's entries carry sizes and so win over entries that
    // notifications made meanwhile, but a collection removed meanwhile stays
    // removed. Of two entries of a UUID the first wins.
    if (replied && response.result() == RESULT_OK)
    {
        std::set<Poco::UUID> taken;
        for (const auto& entry : response.collection_info())
        {
            Poco::UUID uuid;
            // Example: the answer lists collection A twice and collection B, and B was removed
            // during the fill; A's first entry is stored, its second is skipped, and B is skipped.
            if (! uuidFromBytes (entry.uuid(), uuid) || ! taken.insert (uuid).second
                || removedWhileFilling.count (uuid) != 0)
                continue;

            SampleCollectionInfo info;
            info.name = entry.name();
            info.sourceName = getSourceNameOfCollection (uuid);
            info.storageSizeBytes = entry.storage_size_bytes();
            info.ramSizeBytes = entry.ram_size_bytes();
            info.preload = entry.preload();
            // Assignment replaces any entry a notification made meanwhile.
            sampleCollections[uuid] = std::move (info);
        }
        // Set only on an OK answer; setSampleCollectionPreload trusts the map only once this is
        // set.
        sampleCollectionsKnown = true;
    }
    // Cleared whatever the outcome, so no removal carries over to a later fill.
    removedWhileFilling.clear();
}

void RemoteSoundLibrary::handleServerMessage (const ServerPublishMessage& message)
{
    // Listeners receive the library as its base-class reference.
    SoundLibraryBase& library = *this;

    switch (message.server_message_type_case())
    {
        case ServerPublishMessage::kSoundLibrarySoundAdded:
        {
            RowIdSet rowIds;
            // The notification's ranges become one row set, which listeners get whole.
            rowIds.readFrom (message.sound_library_sound_added().id_range());
            listeners.call (&Listener::soundsAdded, library, rowIds);
            break;
        }

        case ServerPublishMessage::kSoundLibrarySoundRemoved:
        {
            RowIdSet rowIds;
            rowIds.readFrom (message.sound_library_sound_removed().id_range());
            listeners.call (&Listener::soundsRemoved, library, rowIds);
            break;
        }

        case ServerPublishMessage::kSoundLibrarySoundChanged:
        {
            RowIdSet rowIds;
            rowIds.readFrom (message.sound_library_sound_changed().id_range());
            listeners.call (&Listener::soundsChanged, library, rowIds);
            break;
        }

        case ServerPublishMessage::kSoundLibrarySampleCollectionAdded:
        {
            CollectionNames added;
            // The lock is taken per entry and released before any listener is called.
            const bool wellFormed = forEachCollection (
                message.sound_library_sample_collection_added(),
                [this, &added] (const Poco::UUID& uuid, const std::string& name) {
                    {
                        const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
                        SampleCollectionInfo info;
                        info.name = name;
                        info.sourceName = getSourceNameOfCollection (uuid);
                        sampleCollections.emplace (uuid, std::move (info)); // a known collection stays as it is
                        // A collection added back during a fill no longer counts as removed, so
                        // the fill's answer can store it again.
                        if (filling)
                            removedWhileFilling.erase (uuid);
                    }
                    added.emplace (uuid, name);
                });
            // A malformed notification changes nothing and calls no listener.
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
                    // Reported to listeners even when the map never knew the collection.
                    removed.emplace (uuid, name);
                    const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
                    sampleCollections.erase (uuid);
                    if (filling)
                        removedWhileFilling.insert (uuid);
                });
            if (wellFormed)
                listeners.call (&Listener::sampleCollectionsRemoved, library, removed);
            break;
        }

        case ServerPublishMessage::kSoundLibrarySampleCollectionPreloadChanged:
        {
            const auto& notification = message.sound_library_sample_collection_preload_changed();
            Poco::UUID uuid;
            // A UUID of the wrong form makes the notification ignored.
            if (! uuidFromBytes (notification.uuid(), uuid))
                break;

            const bool preload = notification.preload();
            bool changed = false;
            {
                const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
                const auto found = sampleCollections.find (uuid);
                // Only a known collection whose preload flag actually differs counts; unknown or
                // unchanged collections raise no call.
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

//==============================================================================
bool RemoteSoundLibrary::importFolder (const ImportOptions& options, ImportResult& result)
{
    ImportFolderRequest request;
    setPathImport (request, options);
    ImportFolderResponse response;
    if (! call (&Stub::ImportFolder, "ImportFolder", request, response) || response.result() != RESULT_OK)
        return false;

    // The result is written only on success; a failure leaves the caller's result as it was.
    fillFromFolderReply (result, response);
    return true;
}

bool RemoteSoundLibrary::importFile (const ImportOptions& options, ImportResult& result)
{
    // Reset before the call, so a failure leaves a cleared result.
    result.reset();

    ImportFileRequest request;
    setPathImport (request, options);
    ImportFileResponse response;
    if (! call (&Stub::ImportFile, "ImportFile", request, response) || response.result() != RESULT_OK)
        return false;

    // A successful file import counts as one file.
    result.numFilesImported = 1;
    result.numRecordsImported = response.num_records_imported();
    result.numRecordsUpdated = response.num_records_updated();
    result.numObjectInfosUpdated = response.num_object_infos_updated();
    result.numPcmBankFilesImported = response.num_pcm_bank_files_imported();
    appendImported (response.imported_record(), result.importedRecords);
    return true;
}

bool RemoteSoundLibrary::importChunk (const std::string* begin, const std::string* end, const ImportOptions& options,
                                      ImportResult& chunkResult)
{
    ImportFromBufferRequest request;
    for (const std::string* buffer = begin; buffer != end; ++buffer)
        *request.add_buffer() = *buffer;
    setImportFlags (request, options);

    ImportFromBufferResponse response;
    // The answer must hold one imported record per buffer sent, otherwise the whole chunk fails.
    if (! call (&Stub::ImportFromBuffer, "ImportFromBuffer", request, response) || response.result() != RESULT_OK
        || response.imported_record_size() != request.buffer_size())
        return false;

    chunkResult.numRecordsImported = response.num_records_imported();
    chunkResult.numRecordsUpdated = response.num_records_updated();
    appendImported (response.imported_record(), chunkResult.importedRecords);
    return true;
}

bool RemoteSoundLibrary::importFromBuffer (const std::string& buffer, const ImportOptions& options,
                                           ImportResult& result)
{
    result.reset();
    ImportResult chunk;
    // A pointer range of exactly one buffer.
    if (! importChunk (&buffer, &buffer + 1, options, chunk))
        return false;
    // Moved in only on success; a failure leaves the reset result.
    result = std::move (chunk);
    return true;
}

bool RemoteSoundLibrary::importFromBuffers (const std::vector<std::string>& buffers, const ImportOptions& options,
                                            ImportResult& result, int chunkSize, ProgressCallback progress)
{
    // Each chunk goes through a result of its own and is added to the
    // caller's, whose other fields stay as they were.
    return forEachChunk (buffers.size(), chunkSize, progress, [&] (std::size_t begin, std::size_t end) {
        // Each call of the lambda covers the buffers from begin up to end, and its false return
        // fails the whole operation.
        ImportResult chunk;
        if (! importChunk (buffers.data() + begin, buffers.data() + end, options, chunk))
            return false;
        // Counts add up across chunks, and chunks that succeeded stay in the caller's result even
        // when a later one fails.
        result.numRecordsImported += chunk.numRecordsImported;
        result.numRecordsUpdated += chunk.numRecordsUpdated;
        for (auto& sound : chunk.importedRecords)
            result.importedRecords.push_back (std::move (sound));
        return true;
    });
}

bool RemoteSoundLibrary::updateObjectInfos (const std::vector<ObjectInfo>& infos, RowIdSet& updatedRowIds,
                                            int chunkSize, ProgressCallback progress)
{
    // Cleared once, then each chunk's updated rows are merged in.
    updatedRowIds.clear();
    return forEachChunk (infos.size(), chunkSize, progress, [&] (std::size_t begin, std::size_t end) {
        UpdateObjectInfoRequest request;
        for (std::size_t i = begin; i < end; ++i)
            *request.add_object_info() = infos[i];

        UpdateObjectInfoResponse response;
        if (! call (&Stub::UpdateObjectInfo, "UpdateObjectInfo", request, response)
            || response.result() != RESULT_OK)
            return false;

        RowIdSet updated;
        updated.readFrom (response.updated_row_id_sparse_set());
        updatedRowIds.merge (updated);
        return true;
    });
}

bool RemoteSoundLibrary::updateObjectInfo (const ObjectInfo& info, std::int64_t& rowId)
{
    // "Nothing updated" must not read as row 0.
    RowIdSet updated;
    // One info as a one-element list with chunk size 1 and no progress; an empty answer set fails.
    if (! updateObjectInfos ({ info }, updated, 1, {}) || updated.isEmpty())
        return false;
    // The first row of the answer set becomes the result.
    rowId = updated.first();
    return true;
}

bool RemoteSoundLibrary::exportToBuffers (const std::vector<std::int64_t>& rowIds, std::vector<std::string>& buffers,
                                          bool excludeRating, int chunkSize, ProgressCallback progress)
{
    // Cleared once, then each chunk's buffers are appended in row order.
    buffers.clear();
    return forEachChunk (rowIds.size(), chunkSize, progress, [&] (std::size_t begin, std::size_t end) {
        ExportToBufferRequest request;
        for (std::size_t i = begin; i < end; ++i)
            request.add_row_id (rowIds[i]);
        request.set_exclude_rating (excludeRating);

        ExportToBufferResponse response;
        // The answer must hold one buffer per row sent.
        if (! call (&Stub::ExportToBuffer, "ExportToBuffer", request, response) || response.result() != RESULT_OK
            || response.buffer_size() != request.row_id_size())
            return false;

        // Buffers are moved out of the response rather than copied.
        for (auto& buffer : *response.mutable_buffer())
            buffers.push_back (std::move (buffer));
        return true;
    });
}

bool RemoteSoundLibrary::exportToBuffer (std::int64_t rowId, std::string& buffer, bool excludeRating)
{
    ExportToBufferRequest request;
    request.add_row_id (rowId);
    request.set_exclude_rating (excludeRating);

    ExportToBufferResponse response;
    if (! call (&Stub::ExportToBuffer, "ExportToBuffer", request, response) || response.result() != RESULT_OK
        || response.buffer_size() < 1)
        return false;

    buffer.swap (*response.mutable_buffer (0));
    return true;
}

bool RemoteSoundLibrary::duplicateSounds (const std::vector<std::int64_t>& rowIds, const DuplicateOptions& options,
                                          DuplicateResult& result, int chunkSize, ProgressCallback progress)
{
    // The result is not cleared; each chunk appends to what it holds.
    return forEachChunk (rowIds.size(), chunkSize, progress, [&] (std::size_t begin, std::size_t end) {
        DuplicateSoundRequest request;
        for (std::size_t i = begin; i < end; ++i)
            request.add_source_id (rowIds[i]);
        request.set_should_rename (options.shouldRename);
        request.set_should_clear_write_protect (options.shouldClearWriteProtect);

        DuplicateSoundResponse response;
        if (! call (&Stub::DuplicateSound, "DuplicateSound", request, response) || response.result() != RESULT_OK)
            return false;

        // Identifiers are appended in the answer's order, chunk after chunk.
        result.resultIds.insert (result.resultIds.end(), response.result_id().begin(), response.result_id().end());
        result.failedIds.insert (result.failedIds.end(), response.failed_id().begin(), response.failed_id().end());
        // A UUID of another length keeps its position as the null UUID.
        for (const auto& bytes : response.result_uuid())
        {
            Poco::UUID uuid;
            uuidFromBytes (bytes, uuid);
            result.resultUuids.push_back (uuid);
        }
        return true;
    });
}

bool RemoteSoundLibrary::deleteSounds (const RowIdSet& rowIds)
{
    DeleteSoundRequest request;
    rowIds.writeTo (*request.mutable_id_range());
    DeleteSoundResponse response;
    return call (&Stub::DeleteSound, "DeleteSound", request, response) && response.result() == RESULT_OK;
}

bool RemoteSoundLibrary::deleteAllSoundsForTypes (const std::vector<DataType>& dataTypes)
{
    DeleteAllSoundsForTypeRequest request;
    for (const DataType type : dataTypes)
        request.add_data_type (type);
    DeleteAllSoundsForTypeResponse response;
    return call (&Stub::DeleteAllSoundsForType, "DeleteAllSoundsForType", request, response)
           && response.result() == RESULT_OK;
}

bool RemoteSoundLibrary::updateMetadata (const RowIdSet& rowIds, const std::set<Column>& columns,
                                         const Record& example)
{
    UpdateMetadataRequest request;
    rowIds.writeTo (*request.mutable_id_range());
    writeAscending (*request.mutable_column_to_update(), columns);
    *request.mutable_example_record() = example;
    UpdateMetadataResponse response;
    return call (&Stub::UpdateMetadata, "UpdateMetadata", request, response) && response.result() == RESULT_OK;
}

bool RemoteSoundLibrary::addTags (const RowIdSet& rowIds, const std::vector<std::string>& tags)
{
    AddTagRequest request;
    rowIds.writeTo (*request.mutable_id_range());
    for (const auto& tag : tags)
        *request.add_tag() = tag;
    AddTagResponse response;
    return call (&Stub::AddTag, "AddTag", request, response) && response.result() == RESULT_OK;
}

bool RemoteSoundLibrary::removeTags (const RowIdSet& rowIds, const std::vector<std::string>& tags)
{
    RemoveTagRequest request;
    rowIds.writeTo (*request.mutable_id_range());
    for (const auto& tag : tags)
        *request.add_tag() = tag;
    RemoveTagResponse response;
    return call (&Stub::RemoveTag, "RemoveTag", request, response) && response.result() == RESULT_OK;
}

bool RemoteSoundLibrary::rebuildDatabase (const ImportOptions&, ImportResult& result)
{
    // Reset first; only the file and record counts are filled.
    result.reset();

    RebuildDatabaseRequest request;
    RebuildDatabaseResponse response;
    if (! call (&Stub::RebuildDatabase, "RebuildDatabase", request, response) || response.result() != RESULT_OK)
        return false;

    result.numFilesImported = response.num_files_imported();
    result.numRecordsImported = response.num_records_imported();
    return true;
}

bool RemoteSoundLibrary::readRecord (const Poco::UUID& uuid, Record& record)
{
    ReadRecordRequest request;
    request.set_uuid (uuidBytes (uuid));
    ReadRecordResponse response;
    // An OK answer without a record found nothing.
    if (! call (&Stub::ReadRecord, "ReadRecord", request, response) || response.result() != RESULT_OK
        || ! response.has_record())
        return false;
    // Swap moves the record into the caller's without copying.
    record.Swap (response.mutable_record());
    return true;
}

bool RemoteSoundLibrary::readRecord (std::int64_t rowId, Record& record)
{
    ReadRecordRequest request;
    request.set_row_id (rowId);
    ReadRecordResponse response;
    if (! call (&Stub::ReadRecord, "ReadRecord", request, response) || response.result() != RESULT_OK
        || ! response.has_record())
        return false;
    record.Swap (response.mutable_record());
    return true;
}

bool RemoteSoundLibrary::readMultipleRecords (const RowIdSet& rowIds, Records& records)
{
    ReadMultipleRecordsRequest request;
    rowIds.writeTo (*request.mutable_row_id());
    ReadMultipleRecordsResponse response;
    if (! call (&Stub::ReadMultipleRecords, "ReadMultipleRecords", request, response)
        || response.result() != RESULT_OK
        || static_cast<std::uint64_t> (response.record_size()) != rowIds.size())
        return false;
    records.Swap (response.mutable_record());
    return true;
}

bool RemoteSoundLibrary::getExampleRecord (const RowIdSet& rowIds, std::set<Column>& columns, Record& example)
{
    GetExampleRecordRequest request;
    rowIds.writeTo (*request.mutable_id_range());
    writeAscending (*request.mutable_column(), columns);
    GetExampleRecordResponse response;
    if (! call (&Stub::GetExampleRecord, "GetExampleRecord", request, response))
        return false;

    // Columns are cleared once any answer arrives, even a non-OK one; if the call itself fails
    // they are untouched.
    columns.clear();
    if (response.result() != RESULT_OK)
        return false;

    for (const int column : response.column())
        columns.insert (static_cast<Column> (column));
    // An OK answer without a record leaves the example cleared.
    example.Clear();
    if (response.has_record())
        example.Swap (response.mutable_record());
    return true;
}

bool RemoteSoundLibrary::getIdsMatchingDataTypes (const std::vector<DataType>& dataTypes, RowIdSet& rowIds)
{
    GetIdsMatchingDataTypesRequest request;
    for (const DataType type : dataTypes)
        request.add_data_type (type);
    GetIdsMatchingDataTypesResponse response;
    if (! call (&Stub::GetIdsMatchingDataTypes, "GetIdsMatchingDataTypes", request, response)
        || response.result() != RESULT_OK)
        return false;
    // The rows replace the set's contents from the answer's sparse set.
    rowIds.readFrom (response.row_id_sparse_set());
    return true;
}

bool RemoteSoundLibrary::getRowIdsForUuids (const std::vector<Poco::UUID>& uuids, std::vector<std::int64_t>& rowIds)
{
    GetRowIdsForUuidsRequest request;
    for (const auto& uuid : uuids)
        *request.add_uuid() = uuidBytes (uuid);
    GetRowIdsForUuidsResponse response;
    if (! call (&Stub::GetRowIdsForUuids, "GetRowIdsForUuids", request, response) || response.result() != RESULT_OK
        || static_cast<std::size_t> (response.row_id_size()) != uuids.size())
        return false;
    rowIds.assign (response.row_id().begin(), response.row_id().end());
    return true;
}

bool RemoteSoundLibrary::getCollectionMultiSampleList (std::vector<std::pair<Poco::UUID, std::string>>& multiSamples,
                                                       const std::set<std::string>& bankNames)
{
    GetCollectionMultiSampleListRequest request;
    writeStrings (*request.mutable_from_bank_name(), bankNames);
    GetCollectionMultiSampleListResponse response;
    if (! call (&Stub::GetCollectionMultiSampleList, "GetCollectionMultiSampleList", request, response)
        || response.result() != RESULT_OK)
        return false;

    // Entries whose UUID bytes do not parse are dropped; the caller's list is appended to, not
    // cleared.
    for (const auto& entry : response.uuid_name())
    {
        Poco::UUID uuid;
        if (uuidFromBytes (entry.uuid(), uuid))
            multiSamples.emplace_back (uuid, entry.name());
    }
    return true;
}

int RemoteSoundLibrary::remapMultiSampleReferences (const CollectionNames& sources,
                                                    const std::set<std::string>& targetBanks, std::string& log)
{
    RemapMultiSampleReferencesRequest request;
    writeUuidNames (*request.mutable_source_uuid_name(), sources);
    writeStrings (*request.mutable_target_bank_name(), targetBanks);
    RemapMultiSampleReferencesResponse response;
    if (! call (&Stub::RemapMultiSampleReferences, "RemapMultiSampleReferences", request, response))
        return -1;

    // The log tells what went wrong as much as what went right.
    log = response.result_log();
    // -1 on a failed call or a non-OK result; the log is written whenever an answer arrived.
    return response.result() == RESULT_OK ? response.num_multi_sample_references_changed() : -1;
}

bool RemoteSoundLibrary::getMultiSampleRemapTable (const CollectionNames& sources,
                                                   const std::set<std::string>& targetBanks,
                                                   std::map<Poco::UUID, Poco::UUID>& table, std::string& log)
{
    GetMultiSampleRemapTableRequest request;
    writeUuidNames (*request.mutable_source_uuid_name(), sources);
    writeStrings (*request.mutable_target_bank_name(), targetBanks);
    GetMultiSampleRemapTableResponse response;
    if (! call (&Stub::GetMultiSampleRemapTable, "GetMultiSampleRemapTable", request, response)
        || response.result() != RESULT_OK)
        return false;

    for (const auto& pair : response.remap_uuid())
    {
        Poco::UUID from, to;
        // Pairs with either UUID unparseable are skipped; the table is added to, not cleared.
        if (uuidFromBytes (pair.from_uuid(), from) && uuidFromBytes (pair.to_uuid(), to))
            table[from] = to;
    }
    log = response.result_log();
    return true;
}

bool RemoteSoundLibrary::getCollectionNames (const std::vector<DataType>& dataTypes, std::vector<std::string>& names)
{
    GetCollectionNamesRequest request;
    for (const DataType type : dataTypes)
        request.add_data_type (type);
    GetCollectionNamesResponse response;
    if (! call (&Stub::GetCollectionNames, "GetCollectionNames", request, response) || response.result() != RESULT_OK)
        return false;

    // Names are cleared only after an OK answer.
    names.clear();
    for (auto& name : *response.mutable_collection_name())
        names.push_back (std::move (name));
    return true;
}

bool RemoteSoundLibrary::getUniqueStringValues (Column column, std::set<std::string>& values, DataType dataType)
{
    GetUniqueStringValuesRequest request;
    request.set_column (column);
    request.set_data_type (dataType);
    GetUniqueStringValuesResponse response;
    if (! call (&Stub::GetUniqueStringValues, "GetUniqueStringValues", request, response)
        || response.result() != RESULT_OK)
        return false;

    values.clear();
    values.insert (response.value().begin(), response.value().end());
    return true;
}

bool RemoteSoundLibrary::setSampleCollectionPreload (const Poco::UUID& collection, bool preload)
{
    {
        // A map that never heard the instrument's answer, or lacks the
        // collection, cannot say what the instrument has.
        const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
        const auto found = sampleCollections.find (collection);
        // Example: with the map known and the collection already set to preload, asking for
        // preload returns true without a call; in any other case the request is sent and the map
        // is not changed here.
        if (sampleCollectionsKnown && found != sampleCollections.end() && found->second.preload == preload)
            return true;
    }

    SetSampleCollectionPreloadRequest request;
    request.set_collection_uuid (uuidBytes (collection));
    request.set_preload (preload);
    SetSampleCollectionPreloadResponse response;
    return call (&Stub::SetSampleCollectionPreload, "SetSampleCollectionPreload", request, response)
           && response.result() == RESULT_OK;
}

std::uint64_t RemoteSoundLibrary::getTotalPelorinDataSize()
{
    std::uint64_t size = 0;
    // A failed call and a size of zero both return 0.
    return getTotalPelorinDataSize (size) ? size : 0;
}

bool RemoteSoundLibrary::getTotalPelorinDataSize (std::uint64_t& sizeBytes)
{
    GetTotalPelorinDataSizeRequest request;
    GetTotalPelorinDataSizeResponse response;
    if (! call (&Stub::GetTotalPelorinDataSize, "GetTotalPelorinDataSize", request, response)
        || response.result() != RESULT_OK)
        return false;
    sizeBytes = response.size_bytes();
    return true;
}

bool RemoteSoundLibrary::getStorageSize (const RowIdSet& rowIds, std::uint64_t& totalBytes)
{
    GetStorageSizeRequest request;
    rowIds.writeTo (*request.mutable_row_id());
    GetStorageSizeResponse response;
    if (! call (&Stub::GetStorageSize, "GetStorageSize", request, response))
        return false;

    // A non-OK answer sets the total to 0; a failed call leaves it untouched.
    if (response.result() != RESULT_OK)
    {
        totalBytes = 0;
        return false;
    }
    totalBytes = response.total_size_bytes();
    return true;
}

bool RemoteSoundLibrary::getInstruments (DataType dataType, std::vector<std::pair<std::string, std::string>>& categories,
                                         int& presetCount)
{
    GetInstrumentsRequest request;
    request.set_data_type (dataType);
    GetInstrumentsResponse response;
    if (! call (&Stub::GetInstruments, "GetInstruments", request, response) || response.result() != RESULT_OK)
        return false;

    for (int i = 0; i < response.main_category_size(); ++i)
        categories.emplace_back (response.main_category (i),
                                 i < response.sub_category_size() ? response.sub_category (i) : std::string());
    presetCount = response.num_presets();
    return true;
}

//==============================================================================
// Asynchronous operations

namespace
{
    // The rpc of one asynchronous call, on the heap from the send until its
    // completion has run, with the way back to the calls in flight.
    struct AsyncRpc : rpcz::rpc
    {
        explicit AsyncRpc (std::shared_ptr<PendingAsyncCalls> calls) : pending (std::move (calls)) {}

        // Whether this completion reports the outcome: not when the
        // connection's end reported it already.
        bool claim() { return ! registered || pending->claim (this); }

        // The shared pointer keeps the table of calls alive for a completion that runs after the
        // library has gone.
        std::shared_ptr<PendingAsyncCalls> pending;
        // Left false when the call was never taken into the table; claim then returns true, so the
        // completion reports the failure itself.
        bool registered = false;
    };

    template <class Response>
    bool succeeded (const AsyncRpc& rpc, const Response& response)
    {
        // Success needs both the rpc's own status and an OK result in the answer.
        return rpc.ok() && response.result() == RESULT_OK;
    }

    // Every adapter frees the call's rpc, response and owned copies when it
    // returns, reported or not.
    using Path = Poco::Path;
    using ObjectList = std::vector<Object::Ptr>;

    void importFolderDone (AsyncRpc* rpc, ImportFolderResponse* response, Path* path,
                           RemoteSoundLibrary::ImportFolderCallback callback)
    {
        // Ownership is taken before claim, so an early return still frees everything.
        const std::unique_ptr<AsyncRpc> ownedRpc (rpc);
        const std::unique_ptr<ImportFolderResponse> ownedResponse (response);
        const std::unique_ptr<Path> ownedPath (path);
        // A failed claim means the connection's end already reported this call; the answer is
        // dropped.
        if (! rpc->claim())
            return;
        const bool ok = succeeded (*rpc, *response);
        SoundLibraryBase::ImportResult result;
        // On failure the callback gets an empty result.
        if (ok)
            fillFromFolderReply (result, *response);
        if (callback != nullptr)
            callback (ok, *path, result);
    }

    template <class Response>
    void exportAllDone (AsyncRpc* rpc, Response* response, RemoteSoundLibrary::ExportAllCallback callback)
    {
        const std::unique_ptr<AsyncRpc> ownedRpc (rpc);
        const std::unique_ptr<Response> ownedResponse (response);
        if (rpc->claim() && callback != nullptr)
            callback (succeeded (*rpc, *response), response->num_files_exported());
    }

    // The exports whose callback gets the copy the call keeps.
    template <class Response, class Copy, class Callback>
    void exportWithCopyDone (AsyncRpc* rpc, Response* response, Copy* copy, Callback callback)
    {
        const std::unique_ptr<AsyncRpc> ownedRpc (rpc);
        const std::unique_ptr<Response> ownedResponse (response);
        const std::unique_ptr<Copy> ownedCopy (copy);
        // The callback receives the copy the call kept of the caller's input.
        if (rpc->claim() && callback != nullptr)
            callback (succeeded (*rpc, *response), *copy, response->num_files_exported());
    }

    void updateProgramDone (AsyncRpc* rpc, UpdateProgramInPerformanceResponse* response,
                            RemoteSoundLibrary::UpdateProgramInPerformanceCallback callback)
    {
        const std::unique_ptr<AsyncRpc> ownedRpc (rpc);
        const std::unique_ptr<UpdateProgramInPerformanceResponse> ownedResponse (response);
        if (! rpc->claim())
            return;
        SoundLibraryBase::UpdateProgramInPerformanceResult result;
        // The result is built from whatever records the answer holds; the flag passed beside it
        // tells whether the call succeeded.
        for (const auto& record : response->record())
        {
            SoundLibraryBase::PerformanceUpdate update;
            update.performanceRowId = record.performance_row_id();
            update.backupRowId = record.backup_row_id();
            update.oldProgramNames.assign (record.old_program_name().begin(), record.old_program_name().end());
            update.newProgramNames.assign (record.new_program_name().begin(), record.new_program_name().end());
            result.push_back (std::move (update));
        }
        if (callback != nullptr)
            callback (succeeded (*rpc, *response), result);
    }

    void conversionDone (AsyncRpc* rpc, PerformSoundConversionTasksResponse* response,
                         SoundLibraryBase::RowIdSet* rowIds, RemoteSoundLibrary::SoundConversionCallback callback)
    {
        const std::unique_ptr<AsyncRpc> ownedRpc (rpc);
        const std::unique_ptr<PerformSoundConversionTasksResponse> ownedResponse (response);
        if (! rpc->claim())
            return;
        const bool ok = succeeded (*rpc, *response);
        // The caller's row set is written only on success.
        if (ok)
            rowIds->readFrom (response->id_range());
        if (callback != nullptr)
            callback (ok, *rowIds);
    }

    void reportDone (AsyncRpc* rpc, GenerateReportResponse* response, std::string* report,
                     RemoteSoundLibrary::ReportCallback callback)
    {
        const std::unique_ptr<AsyncRpc> ownedRpc (rpc);
        const std::unique_ptr<GenerateReportResponse> ownedResponse (response);
        if (! rpc->claim())
            return;
        const bool ok = succeeded (*rpc, *response);
        // The caller's string is written only on success; otherwise it keeps what it held.
        if (ok)
            *report = response->generated_report();
        if (callback != nullptr)
            callback (ok, *report);
    }

    void multiSampleListDone (AsyncRpc* rpc, GetCollectionMultiSampleListResponse* response,
                              RemoteSoundLibrary::MultiSampleList* multiSamples,
                              RemoteSoundLibrary::MultiSampleListCallback callback)
    {
        const std::unique_ptr<AsyncRpc> ownedRpc (rpc);
        const std::unique_ptr<GetCollectionMultiSampleListResponse> ownedResponse (response);
        if (! rpc->claim())
            return;
        const bool ok = succeeded (*rpc, *response);
        if (ok)
        {
            // Entries are appended to the caller's list; those with unparseable UUIDs are dropped.
            for (const auto& entry : response->uuid_name())
            {
                Poco::UUID uuid;
                if (uuidFromBytes (entry.uuid(), uuid))
                    multiSamples->emplace_back (uuid, entry.name());
            }
        }
        if (callback != nullptr)
            callback (ok, *multiSamples);
    }

    void remapTableDone (AsyncRpc* rpc, GetMultiSampleRemapTableResponse* response,
                         RemoteSoundLibrary::RemapTable* table, std::string* log,
                         RemoteSoundLibrary::RemapTableCallback callback)
    {
        const std::unique_ptr<AsyncRpc> ownedRpc (rpc);
        const std::unique_ptr<GetMultiSampleRemapTableResponse> ownedResponse (response);
        if (! rpc->claim())
            return;
        const bool ok = succeeded (*rpc, *response);
        if (ok)
        {
            for (const auto& pair : response->remap_uuid())
            {
                Poco::UUID from, to;
                // Pairs with either UUID unparseable are skipped; the log is written only on
                // success.
                if (uuidFromBytes (pair.from_uuid(), from) && uuidFromBytes (pair.to_uuid(), to))
                    (*table)[from] = to;
            }
            *log = response->result_log();
        }
        if (callback != nullptr)
            callback (ok, *table, *log);
    }

    void remapDone (AsyncRpc* rpc, RemapMultiSampleReferencesResponse* response, std::string* log,
                    RemoteSoundLibrary::RemapCallback callback)
    {
        const std::unique_ptr<AsyncRpc> ownedRpc (rpc);
        const std::unique_ptr<RemapMultiSampleReferencesResponse> ownedResponse (response);
        if (! rpc->claim())
            return;
        const bool ok = succeeded (*rpc, *response);
        // The caller's log is written only on success.
        if (ok)
            *log = response->result_log();
        if (callback != nullptr)
            callback (ok, *log);
    }
} // namespace

template <class Request, class Response, class Adapter, class... Stored>
void RemoteSoundLibrary::sendAsync (void (ServiceStub::*method) (const Request&, Response*, rpcz::rpc*, rpcz::closure*),
                                    const Request& request, std::function<void()> failure, Adapter adapter,
                                    Stored... stored)
{
    // The rpc and response live on the heap; the completion frees them, whether the call is sent
    // or not.
    auto* rpc = new AsyncRpc (pendingCalls);
    auto* response = new Response();
    // The completion is built before sending, so the same adapter runs for an answer, a refused
    // registration or a failed send.
    rpcz::closure* const done = rpcz::new_callback (adapter, rpc, response, stored...);

    std::shared_ptr<ServiceStub> stub;
    {
        const std::lock_guard<std::mutex> lock (clientMutex);
        // A detached client gives no stub, and the call goes straight to failure.
        if (client != nullptr)
            stub = client->getSoundLibraryServiceStub();
    }

    // A closed table refuses the call; the completion then runs below with registered false and
    // reports failure.
    if (stub != nullptr && pendingCalls->add (rpc, std::move (failure)))
    {
        // From here on the completion must claim the call, because the connection's end may report
        // it first.
        rpc->registered = true;
        try
        {
            ((*stub).*method) (request, response, rpc, done);
            // Once handed over, the completion runs when the answer or an rpc error comes.
            return;
        }
        catch (const std::exception&)
        {
            // Not handed over: reported below, unless the connection's end
            // got to it first.
        }
    }

    // Not sent: the completion runs here and now, reporting failure.
    done->run();
}

std::size_t RemoteSoundLibrary::countPendingCalls() const
{
    // Counts calls sent but neither answered nor failed by the connection's end.
    return pendingCalls->size();
}

void RemoteSoundLibrary::importFolderAsync (const ImportOptions& options, ImportFolderCallback callback)
{
    ImportFolderRequest request;
    setPathImport (request, options);
    // The path is kept by value in the failure report and in a heap copy for the completion.
    const Path path = options.path;
    sendAsync (&ServiceStub::ImportFolder, request,
               [callback, path] {
                   if (callback != nullptr)
                       callback (false, path, ImportResult());
               },
               &importFolderDone, new Path (path), callback);
}

void RemoteSoundLibrary::exportAllAsync (const ExportOptions& options, ExportAllCallback callback)
{
    ExportAllRequest request;
    request.set_folder_path (unixText (options.path));
    sendAsync (&ServiceStub::ExportAll, request,
               [callback] {
                   if (callback != nullptr)
                       callback (false, 0);
               },
               &exportAllDone<ExportAllResponse>, callback);
}

void RemoteSoundLibrary::exportLibraryAsync (const RowIdSet& rowIds, const ExportOptions& options,
                                             ExportLibraryCallback callback)
{
    ExportLibraryRequest request;
    rowIds.writeTo (*request.mutable_row_id_sparse_set());
    request.set_folder_path (unixText (options.path));
    request.set_write_object_info_only (options.writeObjectInfoOnly);
    sendAsync (&ServiceStub::ExportLibrary, request,
               [callback, rowIds] {
                   if (callback != nullptr)
                       callback (false, rowIds, 0);
               },
               &exportWithCopyDone<ExportLibraryResponse, RowIdSet, ExportLibraryCallback>, new RowIdSet (rowIds),
               callback);
}

void RemoteSoundLibrary::exportSoundListAsync (const std::vector<Object::Ptr>& soundLists, const ExportOptions& options,
                                               ExportSoundListCallback callback)
{
    ExportSoundListRequest request;
    for (const auto& soundList : soundLists)
        if (soundList != nullptr)
            request.add_sound_list_object_id (soundList->getObjectId());
    request.set_folder_path (unixText (options.path));
    sendAsync (&ServiceStub::ExportSoundList, request,
               [callback, soundLists] {
                   if (callback != nullptr)
                       callback (false, soundLists, 0);
               },
               &exportWithCopyDone<ExportSoundListResponse, ObjectList, ExportSoundListCallback>,
               new ObjectList (soundLists), callback);
}

void RemoteSoundLibrary::exportSoundListBundleAsync (const Object::Ptr& soundList, const ExportOptions& options,
                                                     ExportSoundListBundleCallback callback)
{
    // A null sound list fails at once through the callback, without a request.
    if (soundList == nullptr)
    {
        if (callback != nullptr)
            callback (false, soundList, 0);
        return;
    }

    ExportSoundListBundleRequest request;
    request.set_sound_list_object_id (soundList->getObjectId());
    request.set_file_path (unixText (options.path));
    sendAsync (&ServiceStub::ExportSoundListBundle, request,
               [callback, soundList] {
                   if (callback != nullptr)
                       callback (false, soundList, 0);
               },
               &exportWithCopyDone<ExportSoundListBundleResponse, Object::Ptr, ExportSoundListBundleCallback>,
               new Object::Ptr (soundList), callback);
}

void RemoteSoundLibrary::updateProgramInPerformanceAsync (const RowIdSet& rowIds, bool makeBackup,
                                                          UpdateProgramInPerformanceCallback callback)
{
    UpdateProgramInPerformanceRequest request;
    rowIds.writeTo (*request.mutable_id_range());
    request.set_make_backup (makeBackup);
    sendAsync (&ServiceStub::UpdateProgramInPerformance, request,
               [callback] {
                   if (callback != nullptr)
                       callback (false, UpdateProgramInPerformanceResult());
               },
               &updateProgramDone, callback);
}

void RemoteSoundLibrary::performSoundConversionTasksAsync (RowIdSet& rowIds, int type,
                                                           SoundConversionCallback callback)
{
    PerformSoundConversionTasksRequest request;
    request.set_type (static_cast<PerformSoundConversionTasksRequest::Type> (type));
    // The completion writes through this pointer later, so the caller's row set must outlive the
    // callback.
    RowIdSet* const output = &rowIds;
    sendAsync (&ServiceStub::PerformSoundConversionTasks, request,
               [callback, output] {
                   if (callback != nullptr)
                       callback (false, *output);
               },
               &conversionDone, output, callback);
}

void RemoteSoundLibrary::generateReportAsync (std::string& report, int reportType, ReportCallback callback)
{
    GenerateReportRequest request;
    request.set_report_type (reportType);
    // The caller's string must outlive the callback, which reads and writes it through this
    // pointer.
    std::string* const output = &report;
    sendAsync (&ServiceStub::GenerateReport, request,
               [callback, output] {
                   if (callback != nullptr)
                       callback (false, *output);
               },
               &reportDone, output, callback);
}

void RemoteSoundLibrary::getCollectionMultiSampleListAsync (MultiSampleList& multiSamples,
                                                            const std::set<std::string>& bankNames,
                                                            MultiSampleListCallback callback)
{
    GetCollectionMultiSampleListRequest request;
    writeStrings (*request.mutable_from_bank_name(), bankNames);
    // The caller's list must outlive the callback, which appends to it through this pointer.
    MultiSampleList* const output = &multiSamples;
    sendAsync (&ServiceStub::GetCollectionMultiSampleList, request,
               [callback, output] {
                   if (callback != nullptr)
                       callback (false, *output);
               },
               &multiSampleListDone, output, callback);
}

void RemoteSoundLibrary::getMultiSampleRemapTableAsync (const CollectionNames& sources,
                                                        const std::set<std::string>& targetBanks, RemapTable& table,
                                                        std::string& log, RemapTableCallback callback)
{
    GetMultiSampleRemapTableRequest request;
    writeUuidNames (*request.mutable_source_uuid_name(), sources);
    writeStrings (*request.mutable_target_bank_name(), targetBanks);
    // Both outputs are the caller's and must outlive the callback, which writes them through these
    // pointers.
    RemapTable* const tableOutput = &table;
    std::string* const logOutput = &log;
    sendAsync (&ServiceStub::GetMultiSampleRemapTable, request,
               [callback, tableOutput, logOutput] {
                   if (callback != nullptr)
                       callback (false, *tableOutput, *logOutput);
               },
               &remapTableDone, tableOutput, logOutput, callback);
}

int RemoteSoundLibrary::remapMultiSampleReferencesAsync (const CollectionNames& sources,
                                                         const std::set<std::string>& targetBanks, std::string& log,
                                                         RemapCallback callback)
{
    RemapMultiSampleReferencesRequest request;
    writeUuidNames (*request.mutable_source_uuid_name(), sources);
    writeStrings (*request.mutable_target_bank_name(), targetBanks);
    std::string* const output = &log;
    sendAsync (&ServiceStub::RemapMultiSampleReferences, request,
               [callback, output] {
                   if (callback != nullptr)
                       callback (false, *output);
               },
               &remapDone, output, callback);
    // 0 is returned whatever happens; the outcome comes only through the callback.
    return 0;
}

} // namespace Lumerant
