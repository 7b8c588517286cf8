// Checks on the gallery's images, rendered here as the gallery renders them:
// Japanese texts draw real glyphs, the progress bars fill where their values
// say, the combo-box arrow shows only where it should.

#include "tools/gallery/GalleryScenes.h"

#include "JuceTestSupport.h"

#include <gtest/gtest.h>

using namespace Lumerant::Common;

namespace
{
// The same label with every character replaced by one the font lacks: what
// the label would look like if its text came out as empty boxes.
juce::Image renderAsMissingGlyphs (juce::Label& label)
{
    // The replacement string has one character per original character, so the two snapshots differ
    // only in what the glyphs draw; the original text is saved first so the label can be put back
    // afterwards.
    const auto text = label.getText();
    label.setText (juce::String::repeatedString (juce::String::charToString (0xe000), text.length()),
                   juce::dontSendNotification);
    // The snapshot is taken between the two setText calls, so the caller gets its label back with
    // its own text.
    auto image = snapshot (label);
    label.setText (text, juce::dontSendNotification);
    return image;
}

// Runs every test once per UI language; the bool parameter is true for Japanese.
class GalleryImages : public ::testing::TestWithParam<bool>
{
protected:
    bool japanese() const { return GetParam(); }

    // Members are built in declaration order, so the language is set up before the scenes are
    // created and is torn down after them.
    VeskGallery::LanguageSetup language { japanese() };
    VeskGallery::Scenes scenes;
};

TEST_P (GalleryImages, LanguageAsRequested)
{
    EXPECT_EQ (CommonLookAndFeel::isJapaneseUserInterface(), japanese());
    // The translation table and the look-and-feel flag must both follow the parameter: "Select" is
    // translated only in Japanese.
    EXPECT_EQ (juce::translate ("Select") != "Select", japanese());

    auto* title = dynamic_cast<juce::Label*> (VeskGallery::findByName (*scenes.scene ("labels"), "Title"));
    ASSERT_NE (title, nullptr);
    // In English the title must be exactly this text; in Japanese it must be anything else.
    EXPECT_EQ (title->getText() == "Select device to update", ! japanese());
}

TEST_P (GalleryImages, LabelsDrawGlyphsNotEmptyBoxes)
{
    for (auto* name : { "Title", "Disabled Label", "Message", "Device" })
    {
        auto* label = dynamic_cast<juce::Label*> (VeskGallery::findByName (*scenes.scene ("labels"), name));
        ASSERT_NE (label, nullptr) << name;

        auto image = snapshot (*label);
        auto boxes = renderAsMissingGlyphs (*label);
        // A font without the needed glyphs draws the same pixels as the boxes (the last test shows
        // a count of 0), so more than 50 differing pixels means real glyphs were drawn.
        EXPECT_GT (countDifferentPixels (image, boxes), 50) << name;
    }
}

TEST_P (GalleryImages, ButtonsDrawGlyphsNotEmptyBoxes)
{
    auto* buttons = scenes.scene ("buttons");
    ASSERT_NE (buttons, nullptr);

    // Every child of the buttons scene must be a TextButton, or the ASSERT ends the test.
    for (auto* child : buttons->getChildren())
    {
        auto* button = dynamic_cast<juce::TextButton*> (child);
        ASSERT_NE (button, nullptr);
        auto text = button->getButtonText();

        auto image = snapshot (*button);
        // The same swap as renderAsMissingGlyphs, done inline for button text, with a lower
        // threshold of 20 pixels.
        button->setButtonText (juce::String::repeatedString (juce::String::charToString (0xe000), text.length()));
        auto boxes = snapshot (*button);
        button->setButtonText (text);

        EXPECT_GT (countDifferentPixels (image, boxes), 20) << text;
    }
}

TEST_P (GalleryImages, ProgressBarsFillWhereTheValueSays)
{
    const auto fill = juce::Colour (0xff3c9a54), background = juce::Colour (0xff111111);
    auto* scene = scenes.scene ("progress-bars");
    ASSERT_NE (scene, nullptr);

    for (auto* name : { "Progress Bar", "Full Progress Bar", "Empty Progress Bar" })
    {
        auto* bar = dynamic_cast<ProgressBarComponent*> (VeskGallery::findByName (*scene, name));
        ASSERT_NE (bar, nullptr) << name;

        auto image = snapshot (*bar);
        auto y = image.getHeight() / 2;
        // There is a 2-pixel inset on each side, e.g. width 204 and progress 0.5 give end = 2 +
        // 100 = 102: columns 2..101 must be fill and 102..203 background; for the empty bar the
        // fill check covers no columns.
        auto end = 2 + (int) ((image.getWidth() - 4) * bar->getProgress()); // first column after the fill

        EXPECT_EQ (countPixelsNot (image, { 2, y, end - 2, 1 }, fill), 0) << name;
        EXPECT_EQ (countPixelsNot (image, { end, y, image.getWidth() - end, 1 }, background), 0) << name;
        // Column 0 lies in the inset and must show the background even on the full bar.
        EXPECT_EQ (pixelArgb (image, 0, y), background.getARGB()) << name;
    }

    auto* moving = dynamic_cast<ProgressBarComponent*> (VeskGallery::findByName (*scene, "Indeterminate Progress Bar"));
    ASSERT_NE (moving, nullptr);
    auto image = snapshot (*moving);
    auto y = image.getHeight() / 2;
    // An indeterminate bar draws a 36-pixel segment centred on this column; unlike end above, this
    // column has no 2-pixel offset.
    auto centre = (int) ((image.getWidth() - 4) * moving->getProgress());

    EXPECT_EQ (countPixelsNot (image, { centre - 18, y, 36, 1 }, fill), 0);
    EXPECT_EQ (countPixelsNot (image, { 0, y, centre - 18, 1 }, background), 0);
    EXPECT_EQ (countPixelsNot (image, { centre + 18, y, image.getWidth() - centre - 18, 1 }, background), 0);
}

TEST_P (GalleryImages, ComboBoxArrowOnlyWhereItsColourShows)
{
    auto* scene = scenes.scene ("combo-boxes");
    ASSERT_NE (scene, nullptr);

    // EXPECT_NE is used instead of ASSERT_NE because gtest's ASSERT macros only work in functions
    // returning void; a missing combo returns -1, so the checks below fail.
    auto arrowPixels = [&] (const char* name)
    {
        auto* combo = VeskGallery::findByName (*scene, name);
        EXPECT_NE (combo, nullptr) << name;
        if (combo == nullptr)
            return -1;

        auto image = snapshot (*combo);
        // The pixel at (2, 2) is taken as the box colour; the count covers a 16 x 16 square that
        // starts 15 pixels from the right edge and is centred vertically.
        auto box = image.getPixelAt (2, 2);
        return countPixelsNot (image, { image.getWidth() - 15, image.getHeight() / 2 - 8, 16, 16 }, box);
    };

    EXPECT_GT (arrowPixels ("Combo"), 5);
    EXPECT_GT (arrowPixels ("Disabled Combo"), 5);
    EXPECT_EQ (arrowPixels ("Combo Without Arrow"), 0);
}

TEST_P (GalleryImages, EveryScenePaintsSomething)
{
    for (auto& scene : scenes.get())
    {
        auto image = VeskGallery::Scenes::render (*scene);
        ASSERT_EQ (image.getBounds(), scene->getLocalBounds()) << scene->getName();
        // More pixels than one row's width must differ from the plain 0xff262626 colour, so a
        // scene that paints only its background fails.
        EXPECT_GT (countPixelsNot (image, image.getBounds(), juce::Colour (0xff262626)), image.getWidth())
            << scene->getName();
    }

    auto sheet = scenes.renderSheet();
    EXPECT_GT (sheet.getHeight(), 1000);
}

// Japanese text in Roboto draws exactly like the missing-glyph rendering.
TEST (GalleryImageCheck, CatchesAFontWithoutJapanese)
{
    // Not parameterised: this test sets up Japanese itself.
    VeskGallery::LanguageSetup language (true);
    VeskGallery::Scenes scenes;
    auto* title = dynamic_cast<CachedGlyphLabel*> (VeskGallery::findByName (*scenes.scene ("labels"), "Title"));
    ASSERT_NE (title, nullptr);

    const auto font = title->getFont();
    title->setFont (getRobotoFont().withHeight (font.getHeight()));
    // The glyphs are rebuilt after each setFont so the snapshot uses the new font.
    title->rebuildGlyphs();
    auto image = snapshot (*title);
    // Zero differing pixels shows that a font lacking Japanese looks the same as the boxes, so the
    // glyph checks above can catch it.
    EXPECT_EQ (countDifferentPixels (image, renderAsMissingGlyphs (*title)), 0);

    title->setFont (font);
    title->rebuildGlyphs();
}

// Each test runs as English (false) and Japanese (true).
INSTANTIATE_TEST_SUITE_P (Languages, GalleryImages, ::testing::Values (false, true),
                          [] (const auto& test) { return test.param ? "Japanese" : "English"; });
}
