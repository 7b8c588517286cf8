// The widgets: the cached-glyph label, the label set from other threads and
// the progress bar.

#include "Products/Common/Applications/Source/AsyncLabel.h"
#include "Products/Common/Applications/Source/CachedGlyphLabel.h"
#include "Products/Common/Applications/Source/CommonLookAndFeel.h"
#include "Products/Common/Applications/Source/ProgressBarComponent.h"

#include "JuceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace Lumerant::Common;

namespace
{
// Each widget test runs under the English locale with the common look-and-feel installed as the
// default, which is cleared in the destructor before laf is destroyed.
class WidgetTest : public ::testing::Test
{
protected:
    WidgetTest() { juce::LookAndFeel::setDefaultLookAndFeel (&laf); }
    ~WidgetTest() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    ScopedLanguageEnvironment english { "en_US.UTF-8" };
    CommonLookAndFeel laf;
};

//==============================================================================
class ProgressBar : public WidgetTest
{
protected:
    // A fresh bar for each test.
    ProgressBarComponent bar { "Progress Bar" };
};

TEST_F (ProgressBar, ClampsTheValue)
{
    struct Case { double in, stored; };

    for (auto c : { Case { 0.5, 0.5 }, Case { 1.5, 1.0 }, Case { -0.2, 0.0 }, Case { 1.0, 1.0 }, Case { 0.0, 0.0 },
                    Case { std::numeric_limits<double>::infinity(), 1.0 },
                    Case { -std::numeric_limits<double>::infinity(), 0.0 } })
    {
        // Setting 0.25 first makes every case a change, so a stored value equal to the expected
        // one cannot be left over from the previous case.
        bar.setProgress (0.25);
        bar.setProgress (c.in);
        EXPECT_DOUBLE_EQ (bar.getProgress(), c.stored) << c.in;
    }
}

TEST_F (ProgressBar, NotANumberChangesNothing)
{
    bar.setProgress (0.4);
    // Runs the pending update now, so the check after the NaN sees only what the NaN did.
    bar.handleUpdateNowIfNeeded();
    bar.setProgress (std::nan (""));
    EXPECT_DOUBLE_EQ (bar.getProgress(), 0.4);
    // Not a number is ignored, so no repaint is requested.
    EXPECT_FALSE (bar.isUpdatePending());
}

// The comparison uses the clamped value: after 2.0 the stored value is 1.0, so a later 1.0 changes
// nothing.
TEST_F (ProgressBar, OnlyAChangedValueAsksForARepaint)
{
    EXPECT_FALSE (bar.isUpdatePending());
    bar.setProgress (0.0); // the value it starts with
    EXPECT_FALSE (bar.isUpdatePending());

    bar.setProgress (0.5);
    EXPECT_TRUE (bar.isUpdatePending());
    bar.handleUpdateNowIfNeeded();

    bar.setProgress (0.5);
    EXPECT_FALSE (bar.isUpdatePending());
    bar.setProgress (2.0);
    bar.handleUpdateNowIfNeeded();
    bar.setProgress (1.0); // clamped to the stored value
    EXPECT_FALSE (bar.isUpdatePending());
}

TEST_F (ProgressBar, ValuesFromAWorkerThreadRepaintOnTheMessageThread)
{
    std::thread worker ([this]
    {
        for (int i = 1; i <= 1000; ++i)
            bar.setProgress (i / 1000.0);
    });
    worker.join();

    EXPECT_DOUBLE_EQ (bar.getProgress(), 1.0);
    // The thousand updates merge into one pending update, which stays until the message loop runs
    // it.
    EXPECT_TRUE (bar.isUpdatePending());
    // Returns true once the message thread has handled the pending update.
    EXPECT_TRUE (pumpMessagesUntil ([this] { return ! bar.isUpdatePending(); }));
}

TEST_F (ProgressBar, TimerStepsAndWrapsOnlyWhenIndeterminate)
{
    struct Case { bool indeterminate; double start, step, after; };

    // Traced: a determinate bar just adds the step, so 0.9 + 0.3 = 1.2 stays unclamped. An
    // indeterminate bar goes back to 0 when the sum reaches 1: 0.9 + 0.2 = 1.1 gives 0, and 0.5 +
    // 0.5 = 1.0 gives 0.
    for (auto c : { Case { false, 0.5, 0.25, 0.75 }, Case { false, 0.9, 0.3, 1.2 }, // determinate runs past 1
                    Case { true, 0.5, 0.25, 0.75 }, Case { true, 0.9, 0.2, 0.0 }, Case { true, 0.5, 0.5, 0.0 },
                    Case { true, 0.0, 0.0, 0.0 } })
    {
        // isIndeterminate and step are public fields, set directly here.
        bar.isIndeterminate = c.indeterminate;
        bar.step = c.step;
        bar.setProgress (c.start);
        bar.timerCallback();
        EXPECT_NEAR (bar.getProgress(), c.after, 1.0e-12) << c.indeterminate << " " << c.start << " + " << c.step;
    }
}

// The columns the bar's fill covers on its middle row.
std::pair<int, int> filledColumns (const juce::Image& image)
{
    const auto fill = juce::Colour (0xff3c9a54);
    // -1 in both means no pixel of the fill colour was found.
    int first = -1, last = -1;

    // Only exact matches count, so anti-aliased edge pixels are left out. last moves with every
    // hit, while first is set only on the first.
    for (int x = 0; x < image.getWidth(); ++x)
        if (image.getPixelAt (x, image.getHeight() / 2) == fill)
            last = x, first = first < 0 ? x : first;

    return { first, last };
}

// A 2-pixel inset on each side leaves columns 2 to 101. Traced: 0.35 fills 35 columns, 2 to 36;
// 0.999 gives 99.9 px, so the last full column is 100; 0.004 gives 0.4 px, so no column has the
// exact colour.
TEST_F (ProgressBar, DrawsTheFillFromTheLeftInset)
{
    bar.setSize (104, 12); // 100 pixels inside
    struct Case { double value; std::pair<int, int> columns; };

    for (auto c : { Case { 0.35, { 2, 36 } }, Case { 1.0, { 2, 101 } }, Case { 0.0, { -1, -1 } },
                    Case { 0.999, { 2, 100 } }, Case { 0.004, { -1, -1 } } })
    {
        bar.setProgress (c.value);
        auto image = snapshot (bar);
        EXPECT_EQ (filledColumns (image), c.columns) << c.value;
        // The insets on every side keep the background colour.
        EXPECT_EQ (pixelArgb (image, 0, 6), 0xff111111u) << c.value;   // background at the insets
        EXPECT_EQ (pixelArgb (image, 50, 1), 0xff111111u) << c.value;
        EXPECT_EQ (pixelArgb (image, 50, 10), 0xff111111u) << c.value;
    }

    // Past 1 on the timer: still a full bar, nothing outside the inset.
    bar.setProgress (1.0);
    // A huge step drives the unclamped determinate value far past 1, yet the fill still stops at
    // column 101.
    bar.step = 1.0e300;
    bar.timerCallback();
    EXPECT_EQ (filledColumns (snapshot (bar)), std::make_pair (2, 101));
}

// For 0.5, p is 50, so the block runs from 32 up to 68 and its last full column is 67. For 0.99, p
// is 99 and the block runs from 81 to 117; the 104-column component cuts it at 103, past the
// inset.
TEST_F (ProgressBar, IndeterminateBlockAroundTheValue)
{
    bar.setSize (104, 12);
    bar.isIndeterminate = true;
    struct Case { double value; std::pair<int, int> columns; };

    // p = 100 * value; block from max(2, p - 18) to p + 18, cut by the component.
    for (auto c : { Case { 0.5, { 32, 67 } }, Case { 0.0, { 2, 17 } }, Case { 0.1, { 2, 27 } },
                    Case { 0.99, { 81, 103 } } }) // reaches past the right inset
    {
        bar.setProgress (c.value);
        EXPECT_EQ (filledColumns (snapshot (bar)), c.columns) << c.value;
    }
}

// A width of 4 or less leaves nothing inside the two 2-pixel insets, so neither mode draws a fill.
TEST_F (ProgressBar, FourPixelsWideOrLessDrawsOnlyTheBackground)
{
    for (int width : { 4, 3, 1 })
    {
        for (bool indeterminate : { false, true })
        {
            bar.isIndeterminate = indeterminate;
            bar.setSize (width, 12);
            bar.setProgress (0.5);
            EXPECT_EQ (countPixelsNot (snapshot (bar), { 0, 0, width, 12 }, juce::Colour (0xff111111)), 0)
                << width << " " << indeterminate;
        }
    }
}

//==============================================================================
class CachedGlyphs : public WidgetTest
{
protected:
    // The label gets a parent so the disabled test can disable it through the parent too.
    void SetUp() override
    {
        label.setColour (juce::Label::backgroundColourId, background);
        label.setColour (juce::Label::outlineColourId, outline);
        label.setColour (juce::Label::textColourId, text);
        parent.addAndMakeVisible (label);
    }

    const juce::Colour background { 0xff202020 }, outline { 0xff555555 }, text { 0xffffffff };
    juce::Component parent;
    CachedGlyphLabel label { "Hello", juce::Font (15.0f), juce::Justification::centredLeft };
};

TEST_F (CachedGlyphs, NameTextFontAndJustificationFromTheConstructor)
{
    EXPECT_EQ (label.getName(), "Hello");
    EXPECT_EQ (label.getText(), "Hello");
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 15.0f);
    EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::centredLeft));
    // No glyphs are laid out until the label has a size.
    EXPECT_EQ (label.getGlyphs().getNumGlyphs(), 0); // laid out once it has a size
}

// setBounds lays out "Hello" as 5 glyphs. Font and justification changes alone do not lay out
// again, so the box stays the same. A text change then lays out with the 25 px font,
// right-justified.
TEST_F (CachedGlyphs, LaysOutOnResizeAndTextChangeOnly)
{
    label.setBounds (0, 0, 200, 30);
    ASSERT_EQ (label.getGlyphs().getNumGlyphs(), 5);
    auto before = label.getGlyphs().getBoundingBox (0, -1, true);

    label.setFont (juce::Font (25.0f));
    label.setJustificationType (juce::Justification::centredRight);
    EXPECT_EQ (label.getGlyphs().getBoundingBox (0, -1, true), before);

    label.setText ("Hello!", juce::dontSendNotification);
    EXPECT_EQ (label.getGlyphs().getNumGlyphs(), 6);
    auto after = label.getGlyphs().getBoundingBox (0, -1, true);
    EXPECT_GT (after.getHeight(), before.getHeight());
    EXPECT_GT (after.getX(), 100.0f); // right-justified now

    label.setText ("", juce::dontSendNotification);
    EXPECT_EQ (label.getGlyphs().getNumGlyphs(), 0);
}

TEST_F (CachedGlyphs, TextAreaExcludesTheBorderAndLimitsTheLines)
{
    // BorderSize takes top, left, bottom and right, so the text area is x 40 to 110 and y 5 to 40
    // in the 120 by 45 label. The checks allow half a pixel.
    label.setBorderSize ({ 5, 40, 5, 10 });
    label.setJustificationType (juce::Justification::topLeft);
    label.setText ("one two three four five six seven eight nine ten", juce::dontSendNotification);
    label.setBounds (0, 0, 120, 45); // 35 pixels high inside: two 15-pixel lines at most

    auto box = label.getGlyphs().getBoundingBox (0, -1, true);
    EXPECT_GE (box.getX(), 40.0f);
    EXPECT_GE (box.getY(), 5.0f);
    EXPECT_LE (box.getRight(), 110.5f);
    EXPECT_LE (box.getBottom(), 40.5f);

    // Lines are counted as changes of baseline while walking the glyphs in order.
    int lines = 0;
    float lastBaseline = -1.0f;
    for (auto& glyph : label.getGlyphs())
        if (glyph.getBaselineY() != lastBaseline)
            ++lines, lastBaseline = glyph.getBaselineY();
    EXPECT_EQ (lines, 2);
}

TEST_F (CachedGlyphs, NoAreaDrawsOnlyBackgroundAndOutline)
{
    // Each case leaves no text area: 20 - 10 - 10 = 0 high, 100 - 60 - 60 below zero wide, and 1 -
    // 1 - 1 below zero high.
    for (auto [bounds, border] : { std::pair { juce::Rectangle<int> (0, 0, 100, 20), juce::BorderSize<int> (10, 0, 10, 0) },
                                   std::pair { juce::Rectangle<int> (0, 0, 100, 20), juce::BorderSize<int> (0, 60, 0, 60) },
                                   std::pair { juce::Rectangle<int> (0, 0, 100, 1), juce::BorderSize<int> (1, 0, 1, 0) } })
    {
        label.setBorderSize (border);
        label.setBounds (bounds);
        // The first two cases share the same bounds, so setBounds may not lay out again; an
        // explicit rebuild applies the new border.
        label.rebuildGlyphs();
        EXPECT_EQ (label.getGlyphs().getNumGlyphs(), 0);

        auto image = snapshot (label);
        // Reduced by 1 to leave out the 1-pixel outline.
        auto inner = image.getBounds().reduced (1);
        EXPECT_EQ (countPixelsNot (image, inner, background), 0) << border.getTop() << "/" << border.getLeft();
        EXPECT_EQ (pixelArgb (image, 0, 0), outline.getARGB());
    }
}

TEST_F (CachedGlyphs, DrawsTextOutlineAndBackground)
{
    label.setBounds (0, 0, 100, 24);
    auto image = snapshot (label);

    EXPECT_EQ (pixelArgb (image, 0, 0), outline.getARGB());
    EXPECT_EQ (pixelArgb (image, 99, 23), outline.getARGB());
    EXPECT_EQ (pixelArgb (image, 95, 12), background.getARGB());
    // With centred-left text, the text colour appears in the left part while the right edge stays
    // background.
    EXPECT_TRUE (areaContains (image, { 1, 1, 60, 22 }, text));
}

TEST_F (CachedGlyphs, DisabledUsesTheDisabledTextColourAndADarkerOutline)
{
    label.setBounds (0, 0, 100, 24);
    const auto darkOutline = juce::Colour (0xff3c3c3c); // 0x55 / 1.4

    // Disabling the label itself and disabling its parent must both give the disabled look.
    for (auto* disabled : std::initializer_list<juce::Component*> { &label, &parent })
    {
        disabled->setEnabled (false);

        // A fixed disabled text colour replaces the white text.
        EXPECT_EQ (label.getTextColour().getARGB(), 0xff686868u);
        EXPECT_EQ (label.getOutlineColour(), darkOutline);

        auto image = snapshot (label);
        EXPECT_EQ (pixelArgb (image, 0, 0), darkOutline.getARGB());
        EXPECT_FALSE (areaContains (image, { 1, 1, 98, 22 }, text));

        // Re-enabled so the next case starts from an enabled label.
        disabled->setEnabled (true);
    }

    EXPECT_EQ (label.getTextColour(), text);
    EXPECT_EQ (label.getOutlineColour(), outline);
}

TEST_F (CachedGlyphs, AnOpenEditorHidesTheTextAndFillsTheLabel)
{
    label.setBounds (0, 0, 100, 24);
    label.setEditable (true);
    label.showEditor();
    auto* editor = label.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    // The editor covers the whole label, and the next check shows it follows a resize.
    EXPECT_EQ (editor->getBounds(), label.getLocalBounds());

    label.setSize (150, 30);
    EXPECT_EQ (editor->getBounds(), label.getLocalBounds());

    // Closes the editor and discards its contents before the label is destroyed.
    label.hideEditor (true);
}

//==============================================================================
class AsyncLabelTest : public WidgetTest {};

// The 200 texts are posted from the worker and applied on the message thread in the order sent, so
// the last one, "199", stays.
TEST_F (AsyncLabelTest, TextFromAnotherThreadArrivesInOrderOnTheMessageThread)
{
    AsyncLabel label ("Message", "Please wait");
    struct Counter : juce::Label::Listener
    {
        void labelTextChanged (juce::Label*) override { ++changes; }
        int changes = 0;
    } counter;
    label.addListener (&counter);

    std::thread worker ([&label]
    {
        for (int i = 0; i < 200; ++i)
            label.setTextAsync (juce::String (i));
    });
    worker.join();

    // Posted texts apply only when messages run, not on the thread that sets them.
    EXPECT_EQ (label.getText(), "Please wait"); // nothing happens on the calling thread
    drainMessages();
    EXPECT_EQ (label.getText(), "199");
    EXPECT_EQ (counter.changes, 0); // without a change notification

    // Texts posted from the message thread are also applied in order when messages run.
    label.setTextAsync ("first");
    label.setTextAsync ("second");
    drainMessages();
    EXPECT_EQ (label.getText(), "second");

    label.removeListener (&counter);
}

TEST_F (AsyncLabelTest, ALabelGoneBeforeTheCallDoesNothing)
{
    auto label = std::make_unique<AsyncLabel> ("Message");
    std::thread worker ([&label]
    {
        label->setTextAsync ("late");
        // A visibility change is posted for the same label as well.
        setComponentVisibleAsync (label.get(), false);
    });
    worker.join();

    // The label is deleted with both posted calls still waiting.
    label.reset();
    drainMessages(); // would touch freed memory if the calls held a plain pointer
    SUCCEED();
}

// Only AsyncLabels are changed: a plain Label and a null pointer are left as they are.
TEST_F (AsyncLabelTest, VisibilityFromAnotherThreadForAsyncLabelsOnly)
{
    AsyncLabel label ("Device");
    juce::Label plain ("Plain");
    label.setVisible (true);
    plain.setVisible (true);

    std::thread worker ([&]
    {
        setComponentVisibleAsync (&label, false);
        setComponentVisibleAsync (&plain, false);
        setComponentVisibleAsync (nullptr, false);
    });
    worker.join();

    // Still visible until the posted change runs.
    EXPECT_TRUE (label.isVisible());
    drainMessages();
    EXPECT_FALSE (label.isVisible());
    EXPECT_TRUE (plain.isVisible());

    // A call made on the message thread is posted too, and both changes apply on the drain.
    setComponentVisibleAsync (&label, true);
    label.setTextAsync ("shown");
    drainMessages();
    EXPECT_TRUE (label.isVisible());
    EXPECT_EQ (label.getText(), "shown");
}
}
