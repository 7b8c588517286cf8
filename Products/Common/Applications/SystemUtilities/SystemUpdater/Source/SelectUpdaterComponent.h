#pragma once

#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterMainComponent.h"

namespace Lumerant::Common
{
/**
 * The version page (a stand-in until the version list and the download come
 * in): the connected device's name, an empty list, Select disabled, and Back,
 * which returns to the device page.
 */
class SystemUpdaterMainComponent::SelectUpdaterComponent : public UpdaterSelectionComponentBase
{
public:
    SelectUpdaterComponent (ApplicationContext& context, SystemUpdaterMainComponent& main);
    ~SelectUpdaterComponent() override;

    /** The instrument the user chose; refreshes the page. */
    void setDevice (const juce::String& deviceName);

    /** Asks a running download to stop; there is none here. */
    void stopDownload() {}

    void resized() override;

    const juce::String& getDeviceName() const noexcept { return deviceName; }
    juce::TextButton& getBackButton() noexcept         { return *backButton; }

private:
    SystemUpdaterMainComponent& mainComponent;
    juce::String deviceName;
    std::unique_ptr<juce::TextButton> backButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelectUpdaterComponent)
};
}
