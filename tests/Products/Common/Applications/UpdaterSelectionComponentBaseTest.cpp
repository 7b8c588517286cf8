// The selection page of the update workflow: its layout rules and the
// re-selection of the first row after every refresh.

#include "Products/Common/Applications/Source/CommonLookAndFeel.h"
#include "Products/Common/Applications/Source/UpdaterSelectionComponentBase.h"

#include "JuceTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Lumerant::Common;

namespace
{
// A model with a settable row count that records its selection callbacks.
class RecordingModel : public juce::ListBoxModel
{
public:
    // The model keeps only a reference to the vector, so the vector must outlive it; in the
    // fixture, callbacks is declared before page and so is destroyed after it.
    RecordingModel (int rowCount, std::vector<int>& callbacks) : rows (rowCount), calls (callbacks) {}

    int getNumRows() override { return rows; }
    void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
    // Every selection change is appended, including -1 when the selection empties, so tests can
    // compare the exact sequence of reports.
    void selectedRowsChanged (int lastRowSelected) override { calls.push_back (lastRowSelected); }

    // Public so a test can change the row count between refreshes; the page reads it again through
    // getNumRows on the next refresh.
    int rows;

private:
    std::vector<int>& calls;
};

class SelectionPage : public ::testing::Test
{
protected:
    // The look-and-feel is installed as the default for the test's lifetime and cleared in the
    // destructor body, which runs before the laf member is destroyed, so no default is left
    // pointing at it.
    SelectionPage() { juce::LookAndFeel::setDefaultLookAndFeel (&laf); }
    ~SelectionPage() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    // The cast is valid only because the fixture always builds the page with a RecordingModel.
    RecordingModel& model() { return *static_cast<RecordingModel*> (page.getModel()); }

    // Declared first, so it is constructed before page and the page's texts are made while the
    // English locale is active.
    ScopedLanguageEnvironment english { "en_US.UTF-8" };
    CommonLookAndFeel laf;
    std::vector<int> callbacks;
    // Three rows are needed because the refresh test selects row 2.
    UpdaterSelectionComponentBase page { new RecordingModel (3, callbacks), "Pick one" };
};

TEST_F (SelectionPage, StartsWithItsPartsNamedAndSelectDisabled)
{
    EXPECT_EQ (page.getListBox().getName(), "List");
    EXPECT_EQ (page.getTitleLabel().getName(), "Title");
    EXPECT_EQ (page.getTitleLabel().getText(), "Pick one");
    EXPECT_EQ (page.getListBox().getRowHeight(), 44);
    EXPECT_EQ (page.getSelectButton().getButtonText(), "Select");
    EXPECT_FALSE (page.getSelectButton().isEnabled());
    EXPECT_FALSE (page.getSelectButton().getWantsKeyboardFocus());
    EXPECT_EQ (page.getSelectButton().findColour (juce::TextButton::buttonColourId), juce::Colour (0xff2e7cd5));
    EXPECT_EQ (page.getTitleLabel().getJustificationType(), juce::Justification::bottomLeft);
}

TEST_F (SelectionPage, EveryRefreshSelectsTheFirstRowAndTellsTheModel)
{
    // A first refresh on a fresh page gives exactly one callback, for row 0.
    page.updateList();
    EXPECT_EQ (callbacks, std::vector<int> ({ 0 }));
    EXPECT_EQ (page.getListBox().getSelectedRows().size(), 1);
    EXPECT_TRUE (page.getListBox().isRowSelected (0));

    // Another row chosen, then a refresh: row 0 again, and the model hears it.
    page.getListBox().selectRow (2);
    // selectRow notifies the model straight away, so the callback is already recorded.
    EXPECT_EQ (callbacks.back(), 2);
    // Cleared so the next check sees only what the refresh causes.
    callbacks.clear();
    page.updateList();
    EXPECT_EQ (callbacks, std::vector<int> ({ 0 }));
    EXPECT_TRUE (page.getListBox().isRowSelected (0));
    EXPECT_FALSE (page.getListBox().isRowSelected (2));
    EXPECT_EQ (page.getListBox().getLastRowSelected(), 0);

    // Unchanged selection: still one callback per refresh.
    callbacks.clear();
    // Row 0 is already selected here, yet each refresh still reports it.
    page.updateList();
    page.updateList();
    EXPECT_EQ (callbacks, std::vector<int> ({ 0, 0 }));
}

TEST_F (SelectionPage, AnEmptyModelEndsWithNothingSelectedAndTheModelHearsMinusOne)
{
    page.updateList();
    model().rows = 0;
    callbacks.clear();
    page.updateList();

    // Only the last callback is checked, so how many reports come before the final -1 is left
    // open.
    ASSERT_FALSE (callbacks.empty());
    EXPECT_EQ (callbacks.back(), -1);
    EXPECT_EQ (page.getListBox().getNumSelectedRows(), 0);
    EXPECT_EQ (page.getListBox().getLastRowSelected(), -1);
}

// The name becomes the test's suffix; the three rectangles are the expected bounds at that page
// size.
struct LayoutCase
{
    const char* name;
    int width, height;
    juce::Rectangle<int> title, list, select;
};

class SelectionLayout : public SelectionPage, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P (SelectionLayout, PlacesTitleListAndSelect)
{
    auto& c = GetParam();
    // setSize lays the page out at once, so the bounds can be read straight after it.
    page.setSize (c.width, c.height);

    EXPECT_EQ (page.getTitleLabel().getBounds(), c.title);
    EXPECT_EQ (page.getListBox().getBounds(), c.list);
    EXPECT_EQ (page.getSelectButton().getBounds(), c.select);
}

// Traced from Page: the title at y 30 and 45 high ends at 75, the list starts 6 px lower at 81,
// and Select sits 20 px below the list's bottom at 348, at 368. A 130 px margin on each side
// leaves 540 of 800, and Select is right-aligned: 570 + 100 = 670 = 130 + 540. At 340 wide the
// column is 80. For ShortList, 81 + 119 = 200; for ShortSelect, 380 - 368 = 12; for TitleOnly, 50
// - 30 = 20.
INSTANTIATE_TEST_SUITE_P (
    Sizes, SelectionLayout,
    ::testing::Values (
        // 6 rows of 44 px and the outline: 267 px of list.
        LayoutCase { "Page", 800, 519, { 130, 30, 540, 45 }, { 130, 81, 540, 267 }, { 570, 368, 100, 25 } },
        // 260 px or narrower: no width, the same rows.
        LayoutCase { "Narrow", 260, 519, { 130, 30, 0, 45 }, { 130, 81, 0, 267 }, { 130, 368, 0, 25 } },
        LayoutCase { "Narrower", 100, 519, { 130, 30, 0, 45 }, { 130, 81, 0, 267 }, { 130, 368, 0, 25 } },
        // A column under 100 px: Select is as wide as the column.
        LayoutCase { "SlimColumn", 340, 519, { 130, 30, 80, 45 }, { 130, 81, 80, 267 }, { 130, 368, 80, 25 } },
        // Short pages: the list gets what is left below the title, and the
        // Select row what is left below that.
        LayoutCase { "ShortList", 800, 200, { 130, 30, 540, 45 }, { 130, 81, 540, 119 }, { 570, 200, 100, 0 } },
        LayoutCase { "ShortSelect", 800, 380, { 130, 30, 540, 45 }, { 130, 81, 540, 267 }, { 570, 368, 100, 12 } },
        LayoutCase { "TitleOnly", 800, 50, { 130, 30, 540, 20 }, { 130, 50, 540, 0 }, { 570, 50, 100, 0 } }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (SelectionPage, DerivedPagesPlaceTheListThemselves)
{
    struct Page : UpdaterSelectionComponentBase
    {
        Page (std::vector<int>& calls) : UpdaterSelectionComponentBase (new RecordingModel (1, calls), "T") {}
        // The override records the area it is given and places the base's list 5 px inside it on
        // every side.
        void setListBounds (juce::Rectangle<int> area) override { given = area; list->setBounds (area.reduced (5)); }
        juce::Rectangle<int> given;
    } derived (callbacks);

    derived.setSize (800, 519);
    // The area matches the list rectangle from the base layout at the same size, so the base
    // computes the area and leaves the placing to the override.
    EXPECT_EQ (derived.given, juce::Rectangle<int> (130, 81, 540, 267));
    // 130 + 5, 81 + 5, 540 - 10 and 267 - 10.
    EXPECT_EQ (derived.getListBox().getBounds(), juce::Rectangle<int> (135, 86, 530, 257));
}

TEST_F (SelectionPage, PaintsItsBackground)
{
    page.setSize (400, 400);
    // The page is rendered into an image, and a pixel near the corner checks the background fill.
    auto image = snapshot (page);
    EXPECT_EQ (pixelArgb (image, 5, 5), 0xff1c1c1cu);
}
}
