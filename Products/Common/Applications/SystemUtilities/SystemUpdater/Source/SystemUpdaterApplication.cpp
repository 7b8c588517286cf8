/*
 * Defines the application object for the system updater. The default constructor supplies a
 * SystemUpdaterApplicationContext, and the second constructor takes any context the caller
 * provides. The name and version come from that context class's constants. The main window content
 * is a SystemUpdaterMainComponent built over the context, and menu items are handled by the base
 * class's device handling.
 */
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplication.h"

#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplicationContext.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterMainComponent.h"

#include "Products/Common/Applications/Source/ClientMainWindowComponentBase.h"

namespace Lumerant::Common
{
SystemUpdaterApplication::SystemUpdaterApplication()
    : ClientApplicationBase (std::make_unique<SystemUpdaterApplicationContext>())
{
}

SystemUpdaterApplication::SystemUpdaterApplication (std::unique_ptr<ApplicationContext> c)
    : ClientApplicationBase (std::move (c))
{
}

const juce::String SystemUpdaterApplication::getApplicationName()
{
    return SystemUpdaterApplicationContext::applicationName;
}

const juce::String SystemUpdaterApplication::getApplicationVersion()
{
    return SystemUpdaterApplicationContext::applicationVersion;
}

juce::Component* SystemUpdaterApplication::createMainComponent()
{
    // A new main component is created on each call, built over the same context.
    return new SystemUpdaterMainComponent (*context);
}

void SystemUpdaterApplication::showNewVersionDialog (const juce::String& version, const juce::String& downloadAddress)
{
    // With no main component yet, the new-version notice is dropped.
    if (auto* main = getMainComponent())
        main->showNewVersionDialog (version, downloadAddress);
}

juce::String SystemUpdaterApplication::getOnlineManualUrl()
{
    // Without a context there is no endpoint table, so an empty URL is returned.
    if (context == nullptr)
        return {};

    // Passing the URL through the translation table lets a language map it to its own manual
    // address.
    return juce::translate (context->getServerEndpoints().manualUrl);
}

void SystemUpdaterApplication::menuItemSelected (int itemId)
{
    // Every menu selection is passed to the device-menu handler.
    deviceMenuItemSelected (itemId);
}

juce::StringArray SystemUpdaterApplication::getMenuBarNames()
{
    // The menu bar shows File and Help, with each name translated.
    return { TRANS ("File"), TRANS ("Help") };
}

juce::PopupMenu SystemUpdaterApplication::getMenuForIndex (const juce::String& menuName)
{
    // Any other name falls back to the base class menus.
    if (menuName == "Device")
        return getDeviceMenu();

    return ClientApplicationBase::getMenuForIndex (menuName);
}
}
