/*
 * Implements a dark LookAndFeel that paints controls flatly from a palette of its own colour ids
 * plus overridden JUCE colour ids. It picks Roboto or Noto Sans JP through a process-wide flag.
 * The constructor sets the flag and the colours, and the static font helpers read the flag, so
 * every font follows the most recently constructed instance. Most draw methods look colours up
 * with findColour on the component being drawn, so a component's own setColour takes precedence
 * over the palette. Many text fonts pass through substituteUIFont, which keeps only the requested
 * height, while the combo-box, table and tooltip fonts are plain default fonts.
 */
#include "Products/Common/Applications/Source/CommonLookAndFeel.h"

#include "Products/Common/Applications/Source/BinaryData.h"
#include "Products/Common/Applications/Source/ComboBoxLabel.h"
#include "Products/Common/Applications/Source/Localisation.h"

#include <atomic>

namespace Lumerant::Common
{
namespace
{
// The flag is shared by all instances and is atomic because the static font helpers may read it
// while a constructor writes it. It starts false, so fonts are Roboto until the first constructor
// runs.
std::atomic<bool> japaneseUserInterface { false };

// Entries are indexed by colour id, so their order must match the ColourIds values. Because the
// array has exactly numOwnColourIds entries, any missing trailing entries are zero-filled and
// become fully transparent.
constexpr juce::uint32 ownPalette[CommonLookAndFeel::numOwnColourIds] = {
    0xff0060d4, 0xff1c1c1c, 0xff333333, 0xff262626, 0xff262626, 0x8a000000, 0xff505050, 0xff555555,
    0xffffffff, 0xffd48600, 0xff2d2d2d, 0x00000000, 0xff2d2d2d, 0xff555555, 0xff1b1b1b, 0xff242424,
    0xff292929, 0xff333333, 0xff393939, 0xff0060d4, 0xffa0a0a0, 0xff555555, 0xff555555, 0xff0060d4,
    0xffa0a0a0, 0xff4d4d4d, 0xff358fff, 0xff6dd400, 0xfff7b500, 0xffe02020, 0xff505050, 0xff505050,
    0xff1c1c1c, 0xff505050, 0xffb3b3b3, 0xff3c9a54, 0xffb3b3b3, 0xff686868, 0xffd9d9d9, 0xffd9d9d9,
    0xff555555, 0xff01cc70, 0xff00b120, 0xffdf0505, 0xff111111, 0xff3c9a54,
};

// The embedded arrow is looked up by resource name on every call. ImageCache keeps the decoded
// image, so repeated calls do not decode it again. A missing resource yields an invalid image, and
// callers then skip drawing the arrow.
juce::Image getArrowImage()
{
    int size = 0;
    auto* data = BinaryData::getNamedResource ("iconArrowDown_png", size);
    return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
}

bool isDisabled (const juce::Component& c)
{
    return ! c.isEnabled(); // a disabled parent disables the component too
}
}

CommonLookAndFeel::CommonLookAndFeel()
{
    // Both conditions must hold, so a Japanese user without the embedded font still gets Roboto.
    japaneseUserInterface = isJapaneseUserLanguage() && hasJapaneseFontResource();

    // The own palette is written first, and the JUCE colour ids follow below.
    for (int id = 0; id < numOwnColourIds; ++id)
        setColour (id, juce::Colour (ownPalette[id]));

    const juce::Colour blue (0xff0060d4), grey (0xffb3b3b3), transparent (0x00000000);

    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff333333));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff555555));
    setColour (juce::TextButton::textColourOffId, grey);
    setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff1c1c1c));
    setColour (juce::TextEditor::textColourId, grey);
    setColour (juce::TextEditor::highlightColourId, juce::Colour (0xffbbbbbb));
    setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::black);
    setColour (juce::CaretComponent::caretColourId, grey);
    setColour (juce::TextEditor::outlineColourId, transparent);
    setColour (juce::TextEditor::focusedOutlineColourId, transparent);
    setColour (juce::Label::textColourId, grey);
    setColour (juce::ScrollBar::backgroundColourId, juce::Colour (0xff1d1d1d));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff484848));
    setColour (juce::ScrollBar::trackColourId, juce::Colour (0xff1d1d1d));
    setColour (juce::PopupMenu::textColourId, grey);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff4a4a4a));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, blue);
    setColour (juce::ComboBox::textColourId, grey);
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff1c1c1c));
    setColour (juce::ComboBox::outlineColourId, transparent);
    setColour (juce::ComboBox::arrowColourId, grey);
    setColour (juce::Slider::backgroundColourId, juce::Colour (0xff1c1c1c));
    setColour (juce::Slider::thumbColourId, blue);
    setColour (juce::Slider::trackColourId, blue.darker (0.6f));
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xff262626));
    setColour (juce::AlertWindow::textColourId, grey);
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (0xff1c1c1c));
    setColour (juce::TooltipWindow::textColourId, grey);
    setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff1b1b1b));
    setColour (juce::ListBox::textColourId, grey);
    setColour (juce::TableHeaderComponent::textColourId, juce::Colours::black);
    setColour (juce::TableHeaderComponent::backgroundColourId, juce::Colour (0xffa3a3a3));
    setColour (juce::ToggleButton::textColourId, grey);
}

CommonLookAndFeel::~CommonLookAndFeel() = default;

bool CommonLookAndFeel::isJapaneseUserInterface() noexcept
{
    return japaneseUserInterface;
}

juce::Font CommonLookAndFeel::getUIFont (float height)
{
    // Noto Sans JP is enlarged by a fifth, so getUIFont (15.0f) gives an 18-point font.
    if (isJapaneseUserInterface())
        return getNotoSansJPFont().withHeight (height * 1.2f);

    return getRobotoFont().withHeight (height);
}

juce::Font CommonLookAndFeel::substituteUIFont (const juce::Font& font)
{
    // A Noto Sans JP font has already been scaled, so it is returned as it is. Passing it through
    // getUIFont again would scale 18 points up to 21.6.
    if (isJapaneseUserInterface() && font.getTypefaceName() == getNotoSansJPFont().getTypefaceName())
        return font;

    return getUIFont (font.getHeight());
}

//==============================================================================
int CommonLookAndFeel::getDefaultScrollbarWidth()
{
    // This 8-pixel width matches the 2-pixel insets in drawScrollbar, which leave a 4-pixel thumb.
    return 8;
}

void CommonLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                       bool isMouseOver, bool)
{
    // Zero or negative thumb sizes are clamped to 0, so the rectangle never has a negative extent
    // and nothing is drawn.
    if (thumbSize < 1)
        thumbSize = 0;

    // The thumb is inset by 2 pixels across the bar: a vertical bar 8 wide gets a thumb at x + 2
    // that is 4 wide. jmax keeps bars narrower than 4 pixels from producing a negative size.
    auto thumb = isScrollbarVertical
                   ? juce::Rectangle<int> (x + 2, thumbStartPosition, juce::jmax (0, width - 4), thumbSize)
                   : juce::Rectangle<int> (thumbStartPosition, y + 2, thumbSize, juce::jmax (0, height - 4));

    auto colour = scrollbar.findColour (juce::ScrollBar::thumbColourId);
    g.setColour (isMouseOver ? colour.brighter (0.25f) : colour);
    g.fillRoundedRectangle (thumb.toFloat(), 2.0f);
}

void CommonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                              bool, bool)
{
    // The hover and press flags are ignored; only the enabled state changes the shade of the
    // colour the caller passes in.
    g.setColour (isDisabled (button) ? backgroundColour.darker (0.25f) : backgroundColour);
    g.fillRect (button.getLocalBounds());
}

juce::Font CommonLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The font is 60 percent of the button height, capped at 16: a 20-pixel button gets 12 points
    // and a 30-pixel button gets 16 instead of 18.
    return substituteUIFont (juce::Font (juce::jmin ((float) buttonHeight * 0.6f, 16.0f)));
}

void CommonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The "on" text colour is used while the button is hovered, pressed or toggled on.
    auto on = shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown || button.getToggleState();
    auto colour = button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);

    g.setColour (isDisabled (button) ? colour.darker (0.25f) : colour);
    // The text uses the fixed 13-point button font rather than the height-based getTextButtonFont.
    g.setFont (getButtonFont());
    // A minimum horizontal scale of 1.0 means the single line is never squeezed to fit.
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1, 1.0f);
}

void CommonLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                          bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // A 12-pixel box at x 4 is centred vertically: a 24-pixel-high button puts it at y 6.
    drawTickBox (g, button, 4.0f, (float) (button.getHeight() - 12) / 2.0f, 12.0f, 12.0f,
                 button.getToggleState(), button.isEnabled(),
                 shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    auto colour = button.findColour (juce::ToggleButton::textColourId);
    // Disabled toggle text is faded to half alpha, whereas disabled button text is darkened.
    g.setColour (isDisabled (button) ? colour.withMultipliedAlpha (0.5f) : colour);
    g.setFont (getButtonFont());
    // The text starts at x 22, 6 pixels past the box's right edge at 16. Subtracting 24 from the
    // width leaves a 2-pixel right margin, and jmax clamps the width at 0.
    g.drawFittedText (button.getButtonText(),
                      juce::Rectangle<int> (22, 0, juce::jmax (0, button.getWidth() - 24), button.getHeight()),
                      juce::Justification::centredLeft, 1, 1.0f);
}

void CommonLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                     bool ticked, bool, bool, bool)
{
    juce::Rectangle<float> box (x, y, w, h);

    // The outline always uses the tick-disabled colour, whatever the enabled and hover flags say.
    g.setColour (component.findColour (juce::ToggleButton::tickDisabledColourId));
    g.drawRect (box, 1.0f);

    if (ticked)
    {
        auto tick = getTickShape (0.75f);
        g.setColour (component.findColour (juce::ToggleButton::tickColourId));
        // The tick is stretched without keeping its proportions into the box inset by 2 pixels,
        // which is 8 by 8 for the 12-pixel box.
        g.fillPath (tick, tick.getTransformToScaleToFit (box.reduced (2.0f), false));
    }
}

void CommonLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Read-only and disabled editors share the palette's read-only background.
    auto inactive = editor.isReadOnly() || isDisabled (editor);
    g.setColour (editor.findColour (inactive ? (int) readOnlyTextEditorBackgroundColourId
                                             : (int) juce::TextEditor::backgroundColourId));
    g.fillRect (0, 0, width, height);
}

void CommonLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Read-only or disabled state takes precedence over focus when choosing the outline colour.
    int id = juce::TextEditor::outlineColourId;

    if (editor.isReadOnly() || isDisabled (editor))
        id = readOnlyTextEditorOutlineColourId;
    else if (editor.hasKeyboardFocus (true))
        id = juce::TextEditor::focusedOutlineColourId;

    g.setColour (editor.findColour (id));
    g.drawRect (0, 0, width, height, 1);
}

juce::Font CommonLookAndFeel::getAlertWindowTitleFont()
{
    return substituteUIFont (juce::Font (18.0f, juce::Font::bold));
}

juce::Font CommonLookAndFeel::getAlertWindowMessageFont()
{
    return substituteUIFont (juce::Font (16.0f));
}

juce::Font CommonLookAndFeel::getAlertWindowFont()
{
    return substituteUIFont (juce::Font (14.0f));
}

void CommonLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // The menu gets two nested 1-pixel frames, and the fill is inset by 2 pixels so it stays
    // inside them.
    juce::Rectangle<int> area (0, 0, width, height);

    g.setColour (juce::Colour (0xff060606));
    g.drawRect (area, 1);
    g.setColour (juce::Colour (0xff555555));
    g.drawRect (area.reduced (1), 1);
    g.setColour (findColour (juce::PopupMenu::backgroundColourId));
    g.fillRect (area.reduced (2));
}

juce::Font CommonLookAndFeel::getPopupMenuFont()
{
    // This goes straight to getUIFont, so menus are 18 points under the Japanese UI.
    return getUIFont (15.0f);
}

void CommonLookAndFeel::drawMenuBarBackground (juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    g.setColour (juce::Colour (0xff555555));
    // These draw 1-pixel lines at the top and bottom, with the fill between them. jmax stops a bar
    // shorter than 2 pixels from getting a negative fill height.
    g.fillRect (0, 0, width, 1);
    g.fillRect (0, height - 1, width, 1);
    g.setColour (juce::Colour (0xff262626));
    g.fillRect (0, 1, width, juce::jmax (0, height - 2));
}

juce::Font CommonLookAndFeel::getMenuBarFont (juce::MenuBarComponent& menuBar, int, const juce::String&)
{
    // The font is 70 percent of the bar height, so a 24-pixel bar asks for 16.8 points before
    // substitution.
    return substituteUIFont (juce::Font ((float) menuBar.getHeight() * 0.7f));
}

void CommonLookAndFeel::drawComboBoxArrow (juce::Graphics& g, int width, int height, juce::Colour arrowColour, bool isEnabled)
{
    // Setting a transparent arrow colour removes the arrow from a combo box or combo-styled label.
    if (arrowColour.isTransparent())
        return;

    auto arrow = getArrowImage();

    if (! arrow.isValid())
        return;

    g.setColour (isEnabled ? arrowColour : arrowColour.darker (0.25f));
    // The 16-pixel arrow starts at width minus 15, so a 100-wide box draws it from x 85, centred
    // vertically. The final true uses the image's alpha as a mask filled with the current colour.
    g.drawImage (arrow, width - 8 - getArrowMargin(), height / 2 - 8, 16, 16,
                 0, 0, arrow.getWidth(), arrow.getHeight(), true);
}

void CommonLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    // A disabled box takes its background from the palette's own disabled id rather than the box's
    // background colour.
    auto enabled = ! isDisabled (box);

    g.setColour (box.findColour (enabled ? (int) juce::ComboBox::backgroundColourId
                                         : (int) disabledComboBoxBackgroundColourId));
    g.fillRect (0, 0, width, height);

    drawComboBoxArrow (g, width, height, box.findColour (juce::ComboBox::arrowColourId), enabled);
}

juce::Font CommonLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (13.0f);
}

juce::Label* CommonLookAndFeel::createComboBoxTextBox (juce::ComboBox& box)
{
    // Ownership of the new label passes to the combo box that requested it.
    return new ComboBoxLabel ({}, getComboBoxFont (box));
}

void CommonLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label leaves 14 pixels on the right for the arrow, so a 120-wide box gets a 106-wide
    // label.
    label.setBounds (0, 0, box.getWidth() - 14, box.getHeight());
}

juce::Rectangle<int> CommonLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                          juce::Rectangle<int> parentArea)
{
    juce::AttributedString text;
    text.setJustification (juce::Justification::centred);
    text.append (tipText, juce::Font (13.0f, juce::Font::bold));

    juce::TextLayout layout;
    // The text wraps at 400 pixels, and the size adds 14 pixels horizontally and 6 vertically as
    // padding.
    layout.createLayout (text, 400.0f);

    auto w = (int) (layout.getWidth() + 14.0f);
    auto h = (int) (layout.getHeight() + 6.0f);

    auto x = screenPos.x;
    // A tip that would cross the right edge is shifted left: at x 1900 with width 114 and a right
    // edge of 1920, it moves to 1806.
    if (x + w > parentArea.getRight())
        x = parentArea.getRight() - w;

    // The tip normally sits 16 pixels below the pointer. If it would overflow the bottom, it moves
    // to 28 pixels above the bottom edge.
    auto y = screenPos.y + 16;
    if (y + h > parentArea.getBottom())
        y = parentArea.getBottom() - h - 28;

    // The final clamp keeps the tip inside the parent area even after the adjustments above.
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void CommonLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // This colour comes from the LookAndFeel's own palette id, not from
    // TooltipWindow::backgroundColourId.
    g.setColour (findColour (tooltipBackgroundColourId));
    g.fillRect (0, 0, width, height);
    g.setColour (juce::Colour (0xffb3b3b3));
    g.setFont (getTooltipFont());
    g.drawFittedText (text, 0, 0, width, height, juce::Justification::centred, 1);
}

void CommonLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header,
                                               const juce::String& columnName, int, int width, int height,
                                               bool isMouseOver, bool isMouseDown, int)
{
    auto background = header.findColour (juce::TableHeaderComponent::backgroundColourId);

    // Pressed columns darken and hovered columns brighten; otherwise nothing is filled and the
    // header's background shows through.
    if (isMouseDown)
        g.fillAll (background.darker (0.1f));
    else if (isMouseOver)
        g.fillAll (background.brighter (0.1f));

    g.setColour (header.findColour (juce::TableHeaderComponent::textColourId));
    g.setFont (getTableHeaderFont());
    g.drawFittedText (columnName, juce::Rectangle<int> (width, height).reduced (4, 0),
                      juce::Justification::centredLeft, 1);
}

void CommonLookAndFeel::drawStretchableLayoutResizerBar (juce::Graphics& g, int, int, bool,
                                                         bool isMouseOver, bool isMouseDragging)
{
    if (isMouseOver || isMouseDragging)
        g.fillAll (juce::Colour (0xff0060d4));
}

//==============================================================================
juce::Font CommonLookAndFeel::getTableHeaderFont()
{
    return juce::Font (14.0f);
}

juce::Font CommonLookAndFeel::getTableCellFont()
{
    return juce::Font (14.0f);
}

juce::Colour CommonLookAndFeel::getListTextColour (bool isSelected)
{
    auto colour = findColour (juce::ListBox::textColourId);
    // Selected rows get their text colour brightened by the full step.
    return isSelected ? colour.brighter (1.0f) : colour;
}

void CommonLookAndFeel::drawTableCell (juce::Graphics& g, const juce::String& text, int width, int height, bool isSelected)
{
    g.setColour (getListTextColour (isSelected));
    g.setFont (getTableCellFont());
    g.drawFittedText (text, juce::Rectangle<int> (width, height).reduced (4, 0), juce::Justification::centredLeft, 1);
}

void CommonLookAndFeel::drawListRowBackground (juce::Graphics& g, int row, int width, int height, bool isSelected)
{
    // Selection takes precedence over the stripes; otherwise row 0 uses the even colour and row 1
    // the odd one.
    int id = isSelected ? selectedListRowColourId : (row % 2 == 0 ? evenListRowColourId : oddListRowColourId);
    g.setColour (findColour (id));
    g.fillRect (0, 0, width, height);
}

void CommonLookAndFeel::drawOutline (juce::Graphics& g, juce::Component& component)
{
    g.setColour (juce::Colour (0xffd48600));
    g.drawRect (component.getBounds(), 1);
}

int CommonLookAndFeel::getArrowMargin()
{
    return 7;
}

void CommonLookAndFeel::drawComboBoxLabel (juce::Graphics& g, juce::Label& label, const juce::String& text,
                                           juce::Justification justification)
{
    auto enabled = ! isDisabled (label);
    auto width = label.getWidth(), height = label.getHeight();

    g.setColour (label.findColour (enabled ? (int) juce::ComboBox::backgroundColourId
                                           : (int) disabledComboBoxBackgroundColourId));
    g.fillRect (0, 0, width, height);

    drawComboBoxArrow (g, width, height, label.findColour (juce::ComboBox::arrowColourId), enabled);

    // The text area is the label minus its border, which for ComboBoxLabel is 4 pixels left and 2
    // right.
    auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());

    // Right-aligned text gives up 16 pixels for the arrow: a 100-wide label with that border has
    // 94 pixels, reduced to 78.
    if (justification.testFlags (juce::Justification::right))
        area.setWidth (juce::jmax (0, area.getWidth() - 16));

    g.setColour (label.findColour (juce::ComboBox::textColourId));
    g.setFont (label.getFont());
    g.drawFittedText (text, area, justification, 1, label.getMinimumHorizontalScale());
}

juce::Font CommonLookAndFeel::getButtonFont()
{
    // Under the Japanese UI this becomes 15.6 points.
    return getUIFont (13.0f);
}

juce::Font CommonLookAndFeel::getTooltipFont()
{
    return juce::Font (13.0f);
}
}
