/*
 * Builds the updater's context in a fixed order: colours, Japanese translations, the look-and-feel
 * installed with Roboto, endpoints from the environment, then a QELClient.
 */
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplicationContext.h"

#include "Products/Common/Applications/Source/Localisation.h"
#include "Products/Common/Applications/Source/UpdaterLookAndFeel.h"

#include "client/QELClient.h"

namespace Lumerant::Common
{
SystemUpdaterApplicationContext::SystemUpdaterApplicationContext()
{
    auto lookAndFeel = std::make_unique<UpdaterLookAndFeel>();
    // Colours go on while this pointer still holds the look-and-feel; after the move into
    // installLookAndFeel it is null.
    lookAndFeel->applyApplicationColours();

    installJapaneseTranslations();
    installLookAndFeel (std::move (lookAndFeel), getRobotoFont());

    serverEndpoints = ServerEndpoints::fromEnvironment();
    setClient (std::make_unique<QELClient>());
}

SystemUpdaterApplicationContext::~SystemUpdaterApplicationContext() = default;

juce::String SystemUpdaterApplicationContext::getApplicationName()
{
    return applicationName;
}

juce::String SystemUpdaterApplicationContext::getIconResourceName()
{
    return "VeskSystemUpdater_png";
}
}
