#pragma once

#include "Products/Common/Applications/Source/CachedGlyphLabel.h"

/** The text box of combo boxes in the common look. */
class ComboBoxLabel : public Lumerant::Common::CachedGlyphLabel
{
public:
    ComboBoxLabel (const juce::String& text, const juce::Font& labelFont);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboBoxLabel)
};
