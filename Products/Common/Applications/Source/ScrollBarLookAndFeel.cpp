/*
 * Draws scroll bars as a background fill, a track inset by one pixel, and a rounded thumb inset by
 * three pixels that brightens under the mouse. Bars default to 12 pixels wide.
 */
#include "Products/Common/Applications/Source/ScrollBarLookAndFeel.h"

int ScrollBarLookAndFeel::getDefaultScrollbarWidth()
{
    return 12;
}

void ScrollBarLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                                          bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                          bool isMouseOver, bool)
{
    juce::Rectangle<int> area (x, y, width, height);

    // The track is painted over the background, which leaves a one-pixel border in the background
    // colour.
    g.setColour (scrollbar.findColour (juce::ScrollBar::backgroundColourId));
    g.fillRect (area);
    g.setColour (scrollbar.findColour (juce::ScrollBar::trackColourId));
    g.fillRect (area.reduced (1));

    // The thumb spans the bar's full thickness and runs along the scroll axis. In a 12-wide
    // vertical bar it becomes 6 wide after the 3-pixel inset.
    auto thumb = isScrollbarVertical ? juce::Rectangle<int> (x, thumbStartPosition, width, thumbSize)
                                     : juce::Rectangle<int> (thumbStartPosition, y, thumbSize, height);
    thumb = thumb.reduced (3); // Rectangle::reduced never goes below zero size

    auto colour = scrollbar.findColour (juce::ScrollBar::thumbColourId);
    g.setColour (isMouseOver ? colour.brighter (0.25f) : colour);
    g.fillRoundedRectangle (thumb.toFloat(), 4.0f);
}
