// The sound library's operations against the simulated instrument's record
// store: what each sends, when it succeeds, what it does to its outputs, the
// chunked forms, deadlines, and the library's life across a closed connection.

#include "SoundLibraryTestSupport.h"
#include "WireBytes.h"

#include "client/RemotePerformanceMixerFeedback.h"
#include "client/RemoteSoundLibrary.h"
#include "client/SoundLibraryDeadlines.h"
#include "instrument-sim/SoundLibrarySim.h"

#include "API/Message/SoundLibraryMessages.pb.h"

#include <gtest/gtest.h>

#include <Poco/UUID.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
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
using Lumerant::RemoteSoundLibrary;
using Lumerant::SoundLibraryBase;
using RowIdSet = SoundLibraryBase::RowIdSet;
using Shape = SoundLibrarySim::Shape;

// The sample store: rows 1 "Warm Pad", 2 "Bright Lead", 6 "My Bass"
// (programs), 3 "Stage Split" (performance), 4 and 5 "Grand Piano"
// (multi-samples of "Factory Pianos" and "Partner Keys"); three collections.
const SoundRecordStore& sampleStore()
{
    // Built once on first use by the lambda and kept for the whole run: a separate store loaded
    // with the sample contents, only read, to derive expected UUIDs, names and export buffers.
    static const auto store = [] {
        auto s = std::make_unique<SoundRecordStore>();
        s->loadSampleContents();
        return s;
    }();
    return *store;
}

// sound (rowId) is dereferenced unchecked, so the row must exist in the sample store.
std::string uuidBytesOfRow (std::int64_t rowId) { return sampleStore().sound (rowId)->record.info().uuid(); }

Poco::UUID uuidOfRow (std::int64_t rowId) { return uuidOf (uuidBytesOfRow (rowId)); }
// at() throws for an index past the store's three collections.
Poco::UUID collectionUuid (int index) { return uuidOf (sampleStore().collections().at (static_cast<std::size_t> (index)).uuid); }
// The export bytes of one row as the store makes them; importFromBuffer and the chunked import
// feed these back to the simulator.
std::string exportOfRow (std::int64_t rowId) { return SoundRecordStore::exportBuffer (*sampleStore().sound (rowId), false); }

// Each imported record prints as its row id, "u" if updated, "e" if it already existed, then ";",
// so "1ue;" is row 1 updated over an existing record.
std::string describe (const SoundLibraryBase::ImportResult& r)
{
    std::ostringstream out;
    out << "files=" << r.numFilesImported << " imported=" << r.numRecordsImported << " updated=" << r.numRecordsUpdated
        << " infos=" << r.numObjectInfosUpdated << " skipped=" << r.skippedFiles.size() << " records=";
    for (const auto& sound : r.importedRecords)
        out << sound.rowId << (sound.isUpdated ? "u" : "") << (sound.alreadyExisted ? "e" : "") << ";";
    return out.str();
}

// Preset so a write is visible: staleImport is what it prints untouched, resetImport what it
// prints after being cleared.
SoundLibraryBase::ImportResult staleImportResult()
{
    SoundLibraryBase::ImportResult r;
    r.numFilesImported = 99;
    r.skippedFiles = { "old" };
    return r;
}

// Id 42 matches no sample row, so "42" in an expected string means the record was not written.
Record staleRecord()
{
    Record r;
    r.set_id (42);
    return r;
}

class SoundLibraryFixture : public SampleStoreFixture
{
protected:
    SoundLibraryFixture() : SampleStoreFixture (45000) {}
};

//==============================================================================
// Operation and reply variant -> result and outputs.

using Variant = std::function<void (InstrumentSim::SimulatedInstrument&)>;

// Leaves the simulator as loaded, so the store produces the reply.
Variant asIs() { return [] (auto&) {}; }
// Sets the result code the simulated library itself answers with, so the reply is the one it
// builds for that result.
Variant result (const char* method, int code = RESULT_GENERIC_FAILURE)
{
    return [=] (InstrumentSim::SimulatedInstrument& sim) { sim.soundLibrary().setResult (method, code); };
}
// Result code written over a reply the store produced in full.
Variant resultOverReply (const char* method, int code = RESULT_GENERIC_FAILURE)
{
    // Unlike result(), the full reply's fields stay, so a case can see whether the client reads
    // them from a not-OK reply: remapReferencesNotOkKeepsLog takes the log, remapTableNotOk does
    // not.
    return [=] (InstrumentSim::SimulatedInstrument& sim) { sim.addFault (service, method, Fault::resultCode (code)); };
}
// Ends the call with RPC error status -5, so the client gets no reply fields at all.
Variant errorStatus (const char* method)
{
    return [=] (InstrumentSim::SimulatedInstrument& sim) { sim.addFault (service, method, Fault::errorStatus (-5, "refused")); };
}
// Changes how the simulated library shapes its reply for the method; the cases expect none,
// oneFewer and oneMore to fail imports, exports, reads and row lookups, while the instruments list
// accepts both oneFewer and oneMore.
Variant shape (const char* method, Shape s)
{
    return [=] (InstrumentSim::SimulatedInstrument& sim) { sim.soundLibrary().setShape (method, s); };
}

// name gives the test name, variant prepares the simulator, run makes the call and prints its
// result and outputs, and expected is that print.
struct OperationCase
{
    const char* name;
    Variant variant;
    std::function<std::string (RemoteSoundLibrary&)> run;
    std::string expected;
};

void PrintTo (const OperationCase& c, std::ostream* os) { *os << c.name; }

// Importing row 1's own export updates the existing record, hence "updated=1 records=1ue;"; each
// failing variant leaves the result cleared rather than stale.
std::string importFromBufferOfRow1 (RemoteSoundLibrary& l)
{
    auto r = staleImportResult();
    const bool ok = l.importFromBuffer (exportOfRow (1), {}, r);
    return std::to_string (ok) + " " + describe (r);
}

// The default reply leaves every count at zero; importFolderNotOkLeavesResult shows a not-OK
// result keeps the preset result, unlike the file import and rebuild.
std::string importFolder (RemoteSoundLibrary& l)
{
    auto r = staleImportResult();
    SoundLibraryBase::ImportOptions options;
    options.path = Poco::Path ("/Import/Folder/");
    const bool ok = l.importFolder (options, r);
    return std::to_string (ok) + " " + describe (r);
}

// importFile reports files=1 even when the reply sets no file count, as importFileCountsOneFile
// shows.
std::string importFile (RemoteSoundLibrary& l)
{
    auto r = staleImportResult();
    const bool ok = l.importFile ({}, r);
    return std::to_string (ok) + " " + describe (r);
}

std::string rebuild (RemoteSoundLibrary& l)
{
    auto r = staleImportResult();
    const bool ok = l.rebuildDatabase ({}, r);
    return std::to_string (ok) + " " + describe (r);
}

// Sends row 2's info under the given UUID and the name "Renamed"; rowId starts at -7, so "-7" in
// the print means it was not written, and success gives row 2.
std::string updateObjectInfo (RemoteSoundLibrary& l, const std::string& uuid)
{
    ObjectInfo info = sampleStore().sound (2)->record.info();
    info.set_uuid (uuid);
    info.set_name ("Renamed");
    std::int64_t rowId = -7;
    const bool ok = l.updateObjectInfo (info, rowId);
    return std::to_string (ok) + " " + std::to_string (rowId);
}

// Prints "row 1" when the buffer equals the sample store's export of row 1, otherwise the buffer
// itself, so "old" means untouched.
std::string exportToBuffer (RemoteSoundLibrary& l)
{
    std::string buffer = "old";
    const bool ok = l.exportToBuffer (1, buffer, false);
    return std::to_string (ok) + " " + (buffer == exportOfRow (1) ? "row 1" : buffer);
}

// An unknown UUID or a reply without a record fails and leaves the stale record, printing "0 42 ".
std::string readByUuid (RemoteSoundLibrary& l, const Poco::UUID& uuid)
{
    Record r = staleRecord();
    const bool ok = l.readRecord (uuid, r);
    return std::to_string (ok) + " " + std::to_string (r.id()) + " " + r.info().name();
}

std::string readByRow (RemoteSoundLibrary& l)
{
    Record r = staleRecord();
    const bool ok = l.readRecord (std::int64_t { 4 }, r);
    return std::to_string (ok) + " " + std::to_string (r.id()) + " " + r.info().name();
}

// The output starts with one stale record; "1 1,2,3" shows it replaced, not appended to, while a
// short reply fails and leaves it.
std::string readMultiple (RemoteSoundLibrary& l)
{
    SoundLibraryBase::Records records;
    *records.Add() = staleRecord();
    const bool ok = l.readMultipleRecords (RowIdSet::fromValues ({ 1, 2, 3 }), records);
    return std::to_string (ok) + " " + idsOf (records);
}

// The column set is both input and output: a not-OK reply empties it ("cols="), an error status
// leaves it ("cols=1,3"); the numbers printed are the enum values of the two columns.
std::string exampleRecord (RemoteSoundLibrary& l)
{
    std::set<SoundLibraryBase::Column> columns { COLUMN_NAME, COLUMN_UUID };
    Record example = staleRecord();
    const bool ok = l.getExampleRecord (RowIdSet::fromValues ({ 2, 3 }), columns, example);
    std::vector<int> cols (columns.begin(), columns.end());
    return std::to_string (ok) + " cols=" + joined (cols) + " rec=" + std::to_string (example.id());
}

// The preset row 100 is gone on success, so the set is replaced; on failure it stays.
std::string idsOfPrograms (RemoteSoundLibrary& l)
{
    RowIdSet rows = RowIdSet::fromValues ({ 100 });
    const bool ok = l.getIdsMatchingDataTypes ({ DATA_TYPE_PROGRAM }, rows);
    return std::to_string (ok) + " " + joined (rows.values());
}

// Asks for rows 1 and 3 and a UUID no row has; that one comes back as 0 ("1,3,0"), and a reply one
// id short fails, leaving the preset 9.
std::string rowIdsForUuids (RemoteSoundLibrary& l)
{
    std::vector<std::int64_t> rows { 9 };
    const bool ok = l.getRowIdsForUuids ({ uuidOfRow (1), uuidOfRow (3), Poco::UUID ("01234567-89ab-cdef-0123-456789abcdef") }, rows);
    return std::to_string (ok) + " " + joined (rows);
}

// Three outcomes: success writes the total (25 for rows 1 and 2), a not-OK reply writes 0, an
// error status leaves the preset 77.
std::string storageSize (RemoteSoundLibrary& l)
{
    std::uint64_t total = 77;
    const bool ok = l.getStorageSize (RowIdSet::fromValues ({ 1, 2 }), total);
    return std::to_string (ok) + " " + std::to_string (total);
}

// Calls both overloads, the out-parameter one first; on failure the returning one gives 0 and the
// out value stays 5.
std::string pelorinSize (RemoteSoundLibrary& l)
{
    std::uint64_t size = 5;
    const bool ok = l.getTotalPelorinDataSize (size);
    return std::to_string (l.getTotalPelorinDataSize()) + " " + std::to_string (ok) + " " + std::to_string (size);
}

// Maps row 4's UUID to the name "Grand Piano" as the remap source for both remap operations.
SoundLibraryBase::CollectionNames partnerPianoSource() { return { { uuidOfRow (4), "Grand Piano" } }; }

// Returns a count: 1 on success, -1 on either failure; the log is written from a not-OK full reply
// but stays "old" after an error status.
std::string remapReferences (RemoteSoundLibrary& l)
{
    std::string log = "old";
    const int changed = l.remapMultiSampleReferences (partnerPianoSource(), { "Partner Keys" }, log);
    return std::to_string (changed) + " log=" + log;
}

// Starts with the entry for rows 1 to 2 and checks the reply adds row 4 to row 5, giving two
// entries; on a not-OK reply table and log stay as they were although the full reply came back.
std::string remapTable (RemoteSoundLibrary& l)
{
    std::map<Poco::UUID, Poco::UUID> table { { uuidOfRow (1), uuidOfRow (2) } };
    std::string log = "old";
    const bool ok = l.getMultiSampleRemapTable (partnerPianoSource(), { "Partner Keys" }, table, log);
    const bool mapped = table.count (uuidOfRow (4)) != 0 && table.at (uuidOfRow (4)) == uuidOfRow (5);
    return std::to_string (ok) + " entries=" + std::to_string (table.size()) + (mapped ? " 4->5" : "") + " log=" + log;
}

// The preset "old" is replaced on success and left on failure.
std::string collectionNames (RemoteSoundLibrary& l)
{
    std::vector<std::string> names { "old" };
    const bool ok = l.getCollectionNames ({ DATA_TYPE_MULTISAMPLE }, names);
    return std::to_string (ok) + " " + joined (names);
}

// The preset "old" is absent on success, so the set is cleared first; COLUMN_ID is refused and
// leaves it.
std::string uniqueValues (RemoteSoundLibrary& l, SoundLibraryBase::Column column)
{
    std::set<std::string> values { "old" };
    const bool ok = l.getUniqueStringValues (column, values, DATA_TYPE_PROGRAM);
    return std::to_string (ok) + " " + joined (values);
}

// Categories are appended after the preset "x/y"; a sub-category list one short gives an empty
// sub-category for the last entry and one too long is ignored, both still succeeding; a not-OK
// reply leaves categories and the count 99.
std::string instruments (RemoteSoundLibrary& l)
{
    std::vector<std::pair<std::string, std::string>> categories { { "x", "y" } };
    int presets = 99;
    const bool ok = l.getInstruments (DATA_TYPE_PROGRAM, categories, presets);
    std::vector<std::string> texts;
    for (const auto& [main, sub] : categories)
        texts.push_back (main + "/" + sub);
    return std::to_string (ok) + " " + joined (texts) + " " + std::to_string (presets);
}

// "*" marks a non-null UUID; entries are appended after the preset "old", and an entry whose UUID
// was cut to 15 bytes is dropped.
std::string multiSampleList (RemoteSoundLibrary& l)
{
    std::vector<std::pair<Poco::UUID, std::string>> list { { Poco::UUID(), "old" } };
    const bool ok = l.getCollectionMultiSampleList (list, { "Factory Pianos", "Partner Keys" });
    std::vector<std::string> names;
    for (const auto& [uuid, name] : list)
        names.push_back (name + (uuid.isNull() ? "" : "*"));
    return std::to_string (ok) + " " + joined (names);
}

// The reply's ids are appended after the preset 1; a 15-byte UUID becomes a null UUID but keeps
// its place, printed "null"; other UUIDs print only their first four characters.
std::string duplicateFromReply (RemoteSoundLibrary& l)
{
    SoundLibraryBase::DuplicateResult r;
    r.resultIds = { 1 };
    const bool ok = l.duplicateSounds (RowIdSet::fromValues ({ 2 }), {}, r);
    std::vector<std::string> uuids;
    for (const auto& uuid : r.resultUuids)
        uuids.push_back (uuid.isNull() ? "null" : uuid.toString().substr (0, 4));
    return std::to_string (ok) + " ids=" + joined (r.resultIds) + " failed=" + joined (r.failedIds) + " uuids=" + joined (uuids);
}

// Both print only the boolean result.
std::string deleteRow6 (RemoteSoundLibrary& l) { return std::to_string (l.deleteSounds (RowIdSet::fromValues ({ 6 }))); }
std::string tagRow1 (RemoteSoundLibrary& l) { return std::to_string (l.addTags (RowIdSet::fromValues ({ 1 }), { "new" })); }

// Row 1's export imported over the existing row 1: one update, record "1ue;".
const std::string warmPadImport = "files=0 imported=0 updated=1 infos=0 skipped=0 records=1ue;";
const std::string resetImport = "files=0 imported=0 updated=0 infos=0 skipped=0 records=";
const std::string staleImport = "files=99 imported=0 updated=0 infos=0 skipped=1 records=";

std::vector<OperationCase> operationCases()
{
    // Sixteen equal bytes matching no row in the store, so the update finds nothing and fails.
    const std::string unknownUuid (16, '\x7f');
    const std::string remapLog = "Grand Piano -> Partner Keys\n";

    // Two ids with two UUIDs, the second cut to 15 bytes, sent to the client as the raw reply
    // payload.
    DuplicateSoundResponse oddUuids;
    oddUuids.add_result_id (7);
    oddUuids.add_result_id (8);
    oddUuids.add_result_uuid (uuidBytesOfRow (1));
    oddUuids.add_result_uuid (uuidBytesOfRow (2).substr (0, 15));

    // Every count is set, including sound lists and PCM bank files, which describe does not print;
    // the second record's 5-byte UUID still lets it appear as "12e;".
    ImportFolderResponse folderReply;
    folderReply.set_num_files_imported (3);
    folderReply.set_num_records_imported (2);
    folderReply.set_num_records_updated (1);
    folderReply.set_num_sound_lists_imported (8);
    folderReply.set_num_object_infos_updated (4);
    folderReply.set_num_pcm_bank_files_imported (5);
    folderReply.add_skipped_file ("a.bad");
    folderReply.add_imported_record()->set_row_id (11);
    auto* shortUuid = folderReply.add_imported_record();
    shortUuid->set_row_id (12);
    shortUuid->set_uuid ("short");
    shortUuid->set_already_existed (true);

    // No file count is set, yet the expected print is files=1.
    ImportFileResponse fileReply;
    fileReply.set_num_records_imported (1);
    fileReply.set_num_object_infos_updated (6);
    fileReply.add_imported_record()->set_row_id (13);

    // Failure handling differs per operation: importFolder keeps a stale result while importFile
    // and rebuild clear it; exampleRecord empties its columns and storageSize zeroes its total
    // only on a not-OK reply, not on an error status.
    return {
        { "importFolderFillsEveryCount", [folderReply] (auto& sim) { sim.soundLibrary().setCannedReply ("ImportFolder", folderReply); },
          importFolder, "1 files=3 imported=2 updated=1 infos=4 skipped=1 records=11;12e;" },
        { "importFileCountsOneFile", [fileReply] (auto& sim) { sim.soundLibrary().setCannedReply ("ImportFile", fileReply); },
          importFile, "1 files=1 imported=1 updated=0 infos=6 skipped=0 records=13;" },
        { "importFromBufferOk", asIs(), importFromBufferOfRow1, "1 " + warmPadImport },
        { "importFromBufferNotOk", result ("ImportFromBuffer"), importFromBufferOfRow1, "0 " + resetImport },
        { "importFromBufferErrorStatus", errorStatus ("ImportFromBuffer"), importFromBufferOfRow1, "0 " + resetImport },
        { "importFromBufferTwoRecordsForOne", shape ("ImportFromBuffer", Shape::oneMore), importFromBufferOfRow1, "0 " + resetImport },
        { "importFromBufferNoRecord", shape ("ImportFromBuffer", Shape::none), importFromBufferOfRow1, "0 " + resetImport },
        { "importFolderOk", asIs(), importFolder, "1 " + resetImport },
        { "importFolderNotOkLeavesResult", result ("ImportFolder"), importFolder, "0 " + staleImport },
        { "importFileOk", asIs(), importFile, "1 files=1 imported=0 updated=0 infos=0 skipped=0 records=" },
        { "importFileNotOkResets", result ("ImportFile"), importFile, "0 " + resetImport },
        { "rebuildNotOkResets", errorStatus ("RebuildDatabase"), rebuild, "0 " + resetImport },
        { "updateObjectInfoOk", asIs(), [] (auto& l) { return updateObjectInfo (l, uuidBytesOfRow (2)); }, "1 2" },
        { "updateObjectInfoNothingUpdated", asIs(), [unknownUuid] (auto& l) { return updateObjectInfo (l, unknownUuid); }, "0 -7" },
        { "updateObjectInfoNotOk", result ("UpdateObjectInfo"), [] (auto& l) { return updateObjectInfo (l, uuidBytesOfRow (2)); }, "0 -7" },
        { "exportToBufferOk", asIs(), exportToBuffer, "1 row 1" },
        { "exportToBufferNoBuffer", shape ("ExportToBuffer", Shape::none), exportToBuffer, "0 old" },
        { "exportToBufferNotOk", result ("ExportToBuffer"), exportToBuffer, "0 old" },
        { "readByUuidOk", asIs(), [] (auto& l) { return readByUuid (l, uuidOfRow (3)); }, "1 3 Stage Split" },
        { "readByUuidAbsentRecord", shape ("ReadRecord", Shape::none), [] (auto& l) { return readByUuid (l, uuidOfRow (3)); }, "0 42 " },
        { "readByUuidUnknown", asIs(), [] (auto& l) { return readByUuid (l, Poco::UUID ("01234567-89ab-cdef-0123-456789abcdef")); }, "0 42 " },
        { "readByRowOk", asIs(), readByRow, "1 4 Grand Piano" },
        { "readByRowErrorStatus", errorStatus ("ReadRecord"), readByRow, "0 42 " },
        { "readMultipleOk", asIs(), readMultiple, "1 1,2,3" },
        { "readMultipleShort", shape ("ReadMultipleRecords", Shape::oneFewer), readMultiple, "0 42" },
        { "readMultipleNotOk", result ("ReadMultipleRecords"), readMultiple, "0 42" },
        { "exampleRecordOk", asIs(), exampleRecord, "1 cols=1,3 rec=2" },
        { "exampleRecordNotOkEmptiesColumns", result ("GetExampleRecord"), exampleRecord, "0 cols= rec=42" },
        { "exampleRecordNoReplyKeepsColumns", errorStatus ("GetExampleRecord"), exampleRecord, "0 cols=1,3 rec=42" },
        { "idsMatchingOk", asIs(), idsOfPrograms, "1 1,2,6" },
        { "idsMatchingNotOk", result ("GetIdsMatchingDataTypes"), idsOfPrograms, "0 100" },
        { "rowIdsForUuidsOk", asIs(), rowIdsForUuids, "1 1,3,0" },
        { "rowIdsForUuidsOneShort", shape ("GetRowIdsForUuids", Shape::oneFewer), rowIdsForUuids, "0 9" },
        { "storageSizeOk", asIs(), storageSize, "1 25" },
        { "storageSizeNotOkZeroes", result ("GetStorageSize"), storageSize, "0 0" },
        { "storageSizeNoReplyLeaves", errorStatus ("GetStorageSize"), storageSize, "0 77" },
        { "pelorinSizeOk", asIs(), pelorinSize, "201000000 1 201000000" },
        { "pelorinSizeNotOk", resultOverReply ("GetTotalPelorinDataSize", RESULT_NOT_IMPLEMENTED), pelorinSize, "0 0 5" },
        { "remapReferencesOk", asIs(), remapReferences, "1 log=" + remapLog },
        { "remapReferencesNotOkKeepsLog", resultOverReply ("RemapMultiSampleReferences"), remapReferences, "-1 log=" + remapLog },
        { "remapReferencesNoReply", errorStatus ("RemapMultiSampleReferences"), remapReferences, "-1 log=old" },
        { "remapTableOk", asIs(), remapTable, "1 entries=2 4->5 log=" + remapLog },
        { "remapTableNotOk", resultOverReply ("GetMultiSampleRemapTable"), remapTable, "0 entries=1 log=old" },
        { "collectionNamesOk", asIs(), collectionNames, "1 Factory Pianos,Partner Keys" },
        { "collectionNamesNotOk", result ("GetCollectionNames"), collectionNames, "0 old" },
        { "uniqueValuesOk", asIs(), [] (auto& l) { return uniqueValues (l, COLUMN_AUTHOR); }, "1 Me,Vesk" },
        { "uniqueValuesRefusedColumn", asIs(), [] (auto& l) { return uniqueValues (l, COLUMN_ID); }, "0 old" },
        { "instrumentsOk", asIs(), instruments, "1 x/y,Bass/Synth,Lead/Synth,Pad/Warm 3" },
        { "instrumentsShortSubCategories", shape ("GetInstruments", Shape::oneFewer), instruments, "1 x/y,Bass/Synth,Lead/Synth,Pad/ 3" },
        { "instrumentsNotOk", result ("GetInstruments"), instruments, "0 x/y 99" },
        { "instrumentsExtraSubCategoryIgnored", shape ("GetInstruments", Shape::oneMore), instruments, "1 x/y,Bass/Synth,Lead/Synth,Pad/Warm 3" },
        { "multiSampleListOk", asIs(), multiSampleList, "1 old,Grand Piano*,Grand Piano*" },
        { "multiSampleListShortUuidSkipped",
          [] (auto& sim) { sim.soundLibrary().store().withContents ([] (auto& c) { c.find (4)->record.mutable_info()->mutable_uuid()->resize (15); }); },
          multiSampleList, "1 old,Grand Piano*" },
        { "multiSampleListNotOk", result ("GetCollectionMultiSampleList"), multiSampleList, "0 old" },
        { "duplicateShortUuidKeepsPlace",
          [oddUuids] (auto& sim) { sim.addFault (service, "DuplicateSound", Fault::rawPayload (oddUuids.SerializeAsString())); },
          duplicateFromReply, "1 ids=1,7,8 failed= uuids=5665,null" },
        { "duplicateNotOk", result ("DuplicateSound"), duplicateFromReply, "0 ids=1 failed= uuids=" },
        { "deleteOk", asIs(), deleteRow6, "1" },
        { "deleteNotOk", result ("DeleteSound"), deleteRow6, "0" },
        { "addTagsOk", asIs(), tagRow1, "1" },
        { "addTagsNoReply", errorStatus ("AddTag"), tagRow1, "0" },
    };
}

class SoundLibraryOperationTest : public SoundLibraryFixture, public ::testing::WithParamInterface<OperationCase>
{
};

// The variant runs before the call so the simulator is set when the request arrives.
TEST_P (SoundLibraryOperationTest, ResultAndOutputsFollowTheReply)
{
    const OperationCase& c = GetParam();
    c.variant (*connection.sim);
    EXPECT_EQ (c.run (remote()), c.expected);
}

INSTANTIATE_TEST_SUITE_P (Replies, SoundLibraryOperationTest, ::testing::ValuesIn (operationCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
// Chunked operations: one call per chunk, progress after each, stop at the
// first failing chunk keeping what earlier chunks delivered.

struct ChunkCase
{
    const char* name;
    const char* method;
    std::vector<std::int64_t> rows;
    int chunkSize;
    int failingCall;                  // 0: none
    bool expectedOk;
    // Items per request, counted from the simulator's log by itemsOf, in call order.
    std::vector<int> expectedCallSizes;
    // Progress values passed to the callback, counted cumulatively: five rows in chunks of two
    // give 2, 4, 5.
    std::vector<int> expectedProgress;
    std::string expectedOutput;
};

void PrintTo (const ChunkCase& c, std::ostream* os) { *os << c.name; }

// Counts the items a logged request carries; any method not named here is read as a
// DeleteSoundRequest whose id ranges are expanded into a set to count rows.
int itemsOf (const std::string& method, const InstrumentSim::RequestRecord& r)
{
    if (method == "ExportToBuffer")
        return r.as<ExportToBufferRequest>().row_id_size();
    if (method == "ImportFromBuffer")
        return r.as<ImportFromBufferRequest>().buffer_size();
    if (method == "UpdateObjectInfo")
        return r.as<UpdateObjectInfoRequest>().object_info_size();
    if (method == "DuplicateSound")
        return r.as<DuplicateSoundRequest>().source_id_size();
    RowIdSet set;
    set.readFrom (r.as<DeleteSoundRequest>().id_range());
    return static_cast<int> (set.size());
}

// Runs the chunked operation of the method and describes its output.
bool runChunked (RemoteSoundLibrary& l, const ChunkCase& c, std::vector<int>& progress, std::string& output)
{
    auto onProgress = [&progress] (int done) { progress.push_back (done); };
    const std::string method = c.method;
    if (method == "ExportToBuffer")
    {
        // The stale buffer is gone afterwards: five rows give "5 buffers", and a failure on the
        // second call keeps the first chunk's two.
        std::vector<std::string> buffers { "stale" };
        const bool ok = l.exportToBuffers (c.rows, buffers, false, c.chunkSize, onProgress);
        output = std::to_string (buffers.size()) + " buffers";
        return ok;
    }
    if (method == "ImportFromBuffer")
    {
        std::vector<std::string> buffers;
        for (const auto row : c.rows)
            buffers.push_back (exportOfRow (row));
        auto r = staleImportResult();
        // Ten updates preset, so five updated records give updated=15: chunk results are added to
        // the caller's result, not reset.
        r.numRecordsUpdated = 10;
        const bool ok = l.importFromBuffers (buffers, {}, r, c.chunkSize, onProgress);
        output = describe (r);
        return ok;
    }
    if (method == "UpdateObjectInfo")
    {
        std::vector<ObjectInfo> infos;
        for (const auto row : c.rows)
            infos.push_back (sampleStore().sound (row)->record.info());
        // The preset 99 is never in the expected output, so the set is cleared even when no infos
        // are given.
        RowIdSet updated = RowIdSet::fromValues ({ 99 });
        const bool ok = l.updateObjectInfos (infos, updated, c.chunkSize, onProgress);
        output = "updated " + joined (updated.values());
        return ok;
    }
    if (method == "DuplicateSound")
    {
        SoundLibraryBase::DuplicateResult r;
        // The preset id 1 stays: five rows add five ids for "6 ids", while the UUID list counts
        // only the reply's.
        r.resultIds = { 1 };
        const bool ok = l.duplicateSounds (c.rows, {}, r, c.chunkSize, onProgress);
        output = std::to_string (r.resultIds.size()) + " ids " + std::to_string (r.resultUuids.size()) + " uuids";
        return ok;
    }
    // Deletion has no output, so the print is empty.
    const bool ok = l.deleteSoundsInChunks (c.rows, c.chunkSize, onProgress);
    output = "";
    return ok;
}

const std::vector<std::int64_t> fiveRows { 1, 2, 3, 4, 5 };
// The client refuses this row id before sending any request, in chunked deletes and in list reads
// and metadata updates alike.
constexpr std::int64_t largestRowId = std::numeric_limits<std::int64_t>::max();

// failingCall n makes the nth request fail: with chunks of two, two requests are sent, progress
// comes only after the first, and outputs keep the first chunk; a chunk size of 0 or -1 fails with
// nothing sent, and empty input succeeds with no request.
std::vector<ChunkCase> chunkCases()
{
    return {
        { "exportFiveByTwo", "ExportToBuffer", fiveRows, 2, 0, true, { 2, 2, 1 }, { 2, 4, 5 }, "5 buffers" },
        { "exportSecondChunkFails", "ExportToBuffer", fiveRows, 2, 2, false, { 2, 2 }, { 2 }, "2 buffers" },
        { "exportNothing", "ExportToBuffer", {}, 2, 0, true, {}, {}, "0 buffers" },
        { "exportChunkSizeZero", "ExportToBuffer", fiveRows, 0, 0, false, {}, {}, "0 buffers" },
        { "importFiveByTwo", "ImportFromBuffer", fiveRows, 2, 0, true, { 2, 2, 1 }, { 2, 4, 5 },
          "files=99 imported=0 updated=15 infos=0 skipped=1 records=1ue;2ue;3ue;4ue;5ue;" },
        { "importSecondChunkFails", "ImportFromBuffer", fiveRows, 2, 2, false, { 2, 2 }, { 2 },
          "files=99 imported=0 updated=12 infos=0 skipped=1 records=1ue;2ue;" },
        { "importNothing", "ImportFromBuffer", {}, 2, 0, true, {}, {}, "files=99 imported=0 updated=10 infos=0 skipped=1 records=" },
        { "updateInfosFiveByTwo", "UpdateObjectInfo", fiveRows, 2, 0, true, { 2, 2, 1 }, { 2, 4, 5 }, "updated 1,2,3,4,5" },
        { "updateInfosSecondChunkFails", "UpdateObjectInfo", fiveRows, 2, 2, false, { 2, 2 }, { 2 }, "updated 1,2" },
        { "updateInfosNothingClears", "UpdateObjectInfo", {}, 3, 0, true, {}, {}, "updated " },
        { "duplicateFiveByThree", "DuplicateSound", fiveRows, 3, 0, true, { 3, 2 }, { 3, 5 }, "6 ids 5 uuids" },
        { "duplicateSecondChunkFails", "DuplicateSound", fiveRows, 2, 2, false, { 2, 2 }, { 2 }, "3 ids 2 uuids" },
        { "duplicateChunkSizeNegative", "DuplicateSound", fiveRows, -1, 0, false, {}, {}, "1 ids 0 uuids" },
        { "deleteFiveByTwo", "DeleteSound", fiveRows, 2, 0, true, { 2, 2, 1 }, { 2, 4, 5 }, "" },
        { "deleteSecondChunkFails", "DeleteSound", fiveRows, 2, 2, false, { 2, 2 }, { 2 }, "" },
        { "deleteLargestRowIdRefused", "DeleteSound", { 1, largestRowId }, 2, 0, false, {}, {}, "" },
    };
}

class SoundLibraryChunkTest : public SoundLibraryFixture, public ::testing::WithParamInterface<ChunkCase>
{
};

TEST_P (SoundLibraryChunkTest, OneCallPerChunkProgressAfterEach)
{
    const ChunkCase& c = GetParam();
    // failAt takes the call number, so earlier calls of the method succeed.
    if (c.failingCall > 0)
        simLibrary().failAt (c.method, c.failingCall, RESULT_GENERIC_FAILURE);

    std::vector<int> progress;
    std::string output;
    EXPECT_EQ (runChunked (remote(), c, progress, output), c.expectedOk);

    std::vector<int> sizes;
    for (const auto& r : connection.sim->log().of (service, c.method))
        sizes.push_back (itemsOf (c.method, r));
    EXPECT_EQ (sizes, c.expectedCallSizes);
    EXPECT_EQ (progress, c.expectedProgress);
    EXPECT_EQ (output, c.expectedOutput);
}

INSTANTIATE_TEST_SUITE_P (Chunks, SoundLibraryChunkTest, ::testing::ValuesIn (chunkCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (SoundLibraryFixture, ListReadRefusesARowASetCannotHold)
{
    SoundLibraryBase::Records records;
    // A list holding the largest row id fails before anything is sent, as does a metadata update
    // for it.
    EXPECT_FALSE (remote().readMultipleRecords (std::vector<std::int64_t> { 1, largestRowId }, records));
    EXPECT_FALSE (remote().updateMetadata (largestRowId, {}, Record()));
    EXPECT_EQ (calls ("ReadMultipleRecords") + calls ("UpdateMetadata"), 0u);

    // Duplicates and order do not matter: {3,1,3} reads two records, the second being row 3.
    ASSERT_TRUE (remote().readMultipleRecords (std::vector<std::int64_t> { 3, 1, 3 }, records));
    ASSERT_EQ (records.size(), 2);
    EXPECT_EQ (records.Get (1).id(), 3);
}

TEST_F (SoundLibraryFixture, RowAndUuidLookupsNeedExactlyOneAnswer)
{
    std::int64_t rowId = -1;
    // Exactly one id is expected: a reply with one too many fails and leaves rowId at -1, and the
    // unknown row 77 gives no UUID.
    EXPECT_TRUE (remote().getRowIdForUuid (uuidOfRow (5), rowId));
    EXPECT_EQ (rowId, 5);

    simLibrary().setShape ("GetRowIdsForUuids", Shape::oneMore);
    rowId = -1;
    EXPECT_FALSE (remote().getRowIdForUuid (uuidOfRow (5), rowId));
    EXPECT_EQ (rowId, -1);

    Poco::UUID uuid;
    EXPECT_TRUE (remote().getUuidOfRowId (3, uuid));
    EXPECT_EQ (uuid, uuidOfRow (3));
    EXPECT_FALSE (remote().getUuidOfRowId (77, uuid));
}

//==============================================================================
// Request wire forms: sparse sets, plain lists, UUID bytes, sorted sets.

struct WireCase
{
    // The test name, the method whose logged requests are compared, and run making one or more
    // calls.
    const char* name;
    const char* method;
    std::function<void (RemoteSoundLibrary&)> run;
    std::vector<std::string> expectedHex;  // one per request, in order
};

void PrintTo (const WireCase& c, std::ostream* os) { *os << c.name; }

std::string lowerHex (const std::string& bytes)
{
    // Lowercased so expectations need not follow hexBytes' letter case.
    std::string hex = vesk_test::hexBytes (bytes);
    for (char& c : hex)
        c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    return hex;
}

std::vector<WireCase> wireCases()
{
    // countingHex is the expected start of a request carrying this UUID; some cases expect more
    // fields after it.
    const Poco::UUID counting ("00010203-0405-0607-0809-0a0b0c0d0e0f");
    const std::string countingHex = "0a 10 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";
    // readMultipleSparse expects the same bytes as deleteSparse for rows {7,5,6,5}, so order and
    // duplicates do not change the set sent; deleteInChunks and duplicateSetOnePerCall each expect
    // two requests.
    return {
        { "deleteSparse", "DeleteSound", [] (auto& l) { l.deleteSounds (RowIdSet::fromValues ({ 5, 6, 7 })); }, { "0a 02 05 08" } },
        { "deleteInChunks", "DeleteSound", [] (auto& l) { l.deleteSoundsInChunks ({ 5, 6, 7 }, 2, {}); }, { "0a 02 05 07", "0a 02 07 08" } },
        { "exportPlain", "ExportToBuffer", [] (auto& l) { std::vector<std::string> b; l.exportToBuffers ({ 5, 300 }, b, false, 2, {}); },
          { "0a 03 05 ac 02" } },
        { "duplicatePlain", "DuplicateSound",
          [] (auto& l) {
              SoundLibraryBase::DuplicateOptions o;
              o.shouldRename = true;
              SoundLibraryBase::DuplicateResult r;
              l.duplicateSounds (std::vector<std::int64_t> { 5, 300 }, o, r, 2, {});
          },
          { "0a 03 05 ac 02 10 01" } },
        { "duplicateSetOnePerCall", "DuplicateSound",
          [] (auto& l) { SoundLibraryBase::DuplicateResult r; l.duplicateSounds (RowIdSet::fromValues ({ 9, 7 }), {}, r); },
          { "0a 01 07", "0a 01 09" } },
        { "readMultipleSparse", "ReadMultipleRecords",
          [] (auto& l) { SoundLibraryBase::Records r; l.readMultipleRecords (std::vector<std::int64_t> { 7, 5, 6, 5 }, r); },
          { "0a 02 05 08" } },
        { "preloadUuidBytes", "SetSampleCollectionPreload", [counting] (auto& l) { l.setSampleCollectionPreload (counting, true); },
          { countingHex + " 10 01" } },
        { "rowIdsForUuids", "GetRowIdsForUuids", [counting] (auto& l) { std::vector<std::int64_t> r; l.getRowIdsForUuids ({ counting }, r); },
          { countingHex } },
        { "banksAscending", "GetCollectionMultiSampleList",
          [] (auto& l) { std::vector<std::pair<Poco::UUID, std::string>> r; l.getCollectionMultiSampleList (r, { "B", "A" }); },
          { "0a 01 41 0a 01 42" } },
        { "exampleColumnsAscending", "GetExampleRecord",
          [] (auto& l) { std::set<SoundLibraryBase::Column> c { COLUMN_NAME, COLUMN_UUID }; Record e; l.getExampleRecord (RowIdSet::fromValues ({ 3 }), c, e); },
          { "0a 02 03 04 12 02 01 03" } },
        { "metadataEmptyExample", "UpdateMetadata", [] (auto& l) { l.updateMetadata (std::int64_t { 3 }, {}, Record()); },
          { "0a 02 03 04 1a 00" } },
        { "uniqueValues", "GetUniqueStringValues", [] (auto& l) { std::set<std::string> v; l.getUniqueStringValues (COLUMN_NAME, v, DATA_TYPE_PROGRAM); },
          { "08 03 10 04" } },
        { "readRowZero", "ReadRecord", [] (auto& l) { Record r; l.readRecord (std::int64_t { 0 }, r); }, { "08 00" } },
        { "tagsInOrder", "AddTag", [] (auto& l) { l.addTags (RowIdSet::fromValues ({ 1 }), { "b", "a" }); }, { "0a 02 01 02 12 01 62 12 01 61" } },
        { "importFolderPath", "ImportFolder",
          [] (auto& l) {
              SoundLibraryBase::ImportOptions o;
              o.path = Poco::Path ("/Sounds/New", Poco::Path::PATH_UNIX);
              o.dryRun = true;
              SoundLibraryBase::ImportResult r;
              l.importFolder (o, r);
          },
          { "0a 0b 2f 53 6f 75 6e 64 73 2f 4e 65 77 20 01" } },
    };
}

class SoundLibraryWireTest : public SoundLibraryFixture, public ::testing::WithParamInterface<WireCase>
{
};

TEST_P (SoundLibraryWireTest, RequestCarriesTheDocumentedForm)
{
    const WireCase& c = GetParam();
    c.run (remote());
    std::vector<std::string> hex;
    // Every logged request of the method in order, so an extra or missing request fails the
    // comparison.
    for (const auto& r : connection.sim->log().of (service, c.method))
        hex.push_back (lowerHex (r.request));
    EXPECT_EQ (hex, c.expectedHex);
}

INSTANTIATE_TEST_SUITE_P (Requests, SoundLibraryWireTest, ::testing::ValuesIn (wireCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
// Deadlines

struct DeadlineCase
{
    // Method name, the client's call and long deadlines in milliseconds, the call form, and the
    // deadline forMethod must return.
    const char* method;
    std::int32_t callMs;
    std::int32_t longMs;
    Lumerant::SoundLibraryCallForm form;
    std::int32_t expected;
};

// Worked from the table: GetMultiSampleRemapTable gives 30000 at a call deadline of 1000 and 60000
// at 60000 in sync form, -1 in async form; DeleteView gives 500 whatever the client's; ReadRecord,
// AddTag and unknown methods take the call deadline; ReadMultipleRecords, ImportFromBuffer and
// DuplicateSound take the long one; ExportAll, GenerateReport and async ImportFolder give -1.
TEST (SoundLibraryDeadlines, EachMethodTakesItsDeadlineFromTheClientsOfTheMoment)
{
    using Lumerant::SoundLibraryCallForm;
    using Lumerant::SoundLibraryDeadlines;
    const auto sync = SoundLibraryCallForm::synchronous;
    const auto async = SoundLibraryCallForm::asynchronous;
    const DeadlineCase cases[] = {
        { "GetMultiSampleRemapTable", 1000, 4000, sync, 30000 },
        { "GetMultiSampleRemapTable", 60000, 4000, sync, 60000 },
        { "GetMultiSampleRemapTable", 1000, 4000, async, -1 },
        { "DeleteView", 1000, 4000, sync, 500 },
        { "DeleteView", 60000, 90000, sync, 500 },
        { "ReadRecord", 1000, 4000, sync, 1000 },
        { "AddTag", 1234, 4000, sync, 1234 },
        { "GetAllSampleCollectionInfo", 1000, 4000, sync, 1000 },
        { "ReadMultipleRecords", 1000, 4000, sync, 4000 },
        { "ImportFromBuffer", 5000, 300000, sync, 300000 },
        { "DuplicateSound", 1000, 4000, sync, 4000 },
        { "ImportFolder", 1000, 4000, async, -1 },
        { "ExportAll", 1000, 4000, sync, -1 },
        { "GenerateReport", 1000, 4000, sync, -1 },
        { "NoSuchMethod", 1000, 4000, sync, 1000 },
    };
    // The failure message names the method and both deadlines of the failing case.
    for (const auto& c : cases)
        EXPECT_EQ (SoundLibraryDeadlines::forMethod (c.method, c.callMs, c.longMs, c.form), c.expected)
            << c.method << " " << c.callMs << "/" << c.longMs;
}

TEST_F (SoundLibraryFixture, RemapTableOutwaitsAShortCallDeadline)
{
    // A 1000 ms call deadline; the remap table's answer comes after 1500 ms yet succeeds, as its
    // deadline at this setting is 30000 per the table above.
    connection.client->setDefaultDeadline (1000);
    connection.sim->addFault (service, "GetMultiSampleRemapTable", Fault::delayed (1500ms), 1);
    // Past the call deadline but well before the client's default one (5 s):
    // a call that waited the default instead of the deadline set above would
    // get its answer. Dropped unsent when the test ends first.
    connection.sim->addFault (service, "GetCollectionNames", Fault::delayed (3s), 1);

    std::map<Poco::UUID, Poco::UUID> table;
    std::string log;
    EXPECT_TRUE (remote().getMultiSampleRemapTable (partnerPianoSource(), { "Partner Keys" }, table, log));
    EXPECT_EQ (table.size(), 1u);

    std::vector<std::string> names;
    // This answer comes after 3 s, past the 1000 ms deadline, so the call fails.
    EXPECT_FALSE (remote().getCollectionNames ({}, names));
}

//==============================================================================
// The store's changes come back as notifications.

class RecordingListener : public SoundLibraryBase::Listener
{
public:
    // Records each notification as a line of text under the mutex, since notifications may arrive
    // on another thread while a test takes them.
    void sampleCollectionsAdded (SoundLibraryBase&, const SoundLibraryBase::CollectionNames& added) override
    {
        record ("added " + joinedNames (added));
    }
    void sampleCollectionsRemoved (SoundLibraryBase&, const SoundLibraryBase::CollectionNames& removed) override
    {
        record ("removed " + joinedNames (removed));
    }
    void sampleCollectionPreloadChanged (SoundLibraryBase&, const Poco::UUID&, bool preload) override
    {
        record (std::string ("preload ") + (preload ? "on" : "off"));
    }
    void soundsAdded (SoundLibraryBase&, const RowIdSet& ids) override { record ("sounds added " + joined (ids.values())); }
    void soundsRemoved (SoundLibraryBase&, const RowIdSet& ids) override { record ("sounds removed " + joined (ids.values())); }
    void soundsChanged (SoundLibraryBase&, const RowIdSet& ids) override { record ("sounds changed " + joined (ids.values())); }
    void soundLibraryDeleted (SoundLibraryBase& library) override
    {
        record ("deleted");
        // Optional hook run after recording, so a test can call into the library during its
        // deleted notification.
        if (onDeleted)
            onDeleted (library);
    }

    // Swaps the calls out under the lock and returns them, leaving the list empty for the next
    // step.
    std::vector<std::string> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::vector<std::string> taken;
        taken.swap (calls);
        return taken;
    }

    std::function<void (SoundLibraryBase&)> onDeleted;

private:
    static std::string joinedNames (const SoundLibraryBase::CollectionNames& names)
    {
        std::vector<std::string> list;
        for (const auto& [uuid, name] : names)
            list.push_back (name);
        return joined (list);
    }

    void record (std::string what)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        calls.push_back (std::move (what));
    }

    std::mutex mutex;
    std::vector<std::string> calls;
};

TEST_F (SoundLibraryFixture, StoreChangesComeBackAsNotifications)
{
    RecordingListener listener;
    remote().addListener (&listener);
    // Waits for the client's checkpoint within eventBoundMs before taking what was recorded, so
    // each step sees the notifications its own call caused.
    auto settle = [this, &listener] {
        EXPECT_TRUE (connection.client->checkpoint (eventBoundMs));
        return listener.take();
    };
    using Calls = std::vector<std::string>;

    SoundLibraryBase::ImportOptions unique;
    unique.makeUnique = true;
    SoundLibraryBase::ImportResult imported;
    // makeUnique imports row 1's export as a new row 7 whose UUID differs from row 1's, carrying
    // the same settings.
    ASSERT_TRUE (remote().importFromBuffer (exportOfRow (1), unique, imported));
    ASSERT_EQ (imported.importedRecords.size(), 1u);
    EXPECT_EQ (imported.importedRecords[0].rowId, 7);
    EXPECT_NE (imported.importedRecords[0].uuid, uuidOfRow (1));
    EXPECT_EQ (settle(), Calls { "sounds added 7" });
    EXPECT_EQ (simLibrary().store().sound (7)->settings, "pad settings");

    ASSERT_TRUE (remote().addTags (RowIdSet::fromValues ({ 1, 2 }), { "soft" }));  // row 1 has it already
    // Only row 2 is reported changed.
    EXPECT_EQ (settle(), Calls { "sounds changed 2" });

    Record example;
    example.mutable_info()->set_rating (1);
    // Rating 1 from the example is written to both rows; the store's row 2 shows it.
    ASSERT_TRUE (remote().updateMetadata (RowIdSet::fromValues ({ 1, 2 }), { COLUMN_RATING }, example));
    EXPECT_EQ (settle(), Calls { "sounds changed 1,2" });
    EXPECT_EQ (simLibrary().store().sound (2)->record.info().rating(), 1u);

    ASSERT_TRUE (remote().deleteSounds (RowIdSet::fromValues ({ 6, 7 })));
    EXPECT_EQ (settle(), Calls { "sounds removed 6,7" });
    // Seven rows after the import, less rows 6 and 7, leaves 5.
    EXPECT_EQ (simLibrary().store().size(), 5u);

    ASSERT_TRUE (remote().setSampleCollectionPreload (collectionUuid (1), true));
    EXPECT_EQ (settle(), Calls { "preload on" });
    // The library's collection map follows the preload notification.
    EXPECT_TRUE (remote().getSampleCollections().at (collectionUuid (1)).preload);

    // Collections changed on the simulator alone still reach listeners; one added and one removed
    // leave the map at three.
    simLibrary().addCollection ({ "Fresh", SoundRecordStore::uuidBytes ("5665736b-0200-0000-0001-ffffffff0009"), false, 5, 0 });
    EXPECT_EQ (settle(), Calls { "added Fresh" });
    ASSERT_TRUE (simLibrary().removeCollection (sampleStore().collections()[0].uuid));
    EXPECT_EQ (settle(), Calls { "removed Factory Pianos" });
    EXPECT_EQ (remote().getSampleCollections().size(), 3u);

    // A refused change changes nothing and says nothing.
    simLibrary().setResult ("DeleteSound", RESULT_GENERIC_FAILURE);
    EXPECT_FALSE (remote().deleteSounds (RowIdSet::fromValues ({ 1 })));
    EXPECT_EQ (settle(), Calls {});
    EXPECT_TRUE (simLibrary().store().sound (1).has_value());

    remote().removeListener (&listener);
}

TEST_F (SoundLibraryFixture, PreloadCallSkippedOnlyWhenTheKnownMapShowsTheFlag)
{
    // Collection 0 is preloaded, collection 1 is not.
    EXPECT_TRUE (remote().setSampleCollectionPreload (collectionUuid (0), true));
    // Collection 0 is known to be preloaded, so no request goes out and the call still reports
    // true.
    EXPECT_EQ (calls ("SetSampleCollectionPreload"), 0u);

    EXPECT_TRUE (remote().setSampleCollectionPreload (collectionUuid (1), true));
    EXPECT_EQ (calls ("SetSampleCollectionPreload"), 1u);

    const Poco::UUID unknown ("5665736b-0000-0000-0001-ffffffff00ff");
    EXPECT_FALSE (remote().setSampleCollectionPreload (unknown, false));  // the instrument knows no such collection
    // Unknown collections are sent, giving two requests so far.
    EXPECT_EQ (calls ("SetSampleCollectionPreload"), 2u);

    // A map the fill could not fill knows nothing: every request goes out.
    connection.client->disconnect();
    // Only the first fill after reconnecting fails, with RESULT_MEMORY_ERROR.
    connection.sim->addFault (service, "GetAllSampleCollectionInfo", Fault::resultCode (RESULT_MEMORY_ERROR), 1);
    connection.connectAndSubscribe();
    EXPECT_FALSE (remote().areSampleCollectionsKnown());
    EXPECT_TRUE (remote().setSampleCollectionPreload (collectionUuid (0), true));
    EXPECT_EQ (calls ("SetSampleCollectionPreload"), 3u);
}

TEST_F (SoundLibraryFixture, InvalidTextIsSentAndLeftToTheInstrumentToRefuse)
{
    // The second tag holds a byte the simulator cannot read as text; the client sends it anyway
    // and reports failure.
    EXPECT_FALSE (remote().addTags (RowIdSet::fromValues ({ 1 }), { "ok", "\xff" }));
    EXPECT_EQ (calls ("AddTag"), 1u);
    EXPECT_EQ (connection.sim->violations().size(), 1u);  // the instrument could not read it
    connection.sim->clearViolations();
    // Row 1 keeps its two tags, so even the readable "ok" was not added.
    EXPECT_EQ (simLibrary().store().sound (1)->record.info().tag_size(), 2);
}

TEST_F (SoundLibraryFixture, GetSampleCollectionUuidIsNeverSent)
{
    std::vector<std::string> names;
    // The names from one call feed the next; neither call resolves names through
    // GetSampleCollectionUuid.
    remote().getCollectionNames ({ DATA_TYPE_MULTISAMPLE }, names);
    std::vector<std::pair<Poco::UUID, std::string>> list;
    remote().getCollectionMultiSampleList (list, { names.begin(), names.end() });
    EXPECT_EQ (calls ("GetSampleCollectionUuid"), 0u);
}

//==============================================================================
// The first fill against notifications that arrive while it waits.

TEST_F (SoundLibraryFixture, FillKeepsRemovalsAndGivesSizesToCollectionsAddedMeanwhile)
{
    // The connection is rebuilt so that the fill made while connecting can be held.
    connection.client->disconnect();
    connection.sim->addFault (service, "GetAllSampleCollectionInfo", Fault::held(), 1);
    // The fill's answer is kept back while the test subscribes and publishes;
    // its deadline must outlast that however slowly the machine runs.
    connection.client->setDefaultDeadline (30000);

    const auto& collections = sampleStore().collections();
    int result = -1;
    // connect blocks on the held fill, so it runs on its own thread while the test publishes.
    std::thread connecting ([this, &result] { result = connection.connect(); });
    ASSERT_TRUE (connection.sim->waitForHeld (1, 5s));

    // The receive thread runs already: once a checkpoint passes, notifications reach the library.
    ASSERT_TRUE (connection.waitForSubscription());
    // Builds a publish message for a removed collection carrying its name and UUID text.
    auto removed = [] (const SoundRecordStore::Collection& c) {
        ServerPublishMessage m;
        m.set_object_id (1);
        m.mutable_sound_library_sample_collection_removed()->add_name (c.name);
        m.mutable_sound_library_sample_collection_removed()->add_uuid (uuidOf (c.uuid).toString());
        return m;
    };
    auto added = [] (const std::string& name, const Poco::UUID& uuid) {
        ServerPublishMessage m;
        m.set_object_id (1);
        m.mutable_sound_library_sample_collection_added()->add_name (name);
        m.mutable_sound_library_sample_collection_added()->add_uuid (uuid.toString());
        return m;
    };
    const Poco::UUID fresh ("5665736b-0200-0000-0001-ffffffff0042");
    // Collection 0 is removed, collection 1 announced again under a new name, and a collection the
    // simulator's store lacks is added.
    connection.sim->publish (removed (collections[0]));
    connection.sim->publish (added ("Partner Keys (new name)", collectionUuid (1)));
    connection.sim->publish (added ("Fresh", fresh));
    ASSERT_TRUE (connection.client->checkpoint (eventBoundMs));

    // The fill's answer is released only after the notifications were delivered, so it arrives
    // older than them.
    connection.sim->releaseHeld();
    connecting.join();
    ASSERT_EQ (result, 0);

    const auto map = remote().getSampleCollections();
    EXPECT_EQ (map.count (collectionUuid (0)), 0u);  // the fill's older answer does not bring it back
    // Collection 1 ends with the fill's name and size, not the name from the notification.
    ASSERT_EQ (map.count (collectionUuid (1)), 1u);
    EXPECT_EQ (map.at (collectionUuid (1)).name, "Partner Keys");
    EXPECT_EQ (map.at (collectionUuid (1)).storageSizeBytes, 80000000u);
    ASSERT_EQ (map.count (fresh), 1u);
    // The collection added while the fill waited gets size 0, as the fill's answer has no entry
    // for it.
    EXPECT_EQ (map.at (fresh).storageSizeBytes, 0u);
    EXPECT_EQ (map.count (collectionUuid (2)), 1u);
    EXPECT_TRUE (remote().areSampleCollectionsKnown());
}

//==============================================================================
// Life across a closed connection.

TEST_F (SoundLibraryFixture, HolderKeepsAWorkingLibraryAcrossAClose)
{
    std::shared_ptr<RemoteSoundLibrary> held = connection.client->getSharedSoundLibrary();
    ASSERT_EQ (held.get(), &remote());
    // The mixer feedback is held as well and released last at the end.
    auto feedback = connection.client->getSharedPerformanceMixerFeedback();
    ASSERT_NE (feedback, nullptr);

    RecordingListener listener;
    held->addListener (&listener);

    std::atomic<bool> stop { false };
    std::atomic<int> succeeded { 0 }, failed { 0 };
    // Loops two calls until stopped or after more than 20 failures, counting each loop's outcome.
    std::thread user ([&] {
        while (! stop.load())
        {
            std::uint64_t size = 0;
            Record record;
            const bool ok = held->getTotalPelorinDataSize (size) && held->readRecord (std::int64_t { 1 }, record);
            (ok ? succeeded : failed).fetch_add (1);
            if (failed.load() > 20)
                break;
        }
    });

    // More than three successes before the disconnect and more than 20 failures after it show the
    // held library keeps answering, with failure once closed.
    ASSERT_TRUE (waitUntil ([&] { return succeeded.load() > 3; }));
    connection.client->disconnect();
    ASSERT_TRUE (waitUntil ([&] { return failed.load() > 20; }));
    stop = true;
    user.join();

    EXPECT_EQ (connection.client->getSoundLibrary(), nullptr);
    EXPECT_EQ (held->getClient(), nullptr);
    // The log size is taken after the user thread stopped, so the unchanged size shows a call on
    // the closed library sends nothing.
    const std::size_t sent = connection.sim->log().size();
    std::uint64_t size = 0;
    EXPECT_FALSE (held->getTotalPelorinDataSize (size));
    EXPECT_EQ (connection.sim->log().size(), sent);
    // No deleted notification while the library is still held.
    EXPECT_TRUE (listener.take().empty());

    // The client goes first; the library's end must not reach for it.
    connection.client.reset();
    held.reset();
    feedback.reset();
    // The deleted notification comes once all three holders are gone, with the client already
    // destroyed.
    EXPECT_EQ (listener.take(), std::vector<std::string> { "deleted" });
}

TEST_F (SoundLibraryFixture, ListenersToldOfTheEndMayStillAskTheLibrary)
{
    RecordingListener listener;
    std::string seen;
    // Runs inside the deleted notification, asking the library for a size and for its collections.
    listener.onDeleted = [&seen] (SoundLibraryBase& library) {
        std::uint64_t size = 1;
        seen = std::to_string (library.getTotalPelorinDataSize (size)) + " " + std::to_string (library.getSampleCollections().size());
    };
    remote().addListener (&listener);
    // Without outside holders the disconnect ends the library at once, and its listener is told.
    connection.client->disconnect();
    EXPECT_EQ (listener.take(), std::vector<std::string> { "deleted" });
    // The size call fails, but the collection map still has its three entries.
    EXPECT_EQ (seen, "0 3");
}

TEST_F (SoundLibraryFixture, ACallInFlightKeepsItsStubThroughAReconnect)
{
    // Only the first GetTotalPelorinDataSize is held.
    connection.sim->addFault (service, "GetTotalPelorinDataSize", Fault::held(), 1);
    std::shared_ptr<RemoteSoundLibrary> held = connection.client->getSharedSoundLibrary();

    std::atomic<bool> done { false };
    // Blocks in the held call on its own thread.
    std::thread caller ([&] {
        std::uint64_t size = 0;
        held->getTotalPelorinDataSize (size);
        done = true;
    });
    ASSERT_TRUE (connection.sim->waitForHeld (1, 5s));

    connection.client->disconnect();
    connection.connectAndSubscribe();  // the connection's stubs are made anew
    // The answer reaches the call made before the reconnect, so the caller returns.
    connection.sim->releaseHeld();
    caller.join();
    EXPECT_TRUE (done.load());

    std::uint64_t size = 0;
    // The reconnected client has a new library, distinct from the held one, and it answers.
    EXPECT_TRUE (remote().getTotalPelorinDataSize (size));
    EXPECT_NE (held.get(), &remote());
}

} // namespace
