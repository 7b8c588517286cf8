#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Lumerant::Common
{
/** The About window's content: the application icon, a legal notice with
    the current year and the version line. */
class AboutComponent : public juce::Component
{
public:
    using Clock = std::function<juce::Time()>;

    /** The year of the legal notice comes from clock (the system clock unless
        given) at construction. */
    explicit AboutComponent (const juce::String& iconResourceName, Clock clock = {});
    ~AboutComponent() override;

    /** Opens the About window (600 x 400, Escape closes it) without blocking. */
    void showAboutWindow();

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The legal-notice line for a year. */
    static juce::String getLegalNotice (int year);

    juce::Label& getLegalLabel() noexcept   { return *legalLabel; }
    juce::Label& getVersionLabel() noexcept { return *versionLabel; }
    const juce::Image& getIcon() const noexcept { return icon; }

private:
    juce::Image icon;
    std::unique_ptr<juce::Label> legalLabel, versionLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutComponent)
};
}
