/*
 * Implements the non-virtual parts of the sound library: listener registration, the one-time
 * deletion notice, the mutex-guarded sample-collection map, and helpers that turn single rows or
 * plain lists into calls on the virtual operations a subclass supplies. Chunked helpers go through
 * forEachChunk, which slices an index range into calls and stops at the first failing slice. The
 * collection map is read and changed only under sampleCollectionMutex, and listeners are told of a
 * change only after that lock is released. The static type lookups forward unchanged to
 * SoundLibraryTypes.
 */
#include "client/SoundLibraryBase.h"

#include "client/SoundLibraryTypes.h"
#include "client/ValueUtilities.h"

#include <algorithm>
#include <limits>

namespace Lumerant
{

SoundLibraryBase::SoundLibraryBase() = default;

SoundLibraryBase::~SoundLibraryBase()
{
    // Covers implementations that did not announce in their own destructor; by this point their
    // derived members are already destroyed.
    announceDeletion();
}

void SoundLibraryBase::announceDeletion()
{
    // call_once makes a second call, such as the base destructor's after a derived destructor
    // announced, do nothing, so each listener hears of deletion once.
    std::call_once (deletionAnnounced, [this] { listeners.call (&Listener::soundLibraryDeleted, *this); });
}

void SoundLibraryBase::addListener (Listener* listener)
{
    listeners.add (listener);
}

void SoundLibraryBase::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void SoundLibraryBase::removeListenerAndWait (Listener* listener)
{
    listeners.removeAndWait (listener);
}

bool SoundLibraryBase::setSampleCollectionPreload (const Poco::UUID& collection, bool preload)
{
    // The change is decided inside the lock but announced outside it, so a listener calling
    // getSampleCollections or areSampleCollectionsKnown does not block on the non-recursive mutex
    // this thread would still hold.
    bool changed = false;
    {
        const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
        const auto found = sampleCollections.find (collection);
        // An unknown collection fails with no notification; a known one whose flag already matches
        // returns true, also with no notification.
        if (found == sampleCollections.end())
            return false;
        if (found->second.preload != preload)
        {
            found->second.preload = preload;
            changed = true;
        }
    }

    if (changed)
        listeners.call (&Listener::sampleCollectionPreloadChanged, *this, collection, preload);
    return true;
}

bool SoundLibraryBase::areSampleCollectionsKnown() const
{
    const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
    return sampleCollectionsKnown;
}

//==============================================================================
bool SoundLibraryBase::forEachChunk (std::size_t total, int chunkSize, const ProgressCallback& progress,
                                     const std::function<bool (std::size_t, std::size_t)>& chunk)
{
    // A chunk of nothing would never advance.
    if (chunkSize < 1)
        return false;

    // Example: total 10 with chunkSize 4 makes calls for [0,4), [4,8) and [8,10), reporting
    // progress 4, 8 and 10.
    const auto step = static_cast<std::size_t> (chunkSize);
    for (std::size_t begin = 0; begin < total;)
    {
        // begin < total here, so total - begin cannot wrap, and the min keeps the last chunk from
        // running past total.
        const std::size_t end = begin + std::min (step, total - begin);
        if (! chunk (begin, end))
            return false;

        begin = end;
        if (progress)
            progress (static_cast<int> (std::min<std::size_t> (end, std::numeric_limits<int>::max())));
    }
    // A total of 0 succeeds with no chunk call and no progress report.
    return true;
}

bool SoundLibraryBase::duplicateSounds (const RowIdSet& rowIds, const DuplicateOptions& options,
                                        DuplicateResult& result)
{
    // A chunk size of 1 makes one duplicate call per row, with no progress callback.
    return duplicateSounds (rowIds.values(), options, result, 1, {});
}

bool SoundLibraryBase::deleteSoundsInChunks (const std::vector<std::int64_t>& rowIds, int chunkSize,
                                             ProgressCallback progress)
{
    // A row the sets cannot hold would silently stay: refuse before deleting anything.
    if (std::find (rowIds.begin(), rowIds.end(), std::numeric_limits<std::int64_t>::max()) != rowIds.end())
        return false;

    return forEachChunk (rowIds.size(), chunkSize, progress, [&] (std::size_t begin, std::size_t end) {
        // Each chunk gets its own set built only from its slice of the list.
        const std::vector<std::int64_t> part (rowIds.begin() + static_cast<std::ptrdiff_t> (begin),
                                              rowIds.begin() + static_cast<std::ptrdiff_t> (end));
        return deleteSounds (RowIdSet::fromValues (part));
    });
}

bool SoundLibraryBase::updateMetadata (std::int64_t rowId, const std::set<Column>& columns, const Record& example)
{
    // The row becomes the half-open range [rowId, rowId + 1); for the largest 64-bit value the
    // upper bound would overflow, so that row is refused before any set is built.
    if (rowId == std::numeric_limits<std::int64_t>::max())
        return false;

    RowIdSet rows;
    rows.add ({ rowId, static_cast<std::int64_t> (rowId + 1) });
    return updateMetadata (rows, columns, example);
}

bool SoundLibraryBase::readMultipleRecords (const std::vector<std::int64_t>& rowIds, Records& records)
{
    bool allHeld = true;
    // allHeld turns false when some value could not be put into the set; then no call is made.
    const RowIdSet rows = RowIdSet::fromValues (rowIds, &allHeld);
    if (! allHeld)
        return false;
    return readMultipleRecords (rows, records);
}

bool SoundLibraryBase::getRowIdForUuid (const Poco::UUID& uuid, std::int64_t& rowId)
{
    std::vector<std::int64_t> rowIds;
    // Zero ids or more than one both count as failure, and rowId keeps its old value.
    if (! getRowIdsForUuids ({ uuid }, rowIds) || rowIds.size() != 1)
        return false;
    rowId = rowIds.front();
    return true;
}

bool SoundLibraryBase::getUuidOfRowId (std::int64_t rowId, Poco::UUID& uuid)
{
    Record record;
    if (! readRecord (rowId, record))
        return false;
    uuidFromBytes (record.info().uuid(), uuid);
    return true;
}

SoundLibraryBase::SampleCollectionMap SoundLibraryBase::getSampleCollections() const
{
    const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
    // Returned by value, so the caller can iterate the copy after the lock is released.
    return sampleCollections;
}

std::string SoundLibraryBase::getSourceNameOfCollection (const Poco::UUID& collection)
{
    char bytes[16];
    collection.copyTo (bytes);
    // Poco's copyTo writes the UUID in its 16-byte network form, and byte 4 of that form picks the
    // source. A byte past the source table maps to "Unknown".
    return getContentSourceName (static_cast<std::uint8_t> (bytes[4]));
}

// The tables themselves live in SoundLibraryTypes, shared with the content
// identifiers.
std::string SoundLibraryBase::getFileExtension (DataType dataType)
{
    return SoundLibraryTypes::getFileExtension (dataType);
}

SoundLibraryBase::DataType SoundLibraryBase::getDataTypeFromTypeName (const std::string& typeName)
{
    return SoundLibraryTypes::getDataTypeFromTypeName (typeName);
}

const char* SoundLibraryBase::getContentSourceName (std::uint8_t source) noexcept
{
    return SoundLibraryTypes::getContentSourceName (source);
}

std::uint8_t SoundLibraryBase::getContentSourceFromName (const char* name) noexcept
{
    return SoundLibraryTypes::getContentSourceFromName (name);
}

const char* SoundLibraryBase::getContentTypeName (std::uint8_t contentType) noexcept
{
    return SoundLibraryTypes::getContentTypeName (contentType);
}

const char* SoundLibraryBase::getContentFolderName (std::uint8_t contentType) noexcept
{
    return SoundLibraryTypes::getContentFolderName (contentType);
}

} // namespace Lumerant
