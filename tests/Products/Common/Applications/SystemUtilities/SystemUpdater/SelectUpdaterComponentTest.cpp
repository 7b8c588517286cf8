// The version page of the updater's main component, with its version list
// and archives from the local update server: the rows and the enabling of
// Save and Select per list state, the release-notes links, downloading to
// install, loading a saved archive through the chooser (also one larger than
// the memory the program can get), saving an archive (names from hostile
// addresses, a failed write), and Back.

#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SelectUpdaterComponent.h"

#include "Products/Common/Applications/Source/CommonLookAndFeel.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/InstallUpdateComponent.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplicationContext.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterMainComponent.h"

#include "client/Client.h"
#include "client/ZmqContext.h"
#include "instrument-sim/SimulatedInstrument.h"

#include "AlertTestSupport.h"
#include "AppTestSupport.h"
#include "UpdateServerTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ under -fsanitize=address, and Clang reports the same through
// __has_feature, hence the second branch. If neither is present, VESK_TEST_WITH_ASAN stays
// undefined and each `#if VESK_TEST_WITH_ASAN` below evaluates it as 0.
#define VESK_TEST_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_TEST_WITH_ASAN 1
#endif
#endif

#if VESK_TEST_WITH_ASAN
// An allocation larger than the sanitizer's allocator serves must fail as it
// does without the sanitizer, so that the program's own handling of a failed
// allocation is what the tests see.
extern "C" const char* __asan_default_options()
{
    // The sanitizer runtime reads this function's string at start-up as its default options. An
    // ASAN_OPTIONS environment variable set when the tests run can still override it.
    return "allocator_may_return_null=1";
}
#endif

using namespace Lumerant::Common;
using UpdateServer::ArchiveOptions;
using UpdateServer::Delivery;
using UpdateServer::ListScenario;
using UpdateServer::LocalUpdateServer;

namespace
{
using Entry = ProductVersionInfo::VersionEntry;
using Page = SystemUpdaterMainComponent::SelectUpdaterComponent;

// The text of the last row on the version page, the row that loads a saved archive instead of a
// published version. The tests compare row texts against it to tell that row from version rows,
// since Save is enabled only on version rows.
const juce::String savedFileText ("Previously saved file");

// Deterministic bytes, so a received or written file can be compared exactly. The seed shifts the
// pattern, so archives from different tests differ.
std::string archiveBytes (size_t size, int seed = 0)
{
    std::string bytes (size, '\0');

    // Each byte is (i * 7 + seed) mod 251. For example, size 3 with seed 0 gives 0, 7, 14, and
    // seed 5 gives 5, 12, 19.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) ((i * 7 + (size_t) seed) % 251);

    return bytes;
}

juce::MemoryBlock blockOf (const std::string& bytes)
{
    // The block holds its own copy of the string's bytes, so it does not depend on the string
    // outliving it.
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

std::string fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;

    // A read failure and an empty file both give an empty string. Comparing the result with a
    // non-empty expected archive therefore fails in either case.
    if (! file.loadFileAsData (block) || block.getSize() == 0)
        return {};

    return std::string ((const char*) block.getData(), block.getSize());
}

std::string listWith (const std::string& entries)
{
    // Only the root element is fixed here; the test supplies the version entries, each a
    // SystemUpdateVersionInfo element.
    return "<?xml version=\"1.0\"?>\n<ProductVersionInfo>\n" + entries + "</ProductVersionInfo>\n";
}

// Each test gets a running local update server, an application context whose endpoints point at
// it, and a temporary folder. The main component and the simulated instrument are created only
// when a test asks for them.
class VersionPageTest : public GuiAppTest
{
protected:
    VersionPageTest()
    {
        // The server is started first, because endpointsFor reads its address when the context's
        // endpoints are set.
        server.start();
        context = std::make_unique<SystemUpdaterApplicationContext>();
        context->initialise ("Vesk System Updater", "1.0.7");
        EXPECT_TRUE (context->setServerEndpoints (endpointsFor (server)));
    }

    ~VersionPageTest() override
    {
        // The main component is destroyed first, because it was built on *context. The drain then
        // handles messages it left behind while the instrument and context still exist.
        main.reset();
        drainMessages();
        // The instrument goes before the context whose client is connected to it. The server stops
        // last.
        instrument.reset();
        context.reset();
        server.stop();
    }

    // The main component with its version page shown for the device, once
    // the list fetch has ended.
    Page& showPageFor (const juce::String& deviceName, bool waitForList = true)
    {
        // A fresh main component on each call; assigning it destroys the one from an earlier call,
        // as the per-case loop in RowsTitleAndButtonsPerListState relies on.
        main = std::make_unique<SystemUpdaterMainComponent> (*context);
        auto& page = main->getVersionPage();
        // No native chooser is opened. Each request is recorded in order and answered with
        // chooserAnswer, where std::nullopt plays a cancelled chooser.
        page.runChooser = [this] (const VersionSelectionDownloaderComponent::ChooserRequest& request)
        {
            requests.push_back (request);
            return chooserAnswer;
        };
        // URLs are collected instead of being opened, and true reports the open as done.
        page.openUrl = [this] (const juce::String& url) { opened.add (url); return true; };

        // Passing false skips this wait, so a test can see the page while the list is still
        // loading.
        if (waitForList)
        {
            // The list fetch starts when the main component is built, so the wait only runs until
            // its state leaves loading, for at most 20 s.
            EXPECT_TRUE (pumpUntil ([&page] { return page.getVersionList().getState() != ProductVersionInfo::loading; },
                                    20000));
        }

        // The drain lets the message that ended the fetch reach the page. The page is then shown
        // in place of the device page, and setDevice fills its rows for that device name.
        drainMessages();
        main->getDevicePage().setVisible (false);
        page.setVisible (true);
        page.setDevice (deviceName);
        return page;
    }

    // The version field of each row, in list order; the saved-file row carries savedFileText
    // there.
    juce::StringArray rowTexts (Page& page)
    {
        juce::StringArray texts;

        for (auto& e : page.getVersionModel().getRows())
            texts.add (e.version);

        return texts;
    }

    // A real connection of the context's client to a simulated instrument.
    void connectInstrument()
    {
        // The instrument is reached in-process on port 47100, the same port the client connects to
        // below. A 200 ms ping interval keeps the link's liveness checks frequent during a short
        // test.
        InstrumentSim::SimulatedInstrument::Config config;
        config.host = "inproc";
        config.port = 47100;
        config.pingInterval = std::chrono::milliseconds (200);
        instrument = std::make_unique<InstrumentSim::SimulatedInstrument> (config, &Lumerant::API::ZmqContext::getInstance());
        instrument->start();
        // A return of 0 is a successful connect; any other value ends the test here.
        ASSERT_EQ (context->getClient()->connect ("Vesk System Updater", "1.0.7", "inproc", config.port, ""), 0);
        // The flag is set by hand after the real connect. The tests below show the hand-over to
        // the install page only happens while it is set.
        context->isConnected = true;
    }

    void waitForDownloadEnd (Page& page)
    {
        // The page drops its download thread when a download ends, so a null thread means the
        // download has finished.
        EXPECT_TRUE (pumpUntil ([&page] { return page.getThread() == nullptr; }));
    }

    LocalUpdateServer server;
    std::unique_ptr<SystemUpdaterApplicationContext> context;
    std::unique_ptr<InstrumentSim::SimulatedInstrument> instrument;
    std::unique_ptr<SystemUpdaterMainComponent> main;
    // Every chooser request in order. Tests check counts that add up over a whole test, e.g. 5 in
    // LoadingASavedArchive.
    std::vector<VersionSelectionDownloaderComponent::ChooserRequest> requests;
    // std::nullopt, its starting value, answers as a cancelled chooser.
    std::optional<juce::File> chooserAnswer;
    juce::StringArray opened;
    ScopedTempDir folder;
};

// One list state to check. setUp puts the server into that state before the page is built, and
// rows is the expected row order. saveAtFirst is whether Save is enabled with row 0 selected,
// which holds only when row 0 is a version row.
struct EnablingCase
{
    const char* name;
    std::function<void (LocalUpdateServer&)> setUp;
    const char* device;
    const char* title;
    juce::StringArray rows;
    bool saveAtFirst;
};

TEST_F (VersionPageTest, RowsTitleAndButtonsPerListState)
{
    // Only the first case has versions for its device (1.9 and 1.10). Every other case leaves just
    // the saved-file row, so Save starts disabled there while Select stays enabled.
    const std::vector<EnablingCase> cases {
        { "versions for the device", [] (LocalUpdateServer& s) { s.setListScenario (ListScenario::Valid); },
          "Vesk ulvek", "Select version to install", { "1.9", "1.10", savedFileText }, true },
        { "a product with no published version", [] (LocalUpdateServer& s) { s.setListScenario (ListScenario::Valid); },
          "Vesk mystery", "Select version to install", { savedFileText }, false },
        { "the list failed (a 500 carrying a list)",
          [] (LocalUpdateServer& s) { s.setListScenario (ListScenario::ServerError); }, "Vesk ulvek",
          "Failed to download product info.\nCheck your internet connection.", { savedFileText }, false },
        { "the list is not XML", [] (LocalUpdateServer& s) { s.setListScenario (ListScenario::NotXml); }, "Vesk ulvek",
          "Failed to download product info.\nCheck your internet connection.", { savedFileText }, false },
    };

    for (auto& c : cases)
    {
        // The scenario must be set before showPageFor, because the fetch is made when the main
        // component is built inside it.
        c.setUp (server);
        auto& page = showPageFor (c.device);

        EXPECT_EQ (page.getTitleLabel().getText(), juce::String (c.title)) << c.name;
        EXPECT_EQ (rowTexts (page), c.rows) << c.name;
        EXPECT_EQ (page.getListBox().getSelectedRow(), 0) << c.name;
        EXPECT_TRUE (page.getSelectButton().isEnabled()) << c.name;
        EXPECT_EQ (page.getSaveButton().isEnabled(), c.saveAtFirst) << c.name;

        // Every row: Select stays enabled; Save only on a version row.
        for (int row = 0; row < c.rows.size(); ++row)
        {
            // Selecting each row in turn checks that the buttons follow the selection, and that
            // the model's selected entry matches the row.
            page.getListBox().selectRow (row);
            EXPECT_TRUE (page.getSelectButton().isEnabled()) << c.name << " row " << row;
            EXPECT_EQ (page.getSaveButton().isEnabled(), c.rows[row] != savedFileText) << c.name << " row " << row;
            EXPECT_EQ (page.getVersionModel().getSelectedEntry().version, c.rows[row]) << c.name;
        }

        // A refresh selects row 0 again.
        page.updateList();
        // After the refresh, Save must match the state of row 0 again, whatever row was selected
        // last.
        EXPECT_EQ (page.getListBox().getSelectedRow(), 0) << c.name;
        EXPECT_EQ (page.getSaveButton().isEnabled(), c.saveAtFirst) << c.name;
    }
}

TEST_F (VersionPageTest, WhileTheListLoadsOnlyTheSavedFileRowIsOffered)
{
    // The list endpoint is pointed at this server, so the fetch stays in the loading state for as
    // long as the test looks.
    SilentServer silent;
    auto endpoints = context->getServerEndpoints();
    endpoints.productVersionBase = silent.url ({});
    ASSERT_TRUE (context->setServerEndpoints (endpoints));

    // Without false, showPageFor would wait 20 s for a list that never comes.
    auto& page = showPageFor ("Vesk ulvek", false);

    EXPECT_EQ (page.getVersionList().getState(), ProductVersionInfo::loading);
    EXPECT_EQ (page.getTitleLabel().getText(), "Waiting for version info download...");
    EXPECT_EQ (rowTexts (page), juce::StringArray ({ savedFileText }));
    EXPECT_TRUE (page.getSelectButton().isEnabled());
    EXPECT_FALSE (page.getSaveButton().isEnabled());
}

TEST_F (VersionPageTest, TheEndOfTheFetchRefreshesTheShownPage)
{
    server.setListScenario (ListScenario::Valid);
    // No showPageFor here: setDevice is called before the fetch ends. Rows appearing afterwards
    // show that the end of the fetch refreshes a page that already has its device.
    main = std::make_unique<SystemUpdaterMainComponent> (*context);
    auto& page = main->getVersionPage();
    page.setDevice ("Vesk dornhelia");

    // The dornhelia device has one version, so two rows means that version plus the saved-file
    // row.
    ASSERT_TRUE (pumpUntil ([&] { return rowTexts (page).size() == 2; }, 20000));
    EXPECT_EQ (rowTexts (page), juce::StringArray (juce::String ("1.9"), savedFileText));
    EXPECT_EQ (page.getTitleLabel().getText(), "Select version to install");
    EXPECT_TRUE (page.getSaveButton().isEnabled());
}

TEST_F (VersionPageTest, ReleaseNotesLinksOnlyWhereAVersionHasThem)
{
    server.setListScenario (ListScenario::Valid);
    auto& page = showPageFor ("Vesk ulvek");
    // The list box builds its row components here, so getComponentForRowNumber below has
    // components to return.
    page.getListBox().updateContent();

    auto rowComponent = [&page] (int row)
    {
        // A null result, from a missing row or another component type, is caught by the assertion
        // below.
        return dynamic_cast<VersionSelectionDownloaderComponent::VersionModel::RowComponent*> (
            page.getListBox().getComponentForRowNumber (row));
    };

    auto* withNotes = rowComponent (0);
    auto* withoutNotes = rowComponent (1);
    auto* savedFile = rowComponent (2);
    ASSERT_TRUE (withNotes != nullptr && withoutNotes != nullptr && savedFile != nullptr);

    // The notes address is built from the server's own base, so the expected link follows whatever
    // address the server runs at.
    const auto notes = toJuce (server.baseUrl()) + "/notes/1.9.html";
    EXPECT_EQ (withNotes->getTitleLabel().getText(), "1.9");
    EXPECT_TRUE (withNotes->getLink().isVisible());
    EXPECT_EQ (withNotes->getLink().getTooltip(), notes);
    EXPECT_EQ (withNotes->getLink().getButtonText(), "Release notes");
    EXPECT_FALSE (withNotes->getLink().getWantsKeyboardFocus());
    EXPECT_EQ (withoutNotes->getTitleLabel().getText(), "1.10");
    EXPECT_FALSE (withoutNotes->getLink().isVisible());
    EXPECT_EQ (savedFile->getTitleLabel().getText(), savedFileText);
    EXPECT_FALSE (savedFile->getLink().isVisible());

    // The link at the row's right, the label beside it less 10 px.
    const int width = withNotes->getWidth();
    // The link is right-aligned and the label takes the rest less a 10 px gap, both 44 px high.
    // For a 540 px row and a 100 px link, the link would span x 440 to 540 and the label 0 to 430.
    const int linkWidth = withNotes->getLinkWidth();
    EXPECT_EQ (withNotes->getLink().getBounds(), juce::Rectangle<int> (width - linkWidth, 0, linkWidth, 44));
    EXPECT_EQ (withNotes->getTitleLabel().getBounds(), juce::Rectangle<int> (0, 0, width - linkWidth - 10, 44));

    // The click goes through the page's openUrl hook, so it lands in opened rather than in a
    // browser.
    withNotes->getLink().triggerClick();
    EXPECT_TRUE (pumpUntil ([this] { return opened.size() == 1; }));
    EXPECT_EQ (opened[0], notes);
}

TEST_F (VersionPageTest, ButtonRowLayout)
{
    server.setListScenario (ListScenario::Valid);
    auto& page = showPageFor ("Vesk ulvek");

    // 800 x 519 below the header: the list from x 130, 540 wide, to y 348.
    ASSERT_EQ (page.getBounds(), juce::Rectangle<int> (0, 81, 800, 519));
    // The button row is 540 wide at x 130, 20 px below the list's end at y 348.
    EXPECT_EQ (page.getButtonRowBounds(), juce::Rectangle<int> (130, 368, 540, 25));
    // Select is flush right: 130 + 540 − 100 = 570.
    EXPECT_EQ (page.getSelectButton().getBounds(), juce::Rectangle<int> (570, 368, 100, 25));
    // Back is flush left, at the row's x of 130.
    EXPECT_EQ (page.getBackButton().getBounds(), juce::Rectangle<int> (130, 368, 100, 25));
    // Save is centred: 130 + (540 − 100) / 2 = 350.
    EXPECT_EQ (page.getSaveButton().getBounds(), juce::Rectangle<int> (350, 368, 100, 25));
    EXPECT_FALSE (page.getBackButton().getWantsKeyboardFocus());
    EXPECT_FALSE (page.getSaveButton().getWantsKeyboardFocus());
}

TEST_F (VersionPageTest, SelectDownloadsTheVersionAndHandsItToTheInstallPageOnlyWhileConnectedAndShown)
{
    // Paced, so the popup is still up when the test looks at it: a whole
    // archive from loopback can arrive within one pump of the message loop.
    ArchiveOptions paced;
    // 50,000 bytes in 10,000-byte chunks every 20 ms means five chunks over about 100 ms.
    paced.delivery = Delivery::Slow;
    paced.slowChunkBytes = 10000;
    paced.slowInterval = std::chrono::milliseconds (20);
    const auto bytes = archiveBytes (50000);
    // Both archive names serve the same bytes, so the buffer comparison below holds whichever one
    // row 0's entry points at.
    server.addArchive ("ulvek-1.9.zip", bytes, paced);
    server.addArchive ("ulvek-dornhelia-1.9.zip", bytes, paced);
    server.setListScenario (ListScenario::Valid);
    auto& page = showPageFor ("Vesk ulvek");

    // Not connected: the archive stays in the buffer, the page stays.
    page.getSelectButton().triggerClick();
    // Row 0, selected by default, is the 1.9 row, and the popup names it without the "Vesk "
    // prefix.
    ASSERT_TRUE (pumpUntil ([&page] { return page.getPopup() != nullptr; }));
    EXPECT_EQ (page.getPopup()->getNameLabel().getText(), "ulvek 1.9");
    EXPECT_EQ (page.getPopup()->getParentComponent(), &page);
    waitForDownloadEnd (page);
    EXPECT_TRUE (std::string ((const char*) page.getDownloadBuffer().getData(), page.getDownloadBuffer().getSize()) == bytes);
    EXPECT_TRUE (page.isVisible());
    EXPECT_FALSE (main->getInstallPage().isVisible());
    // A download for installing sets no save folder; only a save does, as
    // SavingWritesTheArchivesExactBytesUnderItsName shows.
    EXPECT_EQ (page.getSaveFolder(), "");

    // Connected but hidden: still nothing.
    connectInstrument();
    // With the page hidden, updateFileReady is called directly, so the hand-over check runs again
    // on the archive already in the buffer.
    page.setVisible (false);
    page.updateFileReady();
    EXPECT_FALSE (main->getInstallPage().isVisible());

    // Connected and shown: the install page takes over.
    page.setVisible (true);
    // A second download with the page shown and connected, this time handed over to the install
    // page.
    page.getListBox().selectRow (0);
    page.getSelectButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return main->getInstallPage().isVisible(); }, 20000));
    EXPECT_FALSE (page.isVisible());

    // Every logged request for this archive must ask for a binary body. If none was logged, the
    // loop checks nothing.
    for (auto& request : server.log().of ("/archives/ulvek-dornhelia-1.9.zip"))
        EXPECT_EQ (request.header ("Accept"), "application/octet-stream");
}

TEST_F (VersionPageTest, ADisconnectDuringADownloadStopsItSilentlyAndShowsTheDevicePage)
{
    SKIP_WITHOUT_DISPLAY();

    // About 20 seconds for the whole archive, so that the disconnect below
    // comes in the middle even on a busy machine; the test does not wait it out.
    const size_t archiveSize = 2000000;
    // 2,000,000 bytes in 2,048-byte chunks every 20 ms is about 977 chunks, or close to 20 s.
    ArchiveOptions slow;
    slow.delivery = Delivery::Slow;
    slow.slowChunkBytes = 2048;
    slow.slowInterval = std::chrono::milliseconds (20);
    server.addArchive ("ulvek-dornhelia-1.9.zip", archiveBytes (archiveSize), slow);
    server.setListScenario (ListScenario::Valid);
    auto& page = showPageFor ("Vesk ulvek");
    main->setSize (800, 600);

    page.getSelectButton().triggerClick();
    // Progress above 0.01 means at least about 20,000 bytes have arrived, so the download is under
    // way when the snapshot is taken.
    ASSERT_TRUE (pumpUntil ([&page] { return page.getPopup() != nullptr
                                             && page.getPopup()->getProgressBar().getProgress() > 0.01; }));

    // The popup over the page, mid-download, for people to look at.
    auto image = snapshot (*main);
    // VESK_TEST_ARTIFACTS_DIR is supplied by the build; the directory is created if it is missing.
    juce::File artifacts (VESK_TEST_ARTIFACTS_DIR);
    artifacts.createDirectory();
    auto shot = artifacts.getChildFile ("version-page-downloading.png");
    // juce::FileOutputStream writes at the end of an existing file, so an image left by an earlier
    // run is deleted first.
    shot.deleteFile();
    {
        // The inner scope closes the stream, so the PNG is complete before the test goes on.
        juce::FileOutputStream out (shot);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    EXPECT_TRUE (page.getPopup()->isVisible() && page.getPopup()->getParentComponent() == &page);

    // The disconnect is the only thing that ends this download.
    main->deviceDisconnected();
    waitForDownloadEnd (page);

    EXPECT_TRUE (main->getDevicePage().isVisible());
    EXPECT_FALSE (page.isVisible());
    EXPECT_FALSE (page.getPopup()->isCurrentlyModal());
    // Waiting 300 ms with no box shows the stop was silent.
    EXPECT_FALSE (takeAlert (300).has_value());
    // A buffer smaller than the archive shows the download stopped part-way.
    EXPECT_LT (page.getDownloadBuffer().getSize(), archiveSize);
}

TEST_F (VersionPageTest, ReturnAndDoubleClickActAsSelect)
{
    server.setListScenario (ListScenario::Valid);
    // With only the saved-file row, both gestures open the chooser, so each adds one request.
    auto& page = showPageFor ("Vesk mystery");  // only the saved-file row

    page.getVersionModel().returnKeyPressed (0);
    EXPECT_TRUE (pumpUntil ([this] { return requests.size() == 1; }));

    // A mouse event on the page with a click count of 2, the only field the double-click handler's
    // result depends on here.
    const juce::MouseEvent doubleClick (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f,
                                        0.0f, 0.0f, &page, &page, juce::Time(), {}, juce::Time(), 2, false);
    page.getVersionModel().listBoxItemDoubleClicked (0, doubleClick);
    EXPECT_TRUE (pumpUntil ([this] { return requests.size() == 2; }));
}

TEST_F (VersionPageTest, BackReturnsToTheDevicePage)
{
    server.setListScenario (ListScenario::Valid);
    auto& page = showPageFor ("Vesk ulvek");

    page.getBackButton().triggerClick();
    EXPECT_TRUE (pumpUntil ([this] { return main->getDevicePage().isVisible(); }));
    EXPECT_FALSE (page.isVisible());
}

//==============================================================================
TEST_F (VersionPageTest, LoadingASavedArchive)
{
    SKIP_WITHOUT_DISPLAY();

    server.setListScenario (ListScenario::Valid);
    auto& page = showPageFor ("Vesk ulvek");
    // Row 2 of the ulvek list is the saved-file row, after 1.9 and 1.10.
    page.getListBox().selectRow (2);
    ASSERT_TRUE (VersionSelectionDownloaderComponent::VersionModel::isSavedFileRow (page.getVersionModel().getSelectedEntry()));

    // With no LastUsedFolder stored, the chooser starts in the user's documents folder.
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto saved = juce::File (folder.file ("saved")).getChildFile ("ulvek 1.9.zip");
    saved.getParentDirectory().createDirectory();
    const auto bytes = archiveBytes (30000, 3);
    ASSERT_TRUE (saved.replaceWithData (bytes.data(), bytes.size()));

    // Cancelled: nothing changes.
    chooserAnswer = std::nullopt;
    // A cancel leaves everything as it was: one request and no box.
    page.getSelectButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return requests.size() == 1; }));
    EXPECT_EQ (requests[0].title, "Choose Previously Saved File");
    EXPECT_EQ (requests[0].filter, "*.zip");
    EXPECT_FALSE (requests[0].chooseFolder);
    EXPECT_EQ (requests[0].initialFolder, documents);
    EXPECT_FALSE (takeAlert (200).has_value());

    // A file that has gone, and a folder: "Load File Failed".
    for (auto bad : { juce::File (folder.file ("gone.zip")), saved.getParentDirectory() })
    {
        // A missing file and a folder both fail with the same box, naming the chosen path.
        chooserAnswer = bad;
        page.getSelectButton().triggerClick();
        auto box = takeAlert();
        ASSERT_TRUE (box.has_value()) << bad.getFullPathName();
        EXPECT_EQ (box->title, "Load File Failed");
        EXPECT_EQ (box->message, "Unable to load from file " + bad.getFullPathName());
        EXPECT_EQ (box->icon, juce::MessageBoxIconType::WarningIcon);
    }

    // Failed loads do not remember their folder.
    EXPECT_FALSE (context->getUserSettings()->containsKey ("LastUsedFolder"));

    // A file read whole: its folder is remembered and the archive is ready,
    // which goes to the install page while connected.
    connectInstrument();
    // Connected first, so the archive, once read, goes straight on to the install page.
    chooserAnswer = saved;
    page.getSelectButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return main->getInstallPage().isVisible(); }));
    EXPECT_TRUE (std::string ((const char*) page.getDownloadBuffer().getData(), page.getDownloadBuffer().getSize()) == bytes);
    // The file's folder, not the file, is stored as LastUsedFolder.
    EXPECT_EQ (context->getUserSettings()->getValue ("LastUsedFolder"), saved.getParentDirectory().getFullPathName());

    // The next chooser starts where the last file was.
    main->showDeviceSelection();
    // Back on the version page for the same device, with the saved-file row selected again.
    page.setVisible (true);
    page.setDevice ("Vesk ulvek");
    page.getListBox().selectRow (2);
    chooserAnswer = std::nullopt;
    page.getSelectButton().triggerClick();
    // Five requests: the cancel, the two failures, the good load and this one.
    ASSERT_TRUE (pumpUntil ([this] { return requests.size() == 5; }));
    EXPECT_EQ (requests.back().initialFolder, saved.getParentDirectory());
}

// The address space of this process limited for one scope to what it uses
// now plus a margin, so that an allocation of terabytes fails whatever the
// machine's overcommit policy. Under AddressSanitizer, which reserves
// terabytes of shadow memory, nothing is limited: its allocator refuses such
// a size by itself (and returns null, see above).
class ScopedAddressSpaceLimit
{
public:
    // Limits the address space of the process while it exists; under the sanitizer it changes
    // nothing.
    ScopedAddressSpaceLimit()
    {
#if ! VESK_TEST_WITH_ASAN
        // The first field of /proc/self/statm is the total program size in pages.
        std::ifstream statm ("/proc/self/statm");
        unsigned long long pages = 0;
        statm >> pages;
        // For example, 50,000 pages of 4,096 bytes is about 205 MB in use, which with the margin
        // gives a limit of about 8.2 GB.
        const auto used = pages * (unsigned long long) ::sysconf (_SC_PAGESIZE);

        ::getrlimit (RLIMIT_AS, &previous);
        rlimit limited = previous;
        // Taking the minimum means a lower limit already in force is never raised.
        limited.rlim_cur = std::min<rlim_t> (previous.rlim_cur, (rlim_t) (used + margin));
        // The limit counts as set only if a size was read and setrlimit succeeded; the destructor
        // restores only in that case.
        active = used > 0 && ::setrlimit (RLIMIT_AS, &limited) == 0;
#endif
    }

    ~ScopedAddressSpaceLimit()
    {
        if (active)
            ::setrlimit (RLIMIT_AS, &previous);
    }

    // Copying is deleted, so the previous limit is restored exactly once.
    ScopedAddressSpaceLimit (const ScopedAddressSpaceLimit&) = delete;
    ScopedAddressSpaceLimit& operator= (const ScopedAddressSpaceLimit&) = delete;

    // 8 << 30 bytes is 8 GiB.
    static constexpr unsigned long long margin = 8ull << 30;

private:
    rlimit previous {};
    bool active = false;
};

// A saved file larger than the memory the program can get (a sparse file of
// 4 TiB that takes no room on the disk) is a file the program cannot load,
// like any other: "Load File Failed", nothing installed, and the page goes on.
TEST_F (VersionPageTest, ASavedFileLargerThanTheMemoryFailsToLoad)
{
    SKIP_WITHOUT_DISPLAY();

    server.setListScenario (ListScenario::Valid);
    auto& page = showPageFor ("Vesk ulvek");
    page.getListBox().selectRow (2);
    connectInstrument();

    const auto huge = juce::File (folder.file ("huge.zip"));
    {
        // The stream creates an empty file and closes at the end of the scope, before its size is
        // changed.
        std::ofstream create (huge.getFullPathName().toStdString());
    }
    std::error_code error;
    // 4 << 40 bytes is 4 TiB. The error_code overload reports a failure, such as a filesystem that
    // refuses the size, through error instead of throwing.
    std::filesystem::resize_file (huge.getFullPathName().toStdString(), 4ull << 40, error);
    ASSERT_FALSE (error) << "a sparse file of 4 TiB in " << folder.path() << ": " << error.message();

    // The limit is applied inside the chooser callback, so it covers the load but not the page
    // setup before it.
    std::optional<ScopedAddressSpaceLimit> limit;
    page.runChooser = [&] (const VersionSelectionDownloaderComponent::ChooserRequest&)
    {
        // Right before the load, on the message thread.
        limit.emplace();
        return std::optional<juce::File> (huge);
    };

    page.getSelectButton().triggerClick();
    auto box = takeAlert();
    // Lifted as soon as the box has come, so the rest of the test and teardown run without it.
    limit.reset();

    ASSERT_TRUE (box.has_value());
    EXPECT_EQ (box->title, "Load File Failed");
    EXPECT_EQ (box->message, "Unable to load from file " + huge.getFullPathName());
    EXPECT_EQ (box->icon, juce::MessageBoxIconType::WarningIcon);
    // An empty buffer shows that nothing of the failed load was kept.
    EXPECT_EQ (page.getDownloadBuffer().getSize(), 0u);
    EXPECT_FALSE (context->getUserSettings()->containsKey ("LastUsedFolder"));
    EXPECT_TRUE (page.isVisible());
    EXPECT_FALSE (main->getInstallPage().isVisible());

    // A file that fits loads as before.
    const auto saved = juce::File (folder.file ("small.zip"));
    const auto bytes = archiveBytes (20000, 4);
    ASSERT_TRUE (saved.replaceWithData (bytes.data(), bytes.size()));
    chooserAnswer = saved;
    // The plain answering chooser is restored; unlike showPageFor's, this one does not record
    // requests.
    page.runChooser = [this] (const VersionSelectionDownloaderComponent::ChooserRequest&) { return chooserAnswer; };
    page.getSelectButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return main->getInstallPage().isVisible(); }));
    EXPECT_TRUE (std::string ((const char*) page.getDownloadBuffer().getData(), page.getDownloadBuffer().getSize()) == bytes);
}

//==============================================================================
struct NameCase
{
    // An entry's address, product and version, and the file name expected for saving it.
    const char* url;
    const char* product;
    const char* version;
    const char* name;
};

TEST (SaveFileNames, PlainNamesFromTheAddressElseProductAndVersion)
{
    // The name is the address's last path segment, with query and fragment cut and percent-escapes
    // decoded, but '+' kept. The product and version name is used instead when that segment is
    // empty, is a dot segment, starts with a dot, or decodes to a separator or control character.
    // In that name, '/' and line breaks become '_', e.g. "../../x\n" gives ".._.._x_", and a
    // product of just "." becomes "_".
    for (auto c : {
             NameCase { "https://u.example/a/ulvek-1.10.zip", "Vesk ulvek", "1.10", "ulvek-1.10.zip" },
             NameCase { "https://u.example/a/ulvek-1.10.zip?token=abc/def#part", "Vesk ulvek", "1.10", "ulvek-1.10.zip" },
             NameCase { "https://u.example/a/ulvek-1.10.zip#x/y", "Vesk ulvek", "1.10", "ulvek-1.10.zip" },
             NameCase { "https://u.example/a/Vesk%20ulvek%201.10.zip", "Vesk ulvek", "1.10", "Vesk ulvek 1.10.zip" },
             NameCase { "https://u.example/a/a+b.zip", "Vesk ulvek", "1.10", "a+b.zip" },
             NameCase { "ulvek.zip", "Vesk ulvek", "1.10", "ulvek.zip" },
             NameCase { "https://u.example/a/", "Vesk ulvek", "1.10", "Vesk ulvek 1.10.zip" },
             NameCase { "https://u.example/a/?name=x.zip", "Vesk ulvek", "1.10", "Vesk ulvek 1.10.zip" },
             NameCase { "https://u.example/a/..", "Vesk ulvek", "1.10", "Vesk ulvek 1.10.zip" },
             NameCase { "https://u.example/a/.", "Vesk ulvek", "1.10", "Vesk ulvek 1.10.zip" },
             NameCase { "https://u.example/a/%2E%2E", "Vesk ulvek", "1.10", "Vesk ulvek 1.10.zip" },
             NameCase { "https://u.example/a/..%2F..%2F.profile", "Vesk ulvek", "1.10", "Vesk ulvek 1.10.zip" },
             NameCase { "https://u.example/a/x%5C..%5Cy.zip", "Vesk ulvek", "1.10", "Vesk ulvek 1.10.zip" },
             NameCase { "https://u.example/a/x\\..\\y.zip", "Vesk ulvek", "1.10", "Vesk ulvek 1.10.zip" },
             NameCase { "https://u.example/a/evil%0A.zip", "Vesk ulvek", "1.10", "Vesk ulvek 1.10.zip" },
             NameCase { "https://u.example/a/.bashrc", "Vesk ulvek", "1.10", "Vesk ulvek 1.10.zip" },
             NameCase { "", "Vesk ulvek", "1.10", "Vesk ulvek 1.10.zip" },
             NameCase { "https://u.example/a/", "Vesk ulvek", "../../x\n", "Vesk ulvek .._.._x_.zip" },
             NameCase { "https://u.example/a/", "", "..", " ...zip" },
             NameCase { "https://u.example/a/", ".", "x", "_ x.zip" },
         })
    {
        Entry entry;
        entry.url = c.url;
        entry.product = c.product;
        entry.version = c.version;
        EXPECT_EQ (VersionSelectionDownloaderComponent::getSaveFileName (entry), juce::String (c.name)) << c.url;
    }
}

TEST (DisplayNames, DropEveryVeskPrefix)
{
    // Every leading "Vesk " is dropped, e.g. two in "Vesk Vesk sapinet". A product without it is
    // kept as is, and an empty product still gets the space before the version.
    for (auto [product, version, shown] : { std::tuple { "Vesk ulvek", "1.10", "ulvek 1.10" },
                                            std::tuple { "Vesk Vesk sapinet", "2", "sapinet 2" },
                                            std::tuple { "Other", "1", "Other 1" },
                                            std::tuple { "", "1", " 1" } })
    {
        Entry entry;
        entry.product = product;
        entry.version = version;
        EXPECT_EQ (VersionSelectionDownloaderComponent::getDisplayName (entry), juce::String (shown));
    }
}

TEST_F (VersionPageTest, SavingWritesTheArchivesExactBytesUnderItsName)
{
    SKIP_WITHOUT_DISPLAY();

    const auto bytes = archiveBytes (90000, 5);
    // The archive is stored under its own name, so the saved file's name comes from the address
    // path and not from the query or fragment.
    server.addArchive ("u.zip", bytes);
    // A single 3.0 entry for the device, so row 0, selected by default, is the version that Save
    // downloads.
    server.setListBody (listWith ("<SystemUpdateVersionInfo product=\"Vesk ulvek\" version=\"3.0\" architecture=\"cm3\" "
                                  "url=\"{BASE}/archives/u.zip?session=1#top\"/>\n"));
    auto& page = showPageFor ("Vesk ulvek");
    const auto target = juce::File (folder.file ("u.zip"));
    // A file with the target's name already exists, so the save must replace it.
    ASSERT_TRUE (target.replaceWithText ("an older file of the same name"));

    // Cancelled chooser: no download.
    chooserAnswer = std::nullopt;
    // Save opens a folder chooser; cancelling it must start no download, which the null popup
    // confirms.
    page.getSaveButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return requests.size() == 1; }));
    EXPECT_EQ (requests[0].title, "Choose Folder To Save Image");
    EXPECT_EQ (requests[0].filter, "*");
    EXPECT_TRUE (requests[0].chooseFolder);
    drainMessages();
    EXPECT_EQ (page.getPopup(), nullptr);

    // The temporary folder as the chosen folder, converted from std::filesystem's path.
    chooserAnswer = juce::File (juce::String (folder.path().string()));
    page.getSaveButton().triggerClick();
    auto box = takeAlert (20000);
    ASSERT_TRUE (box.has_value());
    EXPECT_EQ (box->title, "File Saved");
    EXPECT_EQ (box->message, "File saved at " + target.getFullPathName());
    EXPECT_EQ (box->icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_TRUE (fileBytes (target) == bytes);
    // The folder of the last save is kept on the page, unlike a load's folder, which goes into the
    // user settings.
    EXPECT_EQ (page.getSaveFolder(), target.getParentDirectory().getFullPathName());

    // Nothing else is left in the folder, and the folder is not remembered.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                  | juce::File::ignoreHiddenFiles, "*"), 1);
    // One visible entry and no hidden ones: only the archive, with no temporary file left by the
    // save.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);
    EXPECT_FALSE (context->getUserSettings()->containsKey ("LastUsedFolder"));
    EXPECT_TRUE (page.isVisible());
    EXPECT_FALSE (main->getInstallPage().isVisible());
}

TEST_F (VersionPageTest, ASaveIntoAFolderThatWentAwayFailsWithItsBox)
{
    SKIP_WITHOUT_DISPLAY();

    server.addArchive ("ulvek-dornhelia-1.9.zip", archiveBytes (1000));
    server.setListScenario (ListScenario::Valid);
    auto& page = showPageFor ("Vesk ulvek");

    const auto gone = juce::File (folder.file ("gone"));
    // A folder that was never created; the save must fail and must not create it.
    chooserAnswer = gone;
    page.getSaveButton().triggerClick();

    auto box = takeAlert (20000);
    ASSERT_TRUE (box.has_value());
    EXPECT_EQ (box->title, "Save File Failed");
    // The name in the message comes from the row's address, joined to the chosen folder.
    EXPECT_EQ (box->message, "Unable to save file at " + gone.getChildFile ("ulvek-dornhelia-1.9.zip").getFullPathName());
    EXPECT_EQ (box->icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_FALSE (gone.exists());
}

// Files written by this process may grow only to a limit for one scope; a
// write past it fails (as on a full disk) instead of raising SIGXFSZ.
class ScopedFileSizeLimit
{
public:
    // Limits the size of files this process writes while it exists, and ignores SIGXFSZ meanwhile.
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of ending
        // the process.
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        ::getrlimit (RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        // Only the soft limit is lowered; the hard limit is left as it was, so the destructor can
        // raise it back.
        limited.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~ScopedFileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        // The limit is restored before the old handler, so the default action never meets the
        // lowered limit.
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};

TEST (WriteArchive, AFailedWriteLeavesTheOldFileWhole)
{
    // Each run writes into its own temporary folder.
    ScopedTempDir dir;
    const auto target = juce::File (juce::String (dir.file ("u.zip")));
    const auto old = archiveBytes (1000, 1);
    ASSERT_TRUE (target.replaceWithData (old.data(), old.size()));

    {
        // 64 KiB against a 300,000-byte archive, so the write fails part-way, as on a full disk.
        ScopedFileSizeLimit limit (64 * 1024);
        EXPECT_FALSE (VersionSelectionDownloaderComponent::writeArchive (target, blockOf (archiveBytes (300000, 2))));
    }

    // The 1,000 bytes written before are all still there after the failed write.
    EXPECT_TRUE (fileBytes (target) == old);
    // No temporary file is left behind.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // A successful write replaces it, also with an empty archive.
    const auto fresh = archiveBytes (300000, 2);
    // Past the scope the limit is lifted, and the same 300,000 bytes are written in full.
    EXPECT_TRUE (VersionSelectionDownloaderComponent::writeArchive (target, blockOf (fresh)));
    EXPECT_TRUE (fileBytes (target) == fresh);
    // An empty block still replaces the file, leaving it at 0 bytes.
    EXPECT_TRUE (VersionSelectionDownloaderComponent::writeArchive (target, juce::MemoryBlock()));
    EXPECT_EQ (target.getSize(), 0);

    // A folder where the file would go, or a missing folder: refused.
    EXPECT_FALSE (VersionSelectionDownloaderComponent::writeArchive (target.getParentDirectory(), blockOf (fresh)));
    // A parent folder that does not exist is not created; the write is refused.
    EXPECT_FALSE (VersionSelectionDownloaderComponent::writeArchive (target.getSiblingFile ("none").getChildFile ("u.zip"),
                                                                     blockOf (fresh)));
}
}
