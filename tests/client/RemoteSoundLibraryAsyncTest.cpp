// The sound library's asynchronous operations against the simulated
// instrument: each operation under each way a call can end, with what its
// callback receives, how often and on which thread, and what it does to the
// caller's outputs; the requests they send.

#include "SoundLibraryTestSupport.h"
#include "TestObjectTree.h"

#include "client/RemoteSoundLibrary.h"
#include "instrument-sim/SoundLibrarySim.h"
#include "instrument-sim/SoundRecordStore.h"

#include "API/Message/SoundLibraryMessages.pb.h"

#include <gtest/gtest.h>

#include <Poco/UUID.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using namespace ClientTest;
using namespace SoundLibraryTest;
using namespace VeskProtocolMessage;
using InstrumentSim::Fault;
using InstrumentSim::SoundRecordStore;
using Lumerant::RemoteSoundLibrary;
using Lumerant::SoundLibraryBase;
using RowIdSet = SoundLibraryBase::RowIdSet;

//==============================================================================
// Callbacks are plain functions: they write what they receive here.

struct Report
{
    // The outcome as one string: "1" or "0" for the ok flag, then a space and the callback's
    // description when it has one, so each expected string in operations() is compared whole.
    std::string text;
    // Name of the thread the callback ran on, from currentThreadName(); the parameterised test
    // expects "rpcz worker" when an answer or error status arrives, and the caller's own thread
    // when the call ends without one.
    std::string thread;
};

// Callbacks are plain function pointers with no captured state, so what they receive goes into
// this file-wide list; the mutex guards it because callbacks run on a worker thread while the test
// thread polls and takes.
std::mutex reportMutex;
std::vector<Report> reports;

// Appends one report; e.g. report (true, "3") stores "1 3", and report (false, "") stores just
// "0".
void report (bool ok, const std::string& text)
{
    const std::lock_guard<std::mutex> lock (reportMutex);
    reports.push_back ({ std::to_string (ok) + (text.empty() ? "" : " " + text), currentThreadName() });
}

// Moves every report out and leaves the list empty under one lock, so a callback landing meanwhile
// is either taken now or kept for the next take; SetUp calls it to drop reports left by an earlier
// test.
std::vector<Report> takeReports()
{
    const std::lock_guard<std::mutex> lock (reportMutex);
    return std::exchange (reports, {});
}

// Counts without consuming, for waitUntil polling before the reports are taken.
std::size_t reportCount()
{
    const std::lock_guard<std::mutex> lock (reportMutex);
    return reports.size();
}

// The path is printed in Unix form so expected strings do not depend on the platform's separators;
// the expected "files=0 records=0 skipped=" on failure shows an emptied result.
void onImportFolder (bool ok, const Poco::Path& path, const SoundLibraryBase::ImportResult& r)
{
    report (ok, path.toString (Poco::Path::PATH_UNIX) + " files=" + std::to_string (r.numFilesImported)
                    + " records=" + std::to_string (r.numRecordsImported) + " skipped=" + joined (r.skippedFiles));
}

void onExportAll (bool ok, int files) { report (ok, std::to_string (files)); }

// Prints the rows the caller passed, then the file count; "{1,2,6} 0" in the no-answer case shows
// the rows still come back while the count is zero.
void onExportLibrary (bool ok, const RowIdSet& rows, int files) { report (ok, describe (rows) + " " + std::to_string (files)); }

// Prints the number of list pointers received, which counts null entries too: the call passes
// three pointers, one of them null, and every ending expects "3 lists".
void onExportSoundList (bool ok, const std::vector<Lumerant::Object::Ptr>& lists, int files)
{
    report (ok, std::to_string (lists.size()) + " lists " + std::to_string (files));
}

// "none" marks a null list pointer, which ANullBundleCallsBackWithFalseAtOnce relies on.
void onExportBundle (bool ok, const Lumerant::Object::Ptr& list, int files)
{
    report (ok, std::string (list != nullptr ? "list " : "none ") + std::to_string (files));
}

// Number of updates, then each as performance row/backup row:old names>new names; the canned reply
// from SetUp prints "1 3/9:Warm Pad>Warm Pad 2".
void onUpdateProgram (bool ok, const SoundLibraryBase::UpdateProgramInPerformanceResult& result)
{
    std::string text = std::to_string (result.size());
    for (const auto& u : result)
        text += " " + std::to_string (u.performanceRowId) + "/" + std::to_string (u.backupRowId) + ":"
                + joined (u.oldProgramNames) + ">" + joined (u.newProgramNames);
    report (ok, text);
}

// These callbacks take the output by non-const reference and print it, so the expected strings
// show whether the caller's preset value (e.g. "{99}" or "old report") or the reply's value
// arrived.
void onConversion (bool ok, RowIdSet& rows) { report (ok, describe (rows)); }
void onReport (bool ok, std::string& text) { report (ok, text); }

// Only the names are printed; with the preset entry "old" first, "old,Grand Piano" shows the
// reply's entry added after it rather than replacing it.
void onMultiSampleList (bool ok, RemoteSoundLibrary::MultiSampleList& list)
{
    std::vector<std::string> names;
    for (const auto& entry : list)
        names.push_back (entry.second);
    report (ok, joined (names));
}

// Table size then the log text; failures print "0 old log", so neither table nor log was written.
void onRemapTable (bool ok, RemoteSoundLibrary::RemapTable& table, std::string& log)
{
    report (ok, std::to_string (table.size()) + " " + log);
}

void onRemap (bool ok, std::string& log) { report (ok, log); }

//==============================================================================
// Outputs the caller passes, preset so that a change shows.
struct Outputs
{
    // Each output starts with a value no reply produces, so a test can tell an untouched output
    // from a written one.
    RowIdSet converted = RowIdSet::fromValues ({ 99 });
    std::string report = "old report";
    RemoteSoundLibrary::MultiSampleList multiSamples { { Poco::UUID(), "old" } };
    RemoteSoundLibrary::RemapTable table;
    std::string log = "old log";
};

class AsyncFixture : public SampleStoreFixture
{
protected:
    AsyncFixture() : SampleStoreFixture (46200) {}

    // Canned replies are registered on the simulated library before the base SetUp runs; the four
    // export methods reuse one serialised ExportAllResponse.
    void SetUp() override
    {
        takeReports();
        auto& library = simLibrary();

        ImportFolderResponse folder;
        folder.set_num_files_imported (2);
        folder.set_num_records_imported (3);
        folder.add_skipped_file ("broken.prg");
        library.setCannedReply ("ImportFolder", folder);
        for (const char* method : { "ExportAll", "ExportLibrary", "ExportSoundList", "ExportSoundListBundle" })
        {
            ExportAllResponse exported;  // the four replies share their fields
            exported.set_num_files_exported (3);
            library.setCannedReply (method, exported.SerializeAsString());
        }
        UpdateProgramInPerformanceResponse updated;
        auto* record = updated.add_record();
        record->set_performance_row_id (3);
        record->set_backup_row_id (9);
        record->add_old_program_name ("Warm Pad");
        record->add_new_program_name ("Warm Pad 2");
        library.setCannedReply ("UpdateProgramInPerformance", updated);
        // The pair 4,6 reaches the caller as rows {4,5}: the second number is one past the last
        // row.
        PerformSoundConversionTasksResponse converted;
        converted.add_id_range (4);
        converted.add_id_range (6);
        library.setCannedReply ("PerformSoundConversionTasks", converted);
        GenerateReportResponse generated;
        generated.set_generated_report ("all well");
        library.setCannedReply ("GenerateReport", generated);

        SampleStoreFixture::SetUp();
        // Recorded here because the notSent and closedWhilePending endings, and the null-bundle
        // test, expect the callback on this thread.
        callerThread = currentThreadName();
    }

    // Two reference-counted test objects sharing one notification state, passed as sound lists;
    // the parameterised test checks their counts return to zero once library and client are gone.
    TestTree::NotificationState objectState;
    TestTree::TestObject firstList { "Favourites", objectState };
    TestTree::TestObject secondList { "Live", objectState };
    Outputs outputs;
    std::string callerThread;
};

//==============================================================================
// Every operation under every ending: OK, not OK, an error status, a request
// that cannot be sent, and the connection closing while the call waits (whose
// answer, arriving later, is dropped).

enum class Ending
{
    ok,
    // The simulator builds its full reply but writes RESULT_FILE_IO_ERROR as the result code.
    notOk,
    // The call ends with RPC error status -5 and no reply fields.
    errorStatus,
    // The client is disconnected before the call, so no request reaches the simulator.
    notSent,
    // The answer is held, the client disconnects while waiting, and the answer released afterwards
    // must not cause a second callback.
    closedWhilePending
};

const char* endingName (Ending e)
{
    switch (e)
    {
        case Ending::ok:                return "ok";
        case Ending::notOk:             return "notOk";
        case Ending::errorStatus:       return "errorStatus";
        case Ending::notSent:           return "notSent";
        case Ending::closedWhilePending: return "closedWhilePending";
    }
    // Reached only for a value outside the enumerators; the empty name then appears in test names.
    return "";
}

// One asynchronous operation: name for the test name, method as the RPC the simulator faults and
// counts, send issuing the call through the shared library, and the three expected report strings.
struct Operation
{
    const char* name;
    const char* method;
    std::function<void (RemoteSoundLibrary&, AsyncFixture&)> send;
    std::string whenOk;
    std::string whenNotOk;  // RESULT_FILE_IO_ERROR over the full reply
    // Expected for errorStatus, notSent and closedWhilePending alike, since the test starts from
    // it and only ok and notOk replace it.
    std::string whenNoAnswer;
};

struct AsyncCase
{
    Operation operation;
    Ending ending;
};

void PrintTo (const AsyncCase& c, std::ostream* os) { *os << c.operation.name << "_" << endingName (c.ending); }

class AsyncTest : public AsyncFixture, public ::testing::WithParamInterface<AsyncCase>
{
public:
    Outputs& out() { return outputs; }
    // The pointers wrap fixture members, so each copy the library keeps raises their reference
    // count; the test end expects both counts back at zero.
    Lumerant::Object::Ptr first() { return Lumerant::Object::Ptr (&firstList); }
    Lumerant::Object::Ptr second() { return Lumerant::Object::Ptr (&secondList); }
};

std::vector<Operation> operations()
{
    // Builds fresh export options on each call, so each operation gets its own value with the same
    // folder path.
    const auto export_ = [] {
        SoundLibraryBase::ExportOptions options;
        options.path = Poco::Path ("/Export/Sounds/");
        return options;
    };
    // A collection name keyed by the UUID these bytes convert to, given to both multi-sample remap
    // operations.
    const std::string pianos = SoundRecordStore::uuidBytes ("5665736b-0000-0000-0002-000000000004");
    const SoundLibraryBase::CollectionNames sources { { uuidOf (pianos), "Grand Piano" } };

    return {
        { "importFolder", "ImportFolder",
          [] (RemoteSoundLibrary& l, AsyncFixture&) {
              SoundLibraryBase::ImportOptions options;
              options.path = Poco::Path ("/Import/Pack/");
              l.importFolderAsync (options, &onImportFolder);
          },
          "1 /Import/Pack/ files=2 records=3 skipped=broken.prg", "0 /Import/Pack/ files=0 records=0 skipped=",
          "0 /Import/Pack/ files=0 records=0 skipped=" },
        { "exportAll", "ExportAll", [=] (RemoteSoundLibrary& l, AsyncFixture&) { l.exportAllAsync (export_(), &onExportAll); },
          "1 3", "0 3", "0 0" },
        { "exportLibrary", "ExportLibrary",
          [=] (RemoteSoundLibrary& l, AsyncFixture&) {
              // On notOk the counts from the full reply still reach the callback ("0 {1,2,6} 3"),
              // while with no answer the count is 0.
              l.exportLibraryAsync (RowIdSet::fromValues ({ 1, 2, 6 }), export_(), &onExportLibrary);
          },
          "1 {1,2,6} 3", "0 {1,2,6} 3", "0 {1,2,6} 0" },
        { "exportSoundList", "ExportSoundList",
          [=] (RemoteSoundLibrary& l, AsyncFixture& f) {
              auto& t = static_cast<AsyncTest&> (f);
              // The null pointer sits between two lists; the callback's count of 3 includes it.
              l.exportSoundListAsync ({ t.first(), nullptr, t.second() }, export_(), &onExportSoundList);
          },
          "1 3 lists 3", "0 3 lists 3", "0 3 lists 0" },
        { "exportSoundListBundle", "ExportSoundListBundle",
          [=] (RemoteSoundLibrary& l, AsyncFixture& f) {
              l.exportSoundListBundleAsync (static_cast<AsyncTest&> (f).first(), export_(), &onExportBundle);
          },
          "1 list 3", "0 list 3", "0 list 0" },
        { "updateProgramInPerformance", "UpdateProgramInPerformance",
          [] (RemoteSoundLibrary& l, AsyncFixture&) {
              // Row 3 with the backup flag set; the canned reply's single record is reported even
              // when the result code says failure.
              l.updateProgramInPerformanceAsync (RowIdSet::fromValues ({ 3 }), true, &onUpdateProgram);
          },
          "1 1 3/9:Warm Pad>Warm Pad 2", "0 1 3/9:Warm Pad>Warm Pad 2", "0 0" },
        { "performSoundConversionTasks", "PerformSoundConversionTasks",
          [] (RemoteSoundLibrary& l, AsyncFixture& f) {
              // The caller's preset {99} is the output; only the ok ending replaces it, with {4,5}
              // from the canned reply.
              l.performSoundConversionTasksAsync (static_cast<AsyncTest&> (f).out().converted, 2, &onConversion);
          },
          "1 {4,5}", "0 {99}", "0 {99}" },
        { "generateReport", "GenerateReport",
          [] (RemoteSoundLibrary& l, AsyncFixture& f) {
              // Report type 7, which RequestsCarryTheirFields shows travelling as report_type.
              l.generateReportAsync (static_cast<AsyncTest&> (f).out().report, 7, &onReport);
          },
          "1 all well", "0 old report", "0 old report" },
        { "getCollectionMultiSampleList", "GetCollectionMultiSampleList",
          [] (RemoteSoundLibrary& l, AsyncFixture& f) {
              // The preset "old" entry stays first; the ok ending adds "Grand Piano" after it.
              l.getCollectionMultiSampleListAsync (static_cast<AsyncTest&> (f).out().multiSamples, { "Factory Pianos" },
                                                   &onMultiSampleList);
          },
          "1 old,Grand Piano", "0 old", "0 old" },
        { "getMultiSampleRemapTable", "GetMultiSampleRemapTable",
          [=] (RemoteSoundLibrary& l, AsyncFixture& f) {
              auto& o = static_cast<AsyncTest&> (f).out();
              // Only the ok ending writes table and log: one entry and the log "Grand Piano ->
              // Partner Keys" with a newline.
              l.getMultiSampleRemapTableAsync (sources, { "Partner Keys" }, o.table, o.log, &onRemapTable);
          },
          "1 1 Grand Piano -> Partner Keys\n", "0 0 old log", "0 0 old log" },
        { "remapMultiSampleReferences", "RemapMultiSampleReferences",
          [=] (RemoteSoundLibrary& l, AsyncFixture& f) {
              // The call's own return value is 0 in every ending, including when nothing is sent;
              // the outcome comes only through the callback.
              EXPECT_EQ (l.remapMultiSampleReferencesAsync (sources, { "Partner Keys" }, static_cast<AsyncTest&> (f).out().log,
                                                            &onRemap),
                         0);
          },
          "1 Grand Piano -> Partner Keys\n", "0 old log", "0 old log" },
    };
}

// Every operation paired with every ending in declaration order: 11 operations times 5 endings
// gives 55 cases.
std::vector<AsyncCase> asyncCases()
{
    std::vector<AsyncCase> cases;
    for (const auto& operation : operations())
        for (const Ending ending : { Ending::ok, Ending::notOk, Ending::errorStatus, Ending::notSent,
                                     Ending::closedWhilePending })
            cases.push_back ({ operation, ending });
    return cases;
}

TEST_P (AsyncTest, CallsBackOnceWithTheOutcome)
{
    const Operation& op = GetParam().operation;
    const Ending ending = GetParam().ending;
    auto& sim = *connection.sim;
    // The shared library is held so it outlives the disconnect in the notSent and
    // closedWhilePending endings and can still be asked for its pending calls.
    std::shared_ptr<RemoteSoundLibrary> held = connection.client->getSharedSoundLibrary();

    std::string expected = op.whenNoAnswer;
    // Answers, including the error status, are delivered on the worker thread; the two endings
    // without an answer report on the thread that disconnects, here the test's own.
    std::string thread = "rpcz worker";
    switch (ending)
    {
        case Ending::ok:
            expected = op.whenOk;
            break;
        case Ending::notOk:
            expected = op.whenNotOk;
            sim.addFault (service, op.method, Fault::resultCode (RESULT_FILE_IO_ERROR));
            break;
        case Ending::errorStatus:
            sim.addFault (service, op.method, Fault::errorStatus (-5, "refused"));
            break;
        case Ending::notSent:
            connection.client->disconnect();
            thread = callerThread;
            break;
        case Ending::closedWhilePending:
            // The last argument limits the held fault to one call.
            sim.addFault (service, op.method, Fault::held(), 1);
            thread = callerThread;
            break;
    }

    op.send (*held, *this);

    if (ending == Ending::closedWhilePending)
    {
        // Order matters: wait until the simulator holds the request, check one call pending and no
        // report yet, disconnect, check nothing is pending, then release the answer and give it
        // time to arrive so a second report would show.
        ASSERT_TRUE (sim.waitForHeld (1, 5s));
        EXPECT_EQ (held->countPendingCalls(), 1u);
        EXPECT_EQ (reportCount(), 0u);
        connection.client->disconnect();
        EXPECT_EQ (held->countPendingCalls(), 0u);
        sim.releaseHeld();  // the late answer finds the call already reported
        std::this_thread::sleep_for (50ms);
    }
    // The short sleep after the first report leaves room for a duplicate callback, which the check
    // for exactly one report would catch.
    ASSERT_TRUE (waitUntil ([] { return reportCount() > 0; }, 5s));
    std::this_thread::sleep_for (10ms);

    const auto seen = takeReports();
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].text, expected);
    EXPECT_EQ (seen[0].thread, thread);
    EXPECT_EQ (held->countPendingCalls(), 0u);
    // A notSent call must not reach the simulator; every other ending sends exactly one request.
    EXPECT_EQ (sim.log().count (service, op.method), ending == Ending::notSent ? 0u : 1u);

    // The copies of the sound lists went with the call.
    held.reset();
    // Library and client are released first so the reference counts can reach zero; any list
    // pointer still held would keep them above it.
    connection.client.reset();
    EXPECT_EQ (firstList.getReferenceCount(), 0);
    EXPECT_EQ (secondList.getReferenceCount(), 0);
}

// Test names join operation and ending, e.g. exportAll_notSent.
INSTANTIATE_TEST_SUITE_P (Endings, AsyncTest, ::testing::ValuesIn (asyncCases()),
                          [] (const ::testing::TestParamInfo<AsyncCase>& p) {
                              return std::string (p.param.operation.name) + "_" + endingName (p.param.ending);
                          });

//==============================================================================
// What the requests carry, and a null bundle.

TEST_F (AsyncFixture, RequestsCarryTheirFields)
{
    auto& l = remote();
    SoundLibraryBase::ExportOptions options;
    options.path = Poco::Path ("/Export/Sounds/");
    // Set so the ExportLibrary request can be checked for write_object_info_only.
    options.writeObjectInfoOnly = true;

    // Rows {1,2,6} travel as the sparse set "1,3,6,7": pairs of first row and one past the last,
    // here [1,3) and [6,7).
    l.exportLibraryAsync (RowIdSet::fromValues ({ 1, 2, 6 }), options, &onExportLibrary);
    l.exportSoundListAsync ({ Lumerant::Object::Ptr (&firstList), nullptr, Lumerant::Object::Ptr (&secondList) }, options,
                            &onExportSoundList);
    // The path changes after two requests have been made; the ExportLibrary request still carries
    // the earlier folder, so each call took its options when it was made.
    options.path = Poco::Path ("/Export/Bundle.bundle");
    l.exportSoundListBundleAsync (Lumerant::Object::Ptr (&firstList), options, &onExportBundle);
    // {3,4} travels as the single range "3,5".
    l.updateProgramInPerformanceAsync (RowIdSet::fromValues ({ 3, 4 }), true, &onUpdateProgram);
    RowIdSet converted;
    // Conversion type 3 arrives on the wire as REPAIR_CONVERSION.
    l.performSoundConversionTasksAsync (converted, 3, &onConversion);
    std::string text;
    l.generateReportAsync (text, 7, &onReport);
    // A null callback is allowed: the call still goes.
    l.exportAllAsync (options, nullptr);
    // Six callbacks come back; the null-callback export adds none, so its request is awaited in
    // the simulator's log instead.
    ASSERT_TRUE (waitUntil ([] { return reportCount() == 6; }));
    ASSERT_TRUE (connection.sim->log().waitFor (service, "ExportAll", 1, 5s));

    const auto library = requests<ExportLibraryRequest> ("ExportLibrary");
    ASSERT_EQ (library.size(), 1u);
    EXPECT_EQ (joined (library[0].row_id_sparse_set()), "1,3,6,7");
    EXPECT_EQ (library[0].folder_path(), "/Export/Sounds/");
    EXPECT_TRUE (library[0].write_object_info_only());

    const auto lists = requests<ExportSoundListRequest> ("ExportSoundList");
    ASSERT_EQ (lists.size(), 1u);
    EXPECT_EQ (joined (lists[0].sound_list_object_id()),
               std::to_string (firstList.getObjectId()) + "," + std::to_string (secondList.getObjectId()));

    const auto bundle = requests<ExportSoundListBundleRequest> ("ExportSoundListBundle");
    ASSERT_EQ (bundle.size(), 1u);
    EXPECT_EQ (bundle[0].sound_list_object_id(), firstList.getObjectId());
    EXPECT_EQ (bundle[0].file_path(), "/Export/Bundle.bundle");

    const auto update = requests<UpdateProgramInPerformanceRequest> ("UpdateProgramInPerformance");
    ASSERT_EQ (update.size(), 1u);
    EXPECT_EQ (joined (update[0].id_range()), "3,5");
    EXPECT_TRUE (update[0].make_backup());

    const auto conversion = requests<PerformSoundConversionTasksRequest> ("PerformSoundConversionTasks");
    ASSERT_EQ (conversion.size(), 1u);
    EXPECT_EQ (conversion[0].type(), PerformSoundConversionTasksRequest::REPAIR_CONVERSION);

    const auto generated = requests<GenerateReportRequest> ("GenerateReport");
    ASSERT_EQ (generated.size(), 1u);
    EXPECT_EQ (generated[0].report_type(), 7);
}

TEST_F (AsyncFixture, ANullBundleCallsBackWithFalseAtOnce)
{
    SoundLibraryBase::ExportOptions options;
    remote().exportSoundListBundleAsync (nullptr, options, &onExportBundle);
    // Reports are taken at once without waiting: the callback must already have run, on the
    // caller's thread, and nothing was sent.
    const auto seen = takeReports();
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].text, "0 none 0");
    EXPECT_EQ (seen[0].thread, callerThread);
    EXPECT_EQ (calls ("ExportSoundListBundle"), 0u);
}

TEST_F (AsyncFixture, CallsInFlightWhenTheClientGoesReportFailureAndFree)
{
    // The fault keeps the simulator from answering; the wait below makes sure all three requests
    // arrived and are pending.
    connection.sim->addFault (service, "GenerateReport", Fault::noAnswer());
    for (int i = 0; i < 3; ++i)
        remote().generateReportAsync (outputs.report, i, &onReport);
    ASSERT_TRUE (connection.sim->log().waitFor (service, "GenerateReport", 3, 5s));

    connection.client.reset();  // destruction disconnects first
    // Taken straight after the reset, so all three failure callbacks ran during the client's
    // destruction, each with the preset report text untouched.
    const auto seen = takeReports();
    ASSERT_EQ (seen.size(), 3u);
    for (const auto& r : seen)
        EXPECT_EQ (r.text, "0 old report");
}

} // namespace
