/*
 * Builds the version page on the shared downloader, pointing it at the product-version list and
 * the "ProductVersionInfo" and "SystemUpdateVersionInfo" names. The rows shown are the downloaded
 * versions filtered by the stored device name, so setDevice drives each refresh. List states map
 * to status text here, and a ready archive goes straight to the main component for installation.
 */
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SelectUpdaterComponent.h"

#include "Products/Common/Applications/Source/ApplicationContext.h"

namespace Lumerant::Common
{
SystemUpdaterMainComponent::SelectUpdaterComponent::SelectUpdaterComponent (ApplicationContext& c,
                                                                          SystemUpdaterMainComponent& main)
    : VersionSelectionDownloaderComponent (c, &main, new VersionModel(), TRANS ("Waiting for version info download..."),
                                           c.getServerEndpoints().getProductVersionListUrl(), "ProductVersionInfo",
                                           "SystemUpdateVersionInfo"),
      mainComponent (main)
{
    // Back leaves this page through the main component rather than handling navigation itself.
    getBackButton().onClick = [this] { mainComponent.showDeviceSelection(); };
}

SystemUpdaterMainComponent::SelectUpdaterComponent::~SelectUpdaterComponent() = default;

void SystemUpdaterMainComponent::SelectUpdaterComponent::setDevice (const juce::String& name)
{
    // Stored before the refresh because updateList filters the versions by this name.
    deviceName = name;
    updateList();
}

void SystemUpdaterMainComponent::SelectUpdaterComponent::updateList()
{
    // The device's rows must be set before the base refresh so that it redraws with them.
    getVersionModel().setVersions (getVersionList().getVersionsForProduct (deviceName));
    VersionSelectionDownloaderComponent::updateList();
}

juce::String SystemUpdaterMainComponent::SelectUpdaterComponent::getStatusText (int listState)
{
    switch (listState)
    {
        case ProductVersionInfo::loading:
            return TRANS ("Waiting for version info download...");

        // Each half is translated on its own and joined by a newline, giving a two-line message.
        case ProductVersionInfo::failed:
            // Shown as it stands, while the table keeps its own key.
            return TRANS ("Failed to download product info.") + "\n" + TRANS ("Check your internet connection.");

        // Every other state, including a finished download, asks the user to pick a version.
        default:
            return TRANS ("Select version to install");
    }
}

void SystemUpdaterMainComponent::SelectUpdaterComponent::updateFileReady()
{
    // The main component decides what installing the chosen archive involves.
    mainComponent.installSelectedUpdate();
}
}
