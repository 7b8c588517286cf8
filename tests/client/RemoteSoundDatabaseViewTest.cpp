// Database views against the simulated instrument's views over its record
// store: what the view sends, how it reads each answer, CreateView failures,
// update notifications, destruction and life across a reconnect, and the page
// cache over a real view.

#include "SoundLibraryTestSupport.h"
#include "TestObjectTree.h"

#include "client/RemoteSoundDatabaseView.h"
#include "client/RemoteSoundLibrary.h"
#include "instrument-sim/SoundLibrarySim.h"
#include "instrument-sim/SoundViewSim.h"

#include "API/Message/SoundLibraryMessages.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using namespace ClientTest;
using namespace SoundLibraryTest;
using namespace VeskProtocolMessage;
using namespace VeskProtocolMessage::SoundDatabase;
using InstrumentSim::Fault;
using InstrumentSim::SoundLibrarySim;
using InstrumentSim::SoundRecordStore;
using Lumerant::RemoteSoundDatabaseView;
using Lumerant::RemoteSoundLibrary;
using Lumerant::SoundDatabaseViewBase;
using RowIdSet = SoundDatabaseViewBase::RowIdSet;
using IndexSet = SoundDatabaseViewBase::IndexSet;
using Shape = SoundLibrarySim::Shape;

// Builds a program record with the given name and a fresh random uuid. Once added to the store, it
// joins every view whose search takes programs.
SoundRecordStore::Sound namedProgram (const std::string& name)
{
    SoundRecordStore::Sound sound;
    sound.record.set_data_type (DATA_TYPE_PROGRAM);
    sound.record.mutable_info()->set_name (name);
    sound.record.mutable_info()->set_uuid (SoundRecordStore::randomUuidBytes());
    return sound;
}

// Collects the thread name of each viewUpdated call under a mutex, because calls come on the
// receive thread while the test reads them. calls() hands back a copy taken under the same lock.
class RecordingViewListener : public SoundDatabaseViewBase::Listener
{
public:
    void viewUpdated (SoundDatabaseViewBase&) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        threads.push_back (currentThreadName());
    }

    std::vector<std::string> calls()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return threads;
    }

private:
    std::mutex mutex;
    std::vector<std::string> threads;
};

// The sample store (rows 1 to 6); a view with empty conditions holds them in
// row order, so index i is row i + 1.
class ViewFixture : public SampleStoreFixture
{
protected:
    ViewFixture() : SampleStoreFixture (46100) {}

    InstrumentSim::SoundViewSim& views() { return simLibrary().views(); }

    // createView hands back the base type, so the pointer is cast down to reach getViewId; a null
    // result stays null. EXPECT is used here because gtest's ASSERT macros need a function that
    // returns void, so callers check for null themselves.
    std::unique_ptr<RemoteSoundDatabaseView> makeView()
    {
        auto made = remote().createView();
        EXPECT_NE (made, nullptr);
        return std::unique_ptr<RemoteSoundDatabaseView> (static_cast<RemoteSoundDatabaseView*> (made.release()));
    }
};

//==============================================================================
// What CreateView and the setters carry.

TEST_F (ViewFixture, CreateViewAndSettersCarryTheSettingsAlways)
{
    SoundDatabaseViewBase::Columns columns;
    columns.Add (COLUMN_NAME);
    columns.Add (COLUMN_RATING);
    SearchCondition search;
    search.add_data_type (DATA_TYPE_PROGRAM);

    // The two columns go out as their enum values, in the order they were added. With no sound
    // list the identifier is 0, and the program search leaves three of the six sample rows.
    auto view = remote().createView (columns, SortCondition(), search);
    ASSERT_NE (view, nullptr);
    const auto created = requests<CreateViewRequest> ("CreateView");
    ASSERT_EQ (created.size(), 1u);
    EXPECT_EQ (joined (created[0].read_column()), "3,17");
    EXPECT_TRUE (created[0].has_sort_condition());
    EXPECT_TRUE (created[0].has_search_condition());
    EXPECT_EQ (created[0].sound_list_object_id(), 0);
    EXPECT_EQ (view->countResults(), 3);  // the three programs

    const auto id = static_cast<RemoteSoundDatabaseView&> (*view).getViewId();
    ASSERT_TRUE (views().view (id).has_value());

    // Each setter sends one request naming the view, and the instrument's view follows it: the
    // emptied search brings the count back to all six rows.
    view->setSortCondition (SortCondition());
    view->setSearchCondition (SearchCondition());
    view->setReadColumns ({});
    const auto sort = requests<SetSortConditionRequest> ("SetSortCondition");
    const auto searches = requests<SetSearchConditionRequest> ("SetSearchCondition");
    const auto columnsSent = requests<SetReadColumnsRequest> ("SetReadColumns");
    ASSERT_EQ (sort.size(), 1u);
    ASSERT_EQ (searches.size(), 1u);
    ASSERT_EQ (columnsSent.size(), 1u);
    EXPECT_EQ (sort[0].view_id(), id);
    EXPECT_TRUE (sort[0].has_sort_condition());
    EXPECT_TRUE (searches[0].has_search_condition());
    EXPECT_EQ (columnsSent[0].read_column_size(), 0);
    EXPECT_EQ (view->countResults(), 6);
    EXPECT_TRUE (views().view (id)->readColumns.empty());
}

TEST_F (ViewFixture, AViewOverASoundListHoldsOneReferenceAndSendsItsIdentifier)
{
    TestTree::NotificationState state;
    TestTree::TestObject list ("Favourites", state);
    {
        // The view takes one reference on the list and sends the list's identifier in CreateView.
        // The inner scope ends the view while the list still lives, so the count can be seen back
        // at 0.
        RemoteSoundDatabaseView view (connection.client.get(), Lumerant::Object::Ptr (&list));
        EXPECT_EQ (list.getReferenceCount(), 1);
        EXPECT_EQ (view.getSoundListObject(), &list);
        const auto created = requests<CreateViewRequest> ("CreateView");
        ASSERT_EQ (created.size(), 1u);
        EXPECT_EQ (created[0].sound_list_object_id(), list.getObjectId());
        EXPECT_EQ (views().view (view.getViewId())->soundListObjectId, list.getObjectId());
    }
    EXPECT_EQ (list.getReferenceCount(), 0);
}

//==============================================================================
// Each call by the answer it gets: success fills the output, anything else
// leaves it as it was.

using Variant = std::function<void (InstrumentSim::SimulatedInstrument&, Lumerant::Client&)>;

// Variants change the instrument or the client only after the view is made, so CreateView itself
// is never affected. asIs leaves both alone.
Variant asIs() { return [] (auto&, auto&) {}; }
// Makes the instrument answer the named method with a non-OK result.
Variant notOk (const char* method)
{
    return [=] (InstrumentSim::SimulatedInstrument& sim, auto&) {
        sim.soundLibrary().setResult (method, RESULT_NO_OBJECT);
    };
}
Variant late (const char* method)
{
    // The answer comes well after the short deadline set on the client but
    // well before the client's default one (5 s): only a view that takes the
    // deadline of the moment gives up before it arrives, however slowly the
    // client runs (a slow client only reaches its deadline sooner). The
    // instrument drops the answer when the test ends first.
    return [=] (InstrumentSim::SimulatedInstrument& sim, Lumerant::Client& client) {
        client.setDefaultDeadline (150);
        sim.addFault (service, method, Fault::delayed (3s));
    };
}
// Changes the form of the named method's answer. The vectorShort and vectorLong cases expect such
// an answer to be rejected like a failure, leaving the output as it was.
Variant shaped (const char* method, Shape shape)
{
    return [=] (InstrumentSim::SimulatedInstrument& sim, auto&) { sim.soundLibrary().setShape (method, shape); };
}

// run makes the calls and returns one string of the success flag and the outputs, which is
// compared with expected.
struct ViewCase
{
    const char* name;
    Variant variant;
    std::function<std::string (RemoteSoundDatabaseView&)> run;
    std::string expected;
};

void PrintTo (const ViewCase& c, std::ostream* os) { *os << c.name; }

// n starts at 99 so that an untouched output shows. The string is the flag, then n, then the plain
// countResults, which gives 0 on failure: success reads "1 6 6" and failure "0 99 0".
std::string count (RemoteSoundDatabaseView& v)
{
    std::int32_t n = 99;
    const bool ok = v.countResults (n);
    return std::to_string (ok) + " " + std::to_string (n) + " " + std::to_string (v.countResults());
}

// The records start out holding an id of 42. Reading two rows from index 1 replaces it with rows 2
// and 3 ("1 2,3"), while a failure keeps the 42.
std::string read (RemoteSoundDatabaseView& v)
{
    SoundDatabaseViewBase::Records records;
    records.Add()->set_id (42);
    const bool ok = v.readRecords (records, 2, 1);
    return std::to_string (ok) + " " + idsOf (records);
}

// Rows 2 and 3 sit at indices 1 and 2. Row 99 is not held and is left out, and the prefilled 50 is
// replaced only on success.
std::string indices (RemoteSoundDatabaseView& v)
{
    IndexSet out = IndexSet::fromValues ({ 50 });
    const bool ok = v.getIndicesOfRowIds (RowIdSet::fromValues ({ 2, 3, 99 }), out);
    return std::to_string (ok) + " " + describe (out);
}

std::string rowsOf (RemoteSoundDatabaseView& v)
{
    RowIdSet out = RowIdSet::fromValues ({ 50 });
    // Indices 0 and 4 are rows 1 and 5.
    const bool ok = v.getRowIdsOfIndices (IndexSet::fromValues ({ 0, 4 }), out);
    return std::to_string (ok) + " " + describe (out);
}

std::string rowVector (RemoteSoundDatabaseView& v)
{
    std::vector<std::int64_t> out { 50 };
    // The vector keeps the order of the indices asked for: indices 0, 4 and 5 give rows 1, 5 and
    // 6.
    const bool ok = v.getRowIdVectorOfIndices (IndexSet::fromValues ({ 0, 4, 5 }), out);
    return std::to_string (ok) + " " + joined (out);
}

std::vector<ViewCase> viewCases()
{
    // getIndexOfRowId gives -1 both for a row the view does not hold and for a failed call.
    const auto indexOfRow = [] (std::int64_t row) {
        return [row] (RemoteSoundDatabaseView& v) { return std::to_string (v.getIndexOfRowId (row)); };
    };
    // Index 6 is one past the last of the six rows, so getRowIdOfIndex gives 0 there.
    return {
        { "countOk", asIs(), count, "1 6 6" },
        { "countNotOk", notOk ("CountResults"), count, "0 99 0" },
        { "countLate", late ("CountResults"), count, "0 99 0" },
        { "readOk", asIs(), read, "1 2,3" },
        { "readNotOk", notOk ("ReadRecords"), read, "0 42" },
        { "readLate", late ("ReadRecords"), read, "0 42" },
        { "indexOk", asIs(), indexOfRow (3), "2" },
        { "indexOfARowNotHeld", asIs(), indexOfRow (99), "-1" },
        { "indexNotOk", notOk ("GetIndexOfRowID"), indexOfRow (3), "-1" },
        { "indexLate", late ("GetIndexOfRowID"), indexOfRow (3), "-1" },
        { "indicesOk", asIs(), indices, "1 {1,2}" },
        { "indicesNotOk", notOk ("GetIndexOfRowID"), indices, "0 {50}" },
        { "indicesLate", late ("GetIndexOfRowID"), indices, "0 {50}" },
        { "rowsOk", asIs(), rowsOf, "1 {1,5}" },
        { "rowsNotOk", notOk ("GetRowIDOfIndex"), rowsOf, "0 {50}" },
        { "rowsLate", late ("GetRowIDOfIndex"), rowsOf, "0 {50}" },
        { "vectorOk", asIs(), rowVector, "1 1,5,6" },
        { "vectorNotOk", notOk ("GetRowIDVectorOfIndex"), rowVector, "0 50" },
        { "vectorLate", late ("GetRowIDVectorOfIndex"), rowVector, "0 50" },
        { "vectorShort", shaped ("GetRowIDVectorOfIndex", Shape::oneFewer), rowVector, "0 50" },
        { "vectorLong", shaped ("GetRowIDVectorOfIndex", Shape::oneMore), rowVector, "0 50" },
        { "rowOfIndexOk", asIs(), [] (RemoteSoundDatabaseView& v) { return std::to_string (v.getRowIdOfIndex (2)); }, "3" },
        { "rowOfIndexNone", asIs(), [] (RemoteSoundDatabaseView& v) { return std::to_string (v.getRowIdOfIndex (6)); }, "0" },
        { "allRows", asIs(),
          [] (RemoteSoundDatabaseView& v) {
              RowIdSet out;
              const bool ok = v.getAllRowIds (out);
              return std::to_string (ok) + " " + describe (out);
          },
          "1 {1,2,3,4,5,6}" },
    };
}

class ViewCallTest : public ViewFixture, public ::testing::WithParamInterface<ViewCase>
{
};

TEST_P (ViewCallTest, OutputsChangeOnlyOnSuccess)
{
    const ViewCase& c = GetParam();
    auto view = makeView();
    ASSERT_NE (view, nullptr);
    // The variant is applied only once the view exists. The deadline is set back afterwards
    // because late() shortens it on the client.
    c.variant (*connection.sim, *connection.client);
    EXPECT_EQ (c.run (*view), c.expected);
    connection.client->setDefaultDeadline (Lumerant::Client::defaultDeadlineMs);
}

INSTANTIATE_TEST_SUITE_P (Answers, ViewCallTest, ::testing::ValuesIn (viewCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (ViewFixture, RowSetsTravelAsPairsAndTheLargestRowIsNeverSent)
{
    auto view = makeView();
    const auto id = view->getViewId();

    // The largest row gets -1 without any call. Row sets travel as pairs of first and
    // one-past-last, and that row's end would not fit in an int64.
    EXPECT_EQ (view->getIndexOfRowId (std::numeric_limits<std::int64_t>::max()), -1);
    EXPECT_EQ (calls ("GetIndexOfRowID"), 0u);

    view->getIndexOfRowId (5);
    IndexSet indices;
    view->getIndicesOfRowIds (RowIdSet::fromValues ({ 1, 2, 3, 6 }), indices);
    std::vector<std::int64_t> rows;
    view->getRowIdVectorOfIndices (IndexSet::fromValues ({ 0, 1, 4 }), rows);

    const auto located = requests<GetIndexOfRowIDRequest> ("GetIndexOfRowID");
    ASSERT_EQ (located.size(), 2u);
    EXPECT_EQ (located[0].view_id(), id);
    // Row 5 goes as the pair 5,6. Rows 1, 2, 3 and 6 become the runs 1 to 4 and 6 to 7, which
    // gives "1,4,6,7". Indices 0, 1 and 4 likewise give "0,2,4,5".
    EXPECT_EQ (joined (located[0].row_id()), "5,6");
    EXPECT_EQ (joined (located[1].row_id()), "1,4,6,7");
    const auto vector = requests<GetRowIDVectorOfIndexRequest> ("GetRowIDVectorOfIndex");
    ASSERT_EQ (vector.size(), 1u);
    EXPECT_EQ (joined (vector[0].index()), "0,2,4,5");
    EXPECT_EQ (joined (rows), "1,2,5");
}

//==============================================================================
// A view the instrument did not make is not handed out, registers nothing and
// sends nothing more.

TEST_F (ViewFixture, CreateViewFailuresGiveNoView)
{
    // Four ways CreateView can fail: a non-OK result, a view identifier of 0, an error status, and
    // no answer within a shortened deadline.
    const std::vector<std::pair<const char*, std::function<void()>>> failures = {
        { "not OK", [this] { connection.sim->soundLibrary().setResult ("CreateView", RESULT_GENERIC_FAILURE); } },
        { "view 0", [this] { views().setAnswerViewIdZero (true); } },
        { "error status", [this] { connection.sim->addFault (service, "CreateView", Fault::errorStatus (-5, "no"), 1); } },
        { "no answer", [this] {
              connection.client->setDefaultDeadline (150);
              connection.sim->addFault (service, "CreateView", Fault::noAnswer(), 1);
          } },
    };

    for (const auto& [name, fail] : failures)
    {
        SCOPED_TRACE (name);
        // The log is cleared so the counts below cover only this round.
        connection.sim->log().clear();
        fail();
        EXPECT_EQ (remote().createView(), nullptr);

        // Made directly, such a view keeps identifier 0 and sends nothing.
        fail();
        {
            // The failure was set up again for this second CreateView. Built directly with no
            // sound list, the view must stay inert.
            RemoteSoundDatabaseView view (connection.client.get(), nullptr);
            EXPECT_EQ (view.getViewId(), 0);
            EXPECT_EQ (view.countResults(), 0);
            SoundDatabaseViewBase::Records records;
            EXPECT_FALSE (view.readRecords (records, 5, 0));
            view.setSortCondition (SortCondition());
            // The failed view registers no message listener, not even under identifier 0.
            EXPECT_EQ (connection.client->countServerMessageListeners (0), 0u);
        }
        // Without an answer the call may end before the instrument read it.
        EXPECT_TRUE (connection.sim->log().waitFor (service, "CreateView", 2, eventBound));
        EXPECT_EQ (calls ("CreateView"), 2u);
        EXPECT_EQ (connection.sim->log().size(), 2u);  // no DeleteView, no call for view 0

        // Every kind of fault and the deadline are reset, so each round meets only its own
        // failure.
        connection.sim->soundLibrary().resetFaults();
        views().setAnswerViewIdZero (false);
        connection.sim->clearFaults();
        connection.client->setDefaultDeadline (Lumerant::Client::defaultDeadlineMs);
    }
    EXPECT_EQ (views().views().size(), 2u);  // made, but the answers were lost
}

//==============================================================================
// The instrument's update notification: the cache is emptied, then the
// listeners hear of it on the receive thread.

TEST_F (ViewFixture, AStoreChangeUpdatesTheViewsWhoseListChanged)
{
    SearchCondition programs;
    programs.add_data_type (DATA_TYPE_PROGRAM);
    // The two views split the store by data type. Adding a program changes only the program view's
    // list, so only its listener should hear.
    auto programView = remote().createView ({}, SortCondition(), programs);
    SearchCondition performances;
    performances.add_data_type (DATA_TYPE_PERFORMANCE);
    auto performanceView = remote().createView ({}, SortCondition(), performances);
    ASSERT_NE (programView, nullptr);
    ASSERT_NE (performanceView, nullptr);

    RecordingViewListener programListener, performanceListener;
    programView->addListener (&programListener);
    performanceView->addListener (&performanceListener);

    // The cache is filled before the CountResults calls are counted, so the single extra call
    // after the change shows the cache being loaded again.
    const auto cache = programView->enableCache (2, 2);
    ASSERT_NE (cache, nullptr);
    ASSERT_NE (cache->getRecord (0), nullptr);
    const auto countsBefore = views().countResultsCalls();

    connection.sim->soundLibrary().store().add (namedProgram ("Fresh"));
    ASSERT_TRUE (connection.client->checkpoint (eventBoundMs));

    EXPECT_EQ (programListener.calls(), std::vector<std::string> { "Client" });
    EXPECT_TRUE (performanceListener.calls().empty());
    // There were three programs before, so the new one is the fourth, at index 3. Getting it shows
    // that the emptied cache read afresh.
    const auto record = cache->getRecord (3);
    ASSERT_NE (record, nullptr);
    EXPECT_EQ (record->info().name(), "Fresh");
    EXPECT_EQ (views().countResultsCalls(), countsBefore + 1);

    programView->removeListener (&programListener);
    performanceView->removeListener (&performanceListener);
}

TEST_F (ViewFixture, TheCacheReadsPagesOfARealViewAndEmptiesOnSoundChanges)
{
    auto view = makeView();
    // Pages hold two rows, so index 4 is on page 2 and is read first, at offset 4. The second
    // read, at offset 2, fetches the page before it, since no page comes after.
    const auto cache = view->enableCache (2, 3);
    ASSERT_NE (cache, nullptr);

    const auto record = cache->getRecord (4);  // page 2 is the last
    ASSERT_NE (record, nullptr);
    EXPECT_EQ (record->id(), 5);
    const auto reads = requests<ReadRecordsRequest> ("ReadRecords");
    ASSERT_EQ (reads.size(), 2u);
    EXPECT_EQ (reads[0].offset(), 4);
    EXPECT_EQ (reads[0].limit(), 2);
    EXPECT_EQ (reads[1].offset(), 2);

    // Index 5 is on the same page 2, so no further read is made.
    ASSERT_NE (cache->getRecord (5), nullptr);
    EXPECT_EQ (calls ("ReadRecords"), 2u);

    // A tag change publishes "sounds changed": the library's listener empties
    // the cache (the list itself did not change, so no 305 comes).
    ASSERT_TRUE (remote().addTags (RowIdSet::fromValues ({ 5 }), { "fresh" }));
    ASSERT_TRUE (connection.client->checkpoint (eventBoundMs));
    // After the emptying, the cache counts again and reads both pages again: two CountResults and
    // four ReadRecords in all. The record held from before keeps its old tags, so the new one has
    // one more.
    const auto again = cache->getRecord (4);
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (calls ("CountResults"), 2u);
    EXPECT_EQ (calls ("ReadRecords"), 4u);
    EXPECT_EQ (record->info().tag_size() + 1, again->info().tag_size());
}

//==============================================================================
// Destruction as the instrument sees it, and a view across a reconnect.

TEST_F (ViewFixture, DestructionUnregistersThenDeletesTheView)
{
    auto view = makeView();
    const auto id = view->getViewId();
    // A live view has exactly one message listener under its identifier. Resetting the view sends
    // DeleteView with that identifier and removes the listener.
    EXPECT_EQ (connection.client->countServerMessageListeners (id), 1u);
    ASSERT_NE (view->enableCache (2, 2), nullptr);

    view.reset();
    const auto deleted = requests<DeleteViewRequest> ("DeleteView");
    ASSERT_EQ (deleted.size(), 1u);
    EXPECT_EQ (deleted[0].view_id(), id);
    EXPECT_FALSE (views().view (id).has_value());
    EXPECT_EQ (connection.client->countServerMessageListeners (id), 0u);

    // A late notification for the view reaches nobody.
    ServerPublishMessage updated;
    updated.set_object_id (id);
    updated.mutable_sound_database_view_updated();
    connection.sim->publish (updated);
    // The checkpoint still passes, which shows the receive thread went on past a notification that
    // no view claims.
    EXPECT_TRUE (connection.client->checkpoint (eventBoundMs));
}

// The library keeps a view's notification listener no longer than the view,
// whether the view goes on its owner's thread or on the receive thread
// inside another view's notification.
struct DroppedViewsCase
{
    // views is how many views get dropped; onTheReceiveThread chooses dropping them inside the
    // trigger's notification instead of on the test thread.
    const char* name;
    int views;
    bool onTheReceiveThread;
};

void PrintTo (const DroppedViewsCase& c, std::ostream* os) { *os << c.name; }

class DroppedViewsTest : public ViewFixture, public ::testing::WithParamInterface<DroppedViewsCase>
{
};

// Drops the views it is given when its view hears of an update.
class DroppingListener : public SoundDatabaseViewBase::Listener
{
public:
    // The views are swapped out under the lock and destroyed only after it is released. Their
    // destructors, which unregister and delete on the instrument, therefore never run while this
    // mutex is held.
    void viewUpdated (SoundDatabaseViewBase&) override
    {
        std::vector<std::unique_ptr<RemoteSoundDatabaseView>> views;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            views.swap (toDrop);
            dropped += views.size();
        }
        views.clear();
    }

    void add (std::unique_ptr<RemoteSoundDatabaseView> view)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        toDrop.push_back (std::move (view));
    }

    void dropHere()
    {
        // The held views are destroyed on the calling thread when this local vector goes out of
        // scope, and they are not counted as dropped on update.
        std::vector<std::unique_ptr<RemoteSoundDatabaseView>> views;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            views.swap (toDrop);
        }
    }

    std::size_t droppedOnUpdate() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return dropped;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<RemoteSoundDatabaseView>> toDrop;
    std::size_t dropped = 0;
};

TEST_P (DroppedViewsTest, LeaveNoListenerInTheLibrary)
{
    const auto& c = GetParam();
    auto trigger = makeView();
    DroppingListener dropping;
    trigger->addListener (&dropping);
    // The trigger's own listener is already in the library, so the counts below are taken relative
    // to this one.
    const std::size_t keptBefore = remote().countViewListeners();

    std::vector<std::int64_t> ids;
    for (int i = 0; i < c.views; ++i)
    {
        auto view = makeView();
        ASSERT_NE (view, nullptr);
        ids.push_back (view->getViewId());
        dropping.add (std::move (view));
    }
    EXPECT_EQ (remote().countViewListeners(), keptBefore + static_cast<std::size_t> (c.views));

    if (c.onTheReceiveThread)
    {
        // An update for the trigger makes DroppingListener destroy the views on the receive
        // thread, inside that notification.
        ServerPublishMessage updated;
        updated.set_object_id (trigger->getViewId());
        updated.mutable_sound_database_view_updated();
        connection.sim->publish (updated);
        ASSERT_TRUE (connection.client->checkpoint (eventBoundMs));
        EXPECT_EQ (dropping.droppedOnUpdate(), static_cast<std::size_t> (c.views));
    }
    else
    {
        dropping.dropHere();
    }

    // Either way, each dropped view's library listener and message listener are gone.
    EXPECT_EQ (remote().countViewListeners(), keptBefore);
    for (const auto id : ids)
        EXPECT_EQ (connection.client->countServerMessageListeners (id), 0u);
    trigger->removeListener (&dropping);
}

INSTANTIATE_TEST_SUITE_P (Owners, DroppedViewsTest,
                          ::testing::Values (DroppedViewsCase { "aHundredByTheirOwner", 100, false },
                                             DroppedViewsCase { "tenOnTheReceiveThread", 10, true }),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (ViewFixture, AViewOfAClosedConnectionStaysSilentAfterAReconnect)
{
    auto view = makeView();
    const auto id = view->getViewId();
    const auto cache = view->enableCache (2, 2);

    // After the disconnect and a fresh connectAndSubscribe, the old view belongs to the closed
    // connection. It answers 0 and null, returns its old cache, and its destruction sends nothing,
    // so the instrument keeps the view.
    connection.client->disconnect();
    connection.connectAndSubscribe();
    connection.sim->log().clear();

    EXPECT_EQ (view->countResults(), 0);
    EXPECT_EQ (cache->getRecord (0), nullptr);
    EXPECT_EQ (view->getSoundLibrary(), nullptr);
    EXPECT_EQ (view->enableCache (2, 2), cache);  // the old cache, still empty
    view.reset();
    EXPECT_EQ (connection.sim->log().size(), 0u);
    EXPECT_TRUE (views().view (id).has_value());  // never deleted on the instrument
}

//==============================================================================
// Threads: lookups on two threads while the instrument publishes sound and
// view changes and the connection closes; and the receive thread goes on
// while a page read waits for its answer.

TEST_F (ViewFixture, LookupsWhileNotificationsArriveAndTheConnectionCloses)
{
    auto view = makeView();
    const auto id = view->getViewId();
    const auto cache = view->enableCache (2, 2);
    RecordingViewListener listener;
    view->addListener (&listener);

    std::atomic<bool> stop { false };
    std::atomic<int> wrong { 0 };
    std::atomic<int> rounds[2] = { 0, 0 };
    // Each thread walks the six indices from its own start and counts any record whose id is not
    // index + 1. A null record, such as during a change or after the close, is allowed.
    auto lookups = [&] (int start, std::atomic<int>& done) {
        for (int i = start; ! stop.load(); ++i)
        {
            const std::int32_t index = i % 6;
            if (const auto record = cache->getRecord (index))
                if (record->id() != index + 1)
                    ++wrong;
            ++done;
        }
    };
    std::thread first (lookups, 0, std::ref (rounds[0])), second (lookups, 3, std::ref (rounds[1]));

    for (int round = 0; round < 30; ++round)
    {
        ServerPublishMessage message;
        message.set_object_id (1);
        // Rounds cycle through added, removed and changed, each carrying the pair 1,3. Each round
        // is followed by an update for the view, so the listener should hear 30 updates.
        auto* pairs = round % 3 == 0   ? message.mutable_sound_library_sound_added()->mutable_id_range()
                      : round % 3 == 1 ? message.mutable_sound_library_sound_removed()->mutable_id_range()
                                       : message.mutable_sound_library_sound_changed()->mutable_id_range();
        pairs->Add (1);
        pairs->Add (3);
        connection.sim->publish (message);
        ServerPublishMessage updated;
        updated.set_object_id (id);
        updated.mutable_sound_database_view_updated();
        connection.sim->publish (updated);
        std::this_thread::sleep_for (2ms);
    }
    ASSERT_TRUE (connection.client->checkpoint (eventBoundMs));
    connection.client->disconnect();
    // Each thread looks up again against the closed connection: two more
    // rounds, so that one begins after the close.
    const int closedAt[2] = { rounds[0].load(), rounds[1].load() };
    EXPECT_TRUE (waitUntil ([&] { return rounds[0].load() >= closedAt[0] + 2 && rounds[1].load() >= closedAt[1] + 2; }));
    stop = true;
    first.join();
    second.join();

    EXPECT_EQ (wrong.load(), 0);
    EXPECT_EQ (listener.calls().size(), 30u);
    // After the close, index 0 gives null.
    EXPECT_EQ (cache->getRecord (0), nullptr);
    view->removeListener (&listener);
}

TEST_F (ViewFixture, TheReceiveThreadNeverWaitsForAPageRead)
{
    auto view = makeView();
    const auto cache = view->enableCache (2, 2);
    RecordingViewListener listener;
    view->addListener (&listener);
    // The read's answer is kept back until the notifications have gone
    // through, and the read may wait for it longer than the checkpoint below
    // waits: a receive thread that waited for the read would reach the
    // checkpoint neither by the answer nor by the read giving up.
    connection.client->setDefaultDeadline (3 * eventBoundMs);
    connection.sim->addFault (service, "ReadRecords", Fault::held(), 1);

    std::shared_ptr<const SoundDatabaseViewBase::Record> record;
    // The reader blocks in getRecord(0) on the held answer. Waiting for the instrument's log entry
    // makes sure the read was sent before the changes are published.
    std::thread reader ([&] { record = cache->getRecord (0); });
    ASSERT_TRUE (connection.sim->log().waitFor (service, "ReadRecords", 1, eventBound));

    ServerPublishMessage changed;
    changed.set_object_id (1);
    changed.mutable_sound_library_sound_changed()->add_id_range (1);
    changed.mutable_sound_library_sound_changed()->add_id_range (2);
    connection.sim->publish (changed);
    ServerPublishMessage updated;
    updated.set_object_id (view->getViewId());
    updated.mutable_sound_database_view_updated();
    connection.sim->publish (updated);
    EXPECT_TRUE (connection.client->checkpoint (eventBoundMs));
    // One update heard while the read still waits shows that the receive thread delivered
    // notifications without waiting for the read.
    EXPECT_EQ (listener.calls().size(), 1u);

    EXPECT_EQ (connection.sim->heldCount(), 1u) << "the read still waits for its answer";
    connection.sim->releaseHeld();
    reader.join();
    // The read straddled the changes: it was dropped and the lookup read again.
    ASSERT_NE (record, nullptr);
    EXPECT_EQ (record->id(), 1);
    // CountResults is called a second time, after the changes emptied the cache.
    EXPECT_EQ (calls ("CountResults"), 2u);
    view->removeListener (&listener);
}

} // namespace
