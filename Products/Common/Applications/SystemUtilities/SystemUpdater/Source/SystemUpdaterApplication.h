/*
 * Declares the updater's JUCE application, a ClientApplicationBase whose overrides give its name
 * and version, build its main component, fill its menu bar and handle its items, and show the
 * newer-version dialog; a second constructor takes a ready-made context.
 */
#pragma once

#include "Products/Common/Applications/Source/ClientApplicationBase.h"

namespace Lumerant::Common
{
/** The updater application: "Vesk System Updater", version "1.0.7". */
class SystemUpdaterApplication : public ClientApplicationBase
{
public:
    SystemUpdaterApplication();

    /** For tests: another context of the updater's kind. */
    explicit SystemUpdaterApplication (std::unique_ptr<ApplicationContext> context);

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;

    juce::Component* createMainComponent() override;
    void showNewVersionDialog (const juce::String& version, const juce::String& downloadAddress) override;
    juce::String getOnlineManualUrl() override;
    void menuItemSelected (int itemId) override;
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (const juce::String& menuName) override;
};
}
