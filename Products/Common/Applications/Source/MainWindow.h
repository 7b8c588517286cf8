#pragma once

#include "Products/Common/Applications/Source/ScrollBarLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Lumerant::Common
{
class ApplicationContext;

/** Where a window goes when its top-left corner lies outside the user area
    of its display: to the area's left edge, below its top edge by the
    frame's top and bottom borders, shorter by as much; otherwise unchanged. */
juce::Rectangle<int> pullIntoUserArea (juce::Rectangle<int> bounds, juce::Rectangle<int> userArea,
                                       int frameTop, int frameBottom);

/**
 * The application's only top-level window: the main component in a scrolling
 * viewport, the menu bar, tooltips while the user allows them, and its
 * position remembered in the settings ("MainWindow"). Closing it quits.
 */
class MainWindow : public juce::DocumentWindow
{
public:
    /** Tooltips only while the setting "EnableTooltips" is not false; it is
        read each time a tip is looked for. */
    class HidableTooltipWindow : public juce::TooltipWindow
    {
    public:
        HidableTooltipWindow (juce::Component* parent, ApplicationContext& context);

        juce::String getTipFor (juce::Component&) override;

    private:
        ApplicationContext& context;
    };

    /** Takes ownership of content. */
    MainWindow (ApplicationContext& context, const juce::String& title,
                juce::Component* content, juce::MenuBarModel* menuModel);

    /** Stores the window state in "MainWindow". */
    ~MainWindow() override;

    void paint (juce::Graphics&) override;
    void closeButtonPressed() override;

    /** The component the viewport shows. */
    juce::Component* getMainComponent() const;

    juce::Viewport& getViewport() noexcept { return *viewport; }
    HidableTooltipWindow& getTooltipWindow() noexcept { return tooltipWindow; }

    static constexpr const char* windowStateKey = "MainWindow";

private:
    ApplicationContext& context;
    HidableTooltipWindow tooltipWindow;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<ScrollBarLookAndFeel> scrollBarLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
}
