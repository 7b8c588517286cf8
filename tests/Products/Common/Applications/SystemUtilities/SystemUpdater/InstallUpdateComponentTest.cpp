// The install page: validation of archives built here (digests from POCO's
// MD5 as an independent oracle), the transfer and start against the simulated
// instrument with its file system and reboot, the page's states, texts,
// progress, Cancel and Done, the result after the reboot, and its teardown.

#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/InstallUpdateComponent.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SelectUpdaterComponent.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplicationContext.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterMainComponent.h"

#include "Products/Common/Applications/Source/UpdaterHeaderComponent.h"

#include "client/Client.h"
#include "client/ZmqContext.h"
#include "instrument-sim/FileSystemSim.h"
#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/FileSystemMessages.pb.h"

#include "AppTestSupport.h"
#include "ChildProcess.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

using namespace Lumerant::Common;
using namespace std::chrono_literals;
using SystemUpdateThread = InstallUpdateComponent::SystemUpdateThread;
using Step = UpdaterInstallComponentBase::Step;

namespace
{
const std::chrono::milliseconds eventTimeout { eventTimeoutMs };

// One test looks at where the page puts the desktop's keyboard focus, which
// any other program on a shared X server may take at any moment.
const bool ownServer = useOwnXServer();

//==============================================================================
// Archives

std::string md5Hex (const std::string& bytes)
{
    Poco::MD5Engine engine;
    engine.update (bytes.data(), (unsigned) bytes.size());
    return Poco::DigestEngine::digestToHex (engine.digest());
}

std::string patternBytes (std::size_t size, unsigned seed = 1)
{
    std::string bytes (size, '\0');
    std::uint32_t x = seed * 2654435761u + 7;
    for (auto& b : bytes)
    {
        x = x * 1664525u + 1013904223u;
        b = (char) (x >> 24);
    }
    return bytes;
}

struct Entry
{
    std::string name;
    std::string bytes;
};

juce::MemoryBlock zipOf (const std::vector<Entry>& entries)
{
    juce::ZipFile::Builder builder;
    for (auto& e : entries)
        builder.addEntry (new juce::MemoryInputStream (e.bytes.data(), e.bytes.size(), true), 6,
                          juce::String::fromUTF8 (e.name.c_str()), juce::Time (2026, 0, 1, 0, 0));
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

std::string versionInfo (const std::string& product, const std::string& version, const std::string& architecture)
{
    return "<?xml version=\"1.0\"?>\n<SystemUpdateVersionInfo product=\"" + product + "\" version=\"" + version
           + "\" architecture=\"" + architecture + "\"/>\n";
}

// An update as the maker builds it: the description, "install.info" with
// POCO's digests, and the payload files.
struct Update
{
    std::string product = "Vesk ulvek";
    std::string version = "2.1.0";
    std::string architecture = "cm3";
    std::string timeLine = "TIME_EST 60";
    std::vector<Entry> files { { "system.img", patternBytes (5000, 1) }, { "boot/loader.bin", patternBytes (700, 2) } };
    std::vector<Entry> extra;  // entries not listed in install.info
    std::string infoOverride;  // non-empty: this "install.info" instead

    std::string installInfo() const
    {
        if (! infoOverride.empty())
            return infoOverride;
        std::string text = "VERSION " + version + "\n" + timeLine + "\n";
        for (auto& f : files)
            text += juce::String (f.name).fromLastOccurrenceOf ("/", false, false).toStdString() + " " + md5Hex (f.bytes) + "\n";
        return text;
    }

    std::vector<Entry> entries() const
    {
        std::vector<Entry> all { { ".versioninfo.xml", versionInfo (product, version, architecture) },
                                 { "install.info", installInfo() } };
        all.insert (all.end(), files.begin(), files.end());
        all.insert (all.end(), extra.begin(), extra.end());
        return all;
    }

    juce::MemoryBlock zip() const { return zipOf (entries()); }

    std::uint64_t listedSize() const
    {
        std::uint64_t sum = 0;
        for (auto& f : files)
            sum += f.bytes.size();
        return sum;
    }
};

InstrumentSim::FileSystemSim::RebootPlan noReboot()
{
    InstrumentSim::FileSystemSim::RebootPlan plan;
    plan.enabled = false;
    return plan;
}

//==============================================================================
// The page with its context and header; an instrument when a test needs one.

class InstallPageTest : public GuiAppTest
{
protected:
    InstallPageTest()
    {
        context = std::make_unique<SystemUpdaterApplicationContext>();
        header = std::make_unique<UpdaterHeaderComponent> ("Device");
        header->setSize (720, 81);
        page = std::make_unique<InstallUpdateComponent> (*context, *header);
        page->setSize (720, 459);
        page->setCompletion ([this] (bool finished) { completions.push_back (finished); });
        context->connectedDeviceName = "Vesk ulvek";
        // The client's own deadlines: every call here is meant to be
        // answered, and a short deadline would only fail it on a busy machine.
        // (The start call's fixed deadline is what one test waits out.)
    }

    ~InstallPageTest() override
    {
        page.reset();
        header.reset();
        if (auto* c = context->getClient())
            c->disconnect();
        fileSystem.reset();
        context.reset();
        instrument.reset();
    }

    Lumerant::Client& client() { return *context->getClient(); }

    // A simulated instrument in this process, with its file system.
    void startInstrument()
    {
        static std::atomic<int> nextPort { 47300 };
        InstrumentSim::SimulatedInstrument::Config config;
        config.host = "inproc";
        config.port = nextPort += 2;
        config.pingInterval = 250ms;
        config.logRequestPayloads = false;
        instrument = std::make_unique<InstrumentSim::SimulatedInstrument> (config, &Lumerant::API::ZmqContext::getInstance());
        instrument->start();
        fileSystem = std::make_unique<InstrumentSim::FileSystemSim> (*instrument);
        InstrumentSim::FileSystemSim::RebootPlan plan;
        plan.quitDelay = 100ms;
        plan.downTime = 300ms;
        fileSystem->setRebootPlan (plan);
    }

    void connect()
    {
        ASSERT_EQ (client().connect ("Vesk System Updater", "1.0.7", "inproc", instrument->port(), ""), 0);
        context->isConnected = true;

        // The publish subscription must be in place before the instrument
        // quits: a checkpoint published before it is lost, so ask again,
        // waiting a little longer each time, until one arrives.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (eventTimeoutMs);
        bool subscribed = false;
        for (std::uint32_t wait = 200; ! subscribed && std::chrono::steady_clock::now() < end;
             wait = std::min<std::uint32_t> (wait * 2, 3000))
            subscribed = client().checkpoint (wait);
        ASSERT_TRUE (subscribed) << "no checkpoint arrived: the publish subscription is not in place";
    }

    std::size_t calls (const char* method) const { return instrument->log().count ("FileSystemService", method); }

    bool waitForState (int wanted, int timeoutMs = eventTimeoutMs)
    {
        if (pumpUntil ([&] { return page->getState() == wanted; }, timeoutMs))
            return true;
        ADD_FAILURE() << "state " << page->getState() << ", message \"" << message() << "\"";
        return false;
    }

    juce::String message() { return page->getMessageLabel().getText(); }

    void snapshot (const juce::String& name)
    {
        auto dir = juce::File (VESK_TEST_ARTIFACTS_DIR).getChildFile ("install-page");
        dir.createDirectory();
        auto image = page->createComponentSnapshot (page->getLocalBounds());
        juce::FileOutputStream out (dir.getChildFile (name + ".png"));
        if (out.openedOk())
        {
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
    }

    // Runs the validation of an archive on this thread, as the worker would.
    juce::String validate (const juce::MemoryBlock& bytes, const juce::String& deviceName = "Vesk ulvek",
                           const juce::String& architecture = "cm3")
    {
        UpdaterInstallComponentBase::Job job;
        job.archive = std::make_shared<const juce::MemoryBlock> (bytes);
        job.deviceName = deviceName;
        job.systemArchitecture = architecture;
        job.client = &client();
        directArchive = job.archive;
        auto& worker = page->getSystemUpdateThread();
        worker.setJobForDirectUse (job);
        worker.cancelled = false;
        juce::MemoryInputStream input (bytes, false);
        juce::ZipFile zip (input);
        return worker.validateUpdate (zip);
    }

    juce::String install()
    {
        auto& worker = page->getSystemUpdateThread();
        juce::MemoryInputStream input (directArchive->getData(), directArchive->getSize(), false);
        juce::ZipFile zip (input);
        return worker.installUpdate (zip);
    }

    std::unique_ptr<SystemUpdaterApplicationContext> context;
    std::unique_ptr<UpdaterHeaderComponent> header;
    std::unique_ptr<InstallUpdateComponent> page;
    std::unique_ptr<InstrumentSim::SimulatedInstrument> instrument;
    std::unique_ptr<InstrumentSim::FileSystemSim> fileSystem;
    std::vector<bool> completions;
    UpdaterInstallComponentBase::Archive directArchive;
};

//==============================================================================
// Validation

struct ValidationCase
{
    ValidationCase (const char* w, std::function<void (Update&)> c, juce::String device = "Vesk ulvek",
                    juce::String arch = "cm3", juce::String e = {}, int estimate = 60)
        : what (w), change (std::move (c)), deviceName (device), architecture (arch), expected (e), timeEstimate (estimate)
    {
    }

    const char* what;
    std::function<void (Update&)> change;
    juce::String deviceName;
    juce::String architecture;
    juce::String expected; // empty: valid
    int timeEstimate;
};

TEST_F (InstallPageTest, ValidationCaseTable)
{
    const std::vector<ValidationCase> cases {
        { "a sound update", [] (Update&) {} },
        { "bare comma list, second product", [] (Update& u) { u.product = "Vesk ulvek,Vesk dornhelia"; },
          "Vesk dornhelia 2", "" },
        { "bare comma list, first product", [] (Update& u) { u.product = "Vesk ulvek,Vesk dornhelia"; } },
        // The trimmed match decides the architecture: a known model is cm3.
        { "blank after the comma, no architecture reported",
          [] (Update& u) { u.product = "Vesk ulvek, Vesk dornhelia"; }, "Vesk dornhelia", "" },
        { "blank after the comma, cm4 archive on a known model",
          [] (Update& u) { u.product = "Vesk ulvek, Vesk dornhelia"; u.architecture = "cm4"; }, "Vesk dornhelia", "",
          "Installer is for incorrect system architecture" },
        { "other product without architecture is cm4",
          [] (Update& u) { u.product = "Vesk nova"; u.architecture = "cm4"; }, "Vesk nova", "" },
        { "other product, cm3 archive", [] (Update& u) { u.product = "Vesk nova"; }, "Vesk nova", "",
          "Installer is for incorrect system architecture" },
        { "reported architecture differs", [] (Update&) {}, "Vesk ulvek", "cm4",
          "Installer is for incorrect system architecture" },
        // An empty piece must not match every device.
        { "trailing comma", [] (Update& u) { u.product = "Vesk sapinet,"; }, "Vesk ulvek", "cm3",
          "Installer is for incorrect product" },
        { "double comma", [] (Update& u) { u.product = "Vesk sapinet,,"; }, "Vesk ulvek", "cm3",
          "Installer is for incorrect product" },
        { "product is case-sensitive", [] (Update& u) { u.product = "vesk ulvek"; }, "Vesk ulvek", "cm3",
          "Installer is for incorrect product" },
        { "empty architecture attribute", [] (Update& u) { u.architecture = ""; }, "Vesk ulvek", "cm3",
          "Invalid VersionInfo" },
        { "estimate in minutes", [] (Update& u) { u.timeLine = "TIME_EST 5 Minutes"; }, "Vesk ulvek", "cm3", "", 300 },
        { "estimate in seconds", [] (Update& u) { u.timeLine = "TIME_EST 90"; }, "Vesk ulvek", "cm3", "", 90 },
        { "estimate of a day", [] (Update& u) { u.timeLine = "TIME_EST 86400"; }, "Vesk ulvek", "cm3", "", 86400 },
        { "estimate 0", [] (Update& u) { u.timeLine = "TIME_EST 0"; }, "Vesk ulvek", "cm3",
          "Missing version string or time estimate" },
        { "negative estimate", [] (Update& u) { u.timeLine = "TIME_EST -5"; }, "Vesk ulvek", "cm3",
          "Missing version string or time estimate" },
        { "estimate over a day", [] (Update& u) { u.timeLine = "TIME_EST 86401"; }, "Vesk ulvek", "cm3",
          "Missing version string or time estimate" },
        { "huge estimate in minutes", [] (Update& u) { u.timeLine = "TIME_EST 99999999999999999999 Minutes"; },
          "Vesk ulvek", "cm3", "Missing version string or time estimate" },
        { "no estimate line", [] (Update& u) { u.timeLine = "# no estimate here x"; }, "Vesk ulvek", "cm3",
          "Malformed line in install.info: # no estimate here x" },
        { "version mismatch", [] (Update& u) { u.infoOverride = "VERSION 2.0.9\nTIME_EST 60\nsystem.img " + md5Hex (u.files[0].bytes) + "\n"; },
          "Vesk ulvek", "cm3", "Version mismatch" },
        { "two blanks", [] (Update& u) { u.infoOverride = "VERSION 2.1.0\nTIME_EST 60\nsystem.img  " + md5Hex (u.files[0].bytes) + "\n"; },
          "Vesk ulvek", "cm3", juce::String ("Malformed line in install.info: system.img  ") + md5Hex (patternBytes (5000, 1)) },
        { "empty line inside", [] (Update& u) { u.infoOverride = "VERSION 2.1.0\n\nTIME_EST 60\n"; },
          "Vesk ulvek", "cm3", "Malformed line in install.info: " },
        { "no files listed", [] (Update& u) { u.infoOverride = "VERSION 2.1.0\nTIME_EST 60\n"; },
          "Vesk ulvek", "cm3", "Missing checksum info" },
        { "uppercase digest", [] (Update& u) {
              u.infoOverride = "VERSION 2.1.0\nTIME_EST 60\nsystem.img " + juce::String (md5Hex (u.files[0].bytes)).toUpperCase().toStdString() + "\n"; },
          "Vesk ulvek", "cm3", "Failed checksum verification for: system.img" },
        { "later digest line wins", [] (Update& u) {
              u.files.resize (1);
              u.infoOverride = "VERSION 2.1.0\nTIME_EST 60\nsystem.img 00000000000000000000000000000000\nsystem.img "
                               + md5Hex (u.files[0].bytes) + "\n"; } },
        { "missing listed file", [] (Update& u) { u.files.resize (1); u.infoOverride = u.installInfo() + "extra.bin " + md5Hex ("x") + "\n"; },
          "Vesk ulvek", "cm3", "Missing file: extra.bin" },
        { "listed file found only by a longer name", [] (Update& u) { u.files = { { "old-system.img", "abc" } };
              u.infoOverride = "VERSION 2.1.0\nTIME_EST 60\nsystem.img " + md5Hex ("abc") + "\n"; },
          "Vesk ulvek", "cm3", "Missing file: system.img" },
        { "total size 0", [] (Update& u) { u.files = { { "empty.bin", "" } }; }, "Vesk ulvek", "cm3",
          "Caluclated total file size is 0" },
        { "two written entries with one base name", [] (Update& u) { u.extra = { { "other/system.img", "else" } }; },
          "Vesk ulvek", "cm3", "Duplicate file name in archive: system.img" },
        { "entry climbing out of the folder", [] (Update& u) { u.extra = { { "x/..", "evil" } }; }, "Vesk ulvek", "cm3",
          "Invalid file name in archive: x/.." },
        { "entry named dot", [] (Update& u) { u.extra = { { "x/.", "evil" } }; }, "Vesk ulvek", "cm3",
          "Invalid file name in archive: x/." },
        { "backslash in a name", [] (Update& u) { u.extra = { { "x\\evil.bin", "evil" } }; }, "Vesk ulvek", "cm3",
          "Invalid file name in archive: x\\evil.bin" },
        { "control character in a name", [] (Update& u) { u.extra = { { "bad\x01name", "evil" } }; }, "Vesk ulvek",
          "cm3", "Invalid file name in archive: bad?name" },
        { "folder with bytes", [] (Update& u) { u.extra = { { "dir/", "evil" } }; }, "Vesk ulvek", "cm3",
          "Invalid file name in archive: dir/" },
        // Nothing is written for folders and empty files, whatever their names.
        { "folders and empty files stay accepted",
          [] (Update& u) { u.extra = { { "dir/", "" }, { "a/.keep", "" }, { "b/.keep", "" }, { "x/..", "" } }; } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Update update;
        c.change (update);
        const auto error = validate (update.zip(), c.deviceName, c.architecture);
        EXPECT_EQ (error, c.expected);

        if (c.expected.isEmpty() && error.isEmpty())
        {
            const auto result = page->getSystemUpdateThread().getValidation();
            EXPECT_EQ (result.version, "2.1.0");
            EXPECT_EQ (result.timeEstimate, c.timeEstimate);
            EXPECT_EQ (result.totalSize, update.listedSize());
        }
    }
}

TEST_F (InstallPageTest, DescriptionFilesMissingOrBroken)
{
    Update update;
    auto entries = update.entries();

    struct Row
    {
        const char* what;
        std::vector<Entry> entries;
        juce::String expected;
    };

    const std::vector<Row> rows {
        { "no description", { entries[1], entries[2], entries[3] }, "Missing versioninfo.xml file" },
        { "wrong root", { { ".versioninfo.xml", "<Other product=\"Vesk ulvek\"/>" }, entries[1], entries[2] },
          "This is not a valid System Update file" },
        { "not XML", { { ".versioninfo.xml", "not xml at all" }, entries[1], entries[2] },
          "This is not a valid System Update file" },
        { "no install.info", { entries[0], entries[2], entries[3] }, "System updater missing install.info file" },
        { "description in a folder", { { "pkg/.versioninfo.xml", entries[0].bytes }, entries[1], entries[2], entries[3] }, "" },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (validate (zipOf (row.entries)), row.expected);
    }
}

TEST_F (InstallPageTest, ChecksumPauseIsComputedFromTheListedSize)
{
    const std::vector<std::pair<std::uint64_t, int>> rows {
        { 0, 0 }, { 131072, 0 }, { 131073, 2000 }, { 262144, 1000 }, { 200 * 131072ull, 10 },
        { 201 * 131072ull, 0 }, { 25ull << 20, 10 }, { 30ull << 20, 0 }, { 1ull << 40, 0 },
    };

    for (auto& [size, pause] : rows)
        EXPECT_EQ (SystemUpdateThread::checksumPauseMs (size), pause) << size;
}

TEST_F (InstallPageTest, EstimateTextIsReadAsAtoiReadsIt)
{
    const std::vector<std::pair<juce::String, std::int64_t>> rows {
        { "90", 90 }, { "  5 Minutes", 5 }, { "+7s", 7 }, { "-3", -3 }, { "x12", 0 }, { "", 0 },
        { "99999999999999999999999", std::numeric_limits<std::int64_t>::max() },
    };

    for (auto& [text, value] : rows)
        EXPECT_EQ (SystemUpdateThread::parseLeadingInteger (text), value) << text;
}

TEST_F (InstallPageTest, CancelDuringTheChecksumEndsTheReadingEarlyAndTheCheckFails)
{
    Update update;
    update.files = { { "system.img", patternBytes (131072 + 1, 3) } };
    auto bytes = update.zip();

    std::atomic<int> blocks { 0 };
    auto& worker = page->getSystemUpdateThread();
    juce::MemoryInputStream input (bytes, false);
    juce::ZipFile zip (input);
    UpdaterInstallComponentBase::Job job;
    job.archive = std::make_shared<const juce::MemoryBlock> (bytes);
    job.deviceName = "Vesk ulvek";
    job.systemArchitecture = "cm3";
    worker.setJobForDirectUse (job);
    worker.cancelled = false;

    // The progress bar's value follows every block; cancel once it moves.
    std::thread canceller ([&] {
        while (page->getProgressBar().getProgress() <= 0.0)
            std::this_thread::sleep_for (1ms);
        blocks = (int) (worker.done.load() / 131072);
        worker.requestCancel();
    });

    // 2 blocks of 128 KiB and a byte: the pause is 2000 ms per block, the
    // longest there is, so the cancel lands during the first pause (however
    // late the canceller runs on a busy machine), which it also cuts short.
    const auto started = std::chrono::steady_clock::now();
    const auto error = worker.validateUpdate (zip);
    canceller.join();

    EXPECT_EQ (error, "Failed checksum verification for: system.img");
    EXPECT_EQ (blocks.load(), 1);
    EXPECT_EQ (worker.done.load(), 131072u);
    EXPECT_LT (std::chrono::steady_clock::now() - started, 20s);
}

//==============================================================================
// Transfer and start, run directly against the instrument

TEST_F (InstallPageTest, TransferWritesEveryEntryFlattenedAndStartsTheUpdater)
{
    startInstrument();
    connect();
    fileSystem->setRebootPlan (noReboot());
    Update update;
    update.extra = { { "notes/readme.txt", "unlisted but sent" }, { "empty.txt", "" }, { "folder/", "" } };
    update.files.push_back ({ "big.bin", patternBytes (2 * 131072 + 17, 9) });
    fileSystem->putFile ("/Updater/CurrentUpdater/stale.bin", "old");

    ASSERT_EQ (validate (update.zip()), "");
    ASSERT_EQ (install(), "");

    for (auto& f : update.files)
        EXPECT_EQ (fileSystem->fileContents ("/Updater/CurrentUpdater/" + juce::String (f.name).fromLastOccurrenceOf ("/", false, false).toStdString()),
                   f.bytes) << f.name;

    EXPECT_EQ (fileSystem->fileContents ("/Updater/CurrentUpdater/install.info"), update.installInfo());
    EXPECT_EQ (fileSystem->fileContents ("/Updater/CurrentUpdater/readme.txt"), "unlisted but sent");
    EXPECT_FALSE (std::filesystem::exists (fileSystem->hostPath ("/Updater/CurrentUpdater/.versioninfo.xml")));
    EXPECT_FALSE (std::filesystem::exists (fileSystem->hostPath ("/Updater/CurrentUpdater/empty.txt")));
    EXPECT_FALSE (std::filesystem::exists (fileSystem->hostPath ("/Updater/CurrentUpdater/stale.bin")));
    EXPECT_EQ (calls ("StartSystemUpdate"), 1u);
    EXPECT_EQ (fileSystem->acceptedVersion(), "2.1.0");

    // 128 KiB writes at increasing offsets: big.bin takes three.
    auto writes = instrument->log().of ("FileSystemService", "WriteFile");
    EXPECT_EQ (writes.size(), 1u /* install.info */ + 2 /* first files */ + 3 /* big.bin */ + 1 /* readme */);
    auto& worker = page->getSystemUpdateThread();
    EXPECT_EQ (worker.total.load(), update.listedSize());
    EXPECT_GE (worker.done.load(), update.listedSize());
}

// An archive from the update-archive builder program, as the process-level
// runs serve it: the validation accepts it, its listed size is what the
// program printed, and the instrument's own check of the transferred folder
// accepts it too.
TEST_F (InstallPageTest, ArchiveFromTheBuilderProgramIsAccepted)
{
    ScopedTempDir temp;
    ChildProcess builder (VESK_UPDATE_ARCHIVE_PROGRAM, { "--archives", temp.file ("archives"), "--list",
                                                         temp.file ("list.xml"), "--version", "2.3",
                                                         "--payload-bytes", "100000" });
    ASSERT_EQ (builder.waitForExit (30000ms), 0) << builder.errors();
    const auto printed = builder.lines();
    ASSERT_GE (printed.size(), 2u);
    EXPECT_EQ (printed[1], "total 100038");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (juce::File (temp.file ("archives/vesk-ulvek-2.3.zip")).loadFileAsData (bytes));

    startInstrument();
    connect();
    fileSystem->setRebootPlan (noReboot());
    EXPECT_EQ (validate (bytes), "");
    EXPECT_EQ (page->getSystemUpdateThread().total.load(), 100038u);
    EXPECT_EQ (install(), "");
    EXPECT_EQ (calls ("StartSystemUpdate"), 1u);
    EXPECT_EQ (fileSystem->acceptedVersion(), "2.3");
}

TEST_F (InstallPageTest, FreeSpaceRule)
{
    startInstrument();
    connect();
    fileSystem->setRebootPlan (noReboot());
    Update update;
    ASSERT_EQ (validate (update.zip()), "");
    const auto listed = update.listedSize();

    VeskProtocolMessage::GetAvailableUserStorageSpaceResponse zero;
    zero.set_result (VeskProtocolMessage::RESULT_OK);
    zero.set_available_space_bytes (0);

    struct SpaceCase
    {
        const char* what;
        std::uint64_t space;
        std::optional<InstrumentSim::Fault> fault;
        bool refused;
    };

    const std::vector<SpaceCase> cases {
        { "nothing reported", 1ull << 30, InstrumentSim::Fault::rawPayload (zero.SerializeAsString()), false },
        { "the question fails", 1ull << 30, InstrumentSim::Fault::resultCode (VeskProtocolMessage::RESULT_FILE_IO_ERROR), false },
        { "exactly twice the listed size", 2 * listed, std::nullopt, false },
        { "one byte less", 2 * listed - 1, std::nullopt, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        instrument->clearFaults();
        if (c.fault)
            instrument->addFault ("FileSystemService", "GetAvailableUserStorageSpace", *c.fault, 1);
        // The instrument counts what a delete frees as free again; start empty.
        std::filesystem::remove_all (fileSystem->hostPath ("/Updater"));
        fileSystem->setAvailableSpace (c.space);
        instrument->log().clear();

        const auto error = install();

        if (c.refused)
        {
            EXPECT_EQ (error, "Not enough available storage space on device. For tips to free space, see manual.");
            EXPECT_EQ (calls ("WriteFile"), 0u);
            EXPECT_EQ (calls ("StartSystemUpdate"), 0u);
            EXPECT_EQ (calls ("DeleteFile"), 1u);
        }
        else
        {
            EXPECT_EQ (error, "");
            EXPECT_EQ (calls ("StartSystemUpdate"), 1u);
        }
    }
}

TEST_F (InstallPageTest, FailedWriteAndRefusedStarts)
{
    startInstrument();
    connect();
    Update update;
    update.files = { { "system.img", patternBytes (3 * 131072, 4) } };
    ASSERT_EQ (validate (update.zip()), "");

    // The second block fails: no start.
    fileSystem->failWriteAt (3 /* install.info, block 1, block 2 */, VeskProtocolMessage::RESULT_FILE_IO_ERROR);
    EXPECT_EQ (install(), "File transfer failed");
    EXPECT_EQ (calls ("StartSystemUpdate"), 0u);

    struct Refusal
    {
        const char* what;
        VeskProtocolMessage::QueryResult result;
        std::string text;
        juce::String expected;
    };

    const std::vector<Refusal> refusals {
        { "refused with a text", VeskProtocolMessage::RESULT_FILE_CONTENT_ERROR, "Battery too low",
          "Failed to start the updater: Battery too low" },
        { "refused without a text", VeskProtocolMessage::RESULT_FILE_CONTENT_ERROR, "", "Failed to start the updater" },
        { "refused with blanks", VeskProtocolMessage::RESULT_FILE_IO_ERROR, "  ", "Failed to start the updater" },
    };

    for (auto& r : refusals)
    {
        SCOPED_TRACE (r.what);
        instrument->on<VeskProtocolMessage::StartSystemUpdateRequest, VeskProtocolMessage::StartSystemUpdateResponse> (
            "FileSystemService", "StartSystemUpdate",
            [r] (const auto&, auto& response, auto&) {
                response.set_result (r.result);
                response.set_result_string (r.text);
            });
        EXPECT_EQ (install(), r.expected);
    }
}

TEST_F (InstallPageTest, StartWithoutReplyIsAFailureNotUpdaterStarted)
{
    startInstrument();
    connect();
    Update update;
    ASSERT_EQ (validate (update.zip()), "");
    instrument->addFault ("FileSystemService", "StartSystemUpdate", InstrumentSim::Fault::noAnswer());
    fileSystem->setRebootPlan (noReboot());

    // Waits out the start call's 30-second deadline.
    EXPECT_EQ (install(), "Failed to start the updater");
}

TEST_F (InstallPageTest, CancelDuringTheTransferStopsAfterTheBlockAndStartsNothing)
{
    startInstrument();
    connect();
    Update update;
    update.files = { { "system.img", patternBytes (6 * 131072, 5) } };
    ASSERT_EQ (validate (update.zip()), "");

    // Each write's reply is kept back until the first two have gone through,
    // so the cancel comes while the third waits for its reply, however slow
    // the machine. Then nothing is kept back any more, so that a write sent
    // after the cancel would still end (and be counted).
    instrument->addFault ("FileSystemService", "WriteFile", InstrumentSim::Fault::held());
    auto& worker = page->getSystemUpdateThread();
    std::thread canceller ([&] {
        for (std::size_t write = 1; write <= 3; ++write)
        {
            // Logged on the instrument's thread before its reply is kept
            // back; the release is handled there after it.
            const bool arrived = instrument->log().waitFor ("FileSystemService", "WriteFile", write, eventTimeout);

            if (! arrived || write == 3)
            {
                worker.requestCancel();
                break;
            }

            instrument->releaseHeld();
        }

        instrument->clearFaults();
        instrument->releaseHeld();
    });
    EXPECT_EQ (install(), "");
    canceller.join();

    EXPECT_EQ (calls ("StartSystemUpdate"), 0u);
    // "install.info" and the image's first two blocks: the block under way
    // when the cancel came ends, and nothing is sent after it.
    EXPECT_EQ (calls ("WriteFile"), 3u);
}

// The page's Cancel button while the files go over: the first write's reply
// is kept back until the click has been handled, so the click comes during
// the transfer however slow the machine; then the worker ends after that
// write, the page is ready to start again, and its owner hears it is left.
TEST_F (InstallPageTest, TheCancelButtonStopsTheTransfer)
{
    startInstrument();
    connect();
    Update update;
    update.files = { { "system.img", patternBytes (6 * 131072, 5) } };
    page->startInstall (std::make_shared<const juce::MemoryBlock> (update.zip()));
    drainMessages(); // the new state is applied
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::ready));
    ASSERT_TRUE (pumpUntil ([&] { return ! page->getSystemUpdateThread().isThreadRunning(); }));

    instrument->addFault ("FileSystemService", "WriteFile", InstrumentSim::Fault::held());
    page->getStartButton().triggerClick();
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::transferring));
    ASSERT_TRUE (pumpUntil ([&] { return instrument->heldCount() == 1; })) << "no write reached the instrument";
    ASSERT_TRUE (page->getCancelButton().isVisible());
    snapshot ("transferring");

    page->getCancelButton().triggerClick();
    drainMessages(); // the click, then the new state
    instrument->clearFaults();
    instrument->releaseHeld();

    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::ready));
    ASSERT_TRUE (pumpUntil ([&] { return ! page->getSystemUpdateThread().isThreadRunning(); }))
        << "the transfer went on after Cancel";
    drainMessages();
    EXPECT_EQ (calls ("WriteFile"), 1u) << "writes went on after Cancel";
    EXPECT_EQ (calls ("StartSystemUpdate"), 0u);
    EXPECT_EQ (message(), "Press Start to begin install.");
    EXPECT_TRUE (page->getStartButton().isVisible());
    // The page is left, unfinished.
    EXPECT_EQ (completions, std::vector<bool> { false });
}

//==============================================================================
// The page

TEST_F (InstallPageTest, WholeUpdateThroughThePage)
{
    startInstrument();
    connect();
    Update update;
    // 256 KiB listed: the check pauses 1000 ms per block, so its state shows.
    update.files = { { "system.img", patternBytes (262144 - 700, 1) }, { "boot/loader.bin", patternBytes (700, 2) } };
    const auto bytes = update.zip();

    page->startInstall (bytes.getData(), bytes.getSize());

    drainMessages(); // the new state is applied
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::validating));
    EXPECT_EQ (message(), "Validating files...");
    EXPECT_TRUE (page->getProgressBar().isVisible());
    EXPECT_FALSE (page->getStartButton().isVisible());
    snapshot ("validating");
    EXPECT_TRUE (context->isBusy);

    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::ready));
    drainMessages();
    snapshot ("ready");
    EXPECT_EQ (message(), "Press Start to begin install.");
    EXPECT_TRUE (page->getStartButton().isVisible());
    EXPECT_TRUE (page->getCancelButton().isVisible());
    EXPECT_FALSE (page->getProgressBar().isVisible());
    EXPECT_FALSE (context->isBusy);
    EXPECT_EQ (page->getVersionToInstall(), "2.1.0");
    EXPECT_EQ (page->getTimeEstimate(), 60);
    EXPECT_EQ (page->getVersionBefore(), "1.0.0");
    // Cancel left, Start right in the centred 230-pixel row.
    EXPECT_EQ (page->getStartButton().getBounds(), juce::Rectangle<int> (375, 196, 100, 25));
    EXPECT_EQ (page->getCancelButton().getBounds(), juce::Rectangle<int> (245, 196, 100, 25));

    page->getStartButton().triggerClick();
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::installing));
    drainMessages();
    snapshot ("installing");
    EXPECT_EQ (message(), "Installing update. Do not power off.");
    EXPECT_EQ (page->getMessageLine2().getText(), "Screen may go black for a few seconds.");
    EXPECT_FALSE (page->getCancelButton().isVisible());
    EXPECT_TRUE (page->isWaitingForReboot());
    EXPECT_FLOAT_EQ ((float) page->getProgressBar().step, 1.0f / 240.0f);
    EXPECT_TRUE (page->isTimerRunning());
    EXPECT_EQ (page->getTimerInterval(), 82000);

    // A cancel while the instrument updates changes nothing.
    page->cancel();
    drainMessages();
    EXPECT_EQ (page->getState(), UpdaterInstallComponentBase::installing);

    // The instrument reboots into the new version; the application reconnects.
    ASSERT_TRUE (fileSystem->waitForRebootState (InstrumentSim::FileSystemSim::RebootState::back, eventTimeout));
    ASSERT_TRUE (pumpUntil ([&] { return ! client().isConnected(); }));
    connect();
    page->deviceConnected();
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::finished));
    drainMessages();
    snapshot ("finished");
    EXPECT_EQ (message(), "Update complete!");
    EXPECT_EQ (page->getCancelButton().getButtonText(), "Done");
    EXPECT_TRUE (page->getCancelButton().isVisible());
    EXPECT_FALSE (page->isTimerRunning());
    EXPECT_EQ (page->getProgressBar().getProgress(), 1.0);

    page->getCancelButton().triggerClick();
    drainMessages();
    EXPECT_EQ (completions, std::vector<bool> { true });
}

struct ResultCase
{
    const char* what;
    InstrumentSim::FileSystemSim::RebootPlan::Comeback comeback;
    juce::String deviceName;
    juce::String message;
    juce::String line2;
};

TEST_F (InstallPageTest, ResultAfterTheReboot)
{
    using Comeback = InstrumentSim::FileSystemSim::RebootPlan::Comeback;
    const std::vector<ResultCase> cases {
        { "same version", Comeback::newVersion, "Vesk ulvek", "Update complete!", "" },
        { "other version", Comeback::otherVersion, "Vesk ulvek", "Update not successful. Version mismatch detected.", "" },
        { "never back", Comeback::never, "Vesk ulvek 2", "Unable to confirm that update completed successfully",
          "Please turn off the ulvek  and turn it back on again." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        page.reset();
        client().disconnect();
        fileSystem.reset();
        startInstrument();
        InstrumentSim::FileSystemSim::RebootPlan plan;
        plan.quitDelay = 100ms;
        plan.downTime = 300ms;
        plan.comeback = c.comeback;
        fileSystem->setRebootPlan (plan);
        connect();
        context->connectedDeviceName = c.deviceName;
        page = std::make_unique<InstallUpdateComponent> (*context, *header);
        page->setSize (720, 459);

        Update update;
        auto bytes = std::make_shared<const juce::MemoryBlock> (update.zip());
        page->startInstall (bytes);
        drainMessages(); // the new state is applied
        ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::ready));
        page->getStartButton().triggerClick();
        ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::installing));
        ASSERT_TRUE (pumpUntil ([&] { return ! client().isConnected(); }));

        if (c.comeback == Comeback::never)
        {
            // The page's timer runs out.
            page->timerCallback();
        }
        else
        {
            ASSERT_TRUE (fileSystem->waitForRebootState (InstrumentSim::FileSystemSim::RebootState::back, eventTimeout));
            connect();
            page->deviceConnected();
        }

        ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::finished));
        drainMessages();
        snapshot (juce::String ("result-") + c.what);
        EXPECT_EQ (message(), c.message);
        EXPECT_EQ (page->getMessageLine2().isVisible(), c.line2.isNotEmpty());
        if (c.line2.isNotEmpty())
        {
            EXPECT_EQ (page->getMessageLine2().getText(), c.line2);
        }
    }
}

TEST_F (InstallPageTest, ProductNameInTheResult)
{
    const std::vector<std::pair<juce::String, juce::String>> rows {
        { "Vesk ulvek", "ulvek" }, { "Vesk ulvek 2", "ulvek " }, { "Vesk dornhelia42", "dornhelia" },
        { "My Vesk sapinet 7", "My sapinet " }, { "123", "" },
    };

    for (auto& [device, product] : rows)
        EXPECT_EQ (InstallUpdateComponent::productForDeviceName (device), product) << device;
}

// The instrument announces its quitting right after the start reply. The
// connection may be found lost before the page has moved to its waiting state;
// the main component then asks whether the page waits, and cancels it if not.
TEST_F (InstallPageTest, QuittingRightAfterTheStartReplyStillCountsAsWaiting)
{
    startInstrument();
    InstrumentSim::FileSystemSim::RebootPlan plan;
    plan.quitNotice = InstrumentSim::FileSystemSim::RebootPlan::QuitNotice::atOnce;
    plan.quitDelay = 300ms;
    plan.downTime = 300ms;
    fileSystem->setRebootPlan (plan);
    connect();

    struct Watcher : Lumerant::Client::ConnectionListener
    {
        InstallUpdateComponent* page = nullptr;
        std::atomic<int> closings { 0 };
        std::atomic<bool> waitingAtClose { false };
        std::atomic<int> stateAtClose { -1 };
        void clientDisconnecting (Lumerant::Client*) override
        {
            waitingAtClose = page->isWaitingForReboot();
            stateAtClose = page->getState() * 10 + page->getPendingState();
            ++closings;
            // What the main component does with the posted message.
            juce::MessageManager::callAsync ([p = page] {
                if (! p->isWaitingForReboot())
                    p->cancel();
            });
        }
    } watcher;
    watcher.page = page.get();
    client().addConnectionListener (&watcher);

    Update update;
    page->startInstall (std::make_shared<const juce::MemoryBlock> (update.zip()));
    drainMessages(); // the new state is applied
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::ready));
    page->getStartButton().triggerClick();

    ASSERT_TRUE (pumpUntil ([&] { return watcher.closings.load() > 0; }));
    EXPECT_TRUE (watcher.waitingAtClose.load()) << "state and pending state " << watcher.stateAtClose.load();
    drainMessages();
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::installing));

    ASSERT_TRUE (fileSystem->waitForRebootState (InstrumentSim::FileSystemSim::RebootState::back, eventTimeout));
    client().removeConnectionListener (&watcher);
    connect();
    page->deviceConnected();
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::finished));
    EXPECT_EQ (message(), "Update complete!");
}

TEST_F (InstallPageTest, PageFailuresAndCancel)
{
    startInstrument();
    connect();

    // Fewer than two entries.
    page->startInstall (std::make_shared<const juce::MemoryBlock> (zipOf ({ { "install.info", "VERSION 1" } })));
    drainMessages(); // the new state is applied
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::failed));
    drainMessages();
    EXPECT_EQ (message(), "Failed validation: Unable to read installation file");
    EXPECT_TRUE (page->getCancelButton().isVisible());
    EXPECT_FALSE (page->getStartButton().isVisible());
    EXPECT_FALSE (context->isBusy);

    // A validation error gets the prefix.
    Update wrongProduct;
    wrongProduct.product = "Vesk sapinet";
    page->startInstall (std::make_shared<const juce::MemoryBlock> (wrongProduct.zip()));
    drainMessages(); // the new state is applied
    ASSERT_TRUE (pumpUntil ([&] { return message() == "Failed validation: Installer is for incorrect product"; }));
    snapshot ("failed-validation");

    // A refused start shows its text without prefix, in the failed state.
    instrument->on<VeskProtocolMessage::StartSystemUpdateRequest, VeskProtocolMessage::StartSystemUpdateResponse> (
        "FileSystemService", "StartSystemUpdate",
        [] (const auto&, auto& response, auto&) { response.set_result (VeskProtocolMessage::RESULT_FILE_CONTENT_ERROR); });
    Update update;
    page->startInstall (std::make_shared<const juce::MemoryBlock> (update.zip()));
    drainMessages(); // the new state is applied
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::ready));
    page->getStartButton().triggerClick();
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::failed));
    drainMessages();
    EXPECT_EQ (message(), "Failed to start the updater");
    EXPECT_FALSE (page->isWaitingForReboot());
    EXPECT_TRUE (page->getCancelButton().isVisible());

    // Cancel in the ready state leaves through the completion without
    // setting the cancel flag.
    page->startInstall (std::make_shared<const juce::MemoryBlock> (update.zip()));
    drainMessages(); // the new state is applied
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::ready));
    ASSERT_TRUE (pumpUntil ([&] { return ! page->getSystemUpdateThread().isThreadRunning(); }));
    completions.clear();
    page->getCancelButton().triggerClick();
    drainMessages();
    EXPECT_FALSE (page->getSystemUpdateThread().isCancelled());
    EXPECT_EQ (completions, std::vector<bool> { false });
}

// A cancel right after a new archive arrived, before the worker has looked:
// Start must validate first, never install the unvalidated archive.
TEST_F (InstallPageTest, StartAfterAnEarlyCancelValidatesFirst)
{
    startInstrument();
    connect();
    Update update;
    update.files = { { "system.img", patternBytes (262144, 6) } };  // 1000 ms per block
    page->startInstall (std::make_shared<const juce::MemoryBlock> (update.zip()));
    drainMessages(); // the new state is applied
    drainMessages();
    ASSERT_EQ (page->getState(), UpdaterInstallComponentBase::validating);
    page->cancel();
    drainMessages();
    ASSERT_EQ (page->getState(), UpdaterInstallComponentBase::ready);
    EXPECT_TRUE (page->getStartButton().isVisible());

    page->getStartButton().triggerClick();
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::validating));
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::ready));
    EXPECT_EQ (calls ("WriteFile"), 0u);
    EXPECT_EQ (calls ("DeleteFile"), 0u);
}

// A slow validation is cancelled and a new archive arrives at once: the old
// run's verdict never reaches the new archive, and the new run waits for the
// old one to end.
TEST_F (InstallPageTest, NewArchiveWhileTheOldValidationEnds)
{
    startInstrument();
    connect();

    Update slowValid;
    slowValid.files = { { "system.img", patternBytes (262144, 6) } };  // 1000 ms per block
    Update invalid;
    invalid.product = "Vesk sapinet";

    page->startInstall (std::make_shared<const juce::MemoryBlock> (slowValid.zip()));

    drainMessages(); // the new state is applied
    ASSERT_TRUE (pumpUntil ([&] { return page->getProgressBar().getProgress() > 0.0; }));
    page->cancel();
    page->startInstall (std::make_shared<const juce::MemoryBlock> (invalid.zip()));
    drainMessages(); // the new state is applied

    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::failed));
    pumpFor (300);
    EXPECT_EQ (page->getState(), UpdaterInstallComponentBase::failed);
    EXPECT_EQ (message(), "Failed validation: Installer is for incorrect product");

    // And the other way round: the invalid one's failure does not stick to a
    // valid archive that follows.
    page->cancel();
    page->startInstall (std::make_shared<const juce::MemoryBlock> (invalid.zip()));
    drainMessages(); // the new state is applied
    page->startInstall (std::make_shared<const juce::MemoryBlock> (Update().zip()));
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::ready));
    pumpFor (200);
    EXPECT_EQ (page->getState(), UpdaterInstallComponentBase::ready);
    EXPECT_EQ (page->getVersionToInstall(), "2.1.0");
}

// The header's "Version to install" row after a second archive is refused:
// empty and hidden, whether the validation failed before or after it read the
// new archive's version, so that no version (the earlier archive's, perhaps of
// another instrument) stands beside the failure.
TEST_F (InstallPageTest, ARefusedArchiveEmptiesTheVersionToInstallRow)
{
    startInstrument();
    connect();
    juce::Label* row = nullptr;
    for (auto* child : header->getChildren())
        if (child->getName() == "NewVersion")
            row = dynamic_cast<juce::Label*> (child);
    ASSERT_NE (row, nullptr);

    Update otherProduct;
    otherProduct.product = "Vesk sapinet";
    otherProduct.version = "9.9";
    Update badDigest;
    badDigest.version = "9.9";
    badDigest.infoOverride = "VERSION 9.9\nTIME_EST 60\nsystem.img " + std::string (32, '0') + "\n";

    struct RefusedCase
    {
        const char* what;
        juce::MemoryBlock archive;
        juce::String failure;
    };

    const std::vector<RefusedCase> cases {
        { "another product", otherProduct.zip(), "Failed validation: Installer is for incorrect product" },
        { "a wrong digest, after the version was read", badDigest.zip(),
          "Failed validation: Failed checksum verification for: system.img" },
        { "a single entry", zipOf ({ { "install.info", "VERSION 9.9\n" } }),
          "Failed validation: Unable to read installation file" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // A sound archive first: its version shows.
        page->startInstall (std::make_shared<const juce::MemoryBlock> (Update().zip()));
        drainMessages(); // the new state is applied
        ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::ready));
        drainMessages();
        EXPECT_EQ (row->getText(), "Version to install: 2.1.0");
        EXPECT_TRUE (row->isVisible());

        page->startInstall (std::make_shared<const juce::MemoryBlock> (c.archive));
        drainMessages(); // the new state is applied
        ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::failed));
        drainMessages();
        EXPECT_EQ (message(), c.failure);
        EXPECT_EQ (row->getText(), "Version to install: ");
        EXPECT_FALSE (row->isVisible());
    }
}

// Quitting during the transfer: the page goes without waiting for the rest of
// the archive, never starts the update, and reads nothing of the caller's bytes
// after they are gone.
TEST_F (InstallPageTest, TeardownDuringTheTransfer)
{
    startInstrument();
    connect();
    Update update;
    update.files = { { "system.img", patternBytes (20 * 131072, 8) } };
    fileSystem->setWriteDelay (100ms);

    {
        auto bytes = std::make_unique<juce::MemoryBlock> (update.zip());
        page->startInstall (bytes->getData(), bytes->getSize());
    }
    drainMessages();

    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::ready));
    page->getStartButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return calls ("WriteFile") >= 2; }));

    // The count of writes shows that the page did not wait for the rest; the
    // bound only catches a teardown that hangs.
    const auto started = std::chrono::steady_clock::now();
    page.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - started, eventTimeout);
    EXPECT_EQ (calls ("StartSystemUpdate"), 0u);
    EXPECT_LT (calls ("WriteFile"), 10u);
}

// The main component's installSelectedUpdate hands the archive in the version
// page's buffer to the install page, only while the instrument is connected
// and the version page shows; a saved file loaded on the version page goes
// through it. The main component asks the install page whether it waits for
// the reboot.
TEST_F (InstallPageTest, MainComponentInstallsTheSelectedUpdate)
{
    startInstrument();
    connect();
    SystemUpdaterMainComponent main (*context);
    auto& installPage = main.getInstallPage();
    auto& versionPage = main.getVersionPage();

    ScopedTempDir temp;
    const juce::File saved (juce::String (temp.file ("update.zip")));
    const auto zip = Update().zip();
    ASSERT_TRUE (saved.replaceWithData (zip.getData(), zip.getSize()));
    versionPage.runChooser = [saved] (const VersionSelectionDownloaderComponent::ChooserRequest&)
    {
        return std::optional<juce::File> (saved);
    };
    versionPage.setDevice ("Vesk ulvek");
    versionPage.getListBox().selectRow (versionPage.getVersionModel().getNumRows() - 1);

    // Loaded while the device page shows: the archive stays in the buffer.
    versionPage.selectClicked();
    drainMessages();
    EXPECT_TRUE (versionPage.getDownloadBuffer() == zip);
    EXPECT_FALSE (installPage.isVisible());
    main.installSelectedUpdate();
    drainMessages();
    EXPECT_FALSE (installPage.isVisible());

    // On the version page, but the instrument has gone: still nothing.
    main.getDevicePage().setVisible (false);
    versionPage.setVisible (true);
    client().disconnect();
    main.installSelectedUpdate();
    drainMessages();
    EXPECT_FALSE (installPage.isVisible());
    EXPECT_TRUE (versionPage.isVisible());

    // Connected and on the version page: the install page takes the archive.
    connect();
    main.installSelectedUpdate();
    drainMessages(); // the new state is applied
    EXPECT_TRUE (installPage.isVisible());
    EXPECT_FALSE (versionPage.isVisible());
    EXPECT_FALSE (main.getDevicePage().isVisible());
    ASSERT_TRUE (pumpUntil ([&] { return installPage.getState() == UpdaterInstallComponentBase::ready; }));
    EXPECT_EQ (installPage.getVersionToInstall(), "2.1.0");
    EXPECT_FALSE (main.isWaitingForReboot());

    installPage.getStartButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return installPage.getState() == UpdaterInstallComponentBase::installing; }));
    EXPECT_TRUE (main.isWaitingForReboot());

    // The instrument goes away to update: the page stays and waits.
    ASSERT_TRUE (pumpUntil ([&] { return ! client().isConnected(); }));
    main.deviceDisconnected();
    EXPECT_TRUE (installPage.isVisible());
    EXPECT_EQ (installPage.getState(), UpdaterInstallComponentBase::installing);

    ASSERT_TRUE (fileSystem->waitForRebootState (InstrumentSim::FileSystemSim::RebootState::back, eventTimeout));
    connect();
    main.deviceConnected();
    ASSERT_TRUE (pumpUntil ([&] { return installPage.getState() == UpdaterInstallComponentBase::finished; }));
    EXPECT_EQ (installPage.getMessageLabel().getText(), "Update complete!");
}

// On the desktop, a validated archive puts the keyboard focus on Start, so
// Return starts the install. The program's X server is its own (see the top),
// so the focus that the page's window takes stays with it.
TEST_F (InstallPageTest, StartHasTheFocusAfterValidation)
{
    SKIP_WITHOUT_DISPLAY();
    startInstrument();
    connect();
    page->addToDesktop (0);
    page->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return page->isShowing(); }));
    auto* window = page->getPeer();
    ASSERT_NE (window, nullptr);
    auto& start = page->getStartButton();

    // The window can take the focus only once the X server shows it: asked
    // again now and then until it holds.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) eventTimeoutMs;
    while (! window->isFocused() && juce::Time::getMillisecondCounter() < end)
    {
        page->toFront (true);
        pumpUntil ([&] { return window->isFocused(); }, 500);
    }
    ASSERT_TRUE (window->isFocused()) << "the page's window never got the keyboard focus";
    start.giveAwayKeyboardFocus();

    page->startInstall (std::make_shared<const juce::MemoryBlock> (Update().zip()));
    drainMessages(); // the new state is applied
    ASSERT_TRUE (waitForState (UpdaterInstallComponentBase::ready));
    drainMessages();

    EXPECT_TRUE (window->isFocused()) << "the window lost the focus on an X server of its own";
    EXPECT_TRUE (start.hasKeyboardFocus (false)) << "Start does not have the focus after the validation";
    EXPECT_FALSE (page->getCancelButton().getWantsKeyboardFocus());
    snapshot ("ready-on-desktop");
    page->removeFromDesktop();
}
}
