#pragma once

#include "Products/Common/Applications/Source/ServerEndpoints.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace Lumerant
{
class Client;
class Clipboard;
}

namespace Lumerant::Common
{
class ApplicationHelpStrings;

/** A product the application accepts: device-name prefix, the product name
    code the instrument reports, and the lowest product version ("x.y.z"). */
struct ProductRecord
{
    juce::String deviceNamePrefix;
    juce::String productNameCode;
    juce::String minimumProductVersion;
};

/**
 * The application's shared services: the settings file, the command and undo
 * managers, the one instrument client with its clipboard of object settings,
 * the server addresses, the connected device's name and host and the busy
 * flag. The application owns exactly one; windows, pages and workers get a
 * pointer to it.
 *
 * Created, initialised and destroyed on the message thread. The look-and-feel
 * installed last is shared by every context of the process and goes with the
 * last one.
 */
class ApplicationContext
{
public:
    ApplicationContext();
    virtual ~ApplicationContext();

    /** Opens the settings, makes the managers and registers the file type. */
    virtual void initialise (const juce::String& name, const juce::String& version);

    /** "VESK/" and the application's name; on Linux under the user's
        application-data folder (~/.config). */
    virtual juce::String getSettingsFolderName();
    virtual juce::String getApplicationName() = 0;
    virtual juce::String getIconResourceName();
    virtual juce::StringArray getFileExtensionsToRegister();

    /** The server addresses; a test may set others that pass the URL policy. */
    virtual const ServerEndpoints& getServerEndpoints() const;

    /** Replaces the server addresses when every one passes the URL policy;
        returns whether it did. */
    bool setServerEndpoints (const ServerEndpoints& endpoints);

    juce::Array<ProductRecord> getSupportedProducts() const;
    void setConnectedDeviceHost (const juce::String& host);
    void markOperationStarted();
    void markOperationFinished();

    /** Takes the look-and-feel over as the process's shared one, makes font's
        typeface its default sans-serif and makes it JUCE's default; font
        becomes this context's default font. */
    void installLookAndFeel (std::unique_ptr<juce::LookAndFeel> lookAndFeel, const juce::Font& font);

    /** The shared look-and-feel, or nullptr once the last context is gone. */
    static juce::LookAndFeel* getSharedLookAndFeel();

    static int getLivingContextCount();

    ApplicationHelpStrings& getHelpStrings();

    /** The settings file's options for the given application and folder:
        ".preferences", XML, 3000 ms before a change is written. */
    static juce::PropertiesFile::Options makeSettingsOptions (const juce::String& name,
                                                              const juce::String& folderName);

    //==============================================================================
    /** The user settings; null before initialise. */
    juce::PropertiesFile* getUserSettings();

    juce::ApplicationProperties* getSettings() noexcept            { return settings.get(); }
    juce::ApplicationCommandManager* getCommandManager() noexcept  { return commandManager.get(); }
    juce::UndoManager* getUndoManager() noexcept                   { return undoManager.get(); }
    Client* getClient() noexcept                                    { return client.get(); }
    /** The clipboard of object settings for the client; null before initialise. */
    Clipboard* getClipboard() noexcept                              { return clipboard.get(); }
    const juce::Font& getDefaultFont() const noexcept               { return defaultFont; }

    juce::String applicationName, applicationVersion;
    juce::String connectedDeviceHost;
    juce::String connectedDeviceName;
    juce::Array<ProductRecord> productTable;
    bool isBusy = false;
    bool isConnected = false;

protected:
    /** For the subclass's constructor: the one instrument client. */
    void setClient (std::unique_ptr<Client> newClient);

    /** The server addresses the subclass's constructor chose. */
    ServerEndpoints serverEndpoints = ServerEndpoints::defaults();

private:
    std::unique_ptr<juce::ApplicationProperties> settings;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    std::unique_ptr<juce::UndoManager> undoManager;
    std::unique_ptr<Client> client;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<ApplicationHelpStrings> helpStrings;
    juce::Font defaultFont;

    void createClipboard();
    void deleteClipboard();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ApplicationContext)
};
}
