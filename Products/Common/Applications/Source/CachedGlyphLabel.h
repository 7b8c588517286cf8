#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Lumerant::Common
{
/** A label that lays its text out once, when the text or the size changes,
    and paints the cached glyphs. Changing the font or the justification
    alone does not lay the text out again. */
class CachedGlyphLabel : public juce::Label
{
public:
    CachedGlyphLabel (const juce::String& text, const juce::Font& labelFont, juce::Justification labelJustification);

    /** Lays the text out into the cached arrangement. */
    void rebuildGlyphs();

    const juce::GlyphArrangement& getGlyphs() const noexcept { return glyphs; }

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Label::textColourId, or the palette's disabled text colour (37) when
        the label or a parent is disabled. */
    virtual juce::Colour getTextColour();
    /** Label::outlineColourId, darkened when the label or a parent is disabled. */
    virtual juce::Colour getOutlineColour();

protected:
    void textWasChanged() override;

private:
    // JUCE 7's arrangement reserves room for 128 glyphs itself and offers no
    // way to reserve more; its clear() gives the room back anyway.
    juce::GlyphArrangement glyphs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CachedGlyphLabel)
};
}
