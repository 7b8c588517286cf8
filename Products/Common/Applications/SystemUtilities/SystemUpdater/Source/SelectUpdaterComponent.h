#pragma once

#include "Products/Common/Applications/Source/VersionSelectionDownloaderComponent.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterMainComponent.h"

namespace Lumerant::Common
{
/**
 * The updater's version page: the versions published for the connected
 * instrument (looked up by its network name) from the product-version
 * server's "/ProductVersionInfo.xml", plus the saved-file row. Back returns
 * to the device page; an archive that is ready goes to the install page
 * while the instrument is connected and the page is shown.
 */
class SystemUpdaterMainComponent::SelectUpdaterComponent : public VersionSelectionDownloaderComponent
{
public:
    SelectUpdaterComponent (ApplicationContext& context, SystemUpdaterMainComponent& main);
    ~SelectUpdaterComponent() override;

    /** The instrument the user chose; refreshes the page. */
    void setDevice (const juce::String& deviceName);

    /** The rows for the device, then the refresh of the page. */
    void updateList() override;

    void updateFileReady() override;
    juce::String getStatusText (int listState) override;

    const juce::String& getDeviceName() const noexcept { return deviceName; }

private:
    SystemUpdaterMainComponent& mainComponent;
    juce::String deviceName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelectUpdaterComponent)
};
}
