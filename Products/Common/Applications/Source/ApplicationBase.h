#pragma once

#include "Products/Common/Applications/Source/ApplicationContext.h"
#include "Products/Common/Applications/Source/VersionChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Lumerant::Common
{
class AboutComponent;
class MainWindow;
class SingleInstanceLock;

/**
 * The common base of the code base's desktop applications: owns the
 * application context, the main window and the About box, is the command
 * target and the source of the menu bar (File and Help), starts the
 * application-update check, and shuts everything down in order.
 *
 * One instance runs per user: a second start ends at once, and its shutdown
 * runs without initialise (every step then finds its object missing, except
 * the context).
 */
class ApplicationBase : public juce::JUCEApplication
{
public:
    /** The command ids besides JUCE's quit, undo and redo. */
    enum CommandIds
    {
        showMainWindowCommand = 23,
        openOnlineManualCommand = 26,
        showAboutCommand = 27,
        checkForUpdatesCommand = 28
    };

    /** The id of the Help menu's "Open Help Center" item (not a command). */
    static constexpr int helpCenterMenuItemId = 1000;

    /** Watches the context's command manager and forwards everything to the
        running application. */
    class MainMenuModel : public juce::MenuBarModel
    {
    public:
        juce::StringArray getMenuBarNames() override;
        juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
        void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;
    };

    /** Takes ownership of the context. */
    explicit ApplicationBase (std::unique_ptr<ApplicationContext> context);
    ~ApplicationBase() override;

    //==============================================================================
    bool moreThanOneInstanceAllowed() override;
    bool initialiseApp() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void memoryWarningReceived() override {}
    bool backButtonPressed() override { return false; }

    //==============================================================================
    virtual void createMainWindow();
    virtual void deleteWindows();
    virtual juce::Component* createMainComponent() = 0;
    virtual void showNewVersionDialog (const juce::String& version, const juce::String& downloadAddress);
    virtual bool supportsVersionCheck();
    virtual juce::String getOnlineManualUrl();
    virtual bool hasHelpCenter();
    virtual void menuItemSelected (int itemId);
    virtual juce::StringArray getMenuBarNames() = 0;
    virtual juce::PopupMenu getMenuForIndex (const juce::String& menuName);
    virtual juce::PopupMenu getFileMenu();
    virtual juce::PopupMenu getHelpMenu();

    /** Starts an application-update check unless one is still running. */
    void checkForUpdates (const juce::String& versionToSkip, bool isManualCheck);

    /** Opens the online manual: the Japanese one ("_J.pdf") for a Japanese
        user. Only https addresses are opened. */
    void openOnlineManual();

    /** Opens the help centre's page. */
    void openHelpCenter();

    //==============================================================================
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>&) override;
    void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) override;
    bool perform (const InvocationInfo&) override;

    //==============================================================================
    ApplicationContext* getContext() noexcept { return context.get(); }
    MainWindow* getMainWindow() noexcept { return mainWindow.get(); }
    AboutComponent* getAboutComponent() noexcept { return aboutComponent.get(); }
    MainMenuModel* getMenuModel() noexcept { return menuModel.get(); }
    juce::Thread* getVersionChecker() noexcept { return versionChecker.get(); }

    /** The manual's address as opened for a user of the given language. */
    static juce::String localiseManualUrl (const juce::String& url, bool japaneseUser);

    /** The browser opener; a test may replace it. */
    std::function<bool (const juce::String&)> openUrl;

protected:
    /** Makes the thread of one application-update check. */
    virtual std::unique_ptr<juce::Thread> createVersionChecker (bool reportResult, const juce::String& versionToSkip,
                                                                VersionChecker::Callback callback);

    /** The last step of shutdown: objects kept until the process ends (the
        DNS-SD thread and the ZeroMQ context among them) and the protocol
        library's own. */
    virtual void releaseProcessWideState();

    /** Steps 4 to 9 of shutdown, also for a second instance that never ran
        initialise. */
    void shutdownBase();

    std::unique_ptr<ApplicationContext> context;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<AboutComponent> aboutComponent;
    std::unique_ptr<MainMenuModel> menuModel;
    std::unique_ptr<juce::Thread> versionChecker;

private:
    class QuitSignalWatcher;

    std::unique_ptr<SingleInstanceLock> instanceLock;
    std::unique_ptr<QuitSignalWatcher> quitSignalWatcher;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ApplicationBase)
    JUCE_DECLARE_NON_COPYABLE (ApplicationBase)
};
}
