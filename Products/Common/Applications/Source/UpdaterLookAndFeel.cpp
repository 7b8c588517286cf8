/*
 * Gives the updater its own list and button look on top of CommonLookAndFeel. The constructor sets
 * opaque dark rows and a lighter link blue. applyApplicationColours later replaces the rows with
 * translucent ones and adds a list outline. The two draw overrides read these colour ids each time
 * they paint.
 */
#include "Products/Common/Applications/Source/UpdaterLookAndFeel.h"

namespace Lumerant::Common
{
UpdaterLookAndFeel::UpdaterLookAndFeel()
{
    setColour (evenListRowColourId, juce::Colour (0xff202020));
    setColour (oddListRowColourId, juce::Colour (0xff202020));
    setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xff2e7cd5).brighter (0.4f));
}

void UpdaterLookAndFeel::applyApplicationColours()
{
    setColour (juce::ListBox::outlineColourId, juce::Colour (0xffb3b3b3));
    setColour (evenListRowColourId, juce::Colour (0x10ffffff));
    setColour (oddListRowColourId, juce::Colour (0x05ffffff));
}

void UpdaterLookAndFeel::drawListRowBackground (juce::Graphics& g, int row, int width, int height, bool isSelected)
{
    // The base paints the row first, then a one-pixel line is drawn along the bottom edge of the
    // current clip area so that rows appear separated.
    CommonLookAndFeel::drawListRowBackground (g, row, width, height, isSelected);

    auto clip = g.getClipBounds();
    // The separator takes the even-row colour, so it changes once applyApplicationColours has run.
    g.setColour (findColour (evenListRowColourId).brighter (0.1f));
    g.fillRect (clip.getX(), clip.getBottom() - 1, clip.getWidth(), 1);
}

void UpdaterLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Highlighted, pressed and toggled-on buttons all use the "on" text colour.
    auto on = shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown || button.getToggleState();
    auto colour = button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);

    g.setColour (button.isEnabled() ? colour : colour.darker (0.25f));
    g.setFont (getUIFont (15.0f));
    // The text fits on one line with a minimum scale of 1.0, so it is never squeezed, and it is
    // centred in the whole button.
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1, 1.0f);
}
}
