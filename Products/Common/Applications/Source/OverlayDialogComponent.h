#pragma once

#include "Products/Common/Applications/Source/CachedGlyphLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Lumerant::Common
{
/**
 * The base of the in-window dialogs: covers its parent, shades it, draws a
 * centred box with an optional title row, and holds the modal state until it
 * is dismissed. Overlays recognise each other by the component name
 * "OverlayDialog": showing one closes every other modal component (alert
 * boxes, menus) but leaves overlays already open underneath.
 *
 * Message thread only. The dialog is never deleted by its dismissal; its
 * owner keeps it.
 */
class OverlayDialogComponent : public juce::Component
{
public:
    /** No title row is made for an empty title text. */
    OverlayDialogComponent (const juce::String& titleText, const juce::Font& titleFont,
                            juce::Justification titleJustification);
    ~OverlayDialogComponent() override;

    /** Closes the modal components that are not overlays with result 0, adds
        the dialog to the parent, brings it to the front and makes it modal
        with the callback (which may be null). The caller sets its bounds. */
    static void showOverlay (OverlayDialogComponent* dialog, juce::Component* parent,
                             juce::ModalComponentManager::Callback* callback);

    /** Ends the dialog's modal state with the result (the callback follows
        asynchronously) and takes it out of its parent. */
    static void dismissOverlay (OverlayDialogComponent* dialog, int result);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    /** Lays a title row (title label and close button) out in area. */
    void layoutTitleRow (juce::Rectangle<int> area);

    /** Draws the box outline around area in palette colour 6. */
    void drawBoxOutline (juce::Graphics&, juce::Rectangle<int> area);

    juce::Rectangle<int> getBox() const noexcept { return box; }
    CachedGlyphLabel* getTitleLabel() noexcept   { return title.get(); }

    bool closesOnEscape = false;
    bool closesOnClick = false;

    static constexpr const char* componentName = "OverlayDialog";

protected:
    int topInset = 16;
    int sideInset = 16;
    int titleHeight = 38;

    /** Width and height are the derived class's; x and y are laid out. */
    juce::Rectangle<int> box;

    std::unique_ptr<CachedGlyphLabel> title;
    std::unique_ptr<juce::Button> closeButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverlayDialogComponent)
};
}
