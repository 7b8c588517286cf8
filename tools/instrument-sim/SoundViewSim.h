#pragma once

#include "instrument-sim/SoundLibrarySim.h"

#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace InstrumentSim {

class SimulatedInstrument;

/**
 * The instrument's server-side database views over a SoundRecordStore.
 *
 * CreateView gives each view a new identifier (from 1000 on) and keeps its
 * read columns, conditions and sound-list object identifier; the setters
 * change them. A view's result list is what the store's conditions select
 * (SoundConditions.h); it is worked out again when the view's settings or the
 * store change, and a store change publishes kind 305 to each view whose list
 * changed. CountResults, ReadRecords (offset, limit), GetIndexOfRowID and
 * GetRowIDOfIndex (sparse pairs in and out) and GetRowIDVectorOfIndex (sparse
 * in, one row per index out) answer from that list. A request for an unknown
 * view answers RESULT_NO_OBJECT; one for view 0 is also a protocol violation.
 *
 * Faults: the result and reply shape of each method through the sound
 * library's knobs (forcedResult, shape); CreateView answering view 0; delays
 * and lost replies through the instrument's faults.
 *
 * Made and owned by SoundLibrarySim; every member may be called from any
 * thread.
 */
class SoundViewSim
{
public:
    using ShapeOf = std::function<SoundLibrarySim::Shape (const std::string& method)>;
    using ForcedResultOf = std::function<std::optional<int> (const std::string& method)>;

    struct View
    {
        std::int64_t id = 0;
        std::vector<int> readColumns;
        VeskProtocolMessage::SoundDatabase::SortCondition sort;
        VeskProtocolMessage::SoundDatabase::SearchCondition search;
        std::int64_t soundListObjectId = 0;
        std::vector<std::int64_t> rows;  // the result list, in order
    };

    static constexpr std::int64_t firstViewId = 1000;

    SoundViewSim (SimulatedInstrument& instrument, SoundRecordStore& store, ForcedResultOf forcedResult,
                  ShapeOf shape);
    ~SoundViewSim();

    SoundViewSim (const SoundViewSim&) = delete;
    SoundViewSim& operator= (const SoundViewSim&) = delete;

    /** The live views by identifier. */
    std::map<std::int64_t, View> views() const;
    std::optional<View> view (std::int64_t id) const;

    /** CreateView answers OK with view identifier 0 (and keeps nothing). */
    void setAnswerViewIdZero (bool zero);

    /** Calls served so far, whatever their outcome. */
    std::uint64_t readRecordsCalls() const;
    std::uint64_t countResultsCalls() const;

    /** Works out every view's list again and publishes 305 where it changed;
        the store's change observer. */
    void storeChanged();

    struct Views;

private:
    void install();

    SimulatedInstrument& sim;
    std::shared_ptr<Views> state;
};

} // namespace InstrumentSim
