#pragma once

#include "instrument-sim/SoundRecordStore.h"

#include <memory>
#include <optional>
#include <string>

namespace InstrumentSim {

class SimulatedInstrument;
class SoundViewSim;

/**
 * The instrument's SoundLibraryService over a SoundRecordStore (empty until
 * a test fills it). Imports, duplicates, deletions, tag and metadata changes
 * change the store and publish sounds added (300), removed (301) or changed
 * (302) to object 1 after their reply; preload changes publish 306 when
 * enabled; addCollection and removeCollection publish 303 and 304.
 * ImportFile, ImportFolder, RebuildDatabase and the methods a client sends
 * only asynchronously answer a canned reply (OK and nothing else unless set).
 * GetSampleCollectionUuid is answered "not implemented" and recorded as a
 * protocol violation: no client operation sends it. The server-side views
 * are SoundViewSim's, over the same store.
 *
 * Faults per method, besides the instrument's own (delay, no reply, error
 * status): a result code for every call, a result on the k-th call, and a
 * reply shape that breaks the count rules. A forced result changes nothing in
 * the store.
 *
 * Made and owned by SimulatedInstrument; every member may be called from any
 * thread.
 */
class SoundLibrarySim
{
public:
    /** How a reply's list departs from what the request asked for:
        ImportFromBuffer imported records, ExportToBuffer buffers,
        ReadMultipleRecords records, GetRowIdsForUuids row ids, GetInstruments
        sub categories (against the main ones). `none` empties the list, and
        for ReadRecord leaves the record out. */
    enum class Shape
    {
        normal,
        oneMore,
        oneFewer,
        none
    };

    explicit SoundLibrarySim (SimulatedInstrument& instrument);
    ~SoundLibrarySim();

    SoundLibrarySim (const SoundLibrarySim&) = delete;
    SoundLibrarySim& operator= (const SoundLibrarySim&) = delete;

    SoundRecordStore& store();
    /** The server-side views over the store. */
    SoundViewSim& views();

    /** Every call of the method answers `result` (nullopt: normal). */
    void setResult (const std::string& method, std::optional<int> result);
    /** The k-th call of the method from now (1 = the next) answers `result`. */
    void failAt (const std::string& method, int k, int result);
    void setShape (const std::string& method, Shape shape);
    /** The reply of a canned method (serialised response). */
    void setCannedReply (const std::string& method, std::string responseBytes);
    template <class Message>
    void setCannedReply (const std::string& method, const Message& response)
    {
        setCannedReply (method, response.SerializeAsString());
    }
    /** Whether a preload change publishes 306 (on by default). */
    void setPublishPreloadChanges (bool publish);
    /** Back to no faults, no canned replies, 306 published. */
    void resetFaults();

    /** Adds a collection and publishes 303 with its name and UUID text. */
    void addCollection (SoundRecordStore::Collection collection);
    /** Removes a collection and publishes 304; false when it is unknown. */
    bool removeCollection (const std::string& uuidBytes);

    struct State;

private:
    void install();

    SimulatedInstrument& sim;
    std::shared_ptr<State> state;
    std::unique_ptr<SoundViewSim> viewSim;
};

} // namespace InstrumentSim
