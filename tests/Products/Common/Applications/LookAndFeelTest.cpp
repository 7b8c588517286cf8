// The common, updater and scroll-bar looks: palette, fonts, drawing and
// metrics, checked on rendered pixels.

#include "Products/Common/Applications/Source/ComboBoxLabel.h"
#include "Products/Common/Applications/Source/Localisation.h"
#include "Products/Common/Applications/Source/ScrollBarLookAndFeel.h"
#include "Products/Common/Applications/Source/UpdaterLookAndFeel.h"

#include "JuceTestSupport.h"

#include <gtest/gtest.h>

using namespace Lumerant::Common;

namespace
{
// Every look here starts in English unless a test says otherwise.
class LookAndFeelTest : public ::testing::Test
{
protected:
    // Being a fixture member, this environment is in force before each test body runs and for its
    // whole length.
    ScopedLanguageEnvironment english { "en_US.UTF-8" };
};

// The true argument clears the image to transparent black, so only what the painter draws has any
// alpha.
juce::Image paintWith (int width, int height, const std::function<void (juce::Graphics&)>& painter)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    painter (g);
    return image;
}

// The colour of the most opaque pixel, without its alpha: the colour text
// was drawn in, whatever its anti-aliasing.
juce::uint32 inkColour (const juce::Image& image)
{
    // A default Colour has alpha 0, and a pixel replaces best only with strictly higher alpha. So
    // the first most opaque pixel in row order wins, and an empty image gives 0.
    juce::Colour best;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                best = image.getPixelAt (x, y);

    // The alpha byte is dropped so that anti-aliased text compares by its RGB alone.
    return best.getARGB() & 0xffffffu;
}

// Equal but for the rounding of partly covered pixels.
bool sameColour (juce::uint32 a, juce::uint32 b)
{
    // Each of the blue, green and red bytes may differ by at most 2. Alpha is not compared.
    for (int shift : { 0, 8, 16 })
        if (std::abs ((int) ((a >> shift) & 0xff) - (int) ((b >> shift) & 0xff)) > 2)
            return false;

    return true;
}

//==============================================================================
TEST_F (LookAndFeelTest, PaletteOfOwnColourIds)
{
    // Indexed by colour id starting at 0. Entry i is the ARGB expected for CommonLookAndFeel's own
    // id i.
    const juce::uint32 expected[] = {
        0xff0060d4, 0xff1c1c1c, 0xff333333, 0xff262626, 0xff262626, 0x8a000000, 0xff505050, 0xff555555,
        0xffffffff, 0xffd48600, 0xff2d2d2d, 0x00000000, 0xff2d2d2d, 0xff555555, 0xff1b1b1b, 0xff242424,
        0xff292929, 0xff333333, 0xff393939, 0xff0060d4, 0xffa0a0a0, 0xff555555, 0xff555555, 0xff0060d4,
        0xffa0a0a0, 0xff4d4d4d, 0xff358fff, 0xff6dd400, 0xfff7b500, 0xffe02020, 0xff505050, 0xff505050,
        0xff1c1c1c, 0xff505050, 0xffb3b3b3, 0xff3c9a54, 0xffb3b3b3, 0xff686868, 0xffd9d9d9, 0xffd9d9d9,
        0xff555555, 0xff01cc70, 0xff00b120, 0xffdf0505, 0xff111111, 0xff3c9a54,
    };
    // Fails the build if an own colour id is added or removed without updating the table.
    static_assert (std::size (expected) == CommonLookAndFeel::numOwnColourIds);

    CommonLookAndFeel laf;

    for (int id = 0; id < CommonLookAndFeel::numOwnColourIds; ++id)
    {
        // Every own id must be explicitly set, not only resolve through a fallback.
        EXPECT_TRUE (laf.isColourSpecified (id)) << id;
        EXPECT_EQ (laf.findColour (id).getARGB(), expected[id]) << "own colour " << id;
    }
}

TEST_F (LookAndFeelTest, PaletteOfJuceColourIds)
{
    const std::pair<int, juce::uint32> expected[] = {
        { juce::TextButton::buttonColourId, 0xff333333 },
        { juce::TextButton::buttonOnColourId, 0xff555555 },
        { juce::TextButton::textColourOffId, 0xffb3b3b3 },
        { juce::TextButton::textColourOnId, 0xffffffff },
        { juce::TextEditor::backgroundColourId, 0xff1c1c1c },
        { juce::TextEditor::textColourId, 0xffb3b3b3 },
        { juce::TextEditor::highlightColourId, 0xffbbbbbb },
        { juce::TextEditor::highlightedTextColourId, 0xff000000 },
        { juce::CaretComponent::caretColourId, 0xffb3b3b3 },
        { juce::TextEditor::outlineColourId, 0x00000000 },
        { juce::TextEditor::focusedOutlineColourId, 0x00000000 },
        { juce::Label::textColourId, 0xffb3b3b3 },
        { juce::ScrollBar::backgroundColourId, 0xff1d1d1d },
        { juce::ScrollBar::thumbColourId, 0xff484848 },
        { juce::ScrollBar::trackColourId, 0xff1d1d1d },
        { juce::PopupMenu::textColourId, 0xffb3b3b3 },
        { juce::PopupMenu::backgroundColourId, 0xff4a4a4a },
        { juce::PopupMenu::highlightedTextColourId, 0xffffffff },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff0060d4 },
        { juce::ComboBox::textColourId, 0xffb3b3b3 },
        { juce::ComboBox::backgroundColourId, 0xff1c1c1c },
        { juce::ComboBox::outlineColourId, 0x00000000 },
        { juce::ComboBox::arrowColourId, 0xffb3b3b3 },
        { juce::Slider::backgroundColourId, 0xff1c1c1c },
        { juce::Slider::thumbColourId, 0xff0060d4 },
        { juce::Slider::trackColourId, 0xff003c84 }, // 0xff0060d4 darker by 0.6
        { juce::AlertWindow::backgroundColourId, 0xff262626 },
        { juce::AlertWindow::textColourId, 0xffb3b3b3 },
        { juce::TooltipWindow::backgroundColourId, 0xff1c1c1c },
        { juce::TooltipWindow::textColourId, 0xffb3b3b3 },
        { juce::ListBox::backgroundColourId, 0xff1b1b1b },
        { juce::ListBox::textColourId, 0xffb3b3b3 },
        { juce::TableHeaderComponent::textColourId, 0xff000000 },
        { juce::TableHeaderComponent::backgroundColourId, 0xffa3a3a3 },
        { juce::ToggleButton::textColourId, 0xffb3b3b3 },
    };

    CommonLookAndFeel laf;

    // Ids are printed in hex because JUCE colour ids are written as hex constants.
    for (auto [id, argb] : expected)
        EXPECT_EQ (laf.findColour (id).getARGB(), argb) << std::hex << "0x" << id;
}

TEST_F (LookAndFeelTest, UpdaterColoursBeforeAndAfterTheContextsSettings)
{
    UpdaterLookAndFeel laf;

    // Before applyApplicationColours, even and odd rows share one opaque colour.
    EXPECT_EQ (laf.findColour (CommonLookAndFeel::evenListRowColourId).getARGB(), 0xff202020u);
    EXPECT_EQ (laf.findColour (CommonLookAndFeel::oddListRowColourId).getARGB(), 0xff202020u);
    EXPECT_EQ (laf.findColour (juce::HyperlinkButton::textColourId).getARGB(), 0xff69a1e1u); // 0xff2e7cd5 brighter by 0.4
    EXPECT_EQ (laf.findColour (CommonLookAndFeel::selectedListRowColourId).getARGB(), 0xff0060d4u);

    // This call changes the palette, so the colours read afterwards depend on having called it
    // first.
    laf.applyApplicationColours();

    EXPECT_EQ (laf.findColour (juce::ListBox::outlineColourId).getARGB(), 0xffb3b3b3u);
    // Afterwards the rows become translucent white at two strengths, so the background shows
    // through.
    EXPECT_EQ (laf.findColour (CommonLookAndFeel::evenListRowColourId).getARGB(), 0x10ffffffu);
    EXPECT_EQ (laf.findColour (CommonLookAndFeel::oddListRowColourId).getARGB(), 0x05ffffffu);
}

//==============================================================================
struct FontCase
{
    // Value for the environment, passed to ScopedLanguageEnvironment as its first argument.
    const char* lang;
    // Expected result of CommonLookAndFeel::isJapaneseUserInterface under that environment.
    bool japaneseUi;
};

class UIFont : public ::testing::TestWithParam<FontCase> {};

TEST_P (UIFont, FollowsTheJapaneseFlag)
{
    ScopedLanguageEnvironment env (GetParam().lang);
    CommonLookAndFeel laf;

    const bool japanese = GetParam().japaneseUi;
    // ASSERT rather than EXPECT, because every font check below picks its face and scale from this
    // flag.
    ASSERT_EQ (CommonLookAndFeel::isJapaneseUserInterface(), japanese);

    const auto uiTypeface = (japanese ? getNotoSansJPFont() : getRobotoFont()).getTypefaceName();
    // Under the Japanese UI every UI font height is multiplied by 1.2. For example, 13 becomes
    // 15.6.
    const float scale = japanese ? 1.2f : 1.0f;

    auto expectUIFont = [&] (const juce::Font& font, float height, const char* what)
    {
        EXPECT_EQ (font.getTypefaceName(), uiTypeface) << what;
        EXPECT_NEAR (font.getHeight(), height * scale, 1.0e-4f) << what;
        EXPECT_FALSE (font.isBold()) << what;
    };

    expectUIFont (CommonLookAndFeel::getUIFont (13.0f), 13.0f, "UI font 13");
    expectUIFont (laf.getButtonFont(), 13.0f, "button font");
    expectUIFont (laf.getPopupMenuFont(), 15.0f, "popup menu font");
    // The alert title font comes out non-bold even though the test marks bold as dropped.
    expectUIFont (laf.getAlertWindowTitleFont(), 18.0f, "alert title (bold dropped)");
    expectUIFont (laf.getAlertWindowMessageFont(), 16.0f, "alert message");
    expectUIFont (laf.getAlertWindowFont(), 14.0f, "alert font");
    // Substitution keeps only the height. Face, bold and italic are replaced by the UI face at 18
    // times the scale.
    expectUIFont (CommonLookAndFeel::substituteUIFont (juce::Font ("Serif", 18.0f, juce::Font::bold | juce::Font::italic)),
                  18.0f, "substitution keeps only the height");

    juce::TextButton button ("b");
    // The text button font depends on the button height: 20 gives 12 and 40 gives 16, before the
    // Japanese scale.
    expectUIFont (laf.getTextButtonFont (button, 20), 12.0f, "text button 20 px");
    expectUIFont (laf.getTextButtonFont (button, 40), 16.0f, "text button 40 px");

    juce::MenuBarComponent bar;
    bar.setSize (300, 20);
    expectUIFont (laf.getMenuBarFont (bar, 0, "File"), 14.0f, "menu bar");

    // Plain fonts use the default sans-serif face, whatever the language.
    juce::ComboBox combo;
    // These fonts use the default sans-serif face and are never scaled, unlike the UI fonts above.
    for (auto font : { laf.getComboBoxFont (combo), laf.getTooltipFont(), laf.getTableHeaderFont(), laf.getTableCellFont() })
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FLOAT_EQ (laf.getComboBoxFont (combo).getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (laf.getTooltipFont().getHeight(), 13.0f);
}

// "JA" is not a Japanese code, so it takes the English path like en_US.
INSTANTIATE_TEST_SUITE_P (Languages, UIFont,
                          ::testing::Values (FontCase { "en_US.UTF-8", false }, FontCase { "ja_JP.UTF-8", true },
                                             FontCase { "JA", false }));

TEST_F (LookAndFeelTest, ANotoSansJPFontPassesUnchangedOnlyUnderTheJapaneseUI)
{
    auto noto20 = getNotoSansJPFont().withHeight (20.0f);

    {
        ScopedLanguageEnvironment env ("ja_JP.UTF-8");
        CommonLookAndFeel laf;
        // Under the Japanese UI, a font already in the Japanese face keeps its height of 20. Any
        // other font is swapped and scaled, so 20 becomes 24.
        EXPECT_FLOAT_EQ (CommonLookAndFeel::substituteUIFont (noto20).getHeight(), 20.0f);
        EXPECT_NEAR (CommonLookAndFeel::substituteUIFont (juce::Font (20.0f)).getHeight(), 24.0f, 1.0e-4f);
    }

    // Constructed after the Japanese block has closed. The test expects the Roboto face, so the
    // Japanese setting does not carry over here.
    CommonLookAndFeel laf;
    auto font = CommonLookAndFeel::substituteUIFont (noto20);
    EXPECT_EQ (font.getTypefaceName(), getRobotoFont().getTypefaceName());
    EXPECT_FLOAT_EQ (font.getHeight(), 20.0f);
}

//==============================================================================
TEST_F (LookAndFeelTest, ButtonBackgroundIsDarkerWhenDisabled)
{
    CommonLookAndFeel laf;
    // The button sits in a parent so that disabling the parent, not just the button, can be shown
    // to darken it.
    juce::Component parent;
    juce::TextButton button ("b");
    button.setLookAndFeel (&laf);
    button.setBounds (0, 0, 60, 30);
    parent.addAndMakeVisible (button);

    auto centre = [&] { return pixelArgb (snapshot (button), 5, 5); };

    EXPECT_EQ (centre(), 0xff333333u);
    button.setEnabled (false);
    // 0x33 is 51, and 51 * 0.8 = 40.8, which becomes 40, or 0x28, in each channel.
    EXPECT_EQ (centre(), 0xff282828u); // each channel * 0.8
    button.setEnabled (true);
    parent.setEnabled (false);
    EXPECT_EQ (centre(), 0xff282828u);
    parent.setEnabled (true);

    button.setToggleState (true, juce::dontSendNotification);
    button.setClickingTogglesState (true);
    // With the toggle on, the fill is the colour JUCE passes for the "on" state, not the normal
    // button colour.
    EXPECT_EQ (centre(), 0xff555555u); // the "on" colour JUCE passes
    EXPECT_EQ (snapshot (button).getPixelAt (0, 0).getARGB(), 0xff555555u); // no border, no rounding

    // Detaches the look so the button holds no pointer to laf.
    button.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelTest, ButtonTextColourFollowsStateAndEnablement)
{
    for (bool updater : { false, true })
    {
        // Both classes run through the same checks, so the updater look must keep the common text
        // colours.
        std::unique_ptr<CommonLookAndFeel> laf (updater ? new UpdaterLookAndFeel() : new CommonLookAndFeel());
        juce::TextButton button ("Select");
        button.setLookAndFeel (laf.get());
        button.setBounds (0, 0, 100, 30);

        // Draws only the button text into a fresh transparent image and returns its ink colour, so
        // the background does not mix in.
        auto textColour = [&] (bool highlighted, bool down)
        {
            return inkColour (paintWith (100, 30, [&] (juce::Graphics& g)
            {
                laf->drawButtonText (g, button, highlighted, down);
            }));
        };

        EXPECT_EQ (textColour (false, false), 0xb3b3b3u) << updater;
        EXPECT_EQ (textColour (true, false), 0xffffffu) << updater;
        // Highlighted, pressed or toggled on all give white text. Only the plain state uses
        // 0xb3b3b3.
        EXPECT_EQ (textColour (false, true), 0xffffffu) << updater;
        button.setToggleState (true, juce::dontSendNotification);
        EXPECT_EQ (textColour (false, false), 0xffffffu) << updater;
        button.setToggleState (false, juce::dontSendNotification);

        button.setEnabled (false);
        // 0xb3 is 179, and 179 * 0.8 = 143.2, which is 0x8f. sameColour absorbs rounding at the
        // text's edges.
        EXPECT_PRED2 (sameColour, textColour (false, false), 0x8f8f8fu) << updater; // 0xb3 * 0.8

        button.setLookAndFeel (nullptr);
    }
}

TEST_F (LookAndFeelTest, UpdaterButtonTextIsLarger)
{
    CommonLookAndFeel common;
    UpdaterLookAndFeel updater;
    juce::TextButton button ("MMMM");
    button.setBounds (0, 0, 200, 40);

    // Measures the height of the drawn text as the span from the first row to the last row holding
    // any non-transparent pixel.
    auto inkHeight = [&] (CommonLookAndFeel& laf)
    {
        auto image = paintWith (200, 40, [&] (juce::Graphics& g) { laf.drawButtonText (g, button, false, false); });
        int top = -1, bottom = -1;
        for (int y = 0; y < 40; ++y)
            if (countPixelsNot (image, { 0, y, 200, 1 }, juce::Colours::transparentBlack) > 0)
                bottom = y, top = top < 0 ? y : top;
        return bottom - top + 1;
    };

    EXPECT_GT (inkHeight (updater), inkHeight (common)); // 15 against 13 pixels
}

//==============================================================================
TEST_F (LookAndFeelTest, ListRowsByParityAndSelection)
{
    CommonLookAndFeel laf;

    // Rows include large indices to show that only parity matters: even rows are 0x1b1b1b and odd
    // rows 0x242424.
    for (int row : { 0, 1, 2, 7, 1000, 1001 })
    {
        auto image = paintWith (50, 20, [&] (juce::Graphics& g) { laf.drawListRowBackground (g, row, 50, 20, false); });
        EXPECT_EQ (pixelArgb (image, 10, 10), row % 2 == 0 ? 0xff1b1b1bu : 0xff242424u) << row;
        // The bottom row matches the middle, so the common look draws no separator line.
        EXPECT_EQ (pixelArgb (image, 10, 19), pixelArgb (image, 10, 10)) << "no separator, row " << row;

        image = paintWith (50, 20, [&] (juce::Graphics& g) { laf.drawListRowBackground (g, row, 50, 20, true); });
        // Selection replaces the parity colour for any row.
        EXPECT_EQ (pixelArgb (image, 10, 10), 0xff0060d4u) << row;
    }
}

TEST_F (LookAndFeelTest, UpdaterListRowsEndInAFaintSeparator)
{
    UpdaterLookAndFeel laf;

    for (int row : { 0, 1 })
    {
        auto image = paintWith (50, 20, [&] (juce::Graphics& g) { laf.drawListRowBackground (g, row, 50, 20, false); });
        // In the updater look, even and odd rows share one colour and only the last pixel row
        // differs.
        EXPECT_EQ (pixelArgb (image, 10, 10), 0xff202020u);
        // The last row is the row colour brightened by 0.1. The row above it keeps the plain
        // colour.
        EXPECT_EQ (pixelArgb (image, 10, 19), juce::Colour (0xff202020).brighter (0.1f).getARGB());
        EXPECT_EQ (pixelArgb (image, 10, 18), 0xff202020u);
    }

    // The separator follows the clip area's bottom, not the row's.
    auto image = paintWith (50, 20, [&] (juce::Graphics& g)
    {
        // The clip is cut to the top 12 rows, so the separator lands at y 11 instead of y 19.
        g.reduceClipRegion (0, 0, 50, 12);
        laf.drawListRowBackground (g, 0, 50, 20, true);
    });
    EXPECT_EQ (pixelArgb (image, 10, 11), juce::Colour (0xff202020).brighter (0.1f).getARGB());
    EXPECT_EQ (pixelArgb (image, 10, 10), 0xff0060d4u);
}

TEST_F (LookAndFeelTest, ListTextColourIsBrighterWhenSelected)
{
    CommonLookAndFeel laf;
    EXPECT_EQ (laf.getListTextColour (false).getARGB(), 0xffb3b3b3u);
    // The selected text colour is the normal text colour brightened by 1.0.
    EXPECT_EQ (laf.getListTextColour (true).getARGB(), juce::Colour (0xffb3b3b3).brighter (1.0f).getARGB());
}

//==============================================================================
struct TooltipCase
{
    juce::Point<int> mouse;
    juce::Rectangle<int> parent;
};

TEST_F (LookAndFeelTest, TooltipPlacement)
{
    CommonLookAndFeel laf;
    const juce::String tip ("Release notes");
    const juce::Rectangle<int> screen (0, 0, 1920, 1080);

    auto size = laf.getTooltipBounds (tip, { 100, 100 }, screen);
    // By default the tip sits at the mouse's x and 16 pixels below it.
    EXPECT_EQ (size.getPosition(), juce::Point<int> (100, 116)); // at the mouse x, 16 below it
    EXPECT_GT (size.getWidth(), 14);
    EXPECT_GT (size.getHeight(), 6);

    // Near the bottom-right corner: above and to the left of the mouse.
    auto corner = laf.getTooltipBounds (tip, { 1915, 1075 }, screen);
    EXPECT_EQ (corner.getRight(), 1920);
    // Near the bottom-right corner the tip moves left to end at the screen's right edge and rises
    // to end 28 pixels above the bottom.
    EXPECT_EQ (corner.getBottom(), 1080 - 28);
    EXPECT_LT (corner.getX(), 1915);
    EXPECT_LT (corner.getBottom(), 1075);
    EXPECT_TRUE (screen.contains (corner));

    // Only at the bottom: moves up, keeps its x.
    auto bottom = laf.getTooltipBounds (tip, { 300, 1070 }, screen);
    EXPECT_EQ (bottom.getX(), 300);
    // Only y is adjusted here: y = 1080 - height - 28, while x stays at the mouse.
    EXPECT_EQ (bottom.getY(), 1080 - bottom.getHeight() - 28);

    // Kept inside a parent area that does not start at 0.
    const juce::Rectangle<int> area (1920, 100, 800, 600);
    // Mouse positions before, after and inside an offset area all give bounds clamped within that
    // area.
    for (auto mouse : { juce::Point<int> (0, 0), juce::Point<int> (5000, 5000), juce::Point<int> (2700, 690) })
        EXPECT_TRUE (area.contains (laf.getTooltipBounds (tip, mouse, area))) << mouse.toString();

    // Long tips wrap at 400 pixels.
    auto wide = laf.getTooltipBounds (juce::String::repeatedString ("word ", 200), { 0, 0 }, screen);
    // About 1000 characters of text must wrap. The width is checked against the 400 pixel wrap
    // limit plus 14 for padding.
    EXPECT_LE (wide.getWidth(), 400 + 14);
    EXPECT_GT (wide.getHeight(), 2 * size.getHeight());
}

TEST_F (LookAndFeelTest, TooltipDrawsOnItsOwnBackground)
{
    CommonLookAndFeel laf;
    // Setting this id does not change the fill, which still comes out as 0x1c1c1c.
    laf.setColour (juce::TooltipWindow::backgroundColourId, juce::Colours::red); // not the one used
    auto image = paintWith (120, 20, [&] (juce::Graphics& g) { laf.drawTooltip (g, "tip", 120, 20); });

    EXPECT_EQ (pixelArgb (image, 1, 1), 0xff1c1c1cu);
    EXPECT_TRUE (areaContains (image, image.getBounds(), juce::Colour (0xffb3b3b3)));
}

//==============================================================================
class ComboBoxDrawing : public LookAndFeelTest
{
protected:
    // Each test gets a 160 by 28 box with one item and the fixture's look attached.
    void SetUp() override
    {
        combo.setLookAndFeel (&laf);
        combo.setBounds (0, 0, 160, 28);
        combo.addItem ("Vesk ulvek", 1);
    }

    // Detached before the members are destroyed, so the combo holds no pointer to laf.
    void TearDown() override { combo.setLookAndFeel (nullptr); }

    // The arrow's 16 x 16 square: x = width - 8 - 7, y = height / 2 - 8.
    juce::Rectangle<int> arrowArea() const { return { 160 - 15, 14 - 8, 16, 16 }; }

    // Declared before combo, so it outlives the combo that uses it.
    CommonLookAndFeel laf;
    juce::ComboBox combo;
};

TEST_F (ComboBoxDrawing, ArrowInTheArrowColourAtItsPlace)
{
    auto image = snapshot (combo);

    EXPECT_EQ (pixelArgb (image, 2, 2), 0xff1c1c1cu);
    EXPECT_TRUE (areaContains (image, arrowArea(), juce::Colour (0xffb3b3b3)));
    // The strip from x 120 to the arrow's left edge holds only background: no separator is drawn
    // before the arrow.
    EXPECT_EQ (countPixelsNot (image, juce::Rectangle<int> (120, 0, 160 - 15 - 120, 28), juce::Colour (0xff1c1c1c)), 0);
}

TEST_F (ComboBoxDrawing, TransparentArrowColourDrawsNoArrow)
{
    // An arrow colour with zero alpha leaves the arrow square as plain background.
    combo.setColour (juce::ComboBox::arrowColourId, juce::Colour (0x00ffffff));
    auto image = snapshot (combo);
    EXPECT_EQ (countPixelsNot (image, arrowArea(), juce::Colour (0xff1c1c1c)), 0);
}

TEST_F (ComboBoxDrawing, DisabledBoxAndDarkerArrow)
{
    combo.setEnabled (false);
    auto image = snapshot (combo);

    // When disabled, the box becomes 0x2d2d2d and the arrow 0x8f8f8f, which is 0xb3 * 0.8. The
    // enabled arrow colour must be gone.
    EXPECT_EQ (pixelArgb (image, 2, 2), 0xff2d2d2du);
    EXPECT_TRUE (areaContains (image, arrowArea(), juce::Colour (0xff8f8f8f)));
    EXPECT_FALSE (areaContains (image, arrowArea(), juce::Colour (0xffb3b3b3)));
}

TEST_F (ComboBoxDrawing, TextBoxIsAComboBoxLabel)
{
    // The returned label is owned by the caller, so the unique_ptr deletes it.
    std::unique_ptr<juce::Label> box (laf.createComboBoxTextBox (combo));
    auto* label = dynamic_cast<ComboBoxLabel*> (box.get());
    ASSERT_NE (label, nullptr);

    EXPECT_EQ (label->getName(), "ComboBoxCachedGlyphLabel");
    EXPECT_EQ (label->getText(), "");
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 13.0f);
    EXPECT_EQ (label->getJustificationType(), juce::Justification (juce::Justification::centredLeft));
    // BorderSize takes top, left, bottom, right: 4 pixels of space on the left and 2 on the right.
    EXPECT_EQ (label->getBorderSize(), juce::BorderSize<int> (0, 4, 0, 2));

    laf.positionComboBoxText (combo, *label);
    // The text fills the box except the right 14 pixels, which is twice the arrow margin of 7
    // checked below.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (0, 0, 160 - 14, 28));
    EXPECT_EQ (laf.getArrowMargin(), 7);
}

//==============================================================================
TEST_F (LookAndFeelTest, CommonScrollBarIsAThinThumbOnly)
{
    CommonLookAndFeel laf;
    juce::ScrollBar bar (true);
    EXPECT_EQ (laf.getDefaultScrollbarWidth(), 8);

    bar.setLookAndFeel (&laf);

    auto draw = [&] (int thumbStart, int thumbSize, bool over)
    {
        return paintWith (8, 100, [&] (juce::Graphics& g)
        {
            // Arguments in order: x, y, width, height, vertical, thumb start, thumb size, mouse
            // over, mouse down.
            laf.drawScrollbar (g, bar, 0, 0, 8, 100, true, thumbStart, thumbSize, over, false);
        });
    };

    auto image = draw (20, 30, false);
    EXPECT_EQ (pixelArgb (image, 4, 35), 0xff484848u);                 // inside the thumb
    // Columns 1 and 6 are empty, so the thumb is inset 2 pixels from each side of the 8 pixel bar.
    EXPECT_EQ (pixelArgb (image, 1, 35), 0u);                          // 2 pixels in from each side
    EXPECT_EQ (pixelArgb (image, 6, 35), 0u);
    EXPECT_EQ (pixelArgb (image, 4, 10), 0u);                          // no background
    // Mouse-over brightens the thumb by 0.25.
    EXPECT_EQ (pixelArgb (draw (20, 30, true), 4, 35), juce::Colour (0xff484848).brighter (0.25f).getARGB());
    // A thumb size of 0 draws nothing at all, not even a background.
    EXPECT_EQ (countPixelsNot (draw (20, 0, false), { 0, 0, 8, 100 }, juce::Colours::transparentBlack), 0);

    juce::ScrollBar horizontal (false);
    horizontal.setLookAndFeel (&laf);
    auto wide = paintWith (100, 8, [&] (juce::Graphics& g)
    {
        laf.drawScrollbar (g, horizontal, 0, 0, 100, 8, false, 40, 20, false, false);
    });
    // Horizontal bars inset the thumb vertically instead and leave x 30, outside the thumb span 40
    // to 60, empty.
    EXPECT_EQ (pixelArgb (wide, 50, 4), 0xff484848u);
    EXPECT_EQ (pixelArgb (wide, 50, 1), 0u);
    EXPECT_EQ (pixelArgb (wide, 30, 4), 0u);

    bar.setLookAndFeel (nullptr);
    horizontal.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelTest, WideScrollBarHasBackgroundTrackAndInsetThumb)
{
    ScrollBarLookAndFeel laf;
    // The wide look paints this background colour, unlike the common look, which paints none.
    laf.setColour (juce::ScrollBar::backgroundColourId, juce::Colours::black); // as the main window sets it
    juce::ScrollBar bar (true);
    bar.setLookAndFeel (&laf);
    EXPECT_EQ (laf.getDefaultScrollbarWidth(), 12);

    auto image = paintWith (12, 100, [&] (juce::Graphics& g)
    {
        laf.drawScrollbar (g, bar, 0, 0, 12, 100, true, 20, 40, false, false);
    });

    EXPECT_EQ (pixelArgb (image, 0, 0), 0xff000000u);      // background
    EXPECT_EQ (pixelArgb (image, 1, 10), 0xff1d1d1du);     // track, inset by 1
    EXPECT_EQ (pixelArgb (image, 2, 40), 0xff1d1d1du);     // thumb starts 3 in
    EXPECT_EQ (pixelArgb (image, 6, 40), 0xff484848u);
    EXPECT_EQ (pixelArgb (image, 6, 22), 0xff1d1d1du);     // and 3 below its start
    EXPECT_EQ (pixelArgb (image, 6, 30), 0xff484848u);

    bar.setLookAndFeel (nullptr);
}

//==============================================================================
TEST_F (LookAndFeelTest, TextEditorBackgroundAndOutline)
{
    CommonLookAndFeel laf;
    juce::Component parent;
    juce::TextEditor editor;
    editor.setLookAndFeel (&laf);
    editor.setBounds (0, 0, 100, 24);
    parent.addAndMakeVisible (editor);

    // Repaints background and outline on every call, so each change to the editor's state shows in
    // the next image.
    auto corner = [&] { return paintWith (100, 24, [&] (juce::Graphics& g)
    {
        laf.fillTextEditorBackground (g, 100, 24, editor);
        laf.drawTextEditorOutline (g, 100, 24, editor);
    }); };

    // The default outline colour is transparent, so the corner shows the background fill.
    EXPECT_EQ (pixelArgb (corner(), 0, 0), 0xff1c1c1cu); // the outline is transparent
    EXPECT_EQ (pixelArgb (corner(), 50, 12), 0xff1c1c1cu);

    editor.setReadOnly (true);
    // Read-only, or disabled through its parent, switches the fill to 0x2d2d2d.
    EXPECT_EQ (pixelArgb (corner(), 50, 12), 0xff2d2d2du);
    editor.setReadOnly (false);
    parent.setEnabled (false);
    EXPECT_EQ (pixelArgb (corner(), 50, 12), 0xff2d2d2du);
    parent.setEnabled (true);

    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::red);
    // An outline colour set on the editor itself is used for the edge pixels.
    EXPECT_EQ (pixelArgb (corner(), 0, 0), 0xffff0000u);
    editor.setReadOnly (true);
    editor.setColour (CommonLookAndFeel::readOnlyTextEditorOutlineColourId, juce::Colours::green);
    // Once read-only, the outline takes readOnlyTextEditorOutlineColourId instead of the normal
    // outline colour.
    EXPECT_EQ (pixelArgb (corner(), 0, 0), juce::Colours::green.getARGB());

    editor.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelTest, ToggleTickBoxAndText)
{
    CommonLookAndFeel laf;
    // Distinct colours let the box outline and the tick mark be told apart in the pixels.
    laf.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colours::red);
    laf.setColour (juce::ToggleButton::tickColourId, juce::Colours::lime);
    juce::ToggleButton toggle ("Don't ask me again");
    toggle.setLookAndFeel (&laf);
    toggle.setBounds (0, 0, 200, 24);

    auto image = snapshot (toggle);
    EXPECT_EQ (pixelArgb (image, 4, 6), 0xffff0000u);   // the box's top-left corner: x 4, y (24 - 12) / 2
    EXPECT_EQ (pixelArgb (image, 15, 17), 0xffff0000u); // and its bottom-right one
    EXPECT_FALSE (areaContains (image, { 4, 6, 12, 12 }, juce::Colours::lime));
    // The label text starts at x 22, to the right of the box, and none of it falls left of that.
    EXPECT_TRUE (areaContains (image, { 22, 0, 176, 24 }, juce::Colour (0xffb3b3b3)));
    EXPECT_FALSE (areaContains (image, { 0, 0, 22, 24 }, juce::Colour (0xffb3b3b3)));

    toggle.setToggleState (true, juce::dontSendNotification);
    // Ticked, the lime mark is drawn inside the box.
    EXPECT_TRUE (areaContains (snapshot (toggle), { 6, 8, 8, 8 }, juce::Colours::lime));

    toggle.setEnabled (false);
    // Disabling the toggle changes the text from the normal 0xb3b3b3.
    EXPECT_FALSE (areaContains (snapshot (toggle), { 22, 0, 176, 24 }, juce::Colour (0xffb3b3b3)));

    toggle.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelTest, MenusAndResizerBar)
{
    CommonLookAndFeel laf;

    // The popup background has a 1 pixel 0x060606 outer edge, a 0x555555 ring inside it and a
    // 0x4a4a4a fill.
    auto menu = paintWith (100, 60, [&] (juce::Graphics& g) { laf.drawPopupMenuBackground (g, 100, 60); });
    EXPECT_EQ (pixelArgb (menu, 0, 0), 0xff060606u);
    EXPECT_EQ (pixelArgb (menu, 99, 59), 0xff060606u);
    EXPECT_EQ (pixelArgb (menu, 1, 1), 0xff555555u);
    EXPECT_EQ (pixelArgb (menu, 98, 30), 0xff555555u);
    EXPECT_EQ (pixelArgb (menu, 2, 2), 0xff4a4a4au);

    juce::MenuBarComponent bar;
    auto menuBar = paintWith (100, 20, [&] (juce::Graphics& g) { laf.drawMenuBarBackground (g, 100, 20, false, bar); });
    // The menu bar has 0x555555 lines on its top and bottom rows around a 0x262626 fill.
    EXPECT_EQ (pixelArgb (menuBar, 50, 0), 0xff555555u);
    EXPECT_EQ (pixelArgb (menuBar, 50, 1), 0xff262626u);
    EXPECT_EQ (pixelArgb (menuBar, 50, 18), 0xff262626u);
    EXPECT_EQ (pixelArgb (menuBar, 50, 19), 0xff555555u);

    // The resizer bar is transparent when idle and turns blue when the mouse is over it or it is
    // being dragged.
    for (auto [over, dragging, expected] : { std::tuple { false, false, 0u }, std::tuple { true, false, 0xff0060d4u },
                                             std::tuple { false, true, 0xff0060d4u } })
    {
        auto image = paintWith (6, 40, [&] (juce::Graphics& g)
        {
            laf.drawStretchableLayoutResizerBar (g, 6, 40, true, over, dragging);
        });
        EXPECT_EQ (pixelArgb (image, 3, 20), expected) << over << dragging;
    }
}
}
