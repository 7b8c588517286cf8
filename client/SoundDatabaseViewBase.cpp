/*
 * Implements the view's shared logic: convenience queries built on the implementation's virtual
 * calls, guarded settings, and the life of the page cache. The view holds the cache pointer under
 * cacheMutex and calls into the cache (markStale, detachFromView) only after letting that lock go.
 * The cache answers getRecord by loading pages into a ring of slots through the view's
 * readRecords, under its own mutex. A generation counter, bumped without any lock by markStale,
 * lets any thread empty the cache; each load compares it with the value seen at its start and
 * drops a result that straddles a change.
 */
#include "client/SoundDatabaseViewBase.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Lumerant
{

SoundDatabaseViewBase::SoundDatabaseViewBase() = default;

SoundDatabaseViewBase::SoundDatabaseViewBase (const Columns& columns, const SortCondition& sort,
                                              const SearchCondition& search)
    : readColumns (columns), sortCondition (sort), searchCondition (search)
{
}

SoundDatabaseViewBase::~SoundDatabaseViewBase()
{
    // After an implementation's own releaseCache the pointer is already null, so this second call
    // does nothing.
    releaseCache();
}

//==============================================================================
std::int32_t SoundDatabaseViewBase::countResults()
{
    std::int32_t count = 0;
    // Whatever the implementation left in count, a failed read answers 0.
    return countResults (count) ? count : 0;
}

bool SoundDatabaseViewBase::getIndicesOfRowIds (const RowIdSet& rowIds, IndexSet& indices)
{
    // Range by range, so a wide set is never spelled out in memory.
    for (const auto& range : rowIds.getRanges())
    {
        // Ranges are half-open, so end itself is not looked up.
        for (std::int64_t row = range.start; row < range.end; ++row)
        {
            const std::int32_t index = getIndexOfRowId (row);
            // Each found row adds the one-index range [index, index + 1), e.g. {3, 4} for index 3;
            // -1 is skipped, and the largest int32 is skipped because index + 1 would overflow.
            if (index >= 0 && index < std::numeric_limits<std::int32_t>::max())
                indices.add ({ index, static_cast<std::int32_t> (index + 1) });
        }
    }
    // Rows that are absent, or whose lookup failed, are left out and the call still answers true.
    return true;
}

std::int64_t SoundDatabaseViewBase::getRowIdOfIndex (std::int32_t index)
{
    IndexSet indices;
    // The largest int32 cannot form a range, so the set stays empty and the lookup yields no
    // single row, giving 0.
    if (index < std::numeric_limits<std::int32_t>::max())
        indices.add ({ index, static_cast<std::int32_t> (index + 1) });

    RowIdSet rows;
    // Both a failed call and a result other than exactly one row give 0.
    if (! getRowIdsOfIndices (indices, rows) || rows.size() != 1)
        return 0;
    return rows.first();
}

bool SoundDatabaseViewBase::getAllRowIds (RowIdSet& rowIds)
{
    std::int32_t count = 0;
    if (! countResults (count))
        return false;

    // An empty view still asks, with no index, so the answer empties the set.
    IndexSet indices;
    // The range [0, count) covers every index; e.g. count 5 asks for indices 0 to 4.
    if (count > 0)
        indices.add ({ 0, count });
    return getRowIdsOfIndices (indices, rowIds);
}

//==============================================================================
void SoundDatabaseViewBase::setReadColumns (const Columns& columns)
{
    {
        // The lock covers only the copy, so the send below runs without holding the settings and
        // getters on other threads are not held up by it.
        const std::lock_guard<std::mutex> lock (settingsMutex);
        readColumns = columns;
    }
    // Emptied before the instrument hears of the change, and again after, so
    // a page read by another thread meanwhile is not kept.
    invalidateCache();
    sendReadColumns();
    invalidateCache();
}

void SoundDatabaseViewBase::setSortCondition (const SortCondition& condition)
{
    {
        const std::lock_guard<std::mutex> lock (settingsMutex);
        sortCondition = condition;
    }
    // Same order as setReadColumns: empty, send, empty again.
    invalidateCache();
    sendSortCondition();
    invalidateCache();
}

void SoundDatabaseViewBase::setSearchCondition (const SearchCondition& condition)
{
    {
        const std::lock_guard<std::mutex> lock (settingsMutex);
        searchCondition = condition;
    }
    invalidateCache();
    sendSearchCondition();
    invalidateCache();
}

SoundDatabaseViewBase::Columns SoundDatabaseViewBase::getReadColumns() const
{
    // A copy is returned under the lock, so a setter on another thread never shows half written.
    const std::lock_guard<std::mutex> lock (settingsMutex);
    return readColumns;
}

SoundDatabaseViewBase::SortCondition SoundDatabaseViewBase::getSortCondition() const
{
    const std::lock_guard<std::mutex> lock (settingsMutex);
    return sortCondition;
}

SoundDatabaseViewBase::SearchCondition SoundDatabaseViewBase::getSearchCondition() const
{
    const std::lock_guard<std::mutex> lock (settingsMutex);
    return searchCondition;
}

//==============================================================================
std::shared_ptr<SoundDatabaseViewBase::Cache> SoundDatabaseViewBase::enableCache (std::int32_t pageSize,
                                                                                 std::int32_t pageCount)
{
    // Checked before the existing cache is touched, so refused sizes leave it as it was.
    if (! Cache::areValidSizes (pageSize, pageCount))
        return nullptr;

    // getCache has already dropped a cache whose library went away, so one reused here still has
    // its library; reset waits for a getRecord in progress.
    if (auto existing = getCache())
    {
        existing->reset (pageSize, pageCount);
        return existing;
    }

    auto library = getSoundLibrary();
    if (library == nullptr)
        return nullptr;

    // Built outside cacheMutex; the constructor registers with the library.
    auto made = std::make_shared<Cache> (std::move (library), *this, pageSize, pageCount);
    std::shared_ptr<Cache> replaced;
    {
        const std::lock_guard<std::mutex> lock (cacheMutex);
        // If two threads race here, the last exchange wins and the other cache is detached below.
        replaced = std::exchange (cache, made);
    }
    // Detached outside cacheMutex because detachFromView waits for a page load, and
    // invalidateCache must never block behind one.
    if (replaced != nullptr)
        replaced->detachFromView();
    return made;
}

std::shared_ptr<SoundDatabaseViewBase::Cache> SoundDatabaseViewBase::getCache()
{
    // gone keeps the dropped cache alive until it is detached after the lock is let go.
    std::shared_ptr<Cache> current, gone;
    {
        const std::lock_guard<std::mutex> lock (cacheMutex);
        // A cache whose library went away never fills again: the view lets
        // it go.
        if (cache != nullptr && cache->isDetachedFromLibrary())
            gone.swap (cache);
        current = cache;
    }
    if (gone != nullptr)
        gone->detachFromView();
    return current;
}

void SoundDatabaseViewBase::handleViewUpdated()
{
    // Marked stale before the listeners run, so a listener that calls getRecord reloads instead of
    // reading old pages.
    invalidateCache();
    listeners.call (&Listener::viewUpdated, *this);
}

void SoundDatabaseViewBase::invalidateCache()
{
    std::shared_ptr<Cache> current;
    {
        const std::lock_guard<std::mutex> lock (cacheMutex);
        // The copy keeps the cache alive after the lock is let go; markStale only bumps an atomic
        // and never waits.
        current = cache;
    }
    if (current != nullptr)
        current->markStale();
}

void SoundDatabaseViewBase::releaseCache()
{
    std::shared_ptr<Cache> released;
    {
        const std::lock_guard<std::mutex> lock (cacheMutex);
        // The pointer is left null, so later getCache calls answer null.
        released.swap (cache);
    }
    if (released != nullptr)
        released->detachFromView();
}

//==============================================================================
SoundDatabaseViewBase::Cache::Cache (std::shared_ptr<SoundLibraryBase> soundLibrary, SoundDatabaseViewBase& owner,
                                     std::int32_t newPageSize, std::int32_t pageCount)
    : library (std::move (soundLibrary)), view (&owner)
{
    // Without two slots and a page of at least one record there is nothing
    // getRecord could load into.
    if (! areValidSizes (newPageSize, pageCount))
        throw std::invalid_argument ("a view cache needs a page size of at least 1 and a page count of at least 2");
    // Sets the sizes, empties, and records the present generation as seen.
    reset (newPageSize, pageCount);
    // With a null library the cache joins nothing and reads as detached, so the view's next
    // getCache lets it go.
    if (library != nullptr)
        library->addListener (this);
}

SoundDatabaseViewBase::Cache::~Cache()
{
    // Taking the cache's mutex first waits for any getRecord still running.
    detachFromView();

    std::shared_ptr<SoundLibraryBase> former;
    {
        const std::lock_guard<std::mutex> lock (libraryMutex);
        // The pointer is taken out under libraryMutex, and removeListenerAndWait runs after
        // letting it go: a soundLibraryDeleted running meanwhile takes that mutex, so waiting
        // while holding it would deadlock.
        former.swap (library);
    }
    // Waits for a notification running on another thread; one running on
    // this thread (the cache let go from inside it) is not waited for.
    if (former != nullptr)
        former->removeListenerAndWait (this);
}

void SoundDatabaseViewBase::Cache::soundLibraryDeleted (SoundLibraryBase&)
{
    // Only detaches: the library takes this listener out itself, and the view
    // lets the cache go when it next looks at it.
    const std::lock_guard<std::mutex> lock (libraryMutex);
    library.reset();
    // Bumps the generation, so a getRecord under way drops what it loads.
    markStale();
}

bool SoundDatabaseViewBase::Cache::isDetachedFromLibrary() const
{
    const std::lock_guard<std::mutex> lock (libraryMutex);
    return library == nullptr;
}

void SoundDatabaseViewBase::Cache::detachFromView()
{
    const std::lock_guard<std::mutex> lock (mutex);
    // With view null, getRecord answers null, getCount leaves count at -1, and getPage loads
    // nothing.
    view = nullptr;
}

void SoundDatabaseViewBase::Cache::reset (std::int32_t newPageSize, std::int32_t pageCount)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Refused sizes keep the old layout but still empty the cache below.
    if (areValidSizes (newPageSize, pageCount))
    {
        pageSize = newPageSize;
        slots.resize (static_cast<std::size_t> (pageCount));
        // -1 in every slot: no slot holds a page yet.
        pageOfSlot.assign (slots.size(), -1);
    }
    // Also sets cursor to 0, which keeps it inside a ring that has just shrunk.
    emptyLocked();
    // A markStale that came before this reset is taken as applied, so the next call does not empty
    // again.
    seenGeneration = generation.load();
}

std::int32_t SoundDatabaseViewBase::Cache::getPageSize() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return pageSize;
}

std::int32_t SoundDatabaseViewBase::Cache::getPageCount() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return static_cast<std::int32_t> (slots.size());
}

std::int32_t SoundDatabaseViewBase::Cache::getCursor() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return cursor;
}

std::int32_t SoundDatabaseViewBase::Cache::getCurrentPage() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return currentPage;
}

void SoundDatabaseViewBase::Cache::emptyLocked()
{
    // -1 means the count is unknown and must be read before any page.
    count = -1;
    slotOfPage.clear();
    std::fill (pageOfSlot.begin(), pageOfSlot.end(), -1);
    cursor = 0;
    currentPage = -1;
}

void SoundDatabaseViewBase::Cache::applyPendingReset()
{
    const std::uint64_t now = generation.load();
    // Any markStale since the last look empties everything, however many came meanwhile.
    if (now != seenGeneration)
    {
        emptyLocked();
        seenGeneration = now;
    }
}

bool SoundDatabaseViewBase::Cache::readCountLocked (std::uint64_t generationAtStart)
{
    std::int32_t read = 0;
    // Fails when the view is gone, the count cannot be read, or a reset landed during the read;
    // count then stays -1.
    if (view == nullptr || ! view->countResults (read) || generation.load() != generationAtStart)
        return false;
    // A negative count reads as 0, so every index falls outside.
    count = std::max<std::int32_t> (read, 0);
    return true;
}

std::int32_t SoundDatabaseViewBase::Cache::getCount()
{
    const std::lock_guard<std::mutex> lock (mutex);
    applyPendingReset();
    if (count < 0)
        readCountLocked (seenGeneration);
    return count;
}

std::shared_ptr<const SoundDatabaseViewBase::Record> SoundDatabaseViewBase::Cache::getRecord (std::int32_t index)
{
    // Held across every read, so getRecord calls run one at a time and reset or detachFromView
    // wait for them.
    const std::lock_guard<std::mutex> lock (mutex);

    // A reset that lands while pages load starts the lookup again; a few
    // times at most, so a view that changes all the time cannot hold the
    // caller forever.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (view == nullptr)
            return nullptr;

        applyPendingReset();
        const std::uint64_t started = seenGeneration;

        // Failure from a reset retries; any other failure answers null.
        if (count < 0 && ! readCountLocked (started))
        {
            if (generation.load() != started)
                continue;
            return nullptr;
        }

        if (index < 0 || index >= count)
            return nullptr;

        // Rounds up in 64 bits: count 25, page size 10 gives 3 pages, and index 23 is page 2,
        // position 3.
        const std::int64_t pages = (static_cast<std::int64_t> (count) + pageSize - 1) / pageSize;
        const std::int32_t page = index / pageSize;
        const std::int32_t position = index % pageSize;
        // Set before loading, so getPage never evicts this page to make room for its neighbours.
        currentPage = page;

        // The page asked for loads first; its neighbours then fill other slots, e.g. with two
        // slots, page 2 then 1 then 3 evicts page 1, never page 2.
        const int slot = getPage (page, started);
        if (generation.load() != started)
            continue;
        if (page > 0)
            getPage (page - 1, started);
        if (page < pages - 1)
            getPage (page + 1, started);

        // A reset during a neighbour load also means the requested page may predate it, so the
        // lookup starts again.
        if (generation.load() != started)
            continue;

        // The slot may be missing after a failed load, or the page may be short, e.g. the last
        // page of a list.
        if (slot < 0 || slots[static_cast<std::size_t> (slot)] == nullptr
            || position >= slots[static_cast<std::size_t> (slot)]->size())
            return nullptr;

        const Page& records = slots[static_cast<std::size_t> (slot)];
        // Shares ownership of the whole page list while pointing at one record, so the record
        // outlives the slot being refilled with a new list.
        return std::shared_ptr<const Record> (records, &records->Get (position));
    }
    // Three lookups each straddled by a reset give null.
    return nullptr;
}

int SoundDatabaseViewBase::Cache::getPage (std::int32_t page, std::uint64_t generationAtStart)
{
    // In 64 bits, so page times page size cannot overflow; with count -1 every page is refused.
    const std::int64_t offset = static_cast<std::int64_t> (page) * pageSize;
    if (view == nullptr || page < 0 || offset >= count)
        return -1;

    const auto found = slotOfPage.find (page);
    // A cached page answers without a read.
    if (found != slotOfPage.end())
        return found->second;

    const int slotCount = static_cast<int> (slots.size());
    int chosen = cursor;
    if (currentPage >= 0 && pageOfSlot[static_cast<std::size_t> (chosen)] == currentPage)
        chosen = (chosen + 1) % slotCount;

    auto& holder = pageOfSlot[static_cast<std::size_t> (chosen)];
    if (holder >= 0)
        slotOfPage.erase (holder);
    // The old page's mapping goes before the read, so a failed read leaves no entry pointing at
    // this slot.
    holder = -1;
    // The cursor moves past the chosen slot even when the read fails.
    cursor = (chosen + 1) % slotCount;

    Records fresh;
    // offset is below count, so it fits int32; fresh is filled only on success.
    const bool read = view->readRecords (fresh, pageSize, static_cast<std::int32_t> (offset));
    Page& slot = slots[static_cast<std::size_t> (chosen)];
    if (! read || generation.load() != generationAtStart)
    {
        // Neither a failed read nor one that straddles a reset may answer as
        // this page.
        slot.reset();
        return -1;
    }

    // Always a list of its own: a caller may still hold records of the old
    // one, which goes when the last of them does.
    slot = std::make_shared<Records> (std::move (fresh));
    // Both maps are updated together so each page has at most one slot and each slot at most one
    // page.
    holder = page;
    slotOfPage[page] = chosen;
    return chosen;
}

} // namespace Lumerant
