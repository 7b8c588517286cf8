#pragma once

#include "Products/Common/Applications/Source/AsyncLabel.h"
#include "Products/Common/Applications/Source/VeskLogoHeaderComponent.h"

#include <memory>

namespace Lumerant::Common
{
/** The update workflow's header: the logo and three centred rows for the
    device, the version it runs and the version to install. The setters may
    be called from any thread; the rows change later on the message thread,
    in the order of the calls, and an empty value hides its row. */
class UpdaterHeaderComponent : public VeskLogoHeaderComponent
{
public:
    explicit UpdaterHeaderComponent (const juce::String& deviceCaption);
    ~UpdaterHeaderComponent() override;

    void setDeviceName (const juce::String& name);
    void setCurrentVersion (const juce::String& version);
    void setVersionToInstall (const juce::String& version);

    void resized() override;

private:
    std::unique_ptr<AsyncLabel> deviceLabel, currentVersionLabel, versionToInstallLabel;
    juce::String deviceCaption;

    void setRow (AsyncLabel& label, const juce::String& caption, const juce::String& value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdaterHeaderComponent)
};
}
