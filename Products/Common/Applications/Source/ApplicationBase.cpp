/*
 * Runs the shared application shell. Startup takes a per-user instance lock, then installs a
 * signal watcher. It then initialises the context, registers the commands, builds the menu model
 * and the main window, and may start a background update check. Shutdown tears these down in a
 * fixed order: signal handling first, windows before the context that they use, process-wide
 * library state after that, and the lock last. The menu model and the update callback reach the
 * application only through the JUCE instance or a weak reference, so a late call after destruction
 * does nothing. Commands are described and performed here, with undo and redo enabled from the
 * context's undo manager and busy flag.
 */
#include "Products/Common/Applications/Source/ApplicationBase.h"

#include "Products/Common/Applications/Source/AboutComponent.h"
#include "Products/Common/Applications/Source/BrowserLauncher.h"
#include "Products/Common/Applications/Source/Localisation.h"
#include "Products/Common/Applications/Source/MainWindow.h"
#include "Products/Common/Applications/Source/SingleInstanceLock.h"

#include "client/DeletedAtShutdown.h"

#include <google/protobuf/stubs/common.h>

#include <csignal>

namespace Lumerant::Common
{
// The dynamic_cast yields null when no application exists or it is not an ApplicationBase. The
// menu model then shows an empty bar.
static ApplicationBase* runningApplication()
{
    return dynamic_cast<ApplicationBase*> (juce::JUCEApplicationBase::getInstance());
}

juce::StringArray ApplicationBase::MainMenuModel::getMenuBarNames()
{
    if (auto* app = runningApplication())
        return app->getMenuBarNames();

    return {};
}

// The top-level index is ignored: menus are chosen by their name alone.
juce::PopupMenu ApplicationBase::MainMenuModel::getMenuForIndex (int, const juce::String& menuName)
{
    if (auto* app = runningApplication())
        return app->getMenuForIndex (menuName);

    return {};
}

void ApplicationBase::MainMenuModel::menuItemSelected (int menuItemID, int)
{
    if (auto* app = runningApplication())
        app->menuItemSelected (menuItemID);
}

//==============================================================================
namespace
{
// A volatile sig_atomic_t is the kind of object a signal handler may portably write. The handler
// only sets it, and the message-thread timer acts on it.
volatile std::sig_atomic_t quitSignalReceived = 0;

// C linkage matches the handler type that sigaction expects.
extern "C" void noteQuitSignal (int)
{
    quitSignalReceived = 1;
}
}

/** Interrupt and termination signals quit the program the ordinary way, so
    the window state and the settings are still written. A second signal
    during shutdown ends the process at once. */
class ApplicationBase::QuitSignalWatcher : private juce::Timer
{
public:
    explicit QuitSignalWatcher (ApplicationBase& a) : app (a)
    {
        // Cleared so that a flag left by an earlier watcher in the process does not quit the new
        // application at once.
        quitSignalReceived = 0;
        struct sigaction action {};
        action.sa_handler = noteQuitSignal;
        sigemptyset (&action.sa_mask);
        ::sigaction (SIGINT, &action, nullptr);
        ::sigaction (SIGTERM, &action, nullptr);
        // Polls every 100 ms, so a signal is acted on within about a tenth of a second, on the
        // message thread, where quitting is allowed.
        startTimer (100);
    }

    ~QuitSignalWatcher() override
    {
        // With the default actions back, a signal arriving once the watcher is gone (shutdown
        // removes it first) ends the process instead of setting a flag that nobody polls.
        std::signal (SIGINT, SIG_DFL);
        std::signal (SIGTERM, SIG_DFL);
    }

private:
    void timerCallback() override
    {
        if (quitSignalReceived != 0)
        {
            // Stopping first matters because the flag stays set: otherwise systemRequestedQuit
            // would be called again every 100 ms until the application quits.
            stopTimer();
            app.systemRequestedQuit();
        }
    }

    ApplicationBase& app;
};

//==============================================================================
ApplicationBase::ApplicationBase (std::unique_ptr<ApplicationContext> c)
{
    // Checks that the protobuf headers compiled in match the linked library.
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    context = std::move (c);
    // The default opener; tests replace openUrl to observe the addresses without a browser.
    openUrl = [] (const juce::String& url) { return launchInBrowser (url); };
}

ApplicationBase::~ApplicationBase()
{
    // The watcher goes first so that its timer cannot call into a half-destroyed application. The
    // windows go before the context that they were built with.
    quitSignalWatcher.reset();
    versionChecker.reset();
    menuModel.reset();
    aboutComponent.reset();
    mainWindow.reset();
    context.reset();
}

bool ApplicationBase::moreThanOneInstanceAllowed()
{
    // One instance per user, but through the lock below: JUCE's own lock
    // file is shared by every user of the machine.
    return true;
}

bool ApplicationBase::initialiseApp()
{
    // The lock file is derived from the application's name, so a lock per user and application.
    instanceLock = std::make_unique<SingleInstanceLock> (SingleInstanceLock::getDefaultLockFile (getApplicationName()));

    if (instanceLock->isHeldElsewhere())
    {
        // A second instance drops its lock object and returns false, which ends this start before
        // the watcher or any window exists.
        instanceLock.reset();
        return false;
    }

    // The watcher is installed only once this process holds the lock.
    quitSignalWatcher = std::make_unique<QuitSignalWatcher> (*this);
    return juce::JUCEApplicationBase::initialiseApp();
}

void ApplicationBase::initialise (const juce::String&)
{
    // Must come first: it creates the command manager, settings and undo manager used below.
    context->initialise (getApplicationName(), getApplicationVersion());

    auto* commandManager = context->getCommandManager();
    // Commands are registered before the key mappings are reset, so the default keypresses
    // declared in getCommandInfo (such as the Z shortcuts) are mapped.
    commandManager->registerAllCommandsForTarget (this);
    commandManager->getKeyMappings()->resetToDefaultMappings();

    // The menu model exists before createMainWindow, which receives its pointer.
    menuModel = std::make_unique<MainMenuModel>();
    menuModel->setApplicationCommandManagerToWatch (commandManager);

    createMainWindow();

    if (supportsVersionCheck())
    {
        auto* settings = context->getUserSettings();

        // Without a settings file the check still runs. Otherwise the check is on unless turned
        // off, and a version the user chose to skip is passed along. Passing false marks this
        // check as automatic.
        if (settings == nullptr || settings->getBoolValue ("EnableAutomaticVersionCheck", true))
            checkForUpdates (settings != nullptr ? settings->getValue ("DontAskAgainForUpdateToVersion") : juce::String(),
                             false);
    }
}

void ApplicationBase::shutdown()
{
    shutdownBase();
}

void ApplicationBase::shutdownBase()
{
    quitSignalWatcher.reset();

    // The model stops watching the command manager before the context that owns that manager is
    // destroyed.
    if (menuModel != nullptr)
        menuModel->setApplicationCommandManagerToWatch (nullptr);

    // The check uses the context, which goes next.
    if (versionChecker != nullptr)
        versionChecker->stopThread (3000);

    // The windows use the context, so they go before it.
    deleteWindows();
    context.reset();
    releaseProcessWideState();
    // The lock is released last, so a new instance cannot start while this one is still tearing
    // down.
    instanceLock.reset();
}

void ApplicationBase::releaseProcessWideState()
{
    Lumerant::DeletedAtShutdown::deleteAll();
    // Frees protobuf's global data; no protobuf use may follow in this process.
    google::protobuf::ShutdownProtobufLibrary();
}

//==============================================================================
void ApplicationBase::createMainWindow()
{
    // The main window is given the context by reference and the menu model's pointer, so both must
    // already exist.
    mainWindow = std::make_unique<MainWindow> (*context, getApplicationName(), createMainComponent(), menuModel.get());
    aboutComponent = std::make_unique<AboutComponent> (context->getIconResourceName());
}

void ApplicationBase::deleteWindows()
{
    // Moving out of the member first means getMainWindow already returns null while the window's
    // destructor runs.
    if (auto window = std::move (mainWindow))
        window.reset();

    if (auto about = std::move (aboutComponent))
    {
        // An About window still open shows it without owning it. The window
        // goes now: left to the modal manager, it would outlive the message
        // loop and be deleted among JUCE's own shutdown objects, after the
        // timer thread its frame still uses.
        if (auto* dialog = about->findParentComponentOfClass<juce::DialogWindow>())
        {
            // The content is detached before the dialog is deleted, so the dialog does not touch
            // the About component, which is deleted separately just below.
            dialog->clearContentComponent();
            dialog->exitModalState (0);
            delete dialog;
        }

        about.reset();
    }
}

// The base shows nothing for a found version; subclasses that support the check override this.
void ApplicationBase::showNewVersionDialog (const juce::String&, const juce::String&)
{
}

bool ApplicationBase::supportsVersionCheck()
{
    return true;
}

// An empty address hides the manual command from the Help menu and makes openOnlineManual do
// nothing.
juce::String ApplicationBase::getOnlineManualUrl()
{
    return {};
}

bool ApplicationBase::hasHelpCenter()
{
    return true;
}

void ApplicationBase::menuItemSelected (int)
{
}

juce::PopupMenu ApplicationBase::getMenuForIndex (const juce::String& menuName)
{
    // Compares translated names, so getMenuBarNames must return TRANS ("File") and TRANS ("Help")
    // for these menus to appear.
    if (menuName == TRANS ("File"))
        return getFileMenu();

    if (menuName == TRANS ("Help"))
        return getHelpMenu();

    return {};
}

juce::PopupMenu ApplicationBase::getFileMenu()
{
    juce::PopupMenu menu;
    menu.addCommandItem (context->getCommandManager(), juce::StandardApplicationCommandIDs::quit);
    return menu;
}

juce::PopupMenu ApplicationBase::getHelpMenu()
{
    auto* commandManager = context->getCommandManager();
    juce::PopupMenu menu;

    menu.addCommandItem (commandManager, showAboutCommand);

    if (supportsVersionCheck())
        menu.addCommandItem (commandManager, checkForUpdatesCommand);

    if (getOnlineManualUrl().isNotEmpty())
        menu.addCommandItem (commandManager, openOnlineManualCommand);

    if (hasHelpCenter())
    {
        // A plain item with its own action, not a command. The weak reference makes a late click
        // after the application is gone do nothing.
        juce::PopupMenu::Item item (TRANS ("Open Help Center"));
        item.itemID = helpCenterMenuItemId;
        item.action = [weak = juce::WeakReference<ApplicationBase> (this)]
        {
            if (weak != nullptr)
                weak->openHelpCenter();
        };
        menu.addItem (std::move (item));
    }

    return menu;
}

//==============================================================================
void ApplicationBase::checkForUpdates (const juce::String& versionToSkip, bool isManualCheck)
{
    // Only one check runs at a time; a request made while a check is running is dropped, even a
    // manual one.
    if (versionChecker != nullptr && versionChecker->isThreadRunning())
        return;

    // The weak reference makes a result that arrives after the application is gone do nothing.
    auto callback = [weak = juce::WeakReference<ApplicationBase> (this)] (const juce::String& version,
                                                                          const juce::String& url)
    {
        if (weak != nullptr)
            weak->showNewVersionDialog (version, url);
    };

    // The previous, finished checker is deleted before the next one is made.
    versionChecker.reset();
    // Subclasses may return null, and then no check starts.
    versionChecker = createVersionChecker (isManualCheck, versionToSkip, std::move (callback));

    if (versionChecker != nullptr)
        versionChecker->startThread();
}

std::unique_ptr<juce::Thread> ApplicationBase::createVersionChecker (bool reportResult, const juce::String& versionToSkip,
                                                                     VersionChecker::Callback callback)
{
    return std::make_unique<VersionChecker> (*context, reportResult, versionToSkip, std::move (callback));
}

juce::String ApplicationBase::localiseManualUrl (const juce::String& url, bool japaneseUser)
{
    // Example: "Guide_E.pdf" becomes "Guide_J.pdf". Every occurrence is replaced, and an address
    // without "_E.pdf" is returned unchanged.
    return japaneseUser ? url.replace ("_E.pdf", "_J.pdf") : url;
}

void ApplicationBase::openOnlineManual()
{
    auto url = getOnlineManualUrl();

    if (url.isEmpty())
        return;

    if (openUrl)
        openUrl (localiseManualUrl (url, isJapaneseUserLanguage()));
}

void ApplicationBase::openHelpCenter()
{
    // The context is null once shutdown has run, and then nothing is opened.
    if (openUrl && context != nullptr)
        openUrl (context->getServerEndpoints().helpCentreUrl);
}

//==============================================================================
juce::ApplicationCommandTarget* ApplicationBase::getNextCommandTarget()
{
    // Null ends the command chain here.
    return nullptr;
}

void ApplicationBase::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.add (juce::StandardApplicationCommandIDs::quit);
    commands.add (openOnlineManualCommand);
    commands.add (showAboutCommand);

    if (supportsVersionCheck())
        commands.add (checkForUpdatesCommand);
}

void ApplicationBase::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info)
{
    switch (id)
    {
        case showMainWindowCommand:
            info.setInfo (TRANS ("Main Window"), "Shows the main window", "Windows", 0);
            break;

        case openOnlineManualCommand:
            info.setInfo (TRANS ("Open Online Manual"), "Shows the application documentation", "General", 0);
            break;

        case showAboutCommand:
            // The placeholder is replaced after translation, so translators keep "%APPNAME%" in
            // their text.
            info.setInfo (TRANS ("About %APPNAME%").replace ("%APPNAME%", getApplicationName()),
                          "Shows information about this application", "General", 0);
            break;

        case checkForUpdatesCommand:
            info.setInfo (TRANS ("Check For Updates..."), "Checks for a version update", "General", 0);
            break;

        case juce::StandardApplicationCommandIDs::undo:
        case juce::StandardApplicationCommandIDs::redo:
        {
            const bool isUndo = id == juce::StandardApplicationCommandIDs::undo;
            auto* undoManager = context != nullptr ? context->getUndoManager() : nullptr;
            // With a description, the name becomes, for example, "Undo Move Object"; without an
            // undo manager or description, it is just "Undo".
            auto name = TRANS (isUndo ? "Undo" : "Redo");
            auto description = undoManager == nullptr ? juce::String()
                             : isUndo ? undoManager->getUndoDescription() : undoManager->getRedoDescription();

            if (description.isNotEmpty())
                name << " " << description;

            info.setInfo (name, isUndo ? "Undo the last operation" : "Redo the last operation", "Editing", 0);

            // While the context is busy or gone, undo and redo are greyed out whatever the history
            // holds.
            const bool busy = context == nullptr || context->isBusy;
            const bool can = undoManager != nullptr && (isUndo ? undoManager->canUndo() : undoManager->canRedo());
            info.setActive (! busy && can);

            // Command-Z undoes and Shift-Command-Z redoes; JUCE's commandModifier is Ctrl on
            // Windows and Linux.
            info.addDefaultKeypress ('z', isUndo ? juce::ModifierKeys::commandModifier
                                                 : juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
            break;
        }

        default:
            // Other ids, quit among them, get JUCE's own descriptions.
            juce::JUCEApplication::getCommandInfo (id, info);
            break;
    }
}

bool ApplicationBase::perform (const InvocationInfo& invocation)
{
    switch (invocation.commandID)
    {
        case juce::StandardApplicationCommandIDs::quit:
            // Quit takes the same path as a signal, so the ordinary shutdown runs.
            systemRequestedQuit();
            return true;

        case showMainWindowCommand:
            if (mainWindow != nullptr)
                mainWindow->toFront (true);
            return true;

        case openOnlineManualCommand:
            openOnlineManual();
            return true;

        case showAboutCommand:
            if (aboutComponent != nullptr)
                aboutComponent->showAboutWindow();
            // Returns true even when nothing could be shown, so the command counts as handled.
            return true;

        case checkForUpdatesCommand:
            checkForUpdates ({}, true);
            return true;

        case juce::StandardApplicationCommandIDs::undo:
            if (context != nullptr && context->getUndoManager() != nullptr)
                context->getUndoManager()->undo();
            return true;

        case juce::StandardApplicationCommandIDs::redo:
            if (context != nullptr && context->getUndoManager() != nullptr)
                context->getUndoManager()->redo();
            return true;

        default:
            // False tells the command manager that this target did not handle the id.
            return false;
    }
}
}
