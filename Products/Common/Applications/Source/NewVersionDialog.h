#pragma once

#include "Products/Common/Applications/Source/OverlayDialogComponent.h"

#include <functional>
#include <memory>

namespace Lumerant::Common
{
class ApplicationContext;

/**
 * Offers a newer version of the application found by the update check:
 * Update opens its download address in the browser, Not Now closes the
 * dialog, and the "Don't ask me again" choice is stored under
 * "DontAskAgainForUpdateToVersion" (written on every close). One dialog is
 * kept for the whole run and shown again for each offer; the toggle keeps its
 * state between showings.
 */
class NewVersionDialog : public OverlayDialogComponent
{
public:
    NewVersionDialog (ApplicationContext& context, const juce::String& titleText, const juce::Font& titleFont,
                      juce::Justification titleJustification);
    ~NewVersionDialog() override;

    /** Shows the dialog over parent offering version, downloadable at url. */
    void show (juce::Component* parent, const juce::String& version, const juce::String& url);

    void resized() override;

    CachedGlyphLabel& getMessageLabel() noexcept   { return *message; }
    CachedGlyphLabel& getHintLabel() noexcept      { return *hint; }
    juce::ToggleButton& getDontAskToggle() noexcept { return *dontAskToggle; }
    juce::TextButton& getNotNowButton() noexcept   { return *notNowButton; }
    juce::TextButton& getUpdateButton() noexcept   { return *updateButton; }

    /** The browser opener (https addresses only); a test may replace it. */
    std::function<bool (const juce::String&)> openUrl;

    static constexpr const char* dontAskSettingKey = "DontAskAgainForUpdateToVersion";
    static constexpr int boxWidth = 480;
    static constexpr int boxHeight = 180;

private:
    void dialogClosed (int result, const juce::String& version, const juce::String& url);

    std::unique_ptr<CachedGlyphLabel> message, hint;
    std::unique_ptr<juce::ToggleButton> dontAskToggle;
    std::unique_ptr<juce::TextButton> notNowButton, updateButton;
    ApplicationContext& context;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewVersionDialog)
};
}
