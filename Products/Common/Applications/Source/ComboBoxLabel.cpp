/*
 * Configures the combo-box text label: left-aligned, with 4 pixels of left padding, 2 of right
 * padding and a fixed name.
 */
#include "Products/Common/Applications/Source/ComboBoxLabel.h"

ComboBoxLabel::ComboBoxLabel (const juce::String& text, const juce::Font& labelFont)
    : CachedGlyphLabel (text, labelFont, juce::Justification::centredLeft)
{
    setBorderSize (juce::BorderSize<int> (0, 4, 0, 2));
    setName ("ComboBoxCachedGlyphLabel");
}
