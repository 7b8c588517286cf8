// A whole system update against the simulated instrument over loopback TCP:
// check and send a package, start the update, live through the instrument's
// reboot and connect again to read what it reports.

#include "FileSystemTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{

using namespace FileSystemTest;
using InstrumentSim::FileSystemSim;
using Lumerant::RemoteFileSystem;

// One reboot scenario. The cases with an empty uniqueSystemId expect "SIM-0000-0001" after the
// comeback, and the case that sets one expects it back.
struct RebootCase
{
    const char* name;
    FileSystemSim::RebootPlan::Comeback comeback;
    std::string uniqueSystemId;
    std::string expectedVersion;  // empty: the instrument never comes back
    std::string expectedSystemId;
};

class SystemUpdateRebootTest : public ::testing::TestWithParam<RebootCase>
{
};

TEST_P (SystemUpdateRebootTest, UploadStartRebootReconnect)
{
    const auto& c = GetParam();
    Instrument instrument (Transport::tcp);
    instrument.connection.connectAndSubscribe();
    // Records the version before the update, so the later check shows the change.
    ASSERT_EQ (instrument.client().getProductVersion(), "1.0.0");

    FileSystemSim::RebootPlan plan;
    plan.comeback = c.comeback;
    plan.uniqueSystemId = c.uniqueSystemId;
    // Short delays so the test runs quickly. The 10-second waits below leave ample margin over
    // them.
    plan.quitDelay = std::chrono::milliseconds (200);
    plan.downTime = std::chrono::milliseconds (400);
    instrument.sim().setRebootPlan (plan);

    ScopedTempDir package;
    const std::string firmware = patternBytes (RemoteFileSystem::chunkSize - 1000, 3); // below one block: no pauses in the check
    const std::string notes = "release notes";
    writeLocal (package.file ("firmware.bin"), firmware);
    writeLocal (package.file ("notes.txt"), notes);
    // install.info gives the version, the time estimate, and one "name md5" line per file.
    // validateUpdateFolder should report 2.0.0 and 120 from it.
    writeLocal (package.file ("install.info"), "VERSION 2.0.0\nTIME_EST 120\nfirmware.bin " + md5Text (firmware)
                                                   + "\nnotes.txt " + md5Text (notes) + "\n");
    // The trailing slash makes Poco::Path parse this as a directory.
    const Poco::Path folder (package.path().string() + "/");

    auto& remote = instrument.remote();
    RecordingProgress progress;
    std::string version;
    std::int32_t estimate = 0;
    const std::uint64_t size = remote.validateUpdateFolder (folder, version, estimate, progress);
    // The returned size counts only the listed files, not install.info.
    ASSERT_EQ (size, firmware.size() + notes.size());
    EXPECT_EQ (version, "2.0.0");
    EXPECT_EQ (estimate, 120);

    std::uint64_t space = 0;
    ASSERT_TRUE (remote.getAvailableUserStorageSpace (space, 0));
    ASSERT_GT (space, size);
    // The transfer also sends install.info, so its size is added to the expected total for
    // progress.
    progress.total = size + readLocal (package.file ("install.info")).size();
    progress.done = 0;
    ASSERT_TRUE (remote.transferUpdateFolder (folder, progress));
    EXPECT_EQ (progress.done.load(), progress.total.load());

    // The pre-filled text shows that startSystemUpdate actually writes its message.
    std::string text = "unchanged";
    ASSERT_TRUE (remote.startSystemUpdate (text));
    EXPECT_EQ (text, "Installing version 2.0.0");

    // The instrument says it quits, and the client closes the connection.
    ASSERT_TRUE (waitUntil ([&] { return ! instrument.client().isConnected(); }, std::chrono::seconds (10)));
    // Gone, and possibly back already: the stay away is short, and this
    // thread may see the state only after it has passed.
    ASSERT_TRUE (waitUntil ([&] { return instrument.sim().rebootCount() >= 1; }, std::chrono::seconds (10)));

    // In the "never" case the instrument does not return. A short default deadline makes the
    // failing connect return soon.
    if (c.expectedVersion.empty())
    {
        instrument.client().setDefaultDeadline (500);
        EXPECT_NE (instrument.connection.connect(), 0);
        return;
    }

    // Waiting for the simulator to report itself back avoids racing the simulated downtime when
    // connecting.
    ASSERT_TRUE (instrument.sim().waitForRebootState (FileSystemSim::RebootState::back, std::chrono::seconds (10)));
    ASSERT_EQ (instrument.connection.connect(), 0);
    EXPECT_EQ (instrument.client().getProductVersion(), c.expectedVersion);
    EXPECT_EQ (instrument.client().getUniqueSystemId(), c.expectedSystemId);
    instrument.connection.expectNoViolations();
}

// "wrongVersion" changes only the version and "otherSystem" only the system id, so each report is
// checked on its own.
INSTANTIATE_TEST_SUITE_P (
    Comebacks, SystemUpdateRebootTest,
    ::testing::Values (
        RebootCase { "newVersion", FileSystemSim::RebootPlan::Comeback::newVersion, "", "2.0.0", "SIM-0000-0001" },
        RebootCase { "wrongVersion", FileSystemSim::RebootPlan::Comeback::otherVersion, "", "0.0.1", "SIM-0000-0001" },
        RebootCase { "otherSystem", FileSystemSim::RebootPlan::Comeback::newVersion, "SIM-9999", "2.0.0", "SIM-9999" },
        RebootCase { "never", FileSystemSim::RebootPlan::Comeback::never, "", "", "" }),
    [] (const auto& p) { return std::string (p.param.name); });

// Puts the files straight into the updater folder. a.bin's content does not match the digest of
// "original", so the start must be refused with the file named, the reboot state must stay idle,
// and the connection must stay up.
TEST (SystemUpdate, PackageThatDoesNotMatchIsRefusedAndNothingReboots)
{
    Instrument instrument;
    instrument.connect();
    instrument.sim().putFile ("/Updater/CurrentUpdater/a.bin", "changed on the way");
    instrument.sim().putFile ("/Updater/CurrentUpdater/install.info",
                              "VERSION 2.0.0\nTIME_EST 1\na.bin " + md5Text ("original") + "\n");
    std::string text;
    EXPECT_FALSE (instrument.remote().startSystemUpdate (text));
    EXPECT_EQ (text, "Update refused: digest mismatch: a.bin");
    EXPECT_EQ (instrument.sim().rebootState(), FileSystemSim::RebootState::idle);
    EXPECT_TRUE (instrument.client().isConnected());
}

} // namespace
