/*
 * Simulates an instrument's sound library service on top of a SimulatedInstrument's request
 * dispatch, backed by a SoundRecordStore that a SoundViewSim also uses. The constructor registers
 * one handler per method through serve. Before running a method's body, that handler asks the
 * shared State for injected faults: a forced result, a failure on the k-th call, a reshaped reply
 * list, or canned reply bytes. Otherwise it runs the body with the result preset to OK. Bodies
 * read and edit the store inside withContents, collect the affected row ids, and hand added,
 * removed or changed notices, written as id-range pairs, to the call context for publishing after
 * the reply. Every handler holds the State through a shared_ptr and the view simulator holds it
 * weakly. The destructor detaches the store observer, drops the view simulator and unregisters
 * every method.
 */
#include "instrument-sim/SoundLibrarySim.h"

#include "instrument-sim/SimulatedInstrument.h"
#include "instrument-sim/SoundViewSim.h"

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"

#include <Poco/UUID.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <set>

namespace InstrumentSim {

using namespace VeskProtocolMessage;
using namespace VeskProtocolMessage::SoundDatabase;

namespace {

// Service name under which every handler here is registered and later removed.
const std::string service = "SoundLibraryService";
// Object id stamped on every notice this file publishes.
constexpr std::int64_t libraryObjectId = 1;

using Contents = SoundRecordStore::Contents;
using Sound = SoundRecordStore::Sound;
using Pairs = google::protobuf::RepeatedField<std::int64_t>;

// The pairs are a flat list of half-open ranges [start, end), and a trailing unpaired element is
// ignored. With {3, 6, 10, 11}: 5 is in, 6 is out, 10 is in.
bool inPairs (std::int64_t id, const Pairs& pairs)
{
    for (int i = 0; i + 1 < pairs.size(); i += 2)
        if (pairs.Get (i) <= id && id < pairs.Get (i + 1))
            return true;
    return false;
}

// How many identifiers the pairs name (they are taken as not overlapping).
std::uint64_t countInPairs (const Pairs& pairs)
{
    std::uint64_t count = 0;
    // With {3, 6, 10, 11} the count is 3 + 1 = 4. A pair whose end is not above its start adds
    // nothing.
    for (int i = 0; i + 1 < pairs.size(); i += 2)
        if (pairs.Get (i) < pairs.Get (i + 1))
            count += static_cast<std::uint64_t> (pairs.Get (i + 1)) - static_cast<std::uint64_t> (pairs.Get (i));
    return count;
}

// The stored rows the pairs name, ascending.
std::vector<std::int64_t> rowsIn (const Contents& contents, const Pairs& pairs)
{
    std::vector<std::int64_t> rows;
    // Every stored id is tested, so the cost follows the store's size rather than the width of the
    // ranges.
    for (const auto& [id, sound] : contents.sounds)
        if (inPairs (id, pairs))
            rows.push_back (id);
    return rows;
}

// Takes the ids by value so it can sort its own copy. For example, {9, 3, 4, 3, 5} becomes {3, 4,
// 5, 9} and then the pairs {3, 6, 9, 10}.
void writePairs (std::vector<std::int64_t> ids, Pairs& out)
{
    std::sort (ids.begin(), ids.end());
    ids.erase (std::unique (ids.begin(), ids.end()), ids.end());
    out.Clear();
    for (const std::int64_t id : ids)
    {
        // id + 1 would overflow at the largest int64, so that id is left out of the output.
        if (id == std::numeric_limits<std::int64_t>::max())
            continue;
        // An id equal to the current end extends the last range instead of opening a new pair.
        if (! out.empty() && out.Get (out.size() - 1) == id)
            out.Set (out.size() - 1, id + 1);
        else
        {
            out.Add (id);
            out.Add (id + 1);
        }
    }
}

std::string uuidText (const std::string& bytes)
{
    // Sixteen bytes are formatted by Poco's UUID text form. Any other length becomes two lowercase
    // hex digits per byte, high nibble first; for example, bytes 0x0a 0xff give "0aff".
    if (bytes.size() == 16)
    {
        Poco::UUID uuid;
        uuid.copyFrom (bytes.data());
        return uuid.toString();
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes)
    {
        text.push_back (digits[(static_cast<unsigned char> (c) >> 4) & 0xf]);
        text.push_back (digits[static_cast<unsigned char> (c) & 0xf]);
    }
    return text;
}

// Reshapes a reply list after the real work. oneMore calls addOne to append an entry of the
// caller's choosing, oneFewer drops the last entry (nothing happens on an empty list), none
// empties the list, and normal leaves it alone.
template <class Shrinkable>
void applyShape (SoundLibrarySim::Shape shape, Shrinkable& list, const std::function<void()>& addOne)
{
    switch (shape)
    {
        case SoundLibrarySim::Shape::oneMore:  addOne(); break;
        case SoundLibrarySim::Shape::oneFewer: if (! list.empty()) list.RemoveLast(); break;
        case SoundLibrarySim::Shape::none:     list.Clear(); break;
        case SoundLibrarySim::Shape::normal:   break;
    }
}

bool columnTexts (const ObjectInfo& info, int column, std::vector<std::string>& texts)
{
    auto all = [&texts] (const google::protobuf::RepeatedPtrField<std::string>& list) {
        texts.assign (list.begin(), list.end());
    };
    switch (column)
    {
        case COLUMN_NAME:                     texts = { info.name() }; return true;
        case COLUMN_AUTHOR:                   texts = { info.author() }; return true;
        case COLUMN_NOTE:                     texts = { info.note() }; return true;
        case COLUMN_PRODUCT:                  texts = { info.product() }; return true;
        case COLUMN_COLLECTION_NAME:          texts = { info.collection_name() }; return true;
        case COLUMN_GENRE:                    all (info.genre()); return true;
        case COLUMN_TAG:                      all (info.tag()); return true;
        case COLUMN_INSTRUMENT_MAIN_CATEGORY: all (info.instrument_main_category()); return true;
        case COLUMN_INSTRUMENT_SUB_CATEGORY:  all (info.instrument_sub_category()); return true;
        default:                              return false;
    }
}

// The columns UpdateMetadata can set from an example record.
void copyColumn (const ObjectInfo& from, ObjectInfo& to, int column)
{
    switch (column)
    {
        case COLUMN_NAME:            to.set_name (from.name()); break;
        case COLUMN_AUTHOR:          to.set_author (from.author()); break;
        case COLUMN_NOTE:            to.set_note (from.note()); break;
        case COLUMN_PRODUCT:         to.set_product (from.product()); break;
        case COLUMN_RATING:          to.set_rating (from.rating()); break;
        case COLUMN_COLOR:           to.set_color_ahsv (from.color_ahsv()); break;
        case COLUMN_COLLECTION_NAME: to.set_collection_name (from.collection_name()); break;
        case COLUMN_WRITE_PROTECTED: to.set_write_protected (from.write_protected()); break;
        case COLUMN_GENRE:           *to.mutable_genre() = from.genre(); break;
        case COLUMN_TAG:             *to.mutable_tag() = from.tag(); break;
        case COLUMN_INSTRUMENT_MAIN_CATEGORY: *to.mutable_instrument_main_category() = from.instrument_main_category(); break;
        case COLUMN_INSTRUMENT_SUB_CATEGORY:  *to.mutable_instrument_sub_category() = from.instrument_sub_category(); break;
        default: break;
    }
}

} // namespace

// Per-simulator data shared by every handler. The mutex guards the fault maps and the preload flag
// but not the store, which is reached through its own withContents calls.
struct SoundLibrarySim::State
{
    SoundRecordStore store;

    std::mutex mutex;
    // The result a method answers on every call until it is cleared.
    std::map<std::string, int> forcedResults;
    std::map<std::string, std::pair<int, int>> failures;  // method -> (calls until, result)
    // Reply reshaping per method; a method with no entry is served normally.
    std::map<std::string, Shape> shapes;
    // Serialized response bytes per method, read only by the canned handlers.
    std::map<std::string, std::string> canned;
    // When false, preload changes are stored but no notice is published.
    bool publishPreload = true;

    // The result this call must answer instead of its work, if any.
    std::optional<int> forcedResult (const std::string& method)
    {
        std::lock_guard<std::mutex> lock (mutex);
        const auto failure = failures.find (method);
        // The countdown drops on each call of the method. At zero the failure fires once and is
        // erased. With k = 3, calls 1 and 2 bring it to 2 and 1, and call 3 answers the result. On
        // that call the countdown wins over a forced result.
        if (failure != failures.end() && --failure->second.first == 0)
        {
            const int result = failure->second.second;
            failures.erase (failure);
            return result;
        }
        const auto forced = forcedResults.find (method);
        if (forced != forcedResults.end())
            return forced->second;
        return std::nullopt;
    }

    Shape shape (const std::string& method)
    {
        std::lock_guard<std::mutex> lock (mutex);
        const auto found = shapes.find (method);
        // A method with no shape set behaves as normal.
        return found == shapes.end() ? Shape::normal : found->second;
    }

    std::string cannedReply (const std::string& method)
    {
        std::lock_guard<std::mutex> lock (mutex);
        const auto found = canned.find (method);
        // Empty text stands for "no canned reply", so empty bytes cannot be served as a reply of
        // their own.
        return found == canned.end() ? std::string() : found->second;
    }

    bool publishesPreload()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return publishPreload;
    }
};

namespace {

using State = SoundLibrarySim::State;

// The notice is captured by value and the instrument by reference, so the instrument has to
// outlive the deferred call. The object id is set here so callers need not set it.
void publishAfterReply (CallContext& context, ServerPublishMessage message)
{
    message.set_object_id (libraryObjectId);
    SimulatedInstrument& instrument = context.instrument;
    context.afterReply ([&instrument, message] { instrument.publish (message); });
}

// Kind 300 fills the added notice, 301 the removed notice, and any other kind the changed notice.
// An empty id list publishes nothing.
void publishSounds (CallContext& context, int kind, const std::vector<std::int64_t>& ids)
{
    if (ids.empty())
        return;
    ServerPublishMessage message;
    Pairs* pairs = kind == 300   ? message.mutable_sound_library_sound_added()->mutable_id_range()
                   : kind == 301 ? message.mutable_sound_library_sound_removed()->mutable_id_range()
                                 : message.mutable_sound_library_sound_changed()->mutable_id_range();
    writePairs (ids, *pairs);
    publishAfterReply (context, std::move (message));
}

// Registers a typed handler that captures the state, the method name and the body by copy. A
// forced result is answered without running the body, so the store is left untouched. Otherwise
// the body sees RESULT_OK already set and only overrides it on error.
template <class Request, class Response, class Body>
void serve (SimulatedInstrument& sim, const std::shared_ptr<State>& state, const std::string& method, Body body)
{
    sim.on<Request, Response> (service, method,
        [state, method, body] (const Request& request, Response& response, CallContext& context) {
            if (const auto forced = state->forcedResult (method))
            {
                response.set_result (static_cast<QueryResult> (*forced));
                return;
            }
            response.set_result (RESULT_OK);
            body (*state, request, response, context);
        });
}

// Used for methods the simulator does not carry out: the reply is RESULT_OK unless the canned
// bytes say otherwise.
template <class Request, class Response>
void serveCanned (SimulatedInstrument& sim, const std::shared_ptr<State>& state, const std::string& method)
{
    serve<Request, Response> (sim, state, method, [method] (State& s, const Request&, Response& response, CallContext&) {
        const std::string bytes = s.cannedReply (method);
        // ParseFromString replaces the whole response, so the canned bytes also decide the result
        // field.
        if (! bytes.empty())
            response.ParseFromString (bytes);
    });
}

// The destructor unregisters exactly these names, so every method that install registers has to
// appear here too.
const char* const allMethods[] = {
    "GetAllSampleCollectionInfo", "ImportFromBuffer", "UpdateObjectInfo", "ExportToBuffer", "ReadRecord",
    "ReadMultipleRecords", "GetExampleRecord", "UpdateMetadata", "AddTag", "RemoveTag", "DeleteSound",
    "DeleteAllSoundsForType", "DuplicateSound", "GetIdsMatchingDataTypes", "GetUniqueStringValues",
    "GetCollectionNames", "GetRowIdsForUuids", "GetStorageSize", "GetInstruments", "GetTotalPelorinDataSize",
    "SetSampleCollectionPreload", "GetCollectionMultiSampleList", "GetMultiSampleRemapTable",
    "RemapMultiSampleReferences", "GetSampleCollectionUuid", "ImportFile", "ImportFolder", "RebuildDatabase",
    "ExportAll", "ExportLibrary", "ExportSoundList", "ExportSoundListBundle", "UpdateProgramInPerformance",
    "PerformSoundConversionTasks", "GenerateReport",
};

} // namespace

//==============================================================================
SoundLibrarySim::SoundLibrarySim (SimulatedInstrument& instrument)
    : sim (instrument), state (std::make_shared<State>())
{
    // Handlers are registered first and the view simulator is built after them.
    install();

    // The callbacks hold the State only weakly, so the view simulator does not keep it alive. Once
    // it is gone they answer no forced result and the normal shape.
    const std::weak_ptr<State> weak = state;
    viewSim = std::make_unique<SoundViewSim> (
        sim, state->store,
        [weak] (const std::string& method) -> std::optional<int> {
            const auto s = weak.lock();
            return s != nullptr ? s->forcedResult (method) : std::nullopt;
        },
        [weak] (const std::string& method) {
            const auto s = weak.lock();
            return s != nullptr ? s->shape (method) : Shape::normal;
        });
    // The observer holds a raw pointer to the view simulator, which is valid only while viewSim
    // lives; this is why the destructor clears the observer first.
    state->store.setChangeObserver ([views = viewSim.get()] { views->storeChanged(); });
}

SoundLibrarySim::~SoundLibrarySim()
{
    // The observer must be cleared before viewSim is reset; otherwise a store change in between
    // would call into a destroyed view simulator.
    state->store.setChangeObserver ({});
    viewSim.reset();
    for (const char* method : allMethods)
        sim.removeHandler (service, method);
}

SoundRecordStore& SoundLibrarySim::store()
{
    return state->store;
}

SoundViewSim& SoundLibrarySim::views()
{
    return *viewSim;
}

// An empty optional removes the forced result for the method.
void SoundLibrarySim::setResult (const std::string& method, std::optional<int> result)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    if (result)
        state->forcedResults[method] = *result;
    else
        state->forcedResults.erase (method);
}

// k > 0 arms a failure on the k-th coming call and replaces any earlier countdown; k <= 0 disarms
// it.
void SoundLibrarySim::failAt (const std::string& method, int k, int result)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    if (k > 0)
        state->failures[method] = { k, result };
    else
        state->failures.erase (method);
}

void SoundLibrarySim::setShape (const std::string& method, Shape shape)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    // The shape stays in force until it is replaced or resetFaults runs.
    state->shapes[method] = shape;
}

void SoundLibrarySim::setCannedReply (const std::string& method, std::string responseBytes)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->canned[method] = std::move (responseBytes);
}

void SoundLibrarySim::setPublishPreloadChanges (bool publish)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->publishPreload = publish;
}

// Clears every injected fault and turns preload notices back on. The store's contents are not
// touched.
void SoundLibrarySim::resetFaults()
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->forcedResults.clear();
    state->failures.clear();
    state->shapes.clear();
    state->canned.clear();
    state->publishPreload = true;
}

void SoundLibrarySim::addCollection (SoundRecordStore::Collection collection)
{
    // The notice is built before the collection is moved into the store, since the moved-from
    // strings would no longer hold the name and uuid. It is published at once because no call
    // reply is pending here.
    ServerPublishMessage message;
    message.set_object_id (libraryObjectId);
    message.mutable_sound_library_sample_collection_added()->add_name (collection.name);
    message.mutable_sound_library_sample_collection_added()->add_uuid (uuidText (collection.uuid));
    state->store.addCollection (std::move (collection));
    sim.publish (message);
}

// Looks the collection up by its raw uuid bytes and keeps a copy so the notice can still name it
// after the erase. When no collection has that uuid it returns false and publishes nothing. Sounds
// are not touched.
bool SoundLibrarySim::removeCollection (const std::string& uuidBytes)
{
    std::optional<SoundRecordStore::Collection> removed = state->store.withContents (
        [&uuidBytes] (Contents& c) -> std::optional<SoundRecordStore::Collection> {
            const auto found = std::find_if (c.collections.begin(), c.collections.end(),
                                             [&uuidBytes] (const auto& k) { return k.uuid == uuidBytes; });
            if (found == c.collections.end())
                return std::nullopt;
            SoundRecordStore::Collection gone = *found;
            c.collections.erase (found);
            return gone;
        });
    if (! removed)
        return false;

    ServerPublishMessage message;
    message.set_object_id (libraryObjectId);
    message.mutable_sound_library_sample_collection_removed()->add_name (removed->name);
    message.mutable_sound_library_sample_collection_removed()->add_uuid (uuidText (removed->uuid));
    sim.publish (message);
    return true;
}

//==============================================================================
void SoundLibrarySim::install()
{
    // One entry per collection in store order. The uuid goes out as raw bytes here, while the
    // collection notices carry the uuidText form.
    serve<GetAllSampleCollectionInfoRequest, GetAllSampleCollectionInfoResponse> (sim, state, "GetAllSampleCollectionInfo",
        [] (State& s, const auto&, auto& response, CallContext&) {
            for (const auto& collection : s.store.collections())
            {
                auto* info = response.add_collection_info();
                info->set_name (collection.name);
                info->set_uuid (collection.uuid);
                info->set_preload (collection.preload);
                info->set_storage_size_bytes (collection.storageSizeBytes);
                info->set_ram_size_bytes (collection.ramSizeBytes);
            }
        });

    serve<ImportFromBufferRequest, ImportFromBufferResponse> (sim, state, "ImportFromBuffer",
        [] (State& s, const ImportFromBufferRequest& request, ImportFromBufferResponse& response, CallContext& context) {
            std::vector<Sound> incoming;
            // Every buffer is decoded before the store is opened, so one undecodable buffer
            // answers RESULT_FILE_CONTENT_ERROR with the store unchanged and no imported records
            // listed.
            for (const auto& buffer : request.buffer())
            {
                auto sound = SoundRecordStore::importBuffer (buffer);
                if (! sound)
                    return response.set_result (RESULT_FILE_CONTENT_ERROR);
                incoming.push_back (std::move (*sound));
            }

            std::vector<std::int64_t> added, changed;
            // An incoming sound whose uuid is already stored updates that row; any other sound
            // becomes a new row.
            s.store.withContents ([&] (Contents& c) {
                for (Sound& sound : incoming)
                {
                    ObjectInfo& info = *sound.record.mutable_info();
                    Sound* existing = c.findByUuid (info.uuid());
                    auto* imported = response.add_imported_record();
                    imported->set_name (info.name());
                    imported->set_already_existed (existing != nullptr);
                    // make_unique gives the incoming sound a fresh random uuid and adds it as a
                    // new row, while already_existed still reports true.
                    if (existing != nullptr && request.make_unique())
                    {
                        info.set_uuid (SoundRecordStore::randomUuidBytes());
                        existing = nullptr;
                    }
                    imported->set_uuid (info.uuid());
                    if (existing != nullptr)
                    {
                        // On an update, ignore_rating keeps the stored rating instead of the
                        // imported one.
                        if (request.ignore_rating())
                            info.set_rating (existing->record.info().rating());
                        imported->set_row_id (existing->record.id());
                        imported->set_is_updated (true);
                        response.set_num_records_updated (response.num_records_updated() + 1);
                        // A dry run still counts the record and reports the existing row id, but
                        // the store stays as it was.
                        if (! request.dry_run())
                        {
                            // The row keeps its id; its data type, info and settings are all
                            // replaced.
                            existing->record.set_data_type (sound.record.data_type());
                            *existing->record.mutable_info() = info;
                            existing->settings = sound.settings;
                            changed.push_back (existing->record.id());
                        }
                    }
                    else
                    {
                        // On a new row, ignore_rating drops the imported rating.
                        if (request.ignore_rating())
                            info.clear_rating();
                        response.set_num_records_imported (response.num_records_imported() + 1);
                        // In a dry run a new record gets no row id, since nothing is added.
                        if (! request.dry_run())
                        {
                            const std::int64_t rowId = c.add (std::move (sound));
                            imported->set_row_id (rowId);
                            added.push_back (rowId);
                        }
                    }
                }
            });
            applyShape (s.shape ("ImportFromBuffer"), *response.mutable_imported_record(),
                        [&response] { response.add_imported_record()->set_name ("extra"); });
            // The added notice is queued before the changed notice.
            publishSounds (context, 300, added);
            publishSounds (context, 302, changed);
        });

    // Matches by uuid and replaces the whole info, so fields the request leaves unset are lost.
    // Unknown uuids are skipped without error, and only the replaced rows are listed and
    // published.
    serve<UpdateObjectInfoRequest, UpdateObjectInfoResponse> (sim, state, "UpdateObjectInfo",
        [] (State& s, const UpdateObjectInfoRequest& request, UpdateObjectInfoResponse& response, CallContext& context) {
            std::vector<std::int64_t> changed;
            s.store.withContents ([&] (Contents& c) {
                for (const auto& info : request.object_info())
                {
                    if (Sound* sound = c.findByUuid (info.uuid()))
                    {
                        *sound->record.mutable_info() = info;
                        changed.push_back (sound->record.id());
                    }
                }
            });
            writePairs (changed, *response.mutable_updated_row_id_sparse_set());
            publishSounds (context, 302, changed);
        });

    serve<ExportToBufferRequest, ExportToBufferResponse> (sim, state, "ExportToBuffer",
        [] (State& s, const ExportToBufferRequest& request, ExportToBufferResponse& response, CallContext&) {
            // Buffers follow the request's row order, and exclude_rating is passed through to the
            // export.
            for (const std::int64_t rowId : request.row_id())
            {
                const auto sound = s.store.sound (rowId);
                if (! sound)
                {
                    // One missing row empties the whole reply. Clear must run before set_result
                    // because Clear would reset the result as well.
                    response.Clear();
                    return response.set_result (RESULT_NO_OBJECT);
                }
                response.add_buffer (SoundRecordStore::exportBuffer (*sound, request.exclude_rating()));
            }
            applyShape (s.shape ("ExportToBuffer"), *response.mutable_buffer(), [&response] { response.add_buffer ("extra"); });
        });

    serve<ReadRecordRequest, ReadRecordResponse> (sim, state, "ReadRecord",
        [] (State& s, const ReadRecordRequest& request, ReadRecordResponse& response, CallContext&) {
            const bool found = s.store.withContents ([&] (Contents& c) {
                // The oneof decides whether to look up by row id or by uuid; a request with
                // neither set finds nothing and answers RESULT_NO_OBJECT.
                const Sound* sound = request.id_type_case() == ReadRecordRequest::kRowId ? c.find (request.row_id())
                                     : request.id_type_case() == ReadRecordRequest::kUuid ? c.findByUuid (request.uuid())
                                                                                         : nullptr;
                if (sound != nullptr)
                    *response.mutable_record() = sound->record;
                return sound != nullptr;
            });
            if (! found)
                response.set_result (RESULT_NO_OBJECT);
            else if (s.shape ("ReadRecord") == Shape::none)
                response.clear_record();
        });

    serve<ReadMultipleRecordsRequest, ReadMultipleRecordsResponse> (sim, state, "ReadMultipleRecords",
        [] (State& s, const ReadMultipleRecordsRequest& request, ReadMultipleRecordsResponse& response, CallContext&) {
            s.store.withContents ([&] (Contents& c) {
                // Records come back in ascending row order, whatever order the pairs were given
                // in.
                for (const std::int64_t rowId : rowsIn (c, request.row_id()))
                    *response.add_record() = c.find (rowId)->record;
            });
            // For example, pairs {3, 6} with rows 3 and 5 stored give 2 records against 3 named
            // ids, so the call fails with RESULT_NO_OBJECT.
            if (static_cast<std::uint64_t> (response.record_size()) != countInPairs (request.row_id()))
            {
                response.Clear();
                return response.set_result (RESULT_NO_OBJECT);
            }
            // oneMore appends an empty record.
            applyShape (s.shape ("ReadMultipleRecords"), *response.mutable_record(), [&response] { response.add_record(); });
        });

    serve<GetExampleRecordRequest, GetExampleRecordResponse> (sim, state, "GetExampleRecord",
        [] (State& s, const GetExampleRecordRequest& request, GetExampleRecordResponse& response, CallContext&) {
            // The example is the first row's record; the columns are echoed.
            const bool found = s.store.withContents ([&] (Contents& c) {
                // The rows are ascending, so the front is the lowest stored row id inside the
                // ranges.
                const auto rows = rowsIn (c, request.id_range());
                if (rows.empty())
                    return false;
                *response.mutable_record() = c.find (rows.front())->record;
                return true;
            });
            if (! found)
                return response.set_result (RESULT_NO_OBJECT);
            *response.mutable_column() = request.column();
        });

    // Copies the requested columns from the example record into every stored row in the ranges.
    // Columns that copyColumn does not know are ignored. Every row in range is reported as
    // changed, even when its values end up the same.
    serve<UpdateMetadataRequest, UpdateMetadataResponse> (sim, state, "UpdateMetadata",
        [] (State& s, const UpdateMetadataRequest& request, UpdateMetadataResponse&, CallContext& context) {
            std::vector<std::int64_t> changed;
            s.store.withContents ([&] (Contents& c) {
                for (const std::int64_t rowId : rowsIn (c, request.id_range()))
                {
                    ObjectInfo& info = *c.find (rowId)->record.mutable_info();
                    for (const int column : request.column_to_update())
                        copyColumn (request.example_record().info(), info, column);
                    changed.push_back (rowId);
                }
            });
            publishSounds (context, 302, changed);
        });

    // Builds the shared body for AddTag and RemoveTag. add appends missing tags at the end; remove
    // erases a tag where found. A row is published only if a tag actually changed.
    auto tagEditor = [] (bool add) {
        return [add] (State& s, const auto& request, auto&, CallContext& context) {
            std::vector<std::int64_t> changed;
            s.store.withContents ([&] (Contents& c) {
                for (const std::int64_t rowId : rowsIn (c, request.id_range()))
                {
                    auto& tags = *c.find (rowId)->record.mutable_info()->mutable_tag();
                    bool edited = false;
                    for (const auto& tag : request.tag())
                    {
                        // Only the first occurrence is considered. Adding a tag that is already
                        // present, or listed twice in the request, adds it once; removing erases
                        // one occurrence per requested tag.
                        const auto found = std::find (tags.begin(), tags.end(), tag);
                        if (add && found == tags.end())
                        {
                            *tags.Add() = tag;
                            edited = true;
                        }
                        else if (! add && found != tags.end())
                        {
                            tags.erase (found);
                            edited = true;
                        }
                    }
                    if (edited)
                        changed.push_back (rowId);
                }
            });
            publishSounds (context, 302, changed);
        };
    };
    serve<AddTagRequest, AddTagResponse> (sim, state, "AddTag", tagEditor (true));
    serve<RemoveTagRequest, RemoveTagResponse> (sim, state, "RemoveTag", tagEditor (false));

    // Ids in the ranges that are not stored are ignored; the removed notice lists only the rows
    // actually deleted.
    serve<DeleteSoundRequest, DeleteSoundResponse> (sim, state, "DeleteSound",
        [] (State& s, const DeleteSoundRequest& request, DeleteSoundResponse&, CallContext& context) {
            const auto removed = s.store.withContents ([&] (Contents& c) {
                const auto rows = rowsIn (c, request.id_range());
                for (const std::int64_t rowId : rows)
                    c.sounds.erase (rowId);
                return rows;
            });
            publishSounds (context, 301, removed);
        });

    serve<DeleteAllSoundsForTypeRequest, DeleteAllSoundsForTypeResponse> (sim, state, "DeleteAllSoundsForType",
        [] (State& s, const DeleteAllSoundsForTypeRequest& request, DeleteAllSoundsForTypeResponse&, CallContext& context) {
            const auto removed = s.store.withContents ([&] (Contents& c) {
                std::vector<std::int64_t> rows;
                // erase returns the next iterator, so the walk continues without touching an
                // erased node. An empty data_type list deletes nothing.
                for (auto it = c.sounds.begin(); it != c.sounds.end();)
                {
                    const int type = it->second.record.data_type();
                    if (std::find (request.data_type().begin(), request.data_type().end(), type) != request.data_type().end())
                    {
                        rows.push_back (it->first);
                        it = c.sounds.erase (it);
                    }
                    else
                        ++it;
                }
                return rows;
            });
            publishSounds (context, 301, removed);
        });

    serve<DuplicateSoundRequest, DuplicateSoundResponse> (sim, state, "DuplicateSound",
        [] (State& s, const DuplicateSoundRequest& request, DuplicateSoundResponse& response, CallContext& context) {
            std::vector<std::int64_t> added;
            s.store.withContents ([&] (Contents& c) {
                // Missing sources go to failed_id. result_id and result_uuid stay aligned, one
                // entry per successful copy in request order.
                for (const std::int64_t source : request.source_id())
                {
                    const Sound* original = c.find (source);
                    if (original == nullptr)
                    {
                        response.add_failed_id (source);
                        continue;
                    }
                    Sound copy = *original;
                    ObjectInfo& info = *copy.record.mutable_info();
                    // Each copy gets a fresh random uuid so it does not collide with its source
                    // under uuid lookups.
                    info.set_uuid (SoundRecordStore::randomUuidBytes());
                    if (request.should_rename())
                        info.set_name (info.name() + " Copy");
                    if (request.should_clear_write_protect())
                        info.set_write_protected (false);
                    // The uuid is read before the copy is moved into the store.
                    const std::string uuid = info.uuid();
                    const std::int64_t rowId = c.add (std::move (copy));
                    response.add_result_id (rowId);
                    response.add_result_uuid (uuid);
                    added.push_back (rowId);
                }
            });
            publishSounds (context, 300, added);
        });

    serve<GetIdsMatchingDataTypesRequest, GetIdsMatchingDataTypesResponse> (sim, state, "GetIdsMatchingDataTypes",
        [] (State& s, const GetIdsMatchingDataTypesRequest& request, GetIdsMatchingDataTypesResponse& response, CallContext&) {
            // An empty data_type list matches no record, and the answer is written as id-range
            // pairs.
            std::vector<std::int64_t> rows;
            for (const auto& record : s.store.records())
                if (std::find (request.data_type().begin(), request.data_type().end(), record.data_type()) != request.data_type().end())
                    rows.push_back (record.id());
            writePairs (rows, *response.mutable_row_id_sparse_set());
        });

    serve<GetUniqueStringValuesRequest, GetUniqueStringValuesResponse> (sim, state, "GetUniqueStringValues",
        [] (State& s, const GetUniqueStringValuesRequest& request, GetUniqueStringValuesResponse& response, CallContext&) {
            // DATA_TYPE_UNKNOWN asks across every type.
            std::set<std::string> values;
            // A std::set sorts the values and drops duplicates, and empty texts are left out.
            for (const auto& record : s.store.records())
            {
                if (request.data_type() != DATA_TYPE_UNKNOWN && record.data_type() != request.data_type())
                    continue;
                std::vector<std::string> texts;
                // The column is checked only against records that pass the type filter. With no
                // such record, any column answers OK with no values.
                if (! columnTexts (record.info(), request.column(), texts))
                    return response.set_result (RESULT_WRONG_PARAMETER);
                for (auto& text : texts)
                    if (! text.empty())
                        values.insert (std::move (text));
            }
            for (const auto& value : values)
                response.add_value (value);
        });

    serve<GetCollectionNamesRequest, GetCollectionNamesResponse> (sim, state, "GetCollectionNames",
        [] (State& s, const GetCollectionNamesRequest& request, GetCollectionNamesResponse& response, CallContext&) {
            // An empty data_type list accepts every type. Records without a collection name are
            // skipped, and the names come back sorted and unique.
            std::set<std::string> names;
            for (const auto& record : s.store.records())
                if ((request.data_type().empty()
                     || std::find (request.data_type().begin(), request.data_type().end(), record.data_type()) != request.data_type().end())
                    && ! record.info().collection_name().empty())
                    names.insert (record.info().collection_name());
            for (const auto& name : names)
                response.add_collection_name (name);
        });

    serve<GetRowIdsForUuidsRequest, GetRowIdsForUuidsResponse> (sim, state, "GetRowIdsForUuids",
        [] (State& s, const GetRowIdsForUuidsRequest& request, GetRowIdsForUuidsResponse& response, CallContext&) {
            // 0 answers a UUID the library does not hold.
            s.store.withContents ([&] (Contents& c) {
                for (const auto& uuid : request.uuid())
                {
                    const Sound* sound = c.findByUuid (uuid);
                    response.add_row_id (sound != nullptr ? sound->record.id() : 0);
                }
            });
            // oneMore appends an extra 0, which reads as an unknown uuid.
            applyShape (s.shape ("GetRowIdsForUuids"), *response.mutable_row_id(), [&response] { response.add_row_id (0); });
        });

    serve<GetStorageSizeRequest, GetStorageSizeResponse> (sim, state, "GetStorageSize",
        [] (State& s, const GetStorageSizeRequest& request, GetStorageSizeResponse& response, CallContext&) {
            // Sums the size of each stored row's settings. Ids in the ranges that are not stored
            // add nothing.
            std::uint64_t total = 0;
            s.store.withContents ([&] (Contents& c) {
                for (const std::int64_t rowId : rowsIn (c, request.row_id()))
                    total += c.find (rowId)->settings.size();
            });
            response.set_total_size_bytes (total);
        });

    serve<GetInstrumentsRequest, GetInstrumentsResponse> (sim, state, "GetInstruments",
        [] (State& s, const GetInstrumentsRequest& request, GetInstrumentsResponse& response, CallContext&) {
            // The set sorts and dedupes the (main, sub) pairs, which are then written as two
            // parallel lists. A missing sub category pairs as empty text. num_presets counts every
            // record of the type, with or without categories.
            std::set<std::pair<std::string, std::string>> categories;
            int presets = 0;
            for (const auto& record : s.store.records())
            {
                if (record.data_type() != request.data_type())
                    continue;
                ++presets;
                const ObjectInfo& info = record.info();
                for (int i = 0; i < info.instrument_main_category_size(); ++i)
                    categories.emplace (info.instrument_main_category (i),
                                        i < info.instrument_sub_category_size() ? info.instrument_sub_category (i) : "");
            }
            for (const auto& [main, sub] : categories)
            {
                response.add_main_category (main);
                response.add_sub_category (sub);
            }
            response.set_num_presets (presets);
            // Only the sub list is reshaped, so its length can then differ from the main list's.
            applyShape (s.shape ("GetInstruments"), *response.mutable_sub_category(),
                        [&response] { response.add_sub_category ("extra"); });
        });

    serve<GetTotalPelorinDataSizeRequest, GetTotalPelorinDataSizeResponse> (sim, state, "GetTotalPelorinDataSize",
        [] (State& s, const auto&, GetTotalPelorinDataSizeResponse& response, CallContext&) {
            // Ignores the request and adds up every collection's storage size.
            std::uint64_t total = 0;
            for (const auto& collection : s.store.collections())
                total += collection.storageSizeBytes;
            response.set_size_bytes (total);
        });

    serve<SetSampleCollectionPreloadRequest, SetSampleCollectionPreloadResponse> (sim, state, "SetSampleCollectionPreload",
        [] (State& s, const SetSampleCollectionPreloadRequest& request, SetSampleCollectionPreloadResponse& response,
            CallContext& context) {
            // The empty optional means the collection is unknown; false means the flag already had
            // the requested value, and true means it changed.
            std::optional<bool> changed = s.store.withContents ([&] (Contents& c) -> std::optional<bool> {
                SoundRecordStore::Collection* collection = c.findCollection (request.collection_uuid());
                if (collection == nullptr)
                    return std::nullopt;
                const bool differs = collection->preload != request.preload();
                collection->preload = request.preload();
                return differs;
            });
            if (! changed)
                return response.set_result (RESULT_NO_OBJECT);
            // A notice goes out only on a real change and only while preload notices are on.
            if (*changed && s.publishesPreload())
            {
                ServerPublishMessage message;
                message.mutable_sound_library_sample_collection_preload_changed()->set_uuid (request.collection_uuid());
                message.mutable_sound_library_sample_collection_preload_changed()->set_preload (request.preload());
                publishAfterReply (context, std::move (message));
            }
        });

    serve<GetCollectionMultiSampleListRequest, GetCollectionMultiSampleListResponse> (sim, state, "GetCollectionMultiSampleList",
        [] (State& s, const GetCollectionMultiSampleListRequest& request, GetCollectionMultiSampleListResponse& response,
            CallContext&) {
            // Lists multi-samples whose collection name is one of the requested banks, in the
            // order records() gives them.
            for (const auto& record : s.store.records())
            {
                const auto& banks = request.from_bank_name();
                if (record.data_type() == DATA_TYPE_MULTISAMPLE
                    && std::find (banks.begin(), banks.end(), record.info().collection_name()) != banks.end())
                {
                    auto* entry = response.add_uuid_name();
                    entry->set_uuid (record.info().uuid());
                    entry->set_name (record.info().name());
                }
            }
        });

    // A source multi-sample maps to the multi-sample of the same name in one
    // of the target banks; the log has one line per source.
    auto remap = [] (State& s, const auto& request, std::string& log, auto&& onPair) {
        // The records are read once per call, and the first match in that order wins. The same
        // uuid is excluded so a source never maps to itself. A source "Pad" logs "Pad: no match"
        // or "Pad -> " followed by the target's collection name.
        const auto records = s.store.records();
        for (const auto& source : request.source_uuid_name())
        {
            const auto& banks = request.target_bank_name();
            const auto target = std::find_if (records.begin(), records.end(), [&] (const auto& r) {
                return r.data_type() == DATA_TYPE_MULTISAMPLE && r.info().name() == source.name()
                       && r.info().uuid() != source.uuid()
                       && std::find (banks.begin(), banks.end(), r.info().collection_name()) != banks.end();
            });
            if (target == records.end())
                log += source.name() + ": no match\n";
            else
            {
                log += source.name() + " -> " + target->info().collection_name() + "\n";
                onPair (source.uuid(), target->info().uuid());
            }
        }
    };

    serve<GetMultiSampleRemapTableRequest, GetMultiSampleRemapTableResponse> (sim, state, "GetMultiSampleRemapTable",
        [remap] (State& s, const GetMultiSampleRemapTableRequest& request, GetMultiSampleRemapTableResponse& response,
                 CallContext&) {
            std::string log;
            // Each match becomes one from/to pair, in source order.
            remap (s, request, log, [&response] (const std::string& from, const std::string& to) {
                auto* pair = response.add_remap_uuid();
                pair->set_from_uuid (from);
                pair->set_to_uuid (to);
            });
            response.set_result_log (log);
        });

    serve<RemapMultiSampleReferencesRequest, RemapMultiSampleReferencesResponse> (sim, state, "RemapMultiSampleReferences",
        [remap] (State& s, const RemapMultiSampleReferencesRequest& request, RemapMultiSampleReferencesResponse& response,
                 CallContext&) {
            std::string log;
            int changed = 0;
            // Only counts the matches; this handler writes nothing to the store.
            remap (s, request, log, [&changed] (const std::string&, const std::string&) { ++changed; });
            response.set_result_log (log);
            response.set_num_multi_sample_references_changed (changed);
        });

    // No client operation sends it.
    sim.setHandler (service, "GetSampleCollectionUuid", [] (const std::string&, CallContext& context) {
        // Registered without serve, so forced results, countdown failures and shapes never apply
        // to this method; every call records a violation and then fails.
        context.instrument.recordViolation ({ "GetSampleCollectionUuid is never sent", context.request.service,
                                              context.request.method, context.request.peer });
        context.fail (-5, "Method GetSampleCollectionUuid() not implemented.");
        return std::string();
    });

    // These methods answer RESULT_OK, a forced result, or their canned bytes, and never touch the
    // store.
    serveCanned<ImportFileRequest, ImportFileResponse> (sim, state, "ImportFile");
    serveCanned<ImportFolderRequest, ImportFolderResponse> (sim, state, "ImportFolder");
    serveCanned<RebuildDatabaseRequest, RebuildDatabaseResponse> (sim, state, "RebuildDatabase");
    serveCanned<ExportAllRequest, ExportAllResponse> (sim, state, "ExportAll");
    serveCanned<ExportLibraryRequest, ExportLibraryResponse> (sim, state, "ExportLibrary");
    serveCanned<ExportSoundListRequest, ExportSoundListResponse> (sim, state, "ExportSoundList");
    serveCanned<ExportSoundListBundleRequest, ExportSoundListBundleResponse> (sim, state, "ExportSoundListBundle");
    serveCanned<UpdateProgramInPerformanceRequest, UpdateProgramInPerformanceResponse> (sim, state, "UpdateProgramInPerformance");
    serveCanned<PerformSoundConversionTasksRequest, PerformSoundConversionTasksResponse> (sim, state, "PerformSoundConversionTasks");
    serveCanned<GenerateReportRequest, GenerateReportResponse> (sim, state, "GenerateReport");
}

} // namespace InstrumentSim
