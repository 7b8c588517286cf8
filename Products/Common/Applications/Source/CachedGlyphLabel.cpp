/*
 * Keeps a label's laid-out glyphs. rebuildGlyphs fits the text into the area inside the border,
 * and resized and textWasChanged call it. paint then draws the cached glyphs in getTextColour
 * instead of laying the text out on each paint.
 */
#include "Products/Common/Applications/Source/CachedGlyphLabel.h"

#include "Products/Common/Applications/Source/CommonLookAndFeel.h"

namespace Lumerant::Common
{
CachedGlyphLabel::CachedGlyphLabel (const juce::String& text, const juce::Font& labelFont, juce::Justification labelJustification)
    : juce::Label (text, text)
{
    setFont (labelFont);
    setJustificationType (labelJustification);
}

void CachedGlyphLabel::rebuildGlyphs()
{
    glyphs.clear();

    auto area = getBorderSize().subtractedFrom (getLocalBounds());
    auto text = getText();

    if (text.isEmpty() || area.getWidth() <= 0 || area.getHeight() <= 0)
        return;

    auto labelFont = getFont();
    // The line count is how many whole font heights fit, at least one: a height of 40 with a
    // 15-pixel font gives 2.
    auto maxLines = juce::jmax (1, (int) ((float) area.getHeight() / labelFont.getHeight()));

    glyphs.addFittedText (labelFont, text, (float) area.getX(), (float) area.getY(),
                          (float) area.getWidth(), (float) area.getHeight(),
                          getJustificationType(), maxLines, getMinimumHorizontalScale());
}

void CachedGlyphLabel::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::Label::backgroundColourId));

    // While a text editor is open, only the background and the outline are painted here; the
    // editor child shows the text.
    if (getCurrentTextEditor() == nullptr)
    {
        if (g.getClipBounds().intersects (getLocalBounds()))
        {
            g.setColour (getTextColour());
            g.setFont (getFont());
            glyphs.draw (g);
        }

        g.setColour (getOutlineColour());
    }
    else if (isEnabled())
    {
        g.setColour (getOutlineColour());
    }

    g.drawRect (getLocalBounds());
}

void CachedGlyphLabel::resized()
{
    if (auto* textEditor = getCurrentTextEditor())
        textEditor->setBounds (getLocalBounds());

    rebuildGlyphs();
}

void CachedGlyphLabel::textWasChanged()
{
    rebuildGlyphs();
}

juce::Colour CachedGlyphLabel::getTextColour()
{
    return isEnabled() ? findColour (juce::Label::textColourId)
                       : findColour (CommonLookAndFeel::disabledLabelTextColourId);
}

juce::Colour CachedGlyphLabel::getOutlineColour()
{
    auto colour = findColour (juce::Label::outlineColourId);
    // Disabled includes a disabled parent, since isEnabled checks the parent chain.
    return isEnabled() ? colour : colour.darker (0.4f);
}
}
