#pragma once

#include "client/LockedListenerList.h"
#include "client/SparseSet.h"

#include "Database/SoundDatabase.pb.h"
#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "Storage/ObjectInfo.pb.h"

#include <google/protobuf/repeated_field.h>

#include <Poco/Path.h>
#include <Poco/UUID.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Lumerant
{

class SoundDatabaseViewBase;

/**
 * The client library's view of the instrument's sound library: records, tags,
 * metadata, import and export, sample collections, with its listeners, the
 * map of its sample collections and the static type tables of stored content.
 *
 * Operations report by their result (false, 0 or outputs left as they were),
 * never by exceptions. Outputs an operation resets are reset also when it
 * fails. Chunked operations make one call per chunk of at most chunkSize
 * items, call progress (when set) with the number of items handed over after
 * each chunk, and stop at the first failing chunk, keeping what earlier
 * chunks delivered; a chunk size below 1 fails without a call.
 */
class SoundLibraryBase
{
public:
    using DataType = VeskProtocolMessage::SoundDatabase::DataType;
    using Column = VeskProtocolMessage::SoundDatabase::Column;
    using Record = VeskProtocolMessage::SoundDatabase::Record;
    using Records = google::protobuf::RepeatedPtrField<Record>;
    using ObjectInfo = VeskProtocolMessage::ObjectInfo;
    using RowIdSet = SparseSet<std::int64_t>;
    using ProgressCallback = std::function<void (int itemsDone)>;
    using SortCondition = VeskProtocolMessage::SoundDatabase::SortCondition;
    using SearchCondition = VeskProtocolMessage::SoundDatabase::SearchCondition;

    struct SampleCollectionInfo
    {
        std::string name;
        std::string sourceName;  // the vendor named by byte 4 of the collection's UUID
        std::uint64_t storageSizeBytes = 0;
        std::uint64_t ramSizeBytes = 0;
        bool preload = false;
    };

    using SampleCollectionMap = std::map<Poco::UUID, SampleCollectionInfo>;
    using CollectionNames = std::map<Poco::UUID, std::string>;

    struct ImportOptions
    {
        Poco::Path path;                 // sent with "/" separators
        std::string soundListNameToCreate;
        bool makeUnique = false;
        bool ignoreRating = false;
        bool dryRun = false;
    };

    struct ImportedSound
    {
        Poco::UUID uuid;                 // the null UUID unless the reply carried 16 bytes
        std::int64_t rowId = 0;
        std::vector<std::string> files;
        std::vector<bool> fileDifferences;
        std::string name;
        bool hasVariation = false;
        bool isUpdated = false;
        bool alreadyExisted = false;
    };

    struct ImportResult
    {
        int numFilesImported = 0;
        int numRecordsImported = 0;
        int numRecordsUpdated = 0;
        int numObjectInfosUpdated = 0;
        int numPcmBankFilesImported = 0;
        std::vector<std::string> skippedFiles;
        std::vector<ImportedSound> importedRecords;

        void reset() { *this = ImportResult(); }
    };

    struct DuplicateOptions
    {
        bool shouldRename = false;
        bool shouldClearWriteProtect = false;
    };

    struct DuplicateResult
    {
        std::vector<std::int64_t> resultIds;
        std::vector<std::int64_t> failedIds;
        std::vector<Poco::UUID> resultUuids;  // the null UUID where the reply's bytes were not 16 long
    };

    struct PerformanceUpdate
    {
        std::int64_t performanceRowId = 0;
        std::int64_t backupRowId = 0;
        std::vector<std::string> oldProgramNames;
        std::vector<std::string> newProgramNames;
    };

    using UpdateProgramInPerformanceResult = std::vector<PerformanceUpdate>;

    struct ExportOptions
    {
        Poco::Path path;                 // destination folder or file, sent with "/" separators
        bool writeObjectInfoOnly = false;
    };

    /** Hears of the library's changes, on the client's receive thread. The
        arguments are valid for the call only. Listeners may add and remove
        listeners from inside a call. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void sampleCollectionsAdded (SoundLibraryBase& library, const CollectionNames& added) {}
        virtual void sampleCollectionsRemoved (SoundLibraryBase& library, const CollectionNames& removed) {}
        virtual void sampleCollectionPreloadChanged (SoundLibraryBase& library, const Poco::UUID& collection,
                                                     bool preload) {}
        virtual void soundsAdded (SoundLibraryBase& library, const RowIdSet& rowIds) {}
        virtual void soundsRemoved (SoundLibraryBase& library, const RowIdSet& rowIds) {}
        virtual void soundsChanged (SoundLibraryBase& library, const RowIdSet& rowIds) {}

        /** The library is going away; called once, before its parts are torn
            down, so the library may still be asked (its remote operations
            fail once it has left its connection). Drop the pointer after. */
        virtual void soundLibraryDeleted (SoundLibraryBase& library) {}

        /** Never called; keeps a place for a later notification. */
        virtual void reservedNotification() {}
    };

    virtual ~SoundLibraryBase();

    SoundLibraryBase (const SoundLibraryBase&) = delete;
    SoundLibraryBase& operator= (const SoundLibraryBase&) = delete;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** As removeListener, then waits until no other thread is inside a call
        to the listener, so that the caller may destroy it. */
    void removeListenerAndWait (Listener* listener);

    //==============================================================================
    // Operations

    /** A new view of the library with these settings, owned by the caller;
        null when it could not be made. */
    virtual std::unique_ptr<SoundDatabaseViewBase> createView (const google::protobuf::RepeatedField<int>& readColumns,
                                                               const SortCondition& sort,
                                                               const SearchCondition& search) = 0;
    /** The same with no read columns and empty conditions. */
    virtual std::unique_ptr<SoundDatabaseViewBase> createView() = 0;

    /** On success the result is reset and filled; otherwise left untouched. */
    virtual bool importFolder (const ImportOptions& options, ImportResult& result) = 0;

    /** The result is reset first in every case. */
    virtual bool importFile (const ImportOptions& options, ImportResult& result) = 0;

    /** The result is reset first; true when the reply is OK with exactly one
        imported record. */
    virtual bool importFromBuffer (const std::string& buffer, const ImportOptions& options, ImportResult& result) = 0;

    /** Stores one object information record; rowId receives the smallest
        updated row. False (rowId untouched) when the instrument reports no
        updated row. */
    virtual bool updateObjectInfo (const ObjectInfo& info, std::int64_t& rowId) = 0;

    /** Adds each chunk's counts and records to the result, whose other fields
        stay as they were. */
    virtual bool importFromBuffers (const std::vector<std::string>& buffers, const ImportOptions& options,
                                    ImportResult& result, int chunkSize, ProgressCallback progress) = 0;

    /** Empties buffers first; a chunk succeeds with one buffer per row. */
    virtual bool exportToBuffers (const std::vector<std::int64_t>& rowIds, std::vector<std::string>& buffers,
                                  bool excludeRating, int chunkSize, ProgressCallback progress) = 0;

    /** Clears the set first; merges each chunk's updated rows into it. */
    virtual bool updateObjectInfos (const std::vector<ObjectInfo>& infos, RowIdSet& updatedRowIds, int chunkSize,
                                    ProgressCallback progress) = 0;

    /** Appends to the result's lists; nothing is emptied first. */
    virtual bool duplicateSounds (const std::vector<std::int64_t>& rowIds, const DuplicateOptions& options,
                                  DuplicateResult& result, int chunkSize, ProgressCallback progress) = 0;

    virtual bool deleteSounds (const RowIdSet& rowIds) = 0;
    virtual bool deleteAllSoundsForTypes (const std::vector<DataType>& dataTypes) = 0;
    virtual bool updateMetadata (const RowIdSet& rowIds, const std::set<Column>& columns, const Record& example) = 0;
    virtual bool addTags (const RowIdSet& rowIds, const std::vector<std::string>& tags) = 0;
    virtual bool removeTags (const RowIdSet& rowIds, const std::vector<std::string>& tags) = 0;

    /** The options are not sent (the instrument rebuilds from what it
        stores); the result is reset first. */
    virtual bool rebuildDatabase (const ImportOptions& options, ImportResult& result) = 0;

    /** A reply without a record is a failure; the record is replaced only on
        success. */
    virtual bool readRecord (const Poco::UUID& uuid, Record& record) = 0;
    virtual bool readRecord (std::int64_t rowId, Record& record) = 0;

    /** True with exactly one record per row of the set; they replace the
        output's records. */
    virtual bool readMultipleRecords (const RowIdSet& rowIds, Records& records) = 0;

    /** Once a reply arrived the columns are emptied; on success they and the
        example receive the reply's. */
    virtual bool getExampleRecord (const RowIdSet& rowIds, std::set<Column>& columns, Record& example) = 0;

    virtual bool getIdsMatchingDataTypes (const std::vector<DataType>& dataTypes, RowIdSet& rowIds) = 0;

    /** Entry i of rowIds answers UUID i; true with one row id per UUID. */
    virtual bool getRowIdsForUuids (const std::vector<Poco::UUID>& uuids, std::vector<std::int64_t>& rowIds) = 0;

    /** Appends one pair per multi-sample of the banks; entries whose UUID is
        not 16 bytes long are skipped. */
    virtual bool getCollectionMultiSampleList (std::vector<std::pair<Poco::UUID, std::string>>& multiSamples,
                                               const std::set<std::string>& bankNames) = 0;

    /** The number of references changed, or -1 when the call failed or the
        reply was not OK; a log that arrived is copied in either case. */
    virtual int remapMultiSampleReferences (const CollectionNames& sources, const std::set<std::string>& targetBanks,
                                            std::string& log) = 0;

    /** Sets table[from] = to for each pair of the reply (pairs without two
        16-byte UUIDs are skipped); other entries stay. */
    virtual bool getMultiSampleRemapTable (const CollectionNames& sources, const std::set<std::string>& targetBanks,
                                           std::map<Poco::UUID, Poco::UUID>& table, std::string& log) = 0;

    virtual bool getCollectionNames (const std::vector<DataType>& dataTypes, std::vector<std::string>& names) = 0;
    virtual bool getUniqueStringValues (Column column, std::set<std::string>& values, DataType dataType) = 0;

    /** Sets the collection's flag in the map when it differs and tells the
        listeners. False for a collection not in the map. */
    virtual bool setSampleCollectionPreload (const Poco::UUID& collection, bool preload);

    /** The size, or 0 when the call failed or the reply was not OK. */
    virtual std::uint64_t getTotalPelorinDataSize() = 0;
    /** As above, telling a failure from a size of 0. */
    virtual bool getTotalPelorinDataSize (std::uint64_t& sizeBytes) = 0;

    /** The buffer becomes the reply's first; an OK reply without one fails. */
    virtual bool exportToBuffer (std::int64_t rowId, std::string& buffer, bool excludeRating) = 0;

    /** A reply that is not OK sets the total to 0; a failed call leaves it. */
    virtual bool getStorageSize (const RowIdSet& rowIds, std::uint64_t& totalBytes) = 0;

    //==============================================================================
    // Helpers built on the operations

    /** The rows in ascending order, one per call. */
    bool duplicateSounds (const RowIdSet& rowIds, const DuplicateOptions& options, DuplicateResult& result);

    /** deleteSounds per chunk of the list. Fails without a call when a row id
        is the largest 64-bit value, which a row set cannot hold. */
    bool deleteSoundsInChunks (const std::vector<std::int64_t>& rowIds, int chunkSize, ProgressCallback progress);

    bool updateMetadata (std::int64_t rowId, const std::set<Column>& columns, const Record& example);

    /** The rows sorted, duplicates merged. Fails without a call when a row id
        is the largest 64-bit value. */
    bool readMultipleRecords (const std::vector<std::int64_t>& rowIds, Records& records);

    /** True only when the instrument answers exactly one row id. */
    bool getRowIdForUuid (const Poco::UUID& uuid, std::int64_t& rowId);

    /** The UUID of the row's record (the null UUID when its bytes are not 16
        long). */
    bool getUuidOfRowId (std::int64_t rowId, Poco::UUID& uuid);

    //==============================================================================
    // Sample collections

    /** A copy of the sample-collection map as it stands. */
    SampleCollectionMap getSampleCollections() const;

    /** Whether the map holds the instrument's answer: false until a fill got
        an OK reply. */
    bool areSampleCollectionsKnown() const;

    /** "Vesk", "Ferrow", "User" or "Unknown", after byte 4 of the UUID's
        16-byte network form. */
    static std::string getSourceNameOfCollection (const Poco::UUID& collection);

    //==============================================================================
    // Type tables of stored content

    static std::string getFileExtension (DataType dataType);
    static DataType getDataTypeFromTypeName (const std::string& typeName);
    static const char* getContentSourceName (std::uint8_t source) noexcept;
    static std::uint8_t getContentSourceFromName (const char* name) noexcept;
    static const char* getContentTypeName (std::uint8_t contentType) noexcept;
    static const char* getContentFolderName (std::uint8_t contentType) noexcept;

protected:
    SoundLibraryBase();

    /** Tells every listener once that the library goes away. An
        implementation calls it first thing in its destructor, so listeners
        still meet a whole object; the base destructor calls it otherwise. */
    void announceDeletion();

    /** The chunk loop: chunk (begin, end) makes the call for items
        [begin, end) and reports its success. */
    static bool forEachChunk (std::size_t total, int chunkSize, const ProgressCallback& progress,
                              const std::function<bool (std::size_t begin, std::size_t end)>& chunk);

    LockedListenerList<Listener> listeners;

    // Filled on the connecting thread while notifications may already change
    // it on the receive thread, and read from any thread.
    mutable std::mutex sampleCollectionMutex;
    SampleCollectionMap sampleCollections;
    bool sampleCollectionsKnown = false;

private:
    std::once_flag deletionAnnounced;
};

} // namespace Lumerant
