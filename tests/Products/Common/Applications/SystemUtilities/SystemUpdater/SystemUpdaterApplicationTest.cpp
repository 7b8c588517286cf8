// The updater's application object in process: the start-up and shutdown
// order (recorded through its hooks), the automatic update check and its
// settings, the single instance, the commands, the File and Help menus in
// English and Japanese, and the help links.

#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplication.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplicationContext.h"

#include "Products/Common/Applications/Source/AboutComponent.h"
#include "Products/Common/Applications/Source/MainWindow.h"
#include "Products/Common/Applications/Source/SingleInstanceLock.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace Lumerant::Common;

namespace
{
// What the hooks saw, in order.
struct Probe
{
    // The hooks append their steps here in order, and tests compare whole sequences against it.
    std::vector<std::string> trace;
    // The callback passed to the latest createVersionChecker, kept so a test can call it directly.
    VersionChecker::Callback checkCallback;
    // Points to the latest HeldCheck, which the application owns, so tests set this to null before
    // the application is reset.
    juce::Thread* checker = nullptr;
    // Atomic because HeldCheck::run reads it on its own thread while the test thread writes it.
    std::atomic<bool> releaseChecks { false };
    // URLs passed to the replaced openUrl, in the order they were opened.
    juce::StringArray opened;
    // Version and URL pairs passed to showNewVersionDialog.
    std::vector<std::pair<juce::String, juce::String>> offered;

    // The values the overridden hooks return; with these defaults every optional menu item is
    // present.
    bool versionCheck = true, helpCenter = true;
    // "default" means the base class URL is used; any other value, "" included, is returned as it
    // stands.
    juce::String manualUrl = "default";

    bool contains (const std::string& step) const
    {
        return std::find (trace.begin(), trace.end(), step) != trace.end();
    }
};

class TracingContext : public SystemUpdaterApplicationContext
{
public:
    explicit TracingContext (Probe& p) : probe (p) {}

    // Records whether the checker thread is still running when the context is destroyed, so the
    // trace shows whether shutdown stopped the check first.
    ~TracingContext() override
    {
        const bool running = probe.checker != nullptr && probe.checker->isThreadRunning();
        probe.trace.push_back (running ? "context deleted while a check runs" : "context deleted");
    }

    void initialise (const juce::String& name, const juce::String& version) override
    {
        // The step is recorded before the base initialise runs, so it is the first entry of a
        // normal start.
        probe.trace.push_back ("context initialise " + name.toStdString() + " " + version.toStdString());
        SystemUpdaterApplicationContext::initialise (name, version);
    }

private:
    Probe& probe;
};

// A check that runs until the test lets it end or it is asked to stop.
class HeldCheck : public juce::Thread
{
public:
    // The thread is named "VersionChecker" like a real check.
    explicit HeldCheck (Probe& p) : juce::Thread ("VersionChecker"), probe (p) {}
    // stopThread asks the thread to exit and waits up to 3000 ms, so run stops reading the probe
    // before this object is gone.
    ~HeldCheck() override { stopThread (3000); }

    // Polls every 5 ms until the test releases the check or the thread is asked to exit.
    void run() override
    {
        while (! threadShouldExit() && ! probe.releaseChecks.load())
            wait (5);
    }

private:
    Probe& probe;
};

class RecordingDiscovery : public Lumerant::NetworkDiscovery
{
public:
    // Built with an empty argument; it only records when it is destroyed.
    explicit RecordingDiscovery (Probe& p) : NetworkDiscovery ({}), probe (p) {}
    ~RecordingDiscovery() override { probe.trace.push_back ("discovery deleted"); }

private:
    Probe& probe;
};

class TestApplication : public SystemUpdaterApplication
{
public:
    // The context is a TracingContext on the same probe, and openUrl is replaced so that URLs are
    // only recorded, with true returned as success.
    explicit TestApplication (Probe& p)
        : SystemUpdaterApplication (std::make_unique<TracingContext> (p)),
          probe (p)
    {
        openUrl = [this] (const juce::String& url) { probe.opened.add (url); return true; };
    }

    juce::Component* createMainComponent() override
    {
        auto* manager = context->getCommandManager();
        // The step records whether showAboutCommand is registered and the menu model exists by the
        // time the main component is created.
        const bool ready = manager->getCommandForID (showAboutCommand) != nullptr && getMenuModel() != nullptr;
        probe.trace.push_back (ready ? "main component after commands and menu" : "main component too early");
        return SystemUpdaterApplication::createMainComponent();
    }

    void createMainWindow() override
    {
        SystemUpdaterApplication::createMainWindow();
        probe.trace.push_back (getMainWindow() != nullptr && getAboutComponent() != nullptr ? "main window and about"
                                                                                            : "no window");
    }

    void deleteWindows() override
    {
        // Recorded before the base call; in a shutdown trace it appears twice, and the second time
        // no window is left.
        probe.trace.push_back (getMainWindow() != nullptr ? "delete windows" : "delete windows (none)");
        SystemUpdaterApplication::deleteWindows();
    }

    void showNewVersionDialog (const juce::String& version, const juce::String& url) override
    {
        // The offer is recorded instead of a dialog being shown.
        probe.offered.emplace_back (version, url);
    }

    // The quit request is only recorded, so the application keeps running for the steps that
    // follow.
    void systemRequestedQuit() override { probe.trace.push_back ("quit requested"); }

    bool supportsVersionCheck() override { return probe.versionCheck; }
    bool hasHelpCenter() override { return probe.helpCenter; }

    juce::String getOnlineManualUrl() override
    {
        return probe.manualUrl == "default" ? SystemUpdaterApplication::getOnlineManualUrl() : probe.manualUrl;
    }

    void networkDevicesChanged (const juce::Array<Bonjour::Service*>&, int) override
    {
        probe.trace.push_back ("devices changed");
    }

protected:
    std::unique_ptr<juce::Thread> createVersionChecker (bool reportResult, const juce::String& skip,
                                                        VersionChecker::Callback callback) override
    {
        // Builds a step such as "version check skip=1.0.9 automatic"; reportResult true gives "
        // manual".
        probe.trace.push_back ("version check skip=" + skip.toStdString() + (reportResult ? " manual" : " automatic"));
        probe.checkCallback = std::move (callback);
        auto thread = std::make_unique<HeldCheck> (probe);
        // The raw pointer is taken before ownership of the thread moves to the caller.
        probe.checker = thread.get();
        return thread;
    }

    std::unique_ptr<Lumerant::NetworkDiscovery> createNetworkDiscovery (const juce::StringArray& prefixes) override
    {
        // An empty prefix list gives "discovery without name filter".
        probe.trace.push_back (prefixes.isEmpty() ? "discovery without name filter" : "discovery with filter");
        return std::make_unique<RecordingDiscovery> (probe);
    }

    // Only records the step; the base version is not called.
    void releaseProcessWideState() override { probe.trace.push_back ("process-wide state released"); }

private:
    Probe& probe;
};

class ApplicationTest : public GuiAppTest
{
protected:
    ~ApplicationTest() override
    {
        // Any test that leaves the application running still gets a full shutdown with its checks
        // released.
        stop();
    }

    TestApplication& start()
    {
        app = std::make_unique<TestApplication> (probe);
        // Starts with an empty command line.
        app->initialise ({});
        return *app;
    }

    void stop()
    {
        if (app != nullptr)
        {
            // The held check is released before shutdown, so it can end when shutdown stops it;
            // the pointer is cleared because the thread goes with the application.
            probe.releaseChecks = true;
            app->shutdown();
            probe.checker = nullptr;
            app.reset();
        }
    }

    std::vector<std::string> traceSince (size_t from) const
    {
        // from is clamped to the trace size, so a start past the end gives an empty list.
        return { probe.trace.begin() + (std::ptrdiff_t) juce::jmin (from, probe.trace.size()), probe.trace.end() };
    }

    void invoke (int commandId)
    {
        // With false the command runs at once rather than through the message loop; the ASSERT
        // fails when no target handles it.
        ASSERT_TRUE (app->getContext()->getCommandManager()->invokeDirectly (commandId, false)) << commandId;
    }

    // The probe is declared before app, so app is destroyed first and never outlives the probe it
    // refers to.
    Probe probe;
    std::unique_ptr<TestApplication> app;
};

using Steps = std::vector<std::string>;

//==============================================================================
TEST_F (ApplicationTest, StartsUpAndShutsDownInOrder)
{
    SKIP_WITHOUT_DISPLAY();
    start();

    EXPECT_EQ (probe.trace, (Steps { "context initialise Vesk System Updater 1.0.7",
                                     "main component after commands and menu",
                                     "main window and about",
                                     "version check skip= automatic",
                                     "discovery without name filter" }));
    ASSERT_NE (app->getMainWindow(), nullptr);
    EXPECT_EQ (app->getMainWindow()->getName(), "Vesk System Updater");
    EXPECT_NE (app->getMainComponent(), nullptr);
    // The check is still held, so its thread is running when shutdown begins.
    EXPECT_TRUE (probe.checker->isThreadRunning());

    const auto before = probe.trace.size();
    app->shutdown();

    // The check still ran: shutdown stopped it before the context went.
    EXPECT_EQ (traceSince (before), (Steps { "discovery deleted",
                                             "delete windows",
                                             "delete windows (none)",
                                             "context deleted",
                                             "process-wide state released" }));
    EXPECT_EQ (app->getMainWindow(), nullptr);
    EXPECT_EQ (app->getContext(), nullptr);
    EXPECT_EQ (app->getMainComponent(), nullptr);

    // The checker died with shutdown, so the pointer is cleared before the application is reset.
    probe.checker = nullptr;
    app.reset();
    // No devices-changed event reached the application at any point of the run.
    EXPECT_FALSE (probe.contains ("devices changed"));
}

TEST_F (ApplicationTest, ASecondInstanceEndsAndItsShutdownNeedsNoInitialise)
{
    // Another instance of this user holds the lock.
    SingleInstanceLock other (SingleInstanceLock::getDefaultLockFile ("Vesk System Updater"));
    // The lock is held, so the application about to start is a second instance.
    ASSERT_TRUE (other.isHeld());

    app = std::make_unique<TestApplication> (probe);
    // initialiseApp returns false and records nothing, so the context's initialise never ran.
    EXPECT_FALSE (app->initialiseApp());
    EXPECT_TRUE (probe.trace.empty());

    // Shutdown still works without initialise: both deleteWindows calls find no window, then the
    // context is destroyed and the process-wide state released.
    app->shutdown();
    EXPECT_EQ (probe.trace, (Steps { "delete windows (none)", "delete windows (none)",
                                     "context deleted", "process-wide state released" }));
    app.reset();

    // The lock of one user does not stop another user (another HOME).
    ScopedHome otherUser;
    // With another HOME the lock file differs, so this lock is held here and not elsewhere.
    SingleInstanceLock mine (SingleInstanceLock::getDefaultLockFile ("Vesk System Updater"));
    EXPECT_TRUE (mine.isHeld());
    EXPECT_FALSE (mine.isHeldElsewhere());
}

TEST_F (ApplicationTest, TheFirstInstanceTakesTheLockAndStarts)
{
    SKIP_WITHOUT_DISPLAY();
    app = std::make_unique<TestApplication> (probe);
    ASSERT_TRUE (app->initialiseApp());
    EXPECT_TRUE (probe.contains ("main window and about"));

    SingleInstanceLock second (SingleInstanceLock::getDefaultLockFile ("Vesk System Updater"));
    // A second lock on the same file sees it held by the running application.
    EXPECT_TRUE (second.isHeldElsewhere());
}

struct CheckSettingsCase
{
    const char* name;
    std::vector<std::pair<juce::String, juce::String>> settings;
    const char* expected;  // null: no automatic check
};

class AutomaticCheck : public ApplicationTest,
                       public ::testing::WithParamInterface<CheckSettingsCase> {};

TEST_P (AutomaticCheck, FollowsTheSettingsWhileTheCommandAlwaysWorks)
{
    SKIP_WITHOUT_DISPLAY();
    auto& c = GetParam();
    // An empty list writes no settings file at all; that is the "NoFile" case.
    if (! c.settings.empty())
        home.writeSettings (c.settings);

    start();

    // rfind with position 0 is a prefix test, so this counts the steps that begin with "version
    // check".
    auto automatic = std::count_if (probe.trace.begin(), probe.trace.end(),
                                    [] (auto& s) { return s.rfind ("version check", 0) == 0; });
    if (c.expected == nullptr)
        EXPECT_EQ (automatic, 0);
    else
        EXPECT_TRUE (probe.contains (c.expected));

    // Ending the automatic check first keeps the command from being dropped while a check runs;
    // the flag is then reset so the manual check stays held.
    probe.releaseChecks = true;
    // The checker is null when the settings allowed no automatic check.
    ASSERT_TRUE (probe.checker == nullptr || probe.checker->waitForThreadToExit (eventTimeoutMs));
    probe.releaseChecks = false;

    const auto before = probe.trace.size();
    // The command starts a manual check with an empty skip whatever the settings say.
    invoke (ApplicationBase::checkForUpdatesCommand);
    EXPECT_EQ (traceSince (before), (Steps { "version check skip= manual" }));
}

INSTANTIATE_TEST_SUITE_P (
    Settings, AutomaticCheck,
    ::testing::Values (
        CheckSettingsCase { "NoFile", {}, "version check skip= automatic" },
        CheckSettingsCase { "SkippedVersion", { { "DontAskAgainForUpdateToVersion", "1.0.9" } },
                            "version check skip=1.0.9 automatic" },
        CheckSettingsCase { "Enabled", { { "EnableAutomaticVersionCheck", "1" } }, "version check skip= automatic" },
        CheckSettingsCase { "Disabled", { { "EnableAutomaticVersionCheck", "0" } }, nullptr },
        // Stored values count by their integer value.
        CheckSettingsCase { "DisabledAsText", { { "EnableAutomaticVersionCheck", "false" } }, nullptr }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (ApplicationTest, ACheckRequestedWhileOneRunsIsDropped)
{
    SKIP_WITHOUT_DISPLAY();
    start();
    // The automatic check from start-up is still held when the further requests come in.
    auto* first = probe.checker;
    ASSERT_TRUE (first->isThreadRunning());

    const auto before = probe.trace.size();
    // Neither the command nor a direct checkForUpdates starts anything while a check runs: the
    // trace does not grow and the checker stays the same.
    invoke (ApplicationBase::checkForUpdatesCommand);
    app->checkForUpdates ("1.2.3", false);
    EXPECT_EQ (probe.trace.size(), before);
    EXPECT_EQ (app->getVersionChecker(), first);

    probe.releaseChecks = true;
    ASSERT_TRUE (first->waitForThreadToExit (eventTimeoutMs));
    probe.releaseChecks = false;

    invoke (ApplicationBase::checkForUpdatesCommand);
    // Only one step follows the baseline, so the two dropped requests left no trace.
    EXPECT_EQ (traceSince (before), (Steps { "version check skip= manual" }));
    EXPECT_NE (app->getVersionChecker(), nullptr);
}

TEST_F (ApplicationTest, ACheckResultAfterTheApplicationIsGoneReachesNothing)
{
    SKIP_WITHOUT_DISPLAY();
    start();
    // The callback is copied so it can be called after the application is gone.
    auto callback = probe.checkCallback;

    // Called on the test thread while the application lives, it produces exactly one offer.
    callback ("1.0.8", "https://software.vesk.example/VeskSystemUpdater-1.0.8.zip");
    ASSERT_EQ (probe.offered.size(), 1u);
    EXPECT_EQ (probe.offered[0].first, "1.0.8");

    stop();
    // After stop the saved callback reaches nothing, so no second offer is recorded.
    callback ("1.0.9", "https://software.vesk.example/x.zip");
    EXPECT_EQ (probe.offered.size(), 1u);
}

//==============================================================================
TEST_F (ApplicationTest, CommandsAreRegisteredInOrderWithTheirInfo)
{
    SKIP_WITHOUT_DISPLAY();
    start();

    juce::Array<juce::CommandID> ids;
    app->getAllCommands (ids);
    // Quit (4097) comes first, then the three Help commands 26, 27 and 28.
    EXPECT_EQ (ids, juce::Array<juce::CommandID> ({ 4097, 26, 27, 28 }));

    auto* manager = app->getContext()->getCommandManager();
    // Main Window and Undo/Redo are not registered with the manager, yet getCommandInfo still
    // answers for them below.
    for (auto id : { 23, 4104, 4105 })
        EXPECT_EQ (manager->getCommandForID (id), nullptr) << id;

    struct InfoCase { int id; const char* name; const char* description; const char* category; };
    for (auto c : { InfoCase { 23, "Main Window", "Shows the main window", "Windows" },
                    InfoCase { 26, "Open Online Manual", "Shows the application documentation", "General" },
                    InfoCase { 27, "About Vesk System Updater", "Shows information about this application", "General" },
                    InfoCase { 28, "Check For Updates...", "Checks for a version update", "General" },
                    InfoCase { 4104, "Undo", "Undo the last operation", "Editing" },
                    InfoCase { 4105, "Redo", "Redo the last operation", "Editing" } })
    {
        juce::ApplicationCommandInfo info (c.id);
        app->getCommandInfo (c.id, info);
        EXPECT_EQ (info.shortName, c.name) << c.id;
        EXPECT_EQ (info.description, c.description) << c.id;
        EXPECT_EQ (info.categoryName, c.category) << c.id;
    }

    juce::ApplicationCommandInfo quit (4097);
    app->getCommandInfo (4097, quit);
    EXPECT_EQ (quit.shortName, "Quit");

    juce::ApplicationCommandInfo undo (4104), redo (4105);
    app->getCommandInfo (4104, undo);
    app->getCommandInfo (4105, redo);
    // Undo is Command+Z and Redo is Command+Shift+Z.
    EXPECT_EQ (undo.defaultKeypresses, juce::Array<juce::KeyPress> ({ juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0) }));
    EXPECT_EQ (redo.defaultKeypresses, juce::Array<juce::KeyPress> ({ juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0) }));
}

TEST_F (ApplicationTest, UndoAndRedoAreUnreachableButAnswerAndAct)
{
    SKIP_WITHOUT_DISPLAY();
    start();

    // Increments the referenced value on perform and decrements it on undo, so the value shows
    // which step ran.
    struct Step : juce::UndoableAction
    {
        explicit Step (int& v) : value (v) {}
        bool perform() override { ++value; return true; }
        bool undo() override { --value; return true; }
        int& value;
    };

    int value = 0;
    auto* undoManager = app->getContext()->getUndoManager();
    // The transaction name "Rename" appears in the command names, as "Undo Rename" and "Redo
    // Rename".
    undoManager->beginNewTransaction ("Rename");
    undoManager->perform (new Step (value));
    ASSERT_EQ (value, 1);

    auto infoFor = [this] (int id)
    {
        juce::ApplicationCommandInfo info (id);
        app->getCommandInfo (id, info);
        return info;
    };

    EXPECT_EQ (infoFor (4104).shortName, "Undo Rename");
    EXPECT_FALSE ((infoFor (4104).flags & juce::ApplicationCommandInfo::isDisabled) != 0);
    // Redo is disabled because nothing has been undone yet.
    EXPECT_TRUE ((infoFor (4105).flags & juce::ApplicationCommandInfo::isDisabled) != 0);

    app->getContext()->markOperationStarted();
    // While an operation runs, Undo is disabled even with a step to undo.
    EXPECT_TRUE ((infoFor (4104).flags & juce::ApplicationCommandInfo::isDisabled) != 0);
    app->getContext()->markOperationFinished();

    EXPECT_TRUE (app->perform (juce::ApplicationCommandTarget::InvocationInfo (4104)));
    EXPECT_EQ (value, 0);
    EXPECT_EQ (infoFor (4105).shortName, "Redo Rename");
    EXPECT_FALSE ((infoFor (4105).flags & juce::ApplicationCommandInfo::isDisabled) != 0);
    EXPECT_TRUE (app->perform (juce::ApplicationCommandTarget::InvocationInfo (4105)));
    EXPECT_EQ (value, 1);

    // Command 23 is handled although unregistered, while an unknown ID such as 999 returns false.
    EXPECT_TRUE (app->perform (juce::ApplicationCommandTarget::InvocationInfo (23)));
    EXPECT_FALSE (app->perform (juce::ApplicationCommandTarget::InvocationInfo (999)));
}

TEST_F (ApplicationTest, QuitAboutAndTheHelpLinks)
{
    SKIP_WITHOUT_DISPLAY();
    start();

    // Quit reaches the overridden systemRequestedQuit, which only records it.
    invoke (juce::StandardApplicationCommandIDs::quit);
    EXPECT_TRUE (probe.contains ("quit requested"));

    invoke (ApplicationBase::openOnlineManualCommand);
    invoke (ApplicationBase::showAboutCommand);
    app->openHelpCenter();

    // The About command opens no URL, so only the manual and the help centre were opened, in that
    // order.
    EXPECT_EQ (probe.opened, juce::StringArray (juce::String (ServerEndpoints::defaultManualUrl),
                                                 juce::String (ServerEndpoints::defaultHelpCentreUrl)));

    juce::DialogWindow* about = nullptr;
    // The About dialog appears through the message loop, so the loop is pumped until it is found
    // and showing.
    ASSERT_TRUE (pumpUntil ([&]
    {
        about = app->getAboutComponent()->findParentComponentOfClass<juce::DialogWindow>();
        return about != nullptr && about->isShowing();
    }));
    EXPECT_EQ (about->getName(), "About Vesk System Updater");
    // Sized 600 x 400 before it goes into the dialog, which may add its
    // frame's share when there is no window manager to draw one.
    EXPECT_EQ (about->getContentComponent(), app->getAboutComponent());
    EXPECT_GE (app->getAboutComponent()->getWidth(), 600);
    EXPECT_GE (app->getAboutComponent()->getHeight(), 400);
    EXPECT_FALSE (about->isResizable());
    // The version label uses the version given at initialise.
    EXPECT_EQ (app->getAboutComponent()->getVersionLabel().getText(), "Version: 1.0.7");

    auto shot = snapshot (*about);
    // Any old image is deleted before the dialog's snapshot is written as a PNG into the artifacts
    // folder.
    juce::File (VESK_TEST_ARTIFACTS_DIR).getChildFile ("about-window.png").deleteFile();
    juce::File (VESK_TEST_ARTIFACTS_DIR).createDirectory();
    juce::FileOutputStream out (juce::File (VESK_TEST_ARTIFACTS_DIR).getChildFile ("about-window.png"));
    juce::PNGImageFormat().writeImageToStream (shot, out);

    // Shutting down with the About window open leaves nothing behind.
}

TEST_F (ApplicationTest, TheManualFollowsTheLanguage)
{
    struct Case { const char* in; bool japanese; const char* out; };

    // Every "_E.pdf" becomes "_J.pdf" in Japanese, while English, a lowercase "_e.pdf" or no
    // suffix leave the URL as it is.
    for (auto c : { Case { "https://downloads.vesk.example/m/Manual_E.pdf", false, "https://downloads.vesk.example/m/Manual_E.pdf" },
                    Case { "https://downloads.vesk.example/m/Manual_E.pdf", true, "https://downloads.vesk.example/m/Manual_J.pdf" },
                    Case { "https://x.example/a_E.pdf_E.pdf", true, "https://x.example/a_J.pdf_J.pdf" },
                    Case { "https://x.example/manual.pdf", true, "https://x.example/manual.pdf" },
                    Case { "https://x.example/manual_e.pdf", true, "https://x.example/manual_e.pdf" } })
        EXPECT_EQ (ApplicationBase::localiseManualUrl (c.in, c.japanese), c.out) << c.in;

    // The URL cases above need no window; only the rest of the test needs a display.
    SKIP_WITHOUT_DISPLAY();
    probe.manualUrl = "";
    start();
    invoke (ApplicationBase::openOnlineManualCommand);
    // With an empty manual URL the command opens nothing.
    EXPECT_TRUE (probe.opened.isEmpty());
}

//==============================================================================
struct MenuCase
{
    const char* name;
    const char* lang;
    // These go into the probe and decide whether the update check and help centre items appear.
    bool versionCheck, helpCenter;
    const char* manualUrl;
    // Plain strings: JUCE counts its own arrays that outlive main as leaks.
    std::vector<std::string> menuNames, fileMenu, helpMenu;
    const char* opened;  // the manual the command opens ("" for none)
};

class Menus : public ApplicationTest,
              public ::testing::WithParamInterface<MenuCase> {};

static juce::StringArray strings (const std::vector<std::string>& texts)
{
    // Each entry is read as UTF-8, so the Japanese texts arrive intact.
    juce::StringArray result;
    for (auto& t : texts)
        result.add (juce::String::fromUTF8 (t.c_str()));
    return result;
}

static juce::StringArray itemTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    // Only top-level items are listed, since the iterator is built without recursion.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        texts.add (it.getItem().text);
    return texts;
}

TEST_P (Menus, ShowWhatTheStateAllows)
{
    SKIP_WITHOUT_DISPLAY();
    auto& c = GetParam();
    ScopedLanguageEnvironment lang (c.lang);
    probe.versionCheck = c.versionCheck;
    probe.helpCenter = c.helpCenter;
    probe.manualUrl = c.manualUrl;
    start();

    auto* model = app->getMenuModel();
    auto names = model->getMenuBarNames();
    EXPECT_EQ (names, strings (c.menuNames));
    EXPECT_EQ (itemTexts (model->getMenuForIndex (0, names[0])), strings (c.fileMenu));
    EXPECT_EQ (itemTexts (model->getMenuForIndex (1, names[1])), strings (c.helpMenu));
    // Asking for a third menu named "Edit" gives an empty menu.
    EXPECT_EQ (model->getMenuForIndex (2, "Edit").getNumItems(), 0);

    app->openOnlineManual();
    // Joining the opened URLs gives the single expected URL, or "" when the command opens nothing.
    EXPECT_EQ (probe.opened.joinIntoString (""), juce::String (c.opened));
}

const juce::String manualE = ServerEndpoints::defaultManualUrl;
// The Japanese manual is made by the same "_E.pdf" to "_J.pdf" replacement that localiseManualUrl
// performs.
const juce::String manualJ = manualE.replace ("_E.pdf", "_J.pdf");

INSTANTIATE_TEST_SUITE_P (
    States, Menus,
    ::testing::Values (
        MenuCase { "English", "en_US.UTF-8", true, true, "default", { "File", "Help" }, { "Quit" },
                   { "About Vesk System Updater", "Check For Updates...", "Open Online Manual", "Open Help Center" },
                   ServerEndpoints::defaultManualUrl },
        MenuCase { "EnglishWithoutExtras", "en_US.UTF-8", false, false, "", { "File", "Help" }, { "Quit" },
                   { "About Vesk System Updater" }, "" },
        MenuCase { "EnglishWithoutCheck", "en_US.UTF-8", false, true, "https://x.example/m_E.pdf", { "File", "Help" },
                   { "Quit" }, { "About Vesk System Updater", "Open Online Manual", "Open Help Center" },
                   "https://x.example/m_E.pdf" }),
    [] (const auto& p) { return std::string (p.param.name); });

// The Japanese menus: every text comes from the table, the manual is the
// Japanese one whichever way it is reached.
TEST_F (ApplicationTest, JapaneseMenusUseTheTranslationTable)
{
    SKIP_WITHOUT_DISPLAY();
    ScopedLanguageEnvironment lang ("ja_JP.UTF-8");
    start();

    auto* model = app->getMenuModel();
    auto names = model->getMenuBarNames();
    ASSERT_EQ (names.size(), 2);
    EXPECT_EQ (names[0], TRANS ("File"));
    EXPECT_NE (names[0], "File");

    EXPECT_EQ (itemTexts (model->getMenuForIndex (0, names[0])), juce::StringArray (TRANS ("Quit")));
    EXPECT_EQ (itemTexts (model->getMenuForIndex (1, names[1])),
               juce::StringArray (TRANS ("About %APPNAME%").replace ("%APPNAME%", "Vesk System Updater"),
                                  TRANS ("Check For Updates..."), TRANS ("Open Online Manual"),
                                  TRANS ("Open Help Center")));
    for (auto& text : itemTexts (model->getMenuForIndex (1, names[1])))
        EXPECT_FALSE (text.containsAnyOf ("abcdefghijklmnopqrstuvwxyz") && ! text.contains ("Vesk")) << text;

    // The Device menu is never offered, and the English names no longer match.
    EXPECT_FALSE (names.contains ("Device"));
    // The name passed must match as well as the index: index 0 asked for as "File" gives no items.
    EXPECT_EQ (model->getMenuForIndex (0, "File").getNumItems(), 0);

    invoke (ApplicationBase::openOnlineManualCommand);
    // The command opens the Japanese manual, the same one openOnlineManual gives.
    EXPECT_EQ (probe.opened, juce::StringArray (manualJ));
}
}
