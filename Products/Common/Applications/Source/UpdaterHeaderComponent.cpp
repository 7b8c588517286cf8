/*
 * Builds the header's three text rows under the logo and changes them through AsyncLabel, so the
 * setters may run on any thread. Each setter rebuilds its row as caption, colon and value through
 * setRow, and hides the row when the value is empty. resized stacks the rows at fixed heights.
 */
#include "Products/Common/Applications/Source/UpdaterHeaderComponent.h"

#include "Products/Common/Applications/Source/CommonLookAndFeel.h"

namespace Lumerant::Common
{
// Each row starts visible, showing only its caption and ": ".
UpdaterHeaderComponent::UpdaterHeaderComponent (const juce::String& caption)
    : VeskLogoHeaderComponent (juce::String()),
      deviceLabel (std::make_unique<AsyncLabel> ("Device", caption + ": ")),
      currentVersionLabel (std::make_unique<AsyncLabel> ("CurrentVersion", TRANS ("Current version") + ": ")),
      versionToInstallLabel (std::make_unique<AsyncLabel> ("NewVersion", TRANS ("Version to install") + ": ")),
      deviceCaption (caption)
{
    for (auto* label : { deviceLabel.get(), currentVersionLabel.get(), versionToInstallLabel.get() })
    {
        label->setFont (CommonLookAndFeel::getUIFont (15.0f));
        label->setJustificationType (juce::Justification::centred);
        addAndMakeVisible (label);
    }
}

UpdaterHeaderComponent::~UpdaterHeaderComponent() = default;

void UpdaterHeaderComponent::setRow (AsyncLabel& label, const juce::String& caption, const juce::String& value)
{
    // For example, caption "Device" with an empty value gives the text "Device: " and a hidden
    // row.
    label.setTextAsync (caption + ": " + value);
    setComponentVisibleAsync (&label, value.isNotEmpty());
}

void UpdaterHeaderComponent::setDeviceName (const juce::String& name)
{
    setRow (*deviceLabel, deviceCaption, name);
}

void UpdaterHeaderComponent::setCurrentVersion (const juce::String& version)
{
    // The caption is translated on every call, the same way as the constructor's text.
    setRow (*currentVersionLabel, TRANS ("Current version"), version);
}

void UpdaterHeaderComponent::setVersionToInstall (const juce::String& version)
{
    setRow (*versionToInstallLabel, TRANS ("Version to install"), version);
}

void UpdaterHeaderComponent::resized()
{
    // A 13-pixel top margin, then 18-pixel rows with 3-pixel gaps: rows start at 13, 34 and 55,
    // using 73 pixels in all.
    auto area = getLocalBounds();
    area.removeFromTop (13);
    deviceLabel->setBounds (area.removeFromTop (18));
    area.removeFromTop (3);
    currentVersionLabel->setBounds (area.removeFromTop (18));
    area.removeFromTop (3);
    versionToInstallLabel->setBounds (area.removeFromTop (18));
}
}
