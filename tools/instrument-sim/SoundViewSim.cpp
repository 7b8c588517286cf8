/*
 * Serves the SoundLibraryService view methods of the simulated instrument over a SoundRecordStore.
 * Every installed handler captures the same Views object through a shared_ptr, so that state lives
 * as long as any handler does. Its mutex guards the view map, the identifier counter and the
 * zero-identifier switch, and the call counters are atomics read without it. CreateView and the
 * sort and search setters work out a view's row list through the store's select, and storeChanged
 * works out every list again and publishes one update per changed view once the lock is released.
 * All methods but CreateView go through serveView, which checks forced results and view existence
 * before the body runs under the lock.
 */
#include "instrument-sim/SoundViewSim.h"

#include "instrument-sim/SimulatedInstrument.h"
#include "instrument-sim/SoundConditions.h"
#include "instrument-sim/SoundRecordStore.h"

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace InstrumentSim {

using namespace VeskProtocolMessage;
using namespace VeskProtocolMessage::SoundDatabase;
using Shape = SoundLibrarySim::Shape;

// Shared by SoundViewSim and every handler it installs; the store and both fault callbacks are
// fixed at construction.
struct SoundViewSim::Views
{
    SoundRecordStore& store;
    ForcedResultOf forcedResult;
    ShapeOf shape;

    // Guards views, nextId and answerZero only; the store has its own lock, and where both are
    // held the order is this mutex first, then the store's.
    mutable std::mutex mutex;
    std::map<std::int64_t, View> views;
    // Only ever incremented, so an identifier freed by DeleteView is not handed out again.
    std::int64_t nextId = firstViewId;
    bool answerZero = false;

    // Incremented in serveView before any lock is taken, and read by readRecordsCalls and
    // countResultsCalls without the mutex.
    std::atomic<std::uint64_t> readCalls { 0 };
    std::atomic<std::uint64_t> countCalls { 0 };

    Views (SoundRecordStore& s, ForcedResultOf f, ShapeOf sh)
        : store (s), forcedResult (std::move (f)), shape (std::move (sh))
    {
    }

    // Row identifiers of the records the store selects for the view's conditions, kept in the
    // store's order.
    std::vector<std::int64_t> select (const View& view) const
    {
        std::vector<std::int64_t> rows;
        // Calls through a const reference, so only const store members are reachable from here.
        const SoundRecordStore& readOnly = store;
        for (const auto& record : readOnly.select (view.search, view.sort))
            rows.push_back (record.id());
        return rows;
    }
};

namespace {

const std::string service = "SoundLibraryService";

// Holds every method name registered in install (CreateView plus the nine served through
// serveView), so the destructor removes exactly these handlers.
const char* const viewMethods[] = {
    "CreateView", "DeleteView", "SetReadColumns", "SetSortCondition", "SetSearchCondition", "CountResults",
    "ReadRecords", "GetIndexOfRowID", "GetRowIDOfIndex", "GetRowIDVectorOfIndex",
};

using Views = SoundViewSim::Views;
using View = SoundViewSim::View;

// Packs values into half-open [start, end) pairs after sorting and dropping duplicates, extending
// the last pair when a value continues it. For example, {5, 3, 4, 4, 9} becomes {3, 4, 5, 9}: 3
// gives (3, 4), 4 equals that end so the pair becomes (3, 5), 5 makes it (3, 6), and 9 adds (9,
// 10), so the output is 3, 6, 9, 10.
template <class Value, class Field>
void writePairs (std::vector<Value> values, Field& out)
{
    std::sort (values.begin(), values.end());
    values.erase (std::unique (values.begin(), values.end()), values.end());
    out.Clear();
    for (const Value v : values)
    {
        // The type's maximum is skipped because its end, v + 1, cannot be represented in Value.
        if (v == std::numeric_limits<Value>::max())
            continue;
        // The field's last element is the end of the latest pair, so a value equal to it is
        // contiguous with that pair.
        if (! out.empty() && out.Get (out.size() - 1) == v)
            out.Set (out.size() - 1, static_cast<Value> (v + 1));
        else
        {
            out.Add (v);
            out.Add (static_cast<Value> (v + 1));
        }
    }
}

// The indices the request's pairs name, each within the list, in pair order.
template <class Field>
std::vector<std::int32_t> indicesIn (const Field& pairs, std::size_t listSize)
{
    std::vector<std::int32_t> indices;
    const auto size = static_cast<std::int64_t> (listSize);
    // Reads elements two at a time as [start, end); an odd trailing element is ignored.
    for (int i = 0; i + 1 < pairs.size(); i += 2)
    {
        // Each pair is clipped to [0, listSize): (-2, 3) on a two-row list gives 0 and 1, and a
        // pair whose start is not below its end gives nothing. Overlapping pairs repeat indices.
        const std::int64_t start = std::max<std::int64_t> (pairs.Get (i), 0);
        const std::int64_t end = std::min<std::int64_t> (pairs.Get (i + 1), size);
        for (std::int64_t index = start; index < end; ++index)
            indices.push_back (static_cast<std::int32_t> (index));
    }
    return indices;
}

// Serves a request for one view: unknown views answer RESULT_NO_OBJECT, a
// forced result wins over the work.
template <class Request, class Response, class Body>
void serveView (SimulatedInstrument& sim, const std::shared_ptr<Views>& state, const std::string& method, Body body)
{
    sim.on<Request, Response> (service, method,
        [state, method, body] (const Request& request, Response& response, CallContext& context) {
            // Counting comes before the forced-result and lookup checks, so failed and forced
            // calls are counted too.
            if (method == "ReadRecords")
                ++state->readCalls;
            else if (method == "CountResults")
                ++state->countCalls;

            // The call is recorded as a violation but still served; since stored identifiers start
            // at firstViewId, it then answers RESULT_NO_OBJECT unless a result is forced.
            if (request.view_id() == 0)
                context.instrument.recordViolation ({ "a request for view 0", context.request.service,
                                                      context.request.method, context.request.peer });
            // A forced result is answered before the lock and the lookup, so it applies even to
            // unknown views and leaves every view untouched.
            if (const auto forced = state->forcedResult (method))
            {
                response.set_result (static_cast<QueryResult> (*forced));
                return;
            }

            // The lock is held through the body, so the iterator stays valid and a body can change
            // or erase the view without racing other handlers or storeChanged.
            const std::lock_guard<std::mutex> lock (state->mutex);
            const auto found = state->views.find (request.view_id());
            if (found == state->views.end())
            {
                response.set_result (RESULT_NO_OBJECT);
                return;
            }
            response.set_result (RESULT_OK);
            body (*state, found, request, response, context);
        });
}

// Reshapes a repeated reply field after the normal answer: oneMore appends one entry through
// addOne, oneFewer drops the last entry if there is one, none empties the field, and normal leaves
// it as it is.
template <class Shrinkable, class AddOne>
void applyShape (Shape shape, Shrinkable& list, AddOne addOne)
{
    switch (shape)
    {
        case Shape::oneMore:  addOne(); break;
        case Shape::oneFewer: if (! list.empty()) list.RemoveLast(); break;
        case Shape::none:     list.Clear(); break;
        case Shape::normal:   break;
    }
}

} // namespace

//==============================================================================
SoundViewSim::SoundViewSim (SimulatedInstrument& instrument, SoundRecordStore& store, ForcedResultOf forcedResult,
                            ShapeOf shape)
    : sim (instrument), state (std::make_shared<Views> (store, std::move (forcedResult), std::move (shape)))
{
    // The initializer list has already built state, so the handlers install registers capture a
    // live object.
    install();
}

SoundViewSim::~SoundViewSim()
{
    // Removes handlers by name; a handler already running keeps its own copy of state.
    for (const char* method : viewMethods)
        sim.removeHandler (service, method);
}

// Returns a copy taken under the lock, so the caller gets a consistent snapshot.
std::map<std::int64_t, SoundViewSim::View> SoundViewSim::views() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->views;
}

std::optional<SoundViewSim::View> SoundViewSim::view (std::int64_t id) const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    const auto found = state->views.find (id);
    if (found == state->views.end())
        return std::nullopt;
    return found->second;
}

void SoundViewSim::setAnswerViewIdZero (bool zero)
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    state->answerZero = zero;
}

std::uint64_t SoundViewSim::readRecordsCalls() const { return state->readCalls.load(); }
std::uint64_t SoundViewSim::countResultsCalls() const { return state->countCalls.load(); }

// Runs as the store's change observer, with the store's lock already released, so select can take
// it inside the views mutex.
void SoundViewSim::storeChanged()
{
    std::vector<std::int64_t> changed;
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        for (auto& [id, view] : state->views)
        {
            auto rows = state->select (view);
            // A view whose list is unchanged keeps it and gets no message, for example when a new
            // record falls outside every view's search.
            if (rows != view.rows)
            {
                view.rows = std::move (rows);
                changed.push_back (id);
            }
        }
    }

    // Publishes only after the views mutex is released, one message per changed view, with the
    // view's identifier as the object identifier.
    for (const std::int64_t id : changed)
    {
        ServerPublishMessage message;
        message.set_object_id (id);
        message.mutable_sound_database_view_updated();
        sim.publish (message);
    }
}

void SoundViewSim::install()
{
    // Registered directly because the request names no existing view; a forced result is checked
    // first, and nothing is counted here.
    sim.on<CreateViewRequest, CreateViewResponse> (service, "CreateView",
        [s = state] (const CreateViewRequest& request, CreateViewResponse& response, CallContext&) {
            if (const auto forced = s->forcedResult ("CreateView"))
            {
                response.set_result (static_cast<QueryResult> (*forced));
                return;
            }
            response.set_result (RESULT_OK);

            View view;
            view.readColumns.assign (request.read_column().begin(), request.read_column().end());
            view.sort = request.sort_condition();
            view.search = request.search_condition();
            view.soundListObjectId = request.sound_list_object_id();
            // The list is selected before the views mutex is taken, so the store's lock is never
            // held inside it on this path.
            view.rows = s->select (view);

            const std::lock_guard<std::mutex> lock (s->mutex);
            // With answerZero set, the reply is OK and carries the proto default view_id of 0;
            // nothing is stored and no identifier is used up.
            if (s->answerZero)
                return;
            // The identifier is taken under the lock, so concurrent CreateView calls get distinct
            // identifiers.
            view.id = s->nextId++;
            response.set_view_id (view.id);
            s->views.emplace (view.id, std::move (view));
        });

    serveView<DeleteViewRequest, DeleteViewResponse> (sim, state, "DeleteView",
        [] (Views& s, auto found, const auto&, auto&, CallContext&) { s.views.erase (found); });

    serveView<SetReadColumnsRequest, SetReadColumnsResponse> (sim, state, "SetReadColumns",
        [] (Views&, auto found, const SetReadColumnsRequest& request, auto&, CallContext&) {
            // Only the columns are stored; the list is not worked out again, and ReadRecords still
            // returns whole records.
            found->second.readColumns.assign (request.read_column().begin(), request.read_column().end());
        });

    serveView<SetSortConditionRequest, SetSortConditionResponse> (sim, state, "SetSortCondition",
        [] (Views& s, auto found, const SetSortConditionRequest& request, auto&, CallContext&) {
            found->second.sort = request.sort_condition();
            // The list is worked out again at once; no update is published for a change made
            // through the view itself.
            found->second.rows = s.select (found->second);
        });

    serveView<SetSearchConditionRequest, SetSearchConditionResponse> (sim, state, "SetSearchCondition",
        [] (Views& s, auto found, const SetSearchConditionRequest& request, auto&, CallContext&) {
            found->second.search = request.search_condition();
            found->second.rows = s.select (found->second);
        });

    serveView<CountResultsRequest, CountResultsResponse> (sim, state, "CountResults",
        [] (Views&, auto found, const auto&, CountResultsResponse& response, CallContext&) {
            // Answers from the cached list without touching the store.
            response.set_count (static_cast<std::int64_t> (found->second.rows.size()));
        });

    serveView<ReadRecordsRequest, ReadRecordsResponse> (sim, state, "ReadRecords",
        [] (Views& s, auto found, const ReadRecordsRequest& request, ReadRecordsResponse& response, CallContext&) {
            const auto& rows = found->second.rows;
            const auto size = static_cast<std::int64_t> (rows.size());
            // Offset is clamped to [0, size] and a negative limit counts as zero.
            const std::int64_t offset = std::clamp<std::int64_t> (request.offset(), 0, size);
            const std::int64_t limit = std::max<std::int64_t> (request.limit(), 0);
            // Comparing the limit with size - offset avoids overflowing offset + limit. For 10
            // rows, offset 8 and limit 5: 5 > 2, so end is 10 and rows 8 and 9 are read.
            const std::int64_t end = limit > size - offset ? size : offset + limit;

            const SoundRecordStore& store = s.store;
            // The store's lock is taken inside the views mutex; rows whose sound has left the
            // store since the list was worked out are skipped, so the reply can be shorter than
            // end - offset.
            store.withContents ([&] (const SoundRecordStore::Contents& contents) {
                for (std::int64_t i = offset; i < end; ++i)
                {
                    const auto sound = contents.sounds.find (rows[static_cast<std::size_t> (i)]);
                    if (sound != contents.sounds.end())
                        *response.add_record() = sound->second.record;
                }
            });
            // The shape fault is applied after the real records; an extra entry is a record with
            // identifier -1.
            applyShape (s.shape ("ReadRecords"), *response.mutable_record(),
                        [&response] { response.add_record()->set_id (-1); });
        });

    serveView<GetIndexOfRowIDRequest, GetIndexOfRowIDResponse> (sim, state, "GetIndexOfRowID",
        [] (Views&, auto found, const GetIndexOfRowIDRequest& request, GetIndexOfRowIDResponse& response,
            CallContext&) {
            // Walks the list in order and keeps each position whose row identifier lies in any
            // half-open request pair, so indices come out ascending. For rows {7, 3, 9} and the
            // pair (3, 8), positions 0 and 1 match and the reply is 0, 2.
            const auto& pairs = request.row_id();
            std::vector<std::int32_t> indices;
            const auto& rows = found->second.rows;
            for (std::size_t i = 0; i < rows.size(); ++i)
                for (int p = 0; p + 1 < pairs.size(); p += 2)
                    if (pairs.Get (p) <= rows[i] && rows[i] < pairs.Get (p + 1))
                    {
                        indices.push_back (static_cast<std::int32_t> (i));
                        break;
                    }
            writePairs (std::move (indices), *response.mutable_index());
        });

    serveView<GetRowIDOfIndexRequest, GetRowIDOfIndexResponse> (sim, state, "GetRowIDOfIndex",
        [] (Views&, auto found, const GetRowIDOfIndexRequest& request, GetRowIDOfIndexResponse& response,
            CallContext&) {
            std::vector<std::int64_t> rows;
            // Rows are gathered in pair order, but writePairs sorts them, so the reply follows row
            // identifier order, not list order. For rows {7, 3, 9} and the index pair (0, 2), it
            // gets {7, 3} and answers 3, 4, 7, 8.
            for (const std::int32_t index : indicesIn (request.index(), found->second.rows.size()))
                rows.push_back (found->second.rows[static_cast<std::size_t> (index)]);
            writePairs (std::move (rows), *response.mutable_row_id());
        });

    serveView<GetRowIDVectorOfIndexRequest, GetRowIDVectorOfIndexResponse> (sim, state, "GetRowIDVectorOfIndex",
        [] (Views& s, auto found, const GetRowIDVectorOfIndexRequest& request,
            GetRowIDVectorOfIndexResponse& response, CallContext&) {
            // One row identifier per index in pair order, unsorted, with repeats where pairs
            // overlap; the shape fault is applied afterwards.
            for (const std::int32_t index : indicesIn (request.index(), found->second.rows.size()))
                response.add_row_id (found->second.rows[static_cast<std::size_t> (index)]);
            applyShape (s.shape ("GetRowIDVectorOfIndex"), *response.mutable_row_id(),
                        [&response] { response.add_row_id (-1); });
        });
}

} // namespace InstrumentSim
