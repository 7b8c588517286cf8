#pragma once

#include "client/Object.h"
#include "client/ServerMessageListener.h"
#include "client/SoundLibraryBase.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace VeskProtocolMessage
{
class SoundLibraryService_Stub;
}

namespace rpcz
{
class closure;
class rpc;
}

namespace Lumerant
{

class Client;
class PendingAsyncCalls;

/**
 * The instrument's sound library over its SoundLibraryService. The client
 * makes one per connection and shares it (Client::getSharedSoundLibrary). It
 * follows the library's notifications (object identifier 1) and keeps the
 * sample-collection map, which it fills once when created.
 *
 * Each operation builds its request, makes one synchronous call per request
 * with the deadline SoundLibraryDeadlines gives for the client's deadlines
 * of that moment, through its own copy of the client's stub. Any thread may
 * call operations, also several at once. Once the connection that made the
 * library has closed, the library is detached from its client: operations
 * fail without a call and its destruction touches no client.
 */
class RemoteSoundLibrary : public SoundLibraryBase,
                           public ServerMessageListener,
                           public std::enable_shared_from_this<RemoteSoundLibrary>
{
public:
    using ServiceStub = VeskProtocolMessage::SoundLibraryService_Stub;

    static constexpr std::int64_t notificationObjectId = 1;

    /** Registers for the library's notifications, then fills the
        sample-collection map with one call (client's call deadline). */
    explicit RemoteSoundLibrary (Client* client);
    ~RemoteSoundLibrary() override;

    /** Acts on the sound and sample-collection notifications; ignores the
        rest. A malformed entry (a UUID that does not parse, UUID bytes not 16
        long) is skipped. */
    void handleServerMessage (const VeskProtocolMessage::ServerPublishMessage& message) override;

    /** Leaves the client: unregisters, and from then on every operation fails
        without a call. The client calls it when the connection closes. */
    void detachFromClient();

    /** Null once detached. */
    Client* getClient() const;

    //==============================================================================
    // Views

    /** A view on this library's connection; null unless the instrument made
        it (an OK answer with a view identifier other than 0). Null also when
        the library is detached or not held by a shared pointer. */
    std::unique_ptr<SoundDatabaseViewBase> createView (const google::protobuf::RepeatedField<int>& readColumns,
                                                       const SortCondition& sort,
                                                       const SearchCondition& search) override;
    std::unique_ptr<SoundDatabaseViewBase> createView() override;

    /** What a view of this connection calls through: the stub and the call
        deadline of this moment. False once detached. */
    bool getConnectionStub (std::shared_ptr<ServiceStub>& stub, std::int32_t& callDeadlineMs) const;

    /** Registers a view's notification listener with the client for the
        view's identifier; false once detached. The library keeps the
        listener until removeViewListener has taken it out of the client's
        registrations, or, when that could not be done because the
        connection was closing or closed, until the library goes: a delivery
        of the closed connection may still be about to call it. */
    bool addViewListener (std::int64_t viewId, const std::shared_ptr<ServerMessageListener>& listener);
    void removeViewListener (std::int64_t viewId, ServerMessageListener* listener);

    /** The views' notification listeners the library keeps: those of its
        views, and of views that went while the connection was closing. */
    std::size_t countViewListeners() const;

    //==============================================================================
    using SoundLibraryBase::duplicateSounds;
    using SoundLibraryBase::readMultipleRecords;
    using SoundLibraryBase::updateMetadata;

    bool importFolder (const ImportOptions& options, ImportResult& result) override;
    bool importFile (const ImportOptions& options, ImportResult& result) override;
    bool importFromBuffer (const std::string& buffer, const ImportOptions& options, ImportResult& result) override;
    bool updateObjectInfo (const ObjectInfo& info, std::int64_t& rowId) override;
    bool importFromBuffers (const std::vector<std::string>& buffers, const ImportOptions& options,
                            ImportResult& result, int chunkSize, ProgressCallback progress) override;
    bool exportToBuffers (const std::vector<std::int64_t>& rowIds, std::vector<std::string>& buffers,
                          bool excludeRating, int chunkSize, ProgressCallback progress) override;
    bool updateObjectInfos (const std::vector<ObjectInfo>& infos, RowIdSet& updatedRowIds, int chunkSize,
                            ProgressCallback progress) override;
    bool duplicateSounds (const std::vector<std::int64_t>& rowIds, const DuplicateOptions& options,
                          DuplicateResult& result, int chunkSize, ProgressCallback progress) override;
    bool deleteSounds (const RowIdSet& rowIds) override;
    bool deleteAllSoundsForTypes (const std::vector<DataType>& dataTypes) override;
    bool updateMetadata (const RowIdSet& rowIds, const std::set<Column>& columns, const Record& example) override;
    bool addTags (const RowIdSet& rowIds, const std::vector<std::string>& tags) override;
    bool removeTags (const RowIdSet& rowIds, const std::vector<std::string>& tags) override;
    bool rebuildDatabase (const ImportOptions& options, ImportResult& result) override;
    bool readRecord (const Poco::UUID& uuid, Record& record) override;
    bool readRecord (std::int64_t rowId, Record& record) override;
    bool readMultipleRecords (const RowIdSet& rowIds, Records& records) override;
    bool getExampleRecord (const RowIdSet& rowIds, std::set<Column>& columns, Record& example) override;
    bool getIdsMatchingDataTypes (const std::vector<DataType>& dataTypes, RowIdSet& rowIds) override;
    bool getRowIdsForUuids (const std::vector<Poco::UUID>& uuids, std::vector<std::int64_t>& rowIds) override;
    bool getCollectionMultiSampleList (std::vector<std::pair<Poco::UUID, std::string>>& multiSamples,
                                       const std::set<std::string>& bankNames) override;
    int remapMultiSampleReferences (const CollectionNames& sources, const std::set<std::string>& targetBanks,
                                    std::string& log) override;
    bool getMultiSampleRemapTable (const CollectionNames& sources, const std::set<std::string>& targetBanks,
                                   std::map<Poco::UUID, Poco::UUID>& table, std::string& log) override;
    bool getCollectionNames (const std::vector<DataType>& dataTypes, std::vector<std::string>& names) override;
    bool getUniqueStringValues (Column column, std::set<std::string>& values, DataType dataType) override;

    /** Skips the call only when the map holds the instrument's answer and
        that answer shows the collection with this flag; the map itself
        changes when the instrument's notification arrives. */
    bool setSampleCollectionPreload (const Poco::UUID& collection, bool preload) override;

    std::uint64_t getTotalPelorinDataSize() override;
    bool getTotalPelorinDataSize (std::uint64_t& sizeBytes) override;
    bool exportToBuffer (std::int64_t rowId, std::string& buffer, bool excludeRating) override;
    bool getStorageSize (const RowIdSet& rowIds, std::uint64_t& totalBytes) override;

    /** Appends one (main, sub) pair per main category of the reply, a missing
        sub category as "", and sets the preset count; on failure both
        outputs stay as they were. */
    bool getInstruments (DataType dataType, std::vector<std::pair<std::string, std::string>>& categories,
                         int& presetCount);

    //==============================================================================
    // Asynchronous operations
    //
    // Each sends its request and returns at once; the callback (a plain
    // function, which may be null) runs once, with ok first: on a transport
    // worker thread when the answer or the transport's failure arrives; on
    // the calling thread when the request could not be sent (no connection,
    // a transport error); on the closing thread when the connection closes
    // (or the library goes) first, in which case a late answer is dropped.
    // ok is true only for an answer with RESULT_OK. Outputs the caller
    // passes (sets, strings, lists, tables) are written on the worker just
    // before the callback and only when ok; they must stay valid until the
    // callback has run. The calls carry no deadline.

    using MultiSampleList = std::vector<std::pair<Poco::UUID, std::string>>;
    using RemapTable = std::map<Poco::UUID, Poco::UUID>;

    using ImportFolderCallback = void (*) (bool ok, const Poco::Path& path, const ImportResult& result);
    using ExportAllCallback = void (*) (bool ok, int numFilesExported);
    using ExportLibraryCallback = void (*) (bool ok, const RowIdSet& rowIds, int numFilesExported);
    using ExportSoundListCallback = void (*) (bool ok, const std::vector<Object::Ptr>& soundLists,
                                              int numFilesExported);
    using ExportSoundListBundleCallback = void (*) (bool ok, const Object::Ptr& soundList, int numFilesExported);
    using UpdateProgramInPerformanceCallback = void (*) (bool ok, const UpdateProgramInPerformanceResult& result);
    using SoundConversionCallback = void (*) (bool ok, RowIdSet& rowIds);
    using ReportCallback = void (*) (bool ok, std::string& report);
    using MultiSampleListCallback = void (*) (bool ok, MultiSampleList& multiSamples);
    using RemapTableCallback = void (*) (bool ok, RemapTable& table, std::string& log);
    using RemapCallback = void (*) (bool ok, std::string& log);

    /** The callback gets a copy of the path and the result, filled as by
        importFolder when ok and empty otherwise. */
    void importFolderAsync (const ImportOptions& options, ImportFolderCallback callback);

    /** The exports pass on the answer's num_files_exported also when not ok
        (0 when no answer came). */
    void exportAllAsync (const ExportOptions& options, ExportAllCallback callback);
    void exportLibraryAsync (const RowIdSet& rowIds, const ExportOptions& options, ExportLibraryCallback callback);
    /** Null entries of the list are left out of the request. */
    void exportSoundListAsync (const std::vector<Object::Ptr>& soundLists, const ExportOptions& options,
                               ExportSoundListCallback callback);
    /** A null sound list calls back with false at once. */
    void exportSoundListBundleAsync (const Object::Ptr& soundList, const ExportOptions& options,
                                     ExportSoundListBundleCallback callback);

    /** The result is converted from whatever answer came (empty without one). */
    void updateProgramInPerformanceAsync (const RowIdSet& rowIds, bool makeBackup,
                                          UpdateProgramInPerformanceCallback callback);

    /** When ok, rowIds holds the answer's rows. */
    void performSoundConversionTasksAsync (RowIdSet& rowIds, int type, SoundConversionCallback callback);
    /** When ok, report holds the generated report. */
    void generateReportAsync (std::string& report, int reportType, ReportCallback callback);
    /** When ok, one pair per 16-byte UUID of the answer has been appended. */
    void getCollectionMultiSampleListAsync (MultiSampleList& multiSamples, const std::set<std::string>& bankNames,
                                            MultiSampleListCallback callback);
    /** When ok, the answer's pairs are entered in the table and log holds
        the answer's log. */
    void getMultiSampleRemapTableAsync (const CollectionNames& sources, const std::set<std::string>& targetBanks,
                                        RemapTable& table, std::string& log, RemapTableCallback callback);
    /** When ok, log holds the answer's log (not otherwise, unlike the
        synchronous form). Returns 0: the count of changed references is not
        passed on. */
    virtual int remapMultiSampleReferencesAsync (const CollectionNames& sources,
                                                 const std::set<std::string>& targetBanks, std::string& log,
                                                 RemapCallback callback);

    /** Calls sent whose outcome is not yet being reported. */
    std::size_t countPendingCalls() const;

private:
    using Stub = VeskProtocolMessage::SoundLibraryService_Stub;

    template <class Request, class Response>
    bool call (void (Stub::*method) (const Request&, Response*, std::int32_t), const char* methodName,
               const Request& request, Response& response);

    void fillSampleCollections();

    template <class Request, class Response, class Adapter, class... Stored>
    void sendAsync (void (ServiceStub::*method) (const Request&, Response*, rpcz::rpc*, rpcz::closure*),
                    const Request& request, std::function<void()> failure, Adapter adapter, Stored... stored);

    /** One ImportFromBuffer call for buffers [begin, end); chunkResult is
        filled from the reply on success only. */
    bool importChunk (const std::string* begin, const std::string* end, const ImportOptions& options,
                      ImportResult& chunkResult);

    mutable std::mutex clientMutex;
    Client* client; // not owned; null once detached
    std::vector<std::shared_ptr<ServerMessageListener>> viewListeners;  // guarded by clientMutex
    std::shared_ptr<PendingAsyncCalls> pendingCalls;

    // Guarded by sampleCollectionMutex: while the first fill waits for its
    // reply, the collections that notifications removed meanwhile.
    bool filling = false;
    std::set<Poco::UUID> removedWhileFilling;
};

} // namespace Lumerant
