// A sound library that only has listeners, and a view over a list of row
// identifiers that counts and logs its calls, for testing the view's base
// algorithms and its page cache without an instrument.
#pragma once

#include "client/SoundDatabaseViewBase.h"
#include "client/SoundLibraryBase.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace FakeSound
{

using Lumerant::SoundDatabaseViewBase;
using Lumerant::SoundLibraryBase;

// Every operation fails; the listeners can be told of changes.
class Library : public SoundLibraryBase
{
public:
    Library() = default;
    ~Library() override { announceDeletion(); }

    void tellSoundsChanged()
    {
        // Reports row 1 alone as changed, whatever the views hold; a listener learns only that a
        // change arrived.
        const RowIdSet rows = RowIdSet::fromValues ({ 1 });
        // The cast hands the listener the library as the base type its callback takes.
        listeners.call (&Listener::soundsChanged, static_cast<SoundLibraryBase&> (*this), rows);
    }

    void tellSoundsAdded()
    {
        const RowIdSet rows = RowIdSet::fromValues ({ 1 });
        listeners.call (&Listener::soundsAdded, static_cast<SoundLibraryBase&> (*this), rows);
    }

    std::size_t listenerCount() const { return listeners.size(); }

    // Both factories give null, so nothing gets a view from this library; a View is built directly
    // on it instead.
    std::unique_ptr<SoundDatabaseViewBase> createView (const google::protobuf::RepeatedField<int>&, const SortCondition&,
                                                       const SearchCondition&) override { return nullptr; }
    std::unique_ptr<SoundDatabaseViewBase> createView() override { return nullptr; }
    // Each remaining operation reports failure (false, -1 for the remapping, 0 for the total size)
    // and leaves its output arguments untouched.
    bool importFolder (const ImportOptions&, ImportResult&) override { return false; }
    bool importFile (const ImportOptions&, ImportResult&) override { return false; }
    bool importFromBuffer (const std::string&, const ImportOptions&, ImportResult&) override { return false; }
    bool updateObjectInfo (const ObjectInfo&, std::int64_t&) override { return false; }
    bool importFromBuffers (const std::vector<std::string>&, const ImportOptions&, ImportResult&, int,
                            ProgressCallback) override { return false; }
    bool exportToBuffers (const std::vector<std::int64_t>&, std::vector<std::string>&, bool, int,
                          ProgressCallback) override { return false; }
    bool updateObjectInfos (const std::vector<ObjectInfo>&, RowIdSet&, int, ProgressCallback) override { return false; }
    bool duplicateSounds (const std::vector<std::int64_t>&, const DuplicateOptions&, DuplicateResult&, int,
                          ProgressCallback) override { return false; }
    bool deleteSounds (const RowIdSet&) override { return false; }
    bool deleteAllSoundsForTypes (const std::vector<DataType>&) override { return false; }
    bool updateMetadata (const RowIdSet&, const std::set<Column>&, const Record&) override { return false; }
    bool addTags (const RowIdSet&, const std::vector<std::string>&) override { return false; }
    bool removeTags (const RowIdSet&, const std::vector<std::string>&) override { return false; }
    bool rebuildDatabase (const ImportOptions&, ImportResult&) override { return false; }
    bool readRecord (const Poco::UUID&, Record&) override { return false; }
    bool readRecord (std::int64_t, Record&) override { return false; }
    bool readMultipleRecords (const RowIdSet&, Records&) override { return false; }
    bool getExampleRecord (const RowIdSet&, std::set<Column>&, Record&) override { return false; }
    bool getIdsMatchingDataTypes (const std::vector<DataType>&, RowIdSet&) override { return false; }
    bool getRowIdsForUuids (const std::vector<Poco::UUID>&, std::vector<std::int64_t>&) override { return false; }
    bool getCollectionMultiSampleList (std::vector<std::pair<Poco::UUID, std::string>>&,
                                       const std::set<std::string>&) override { return false; }
    int remapMultiSampleReferences (const CollectionNames&, const std::set<std::string>&, std::string&) override { return -1; }
    bool getMultiSampleRemapTable (const CollectionNames&, const std::set<std::string>&,
                                   std::map<Poco::UUID, Poco::UUID>&, std::string&) override { return false; }
    bool getCollectionNames (const std::vector<DataType>&, std::vector<std::string>&) override { return false; }
    bool getUniqueStringValues (Column, std::set<std::string>&, DataType) override { return false; }
    std::uint64_t getTotalPelorinDataSize() override { return 0; }
    bool getTotalPelorinDataSize (std::uint64_t&) override { return false; }
    bool exportToBuffer (std::int64_t, std::string&, bool) override { return false; }
    bool getStorageSize (const RowIdSet&, std::uint64_t&) override { return false; }
};

// A view whose record i has the row identifier rows[i]. Reads and counts are
// logged; either can be made to fail, and a hook runs inside each read.
class View : public SoundDatabaseViewBase
{
public:
    // One readRecords call as logged. Equality is field by field, so a whole log can be compared
    // against a list of (offset, limit) pairs.
    struct Read
    {
        std::int32_t offset;
        std::int32_t limit;
        bool operator== (const Read& other) const { return offset == other.offset && limit == other.limit; }

        // Lets gtest print a mismatching entry as "(offset,limit)".
        friend std::ostream& operator<< (std::ostream& os, const Read& read)
        {
            return os << "(" << read.offset << "," << read.limit << ")";
        }
    };

    // The library is shared so that getSoundLibrary can hand it out while setLibrary swaps it
    // under the lock.
    explicit View (std::shared_ptr<SoundLibraryBase> soundLibrary) : library (std::move (soundLibrary)) {}
    ~View() override { releaseCache(); }

    // Rows 1..n for records 0..n-1.
    void setRecordCount (std::int64_t n)
    {
        // Guarded because readRecords, countResults and getIndexOfRowId read count under this same
        // lock.
        const std::lock_guard<std::mutex> lock (mutex);
        count = n;
    }

    // The flags are atomic and take no lock; each takes effect from the next call.
    void setFailReads (bool fail) { failReads = fail; }
    void setFailCount (bool fail) { failCount = fail; }
    void setLibrary (std::shared_ptr<SoundLibraryBase> soundLibrary)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        library = std::move (soundLibrary);
    }

    // Runs after the read is logged and the count copied, outside the lock and before the failure
    // check. It therefore runs on failing reads too, and may call back into the view without
    // deadlock. A count it changes shows only from the next read.
    std::function<void()> insideRead;

    // A copy, so the log can keep growing while the caller looks at it.
    std::vector<Read> reads()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return readLog;
    }

    int counts() const { return countCalls.load(); }

    // Empties both logs, so later expectations see only the calls made afterwards.
    void clearLog()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        readLog.clear();
        countCalls = 0;
    }

    // The answers of getRowIdsOfIndices, and what it was asked.
    RowIdSet rowIdsAnswer;
    // Unlike the logs, these two are not guarded by the mutex.
    std::vector<IndexSet> indexQuestions;

    Lumerant::Object* getSoundListObject() override { return nullptr; }

    // Counted before the failure check, so failed calls show in counts() too. A count above the
    // int32 range is clamped; for example, 3000000000 reports 2147483647.
    bool countResults (std::int32_t& out) override
    {
        ++countCalls;
        if (failCount)
            return false;
        const std::lock_guard<std::mutex> lock (mutex);
        out = count > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                               : static_cast<std::int32_t> (count);
        return true;
    }

    using SoundDatabaseViewBase::countResults;

    // Answers records offset..offset+limit-1, cut at count, with id index+1. For example, count 5,
    // offset 3 and limit 10 give ids 4 and 5. An offset at or past count gives an empty result
    // that still succeeds.
    bool readRecords (Records& records, std::int32_t limit, std::int32_t offset) override
    {
        std::int64_t n = 0;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            readLog.push_back ({ offset, limit });
            n = count;
        }
        if (insideRead)
            insideRead();
        if (failReads)
            return false;

        Records answer;
        // The bound is summed in 64 bits, so offset plus limit cannot overflow int32.
        for (std::int64_t i = offset; i < n && i < static_cast<std::int64_t> (offset) + limit; ++i)
            answer.Add()->set_id (i + 1);
        // Swap replaces whatever the caller's records held.
        records.Swap (&answer);
        return true;
    }

    // The inverse of readRecords: row r is index r-1. A row outside 1..count gives -1; with count
    // 5, row 6 gives -1.
    std::int32_t getIndexOfRowId (std::int64_t rowId) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return rowId >= 1 && rowId <= count ? static_cast<std::int32_t> (rowId - 1) : -1;
    }

    // This variant always fails.
    bool getRowIdVectorOfIndices (const IndexSet&, std::vector<std::int64_t>&) override { return false; }

    // Always succeeds with the preset rowIdsAnswer, whatever indices were asked; each question is
    // kept for later checks.
    bool getRowIdsOfIndices (const IndexSet& indices, RowIdSet& rowIds) override
    {
        indexQuestions.push_back (indices);
        rowIds = rowIdsAnswer;
        return true;
    }

    std::shared_ptr<SoundLibraryBase> getSoundLibrary() override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return library;
    }

    // Counts calls of all three send hooks together. It is a plain int.
    int sends = 0;

protected:
    // The send hooks only bump sends; nothing goes to an instrument.
    void sendReadColumns() override { ++sends; }
    void sendSortCondition() override { ++sends; }
    void sendSearchCondition() override { ++sends; }

private:
    std::mutex mutex;
    std::shared_ptr<SoundLibraryBase> library;
    // 64-bit, so a count beyond the int32 range can be set to exercise the clamp in countResults.
    std::int64_t count = 0;
    std::vector<Read> readLog;
    std::atomic<int> countCalls { 0 };
    std::atomic<bool> failReads { false };
    std::atomic<bool> failCount { false };
};

} // namespace FakeSound
