/*
 * Holds the application's shared services and a process-wide count of living contexts. The count,
 * under its own mutex, tells the destructor when the last context goes; that one clears JUCE's
 * default look-and-feel and deletes the shared one, which a second mutex guards. The settings,
 * managers and clipboard exist only after initialise. The destructor releases them with the
 * clipboard before the client that it calls.
 */
#include "Products/Common/Applications/Source/ApplicationContext.h"

#include "Products/Common/Applications/Source/ApplicationHelpStrings.h"
#include "Products/Common/Applications/Source/FileTypeRegistration.h"

#include "client/Client.h"
#include "client/Clipboard.h"

#include <mutex>

namespace Lumerant::Common
{
namespace
{
// Function-local statics exist from first use, whatever the order of static initialisation.
std::mutex& contextCountMutex()
{
    static std::mutex m;
    return m;
}

std::mutex& lookAndFeelMutex()
{
    static std::mutex m;
    return m;
}

int livingContexts = 0;

std::unique_ptr<juce::LookAndFeel>& sharedLookAndFeel()
{
    static std::unique_ptr<juce::LookAndFeel> laf;
    return laf;
}
}

ApplicationContext::ApplicationContext()
{
    const std::lock_guard<std::mutex> lock (contextCountMutex());
    ++livingContexts;
}

ApplicationContext::~ApplicationContext()
{
    // The two mutexes are never held together: the count is read under one, the look-and-feel
    // changed under the other.
    bool wasLast = false;
    {
        const std::lock_guard<std::mutex> lock (contextCountMutex());
        wasLast = --livingContexts == 0;
    }

    if (wasLast)
    {
        const std::lock_guard<std::mutex> lock (lookAndFeelMutex());
        // JUCE stops pointing at the shared look-and-feel before it is deleted.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        sharedLookAndFeel().reset();
    }

    applicationName.clear();
    applicationVersion.clear();
    connectedDeviceHost.clear();
    connectedDeviceName.clear();
    productTable.clear();
    defaultFont = juce::Font();

    helpStrings.reset();
    deleteClipboard();
    client.reset();
    undoManager.reset();
    commandManager.reset();
    settings.reset();
}

juce::PropertiesFile::Options ApplicationContext::makeSettingsOptions (const juce::String& name,
                                                                      const juce::String& folderName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = name;
    options.filenameSuffix = ".preferences";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // A change is written 3 s after it is made, not at once.
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;

   #if JUCE_LINUX || JUCE_BSD
    // JUCE would put the folder straight into the home folder; the user's
    // application-data folder is where it belongs.
    options.folderName = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                             .getChildFile (folderName)
                             .getFullPathName();
   #else
    // Elsewhere the relative folder name, such as "VESK/Editor", is left for JUCE to place under
    // its per-user location.
    options.folderName = folderName;
   #endif

    return options;
}

void ApplicationContext::initialise (const juce::String& name, const juce::String& version)
{
    applicationName = name;
    applicationVersion = version;

    {
        const std::lock_guard<std::mutex> lock (lookAndFeelMutex());
        // Installs whichever look-and-feel is shared at this point; null leaves JUCE's built-in
        // one.
        juce::LookAndFeel::setDefaultLookAndFeel (sharedLookAndFeel().get());
    }

    undoManager = std::make_unique<juce::UndoManager>();
    commandManager = std::make_unique<juce::ApplicationCommandManager>();

    settings = std::make_unique<juce::ApplicationProperties>();
    settings->setStorageParameters (makeSettingsOptions (name, getSettingsFolderName()));
    // Opens or creates the settings file now, during initialise, rather than on first use.
    settings->getUserSettings();

    createClipboard();

    writeFileTypeRegistration (applicationName, getFileExtensionsToRegister(),
                               juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                               getIconResourceName());
}

void ApplicationContext::createClipboard()
{
    // The clipboard takes the client pointer at this moment, so setClient must run before
    // initialise.
    clipboard = std::make_unique<Clipboard> (client.get());
}

void ApplicationContext::deleteClipboard()
{
    // Goes before the client, which it calls.
    clipboard.reset();
}

juce::String ApplicationContext::getSettingsFolderName()
{
    return "VESK/" + getApplicationName();
}

juce::String ApplicationContext::getIconResourceName()
{
    return {};
}

juce::StringArray ApplicationContext::getFileExtensionsToRegister()
{
    return {};
}

const ServerEndpoints& ApplicationContext::getServerEndpoints() const
{
    return serverEndpoints;
}

bool ApplicationContext::setServerEndpoints (const ServerEndpoints& endpoints)
{
    // Invalid addresses leave the current ones unchanged.
    if (! endpoints.isValid())
        return false;

    serverEndpoints = endpoints;
    return true;
}

juce::Array<ProductRecord> ApplicationContext::getSupportedProducts() const
{
    return productTable;
}

void ApplicationContext::setConnectedDeviceHost (const juce::String& host)
{
    connectedDeviceHost = host;
}

void ApplicationContext::markOperationStarted()
{
    isBusy = true;

    // Command targets are asked again, so undo and redo grey out or come back as isBusy changes.
    if (commandManager != nullptr)
        commandManager->commandStatusChanged();
}

void ApplicationContext::markOperationFinished()
{
    isBusy = false;

    if (commandManager != nullptr)
        commandManager->commandStatusChanged();
}

void ApplicationContext::installLookAndFeel (std::unique_ptr<juce::LookAndFeel> lookAndFeel, const juce::Font& font)
{
    const std::lock_guard<std::mutex> lock (lookAndFeelMutex());

    defaultFont = font;

    // A null look-and-feel is allowed: only the font is kept, and JUCE reverts to its built-in
    // default.
    if (lookAndFeel != nullptr)
        lookAndFeel->setDefaultSansSerifTypeface (font.getTypefacePtr());

    auto& shared = sharedLookAndFeel();

    // JUCE must stop pointing at the old one before it goes.
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
    // The previous shared look-and-feel is deleted here, after JUCE no longer points at it.
    shared = std::move (lookAndFeel);
}

juce::LookAndFeel* ApplicationContext::getSharedLookAndFeel()
{
    const std::lock_guard<std::mutex> lock (lookAndFeelMutex());
    return sharedLookAndFeel().get();
}

int ApplicationContext::getLivingContextCount()
{
    const std::lock_guard<std::mutex> lock (contextCountMutex());
    return livingContexts;
}

ApplicationHelpStrings& ApplicationContext::getHelpStrings()
{
    // Created on first use, with the "En" strings.
    if (helpStrings == nullptr)
        helpStrings = std::make_unique<ApplicationHelpStrings> ("En");

    return *helpStrings;
}

juce::PropertiesFile* ApplicationContext::getUserSettings()
{
    // Null before initialise, since the settings object does not exist yet.
    return settings != nullptr ? settings->getUserSettings() : nullptr;
}

void ApplicationContext::setClient (std::unique_ptr<Client> newClient)
{
    client = std::move (newClient);
}
}
