#pragma once

#include "Products/Common/Applications/Source/CommonLookAndFeel.h"

/** Wider scroll bars with a visible track, for the main window's viewport. */
class ScrollBarLookAndFeel : public Lumerant::Common::CommonLookAndFeel
{
public:
    ScrollBarLookAndFeel() = default;

    int getDefaultScrollbarWidth() override;
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScrollBarLookAndFeel)
};
