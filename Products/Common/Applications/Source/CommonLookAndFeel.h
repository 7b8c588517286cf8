#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Lumerant::Common
{
/** The code base's dark look: its own palette (colour ids 0 to 45 besides
    JUCE's), Roboto or Noto Sans JP as the UI font, and flat drawing of the
    controls the applications use. */
class CommonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** The palette's own colour ids; those without a name here are looked up by
        number. */
    enum ColourIds
    {
        selectedListRowColourId = 0,
        overlayDialogBoxColourId = 4,
        overlayDialogShadeColourId = 5,
        overlayDialogOutlineColourId = 6,
        readOnlyTextEditorBackgroundColourId = 10,
        readOnlyTextEditorOutlineColourId = 11,
        disabledComboBoxBackgroundColourId = 12,
        evenListRowColourId = 14,
        oddListRowColourId = 15,
        tooltipBackgroundColourId = 32,
        disabledLabelTextColourId = 37,
        overlayDialogTextColourId = 38,
        progressBarBackgroundColourId = 44,
        progressBarFillColourId = 45,
        numOwnColourIds = 46
    };

    /** Sets the palette and the process-wide Japanese-UI flag (a Japanese user
        and the Japanese font embedded). */
    CommonLookAndFeel();
    ~CommonLookAndFeel() override;

    /** Whether the Japanese user interface is active (set by the last
        constructor). */
    static bool isJapaneseUserInterface() noexcept;

    /** The UI font of the given height: Noto Sans JP at 1.2 times the height
        under the Japanese UI, Roboto otherwise. */
    static juce::Font getUIFont (float height);

    /** The UI font of the font's height, nothing else of it kept; under the
        Japanese UI a font already in Noto Sans JP is returned as it is. */
    static juce::Font substituteUIFont (const juce::Font& font);

    //==============================================================================
    int getDefaultScrollbarWidth() override;
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool isEnabled,
                      bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar,
                                juce::MenuBarComponent&) override;
    juce::Font getMenuBarFont (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;

    void drawStretchableLayoutResizerBar (juce::Graphics&, int w, int h, bool isVerticalBar,
                                          bool isMouseOver, bool isMouseDragging) override;

    //==============================================================================
    virtual juce::Font getTableHeaderFont();
    virtual juce::Font getTableCellFont();
    virtual juce::Colour getListTextColour (bool isSelected);
    /** A table cell's text; tables with lock and favourite columns would draw
        those icons here, which no program of ours embeds yet. */
    virtual void drawTableCell (juce::Graphics&, const juce::String& text, int width, int height, bool isSelected);
    /** A list row's background: selected, even and odd rows in their colours. */
    virtual void drawListRowBackground (juce::Graphics&, int row, int width, int height, bool isSelected);
    /** A debugging outline around a component, drawn in its parent. */
    virtual void drawOutline (juce::Graphics&, juce::Component&);
    virtual int getArrowMargin();
    /** Draws a label as if it were a combo box. */
    virtual void drawComboBoxLabel (juce::Graphics&, juce::Label&, const juce::String& text,
                                    juce::Justification justification);
    virtual juce::Font getButtonFont();
    virtual juce::Font getTooltipFont();

protected:
    /** The combo-box arrow over a box of the given size, in the arrow colour. */
    void drawComboBoxArrow (juce::Graphics&, int width, int height, juce::Colour arrowColour, bool isEnabled);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommonLookAndFeel)
};
}
