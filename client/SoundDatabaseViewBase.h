#pragma once

#include "client/LockedListenerList.h"
#include "client/SoundLibraryBase.h"
#include "client/SparseSet.h"

#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"

#include <google/protobuf/repeated_field.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Lumerant
{

class Object;

/**
 * A query the instrument keeps for the client: the records of its sound
 * database that a search condition selects, in the order of a sort
 * condition, with a chosen set of columns read. The view keeps its settings,
 * its listeners and an optional page cache; an implementation makes the
 * calls.
 *
 * Settings and the cache pointer are guarded, so setters, enableCache and the
 * instrument's update notifications may come from different threads; the
 * owner must not destroy the view while another thread uses it.
 */
class SoundDatabaseViewBase
{
public:
    using Column = SoundLibraryBase::Column;
    using Record = SoundLibraryBase::Record;
    using Records = SoundLibraryBase::Records;
    using Columns = google::protobuf::RepeatedField<int>;
    using SortCondition = VeskProtocolMessage::SoundDatabase::SortCondition;
    using SearchCondition = VeskProtocolMessage::SoundDatabase::SearchCondition;
    using RowIdSet = SparseSet<std::int64_t>;
    using IndexSet = SparseSet<std::int32_t>;

    /** Hears that the view's result list changed, on the client's receive
        thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void viewUpdated (SoundDatabaseViewBase& view) {}
    };

    class Cache;

    SoundDatabaseViewBase();
    SoundDatabaseViewBase (const Columns& readColumns, const SortCondition& sort, const SearchCondition& search);
    virtual ~SoundDatabaseViewBase();

    SoundDatabaseViewBase (const SoundDatabaseViewBase&) = delete;
    SoundDatabaseViewBase& operator= (const SoundDatabaseViewBase&) = delete;

    //==============================================================================
    /** The sound list the view is restricted to, or null for the whole
        library. No reference is added. */
    virtual Object* getSoundListObject() = 0;

    /** The number of records; false when it could not be read (count left as
        it was). A count beyond the 32-bit range reads as the largest 32-bit
        value. */
    virtual bool countResults (std::int32_t& count) = 0;

    /** The number of records, 0 when it could not be read. */
    std::int32_t countResults();

    /** Up to limit records from offset on; they replace the list's contents
        only on success. */
    virtual bool readRecords (Records& records, std::int32_t limit, std::int32_t offset) = 0;

    /** Adds the index of each row the view holds; indices does not get
        emptied here (an implementation that asks for all rows at once
        replaces it). */
    virtual bool getIndicesOfRowIds (const RowIdSet& rowIds, IndexSet& indices);

    /** The row's index, or -1 when the view does not hold it or the call
        failed. */
    virtual std::int32_t getIndexOfRowId (std::int64_t rowId) = 0;

    /** One row identifier per index, in the order of the indices; rowIds is
        replaced only on success. */
    virtual bool getRowIdVectorOfIndices (const IndexSet& indices, std::vector<std::int64_t>& rowIds) = 0;

    /** The rows at the indices; rowIds is replaced only on success. */
    virtual bool getRowIdsOfIndices (const IndexSet& indices, RowIdSet& rowIds) = 0;

    /** The row at the index; 0 when there is none or more than one. */
    virtual std::int64_t getRowIdOfIndex (std::int32_t index);

    /** Every row of the view; false when the count or the rows could not be
        read. */
    virtual bool getAllRowIds (RowIdSet& rowIds);

    /** The library the view reads from, null once it cannot reach one. */
    virtual std::shared_ptr<SoundLibraryBase> getSoundLibrary() = 0;

    //==============================================================================
    /** Each stores a copy, empties the cache, then sends the setting. */
    void setReadColumns (const Columns& columns);
    void setSortCondition (const SortCondition& condition);
    void setSearchCondition (const SearchCondition& condition);

    Columns getReadColumns() const;
    SortCondition getSortCondition() const;
    SearchCondition getSearchCondition() const;

    /** Makes the page cache, or resets the one there is to the new sizes.
        Null, with the cache left as it was, for a page size below 1 or a page
        count below 2, or when the view reaches no library. */
    std::shared_ptr<Cache> enableCache (std::int32_t pageSize, std::int32_t pageCount);

    /** The cache, null when there is none (or its library went away). */
    std::shared_ptr<Cache> getCache();

    /** The instrument changed the view's result list: empties the cache, then
        tells the listeners. Never waits for a page load. */
    void handleViewUpdated();

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

protected:
    virtual void sendReadColumns() {}
    virtual void sendSortCondition() {}
    virtual void sendSearchCondition() {}

    /** Ends the cache's use of this view; an implementation calls it first
        thing in its destructor, so no page load runs on a half-destroyed
        view. */
    void releaseCache();

    /** Marks the cache stale without waiting. */
    void invalidateCache();

    LockedListenerList<Listener> listeners;

private:
    mutable std::mutex settingsMutex;
    Columns readColumns;
    SortCondition sortCondition;
    SearchCondition searchCondition;

    std::mutex cacheMutex;
    std::shared_ptr<Cache> cache;
};

/**
 * Pages of a view's records on the client: record i of the view's result
 * list one at a time, while the view reads whole pages (page p holds records
 * p * page size up to the next page) and the two neighbours of each page
 * asked for. A fixed number of slots is reused in turn, never the slot of the
 * page asked for last.
 *
 * A listener of the sound library: a change of its sounds empties the cache.
 * Emptying never waits: it marks the cache stale, the next getRecord starts
 * afresh, and a load that straddles it is dropped. getRecord calls run one
 * at a time and hold the cache's own lock across their calls; nothing on the
 * client's receive thread takes that lock.
 */
class SoundDatabaseViewBase::Cache : public SoundLibraryBase::Listener
{
public:
    /** Registers with the library. Sizes that areValidSizes refuses (page
        size below 1, page count below 2) are a caller's error: the cache
        throws std::invalid_argument and never joins the library. enableCache
        refuses them with null instead. */
    Cache (std::shared_ptr<SoundLibraryBase> library, SoundDatabaseViewBase& view, std::int32_t pageSize,
           std::int32_t pageCount);
    ~Cache() override;

    Cache (const Cache&) = delete;
    Cache& operator= (const Cache&) = delete;

    static bool areValidSizes (std::int32_t pageSize, std::int32_t pageCount) noexcept
    {
        return pageSize >= 1 && pageCount >= 2;
    }

    /** Empties the cache and takes the new sizes (invalid ones are ignored);
        waits for a getRecord in progress. */
    void reset (std::int32_t pageSize, std::int32_t pageCount);

    /** Empties the cache without waiting; any thread. */
    void markStale() noexcept { ++generation; }

    /** The record at the index of the view's result list: a snapshot that
        stays valid while held, whatever the cache does meanwhile. Null for an
        index outside the list, or when the records could not be read. */
    std::shared_ptr<const Record> getRecord (std::int32_t index);

    /** The view's record count, read when not known; -1 when it cannot be
        read. */
    std::int32_t getCount();

    std::int32_t getPageSize() const;
    std::int32_t getPageCount() const;
    /** The slot the next page load takes. */
    std::int32_t getCursor() const;
    /** The page of the latest getRecord, -1 after emptying. */
    std::int32_t getCurrentPage() const;

    /** Whether the library went away: such a cache never fills again. */
    bool isDetachedFromLibrary() const;

    /** Ends the use of the view: waits for a getRecord in progress; later
        calls find nothing. */
    void detachFromView();

    // SoundLibraryBase::Listener
    void soundsAdded (SoundLibraryBase&, const RowIdSet&) override { markStale(); }
    void soundsRemoved (SoundLibraryBase&, const RowIdSet&) override { markStale(); }
    void soundsChanged (SoundLibraryBase&, const RowIdSet&) override { markStale(); }
    void soundLibraryDeleted (SoundLibraryBase& library) override;

private:
    using Page = std::shared_ptr<Records>;

    void applyPendingReset();
    void emptyLocked();
    bool readCountLocked (std::uint64_t generationAtStart);
    /** The slot of page p, loaded when needed; -1 when there is none. */
    int getPage (std::int32_t page, std::uint64_t generationAtStart);

    mutable std::mutex libraryMutex;
    std::shared_ptr<SoundLibraryBase> library;

    std::atomic<std::uint64_t> generation { 0 };

    mutable std::mutex mutex;  // below: guarded
    SoundDatabaseViewBase* view;
    std::int32_t pageSize = 1;
    std::int32_t count = -1;
    std::vector<Page> slots;
    std::vector<std::int32_t> pageOfSlot;      // -1: the slot holds no page
    std::map<std::int32_t, int> slotOfPage;
    int cursor = 0;
    std::int32_t currentPage = -1;
    std::uint64_t seenGeneration = 0;
};

} // namespace Lumerant
