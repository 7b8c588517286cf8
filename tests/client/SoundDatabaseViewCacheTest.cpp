// The view's page cache and base algorithms over a fake view that counts its
// reads: which pages each lookup reads, where the cursor goes, what comes
// back, and how resets, failures and the library's end are handled.

#include "FakeSoundDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using FakeSound::Library;
using FakeSound::View;
using Cache = Lumerant::SoundDatabaseViewBase::Cache;
using Read = View::Read;

constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

// A fake view over a fake library, with its cache.
struct Fixture
{
    explicit Fixture (std::int64_t records) : view (library) { view.setRecordCount (records); }

    std::shared_ptr<Library> library = std::make_shared<Library>();
    View view;
};

std::vector<Read> pagesAt (std::int32_t pageSize, std::initializer_list<std::int32_t> pages)
{
    std::vector<Read> reads;
    for (const std::int32_t page : pages)
        reads.push_back ({ page * pageSize, pageSize });
    return reads;
}

//==============================================================================
struct LookupCase
{
    const char* name;
    std::int32_t pageSize;
    std::int32_t pageCount;
    std::int64_t records;
    std::vector<std::int32_t> indices;
    std::vector<Read> reads;
    std::int32_t cursor;
    std::int64_t lastRowId;  // 0: the last lookup finds nothing
    int counts;
};

void PrintTo (const LookupCase& c, std::ostream* os) { *os << c.name; }

class CacheLookup : public ::testing::TestWithParam<LookupCase>
{
};

TEST_P (CacheLookup, ReadsPagesMovesCursorAndAnswers)
{
    const LookupCase& c = GetParam();
    Fixture f (c.records);
    const auto cache = f.view.enableCache (c.pageSize, c.pageCount);
    ASSERT_NE (cache, nullptr);

    std::shared_ptr<const View::Record> last;
    for (const std::int32_t index : c.indices)
        last = cache->getRecord (index);

    EXPECT_EQ (f.view.reads(), c.reads);
    EXPECT_EQ (cache->getCursor(), c.cursor);
    EXPECT_EQ (f.view.counts(), c.counts);
    if (c.lastRowId == 0)
        EXPECT_EQ (last, nullptr);
    else
    {
        ASSERT_NE (last, nullptr);
        EXPECT_EQ (last->id(), c.lastRowId);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Pages, CacheLookup,
    ::testing::Values (
        LookupCase { "page_then_previous_then_next", 10, 3, 95, { 55 }, pagesAt (10, { 5, 4, 6 }), 0, 56, 1 },
        LookupCase { "next_lookup_reuses_the_slot_of_no_current_page", 10, 3, 95, { 55, 65 },
                     pagesAt (10, { 5, 4, 6, 7 }), 1, 66, 1 },
        LookupCase { "last_page_has_no_next", 10, 3, 95, { 94 }, pagesAt (10, { 9, 8 }), 2, 95, 1 },
        LookupCase { "past_the_end_and_negative_read_nothing_more", 10, 3, 95, { 94, 95, -1 },
                     pagesAt (10, { 9, 8 }), 2, 0, 1 },
        LookupCase { "negative_index_only_counts", 10, 3, 95, { -1 }, {}, 0, 0, 1 },
        LookupCase { "two_slots_next_page_takes_the_previous_pages_slot", 10, 2, 95, { 55, 45 },
                     pagesAt (10, { 5, 4, 6, 4, 3, 5 }), 0, 46, 1 },
        LookupCase { "pages_in_the_map_send_nothing", 10, 3, 95, { 55, 56, 54, 59, 50 }, pagesAt (10, { 5, 4, 6 }), 0,
                     51, 1 },
        LookupCase { "one_short_page", 10, 2, 5, { 3 }, pagesAt (10, { 0 }), 1, 4, 1 },
        LookupCase { "empty_view", 10, 2, 0, { 0 }, {}, 0, 0, 1 },
        LookupCase { "count_at_the_32_bit_limit", 1000, 3, int32Max, { int32Max - 1 },
                     { { 2147483000, 1000 }, { 2147482000, 1000 } }, 2, int32Max, 1 }),
    [] (const ::testing::TestParamInfo<LookupCase>& param) { return std::string (param.param.name); });

//==============================================================================
// Settings that the cache is not built for are refused, and the cache needs
// a library to listen to.

TEST (CacheSettings, RefusesSizesItCannotWorkWithAndAViewWithoutLibrary)
{
    Fixture f (95);
    for (const auto& [pageSize, pageCount] : std::vector<std::pair<int, int>> { { 0, 3 }, { -5, 2 }, { 10, 1 }, { 10, 0 } })
    {
        EXPECT_EQ (f.view.enableCache (pageSize, pageCount), nullptr) << pageSize << " x " << pageCount;
        // A cache made directly is refused the same sizes, before it joins
        // the library.
        EXPECT_THROW (Cache (f.library, f.view, pageSize, pageCount), std::invalid_argument)
            << pageSize << " x " << pageCount;
    }
    EXPECT_EQ (f.view.getCache(), nullptr);
    EXPECT_EQ (f.library->listenerCount(), 0u);

    View orphan (nullptr);
    EXPECT_EQ (orphan.enableCache (10, 3), nullptr);
}

TEST (CacheSettings, EnablingAgainResetsTheSameCacheToTheNewSizes)
{
    Fixture f (95);
    const auto cache = f.view.enableCache (10, 3);
    ASSERT_NE (cache->getRecord (55), nullptr);
    EXPECT_EQ (f.library->listenerCount(), 1u);

    EXPECT_EQ (f.view.enableCache (20, 2), cache);
    EXPECT_EQ (f.view.enableCache (0, 2), nullptr);  // refused: the cache stays as it was
    EXPECT_EQ (f.view.getCache(), cache);
    EXPECT_EQ (cache->getPageSize(), 20);
    EXPECT_EQ (cache->getPageCount(), 2);

    f.view.clearLog();
    ASSERT_NE (cache->getRecord (55), nullptr);
    EXPECT_EQ (f.view.counts(), 1);
    EXPECT_EQ (f.view.reads(), pagesAt (20, { 2, 1, 3 }));
}

//==============================================================================
// Whatever empties the cache makes the next lookup read the count and the
// pages again; the view's listeners hear of the instrument's update even
// with no cache, and the cache is reset even with no listener.

class RecordingViewListener : public Lumerant::SoundDatabaseViewBase::Listener
{
public:
    void viewUpdated (Lumerant::SoundDatabaseViewBase&) override { ++calls; }
    int calls = 0;
};

TEST (CacheReset, LibraryChangesSettersAndViewUpdatesEmptyTheCache)
{
    const std::vector<std::pair<const char*, std::function<void (Fixture&)>>> resets = {
        { "sounds changed", [] (Fixture& f) { f.library->tellSoundsChanged(); } },
        { "sounds added", [] (Fixture& f) { f.library->tellSoundsAdded(); } },
        { "view updated", [] (Fixture& f) { f.view.handleViewUpdated(); } },
        { "sort condition", [] (Fixture& f) { f.view.setSortCondition ({}); } },
        { "search condition", [] (Fixture& f) { f.view.setSearchCondition ({}); } },
        { "read columns", [] (Fixture& f) { f.view.setReadColumns ({}); } },
    };

    for (const auto& [name, reset] : resets)
    {
        SCOPED_TRACE (name);
        Fixture f (95);
        const auto cache = f.view.enableCache (10, 3);
        ASSERT_NE (cache->getRecord (55), nullptr);
        ASSERT_NE (cache->getRecord (55), nullptr);
        EXPECT_EQ (f.view.reads().size(), 3u);

        reset (f);
        f.view.setRecordCount (60);
        const auto record = cache->getRecord (55);
        ASSERT_NE (record, nullptr);
        EXPECT_EQ (record->id(), 56);
        EXPECT_EQ (f.view.counts(), 2);
        EXPECT_EQ (f.view.reads().size(), 5u);  // pages 5 and 4: 5 is now the last
        EXPECT_EQ (cache->getCursor(), 2);
    }
}

TEST (CacheReset, ViewUpdateTellsListenersAfterEmptyingTheCache)
{
    Fixture f (95);
    RecordingViewListener listener;
    f.view.addListener (&listener);
    f.view.handleViewUpdated();  // no cache yet: only the listener
    EXPECT_EQ (listener.calls, 1);

    const auto cache = f.view.enableCache (10, 3);
    cache->getRecord (55);
    int countsSeenByListener = -1;
    struct Probe : Lumerant::SoundDatabaseViewBase::Listener
    {
        std::shared_ptr<Cache> cache;
        int* seen;
        View* view;
        void viewUpdated (Lumerant::SoundDatabaseViewBase&) override
        {
            cache->getRecord (0);
            *seen = view->counts();
        }
    } probe;
    probe.cache = cache;
    probe.seen = &countsSeenByListener;
    probe.view = &f.view;
    f.view.addListener (&probe);

    f.view.handleViewUpdated();
    EXPECT_EQ (listener.calls, 2);
    EXPECT_EQ (countsSeenByListener, 2);  // the listener already met an emptied cache
    f.view.removeListener (&probe);
    f.view.removeListener (&listener);
}

//==============================================================================
// Failures: nothing from a failed read or count is kept or answered.

TEST (CacheFailure, AFailedReadAnswersNothingAndKeepsNoPage)
{
    Fixture f (95);
    const auto cache = f.view.enableCache (10, 2);
    ASSERT_NE (cache->getRecord (5), nullptr);  // pages 0 and 1

    // Page 5 goes into the slot of page 0, whose records must not answer.
    f.view.setFailReads (true);
    EXPECT_EQ (cache->getRecord (55), nullptr);
    EXPECT_EQ (cache->getRecord (5), nullptr);

    f.view.setFailReads (false);
    f.view.clearLog();
    const auto record = cache->getRecord (55);
    ASSERT_NE (record, nullptr);
    EXPECT_EQ (record->id(), 56);
    EXPECT_EQ (f.view.reads(), pagesAt (10, { 5, 4, 6 }));
}

TEST (CacheFailure, AFailedCountIsNotKept)
{
    Fixture f (95);
    const auto cache = f.view.enableCache (10, 3);
    f.view.setFailCount (true);
    EXPECT_EQ (cache->getRecord (5), nullptr);
    EXPECT_EQ (cache->getCount(), -1);
    EXPECT_TRUE (f.view.reads().empty());

    f.view.setFailCount (false);
    const auto record = cache->getRecord (5);
    ASSERT_NE (record, nullptr);
    EXPECT_EQ (record->id(), 6);
    EXPECT_EQ (cache->getCount(), 95);
    EXPECT_EQ (f.view.counts(), 3);
}

TEST (CacheFailure, ALoadThatStraddlesAResetIsDroppedAndTheLookupStartsAgain)
{
    Fixture f (95);
    const auto cache = f.view.enableCache (10, 3);
    bool once = true;
    f.view.insideRead = [&] {
        if (once)
        {
            once = false;
            f.library->tellSoundsChanged();
        }
    };

    const auto record = cache->getRecord (55);
    ASSERT_NE (record, nullptr);
    EXPECT_EQ (record->id(), 56);
    EXPECT_EQ (f.view.counts(), 2);
    EXPECT_EQ (f.view.reads(), pagesAt (10, { 5, 5, 4, 6 }));
}

//==============================================================================
// Records handed out are snapshots: a reload of their slot leaves them as
// they were.

TEST (CacheRecords, AHeldRecordOutlivesItsSlotsReload)
{
    Fixture f (95);
    const auto cache = f.view.enableCache (10, 2);
    const auto held = cache->getRecord (5);
    ASSERT_NE (held, nullptr);
    for (const std::int32_t index : { 55, 85, 15, 35 })
        ASSERT_NE (cache->getRecord (index), nullptr);
    f.library->tellSoundsChanged();
    cache->reset (10, 2);
    EXPECT_EQ (held->id(), 6);
}

//==============================================================================
// The cache's part as a library listener: it leaves the library with its
// view, and the library's end only detaches it; the view then has none.

TEST (CacheLibrary, LeavesTheLibrarysListenersWithItsView)
{
    const auto library = std::make_shared<Library>();
    {
        View view (library);
        view.setRecordCount (95);
        ASSERT_NE (view.enableCache (10, 3), nullptr);
        EXPECT_EQ (library->listenerCount(), 1u);
    }
    EXPECT_EQ (library->listenerCount(), 0u);
}

TEST (CacheLibrary, TheLibrarysEndDetachesTheCacheAndTheViewLetsItGo)
{
    auto library = std::make_unique<Library>();
    View view (std::shared_ptr<Lumerant::SoundLibraryBase> (library.get(), [] (Lumerant::SoundLibraryBase*) {}));
    view.setRecordCount (95);
    const auto cache = view.enableCache (10, 3);
    ASSERT_NE (cache, nullptr);

    library.reset();
    view.setLibrary (nullptr);
    EXPECT_TRUE (cache->isDetachedFromLibrary());
    EXPECT_EQ (view.getCache(), nullptr);
    EXPECT_EQ (view.enableCache (10, 3), nullptr);  // no library to listen to

    const auto again = std::make_shared<Library>();
    view.setLibrary (again);
    const auto fresh = view.enableCache (10, 3);
    ASSERT_NE (fresh, nullptr);
    EXPECT_NE (fresh, cache);
    EXPECT_EQ (again->listenerCount(), 1u);
}

//==============================================================================
// The base algorithms, through the fake view's answers.

TEST (ViewBase, RowIdOfIndexNeedsExactlyOneRow)
{
    Fixture f (10);
    using RowIdSet = Lumerant::SoundDatabaseViewBase::RowIdSet;
    using IndexSet = Lumerant::SoundDatabaseViewBase::IndexSet;

    const std::vector<std::pair<RowIdSet, std::int64_t>> answers = {
        { RowIdSet::fromValues ({ 7 }), 7 },
        { RowIdSet::fromValues ({ 7, 9 }), 0 },
        { RowIdSet(), 0 },
    };
    for (const auto& [answer, expected] : answers)
    {
        f.view.rowIdsAnswer = answer;
        EXPECT_EQ (f.view.getRowIdOfIndex (3), expected);
    }
    EXPECT_EQ (f.view.indexQuestions.back(), IndexSet::fromValues ({ 3 }));

    f.view.getRowIdOfIndex (int32Max);
    EXPECT_TRUE (f.view.indexQuestions.back().isEmpty());
}

TEST (ViewBase, AllRowIdsOfAnEmptyViewStillAsksWithNoIndex)
{
    Fixture f (0);
    using RowIdSet = Lumerant::SoundDatabaseViewBase::RowIdSet;
    RowIdSet rows = RowIdSet::fromValues ({ 1, 2 });
    EXPECT_TRUE (f.view.getAllRowIds (rows));
    ASSERT_EQ (f.view.indexQuestions.size(), 1u);
    EXPECT_TRUE (f.view.indexQuestions[0].isEmpty());
    EXPECT_TRUE (rows.isEmpty());

    f.view.setRecordCount (4);
    f.view.getAllRowIds (rows);
    EXPECT_EQ (f.view.indexQuestions.back(), Lumerant::SoundDatabaseViewBase::IndexSet::fromValues ({ 0, 1, 2, 3 }));

    f.view.setFailCount (true);
    EXPECT_FALSE (f.view.getAllRowIds (rows));
    EXPECT_EQ (f.view.indexQuestions.size(), 2u);
}

TEST (ViewBase, IndicesOfRowIdsAddsToTheCallersSet)
{
    Fixture f (10);
    using IndexSet = Lumerant::SoundDatabaseViewBase::IndexSet;
    IndexSet indices = IndexSet::fromValues ({ 20 });
    EXPECT_TRUE (f.view.getIndicesOfRowIds (Lumerant::SoundDatabaseViewBase::RowIdSet::fromValues ({ 2, 3, 11, 5 }),
                                            indices));
    EXPECT_EQ (indices, IndexSet::fromValues ({ 1, 2, 4, 20 }));
}

//==============================================================================
// Lookups on two threads while the library and the instrument empty the cache
// and the view marks it stale: every answer is the record asked for.

TEST (CacheThreads, LookupsStayRightWhileResetsArrive)
{
    Fixture f (2000);
    const auto cache = f.view.enableCache (25, 3);
    std::atomic<bool> stop { false };
    std::atomic<int> wrong { 0 };
    std::atomic<int> found { 0 };

    auto lookups = [&] (std::int32_t start) {
        for (int round = 0; round < 400; ++round)
        {
            const std::int32_t index = (start + round * 37) % 2000;
            if (const auto record = cache->getRecord (index))
            {
                ++found;
                if (record->id() != index + 1)
                    ++wrong;
            }
        }
    };

    std::thread resets ([&] {
        while (! stop)
        {
            f.library->tellSoundsChanged();
            f.view.handleViewUpdated();
            // Paced: a cache emptied without a pause never finishes a lookup
            // (it gives up after a few tries).
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });
    std::thread first (lookups, 0);
    std::thread second (lookups, 1000);
    first.join();
    second.join();
    stop = true;
    resets.join();

    EXPECT_EQ (wrong.load(), 0);
    EXPECT_GT (found.load(), 0);
}

} // namespace
