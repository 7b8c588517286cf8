/*
 * Builds and lays out a selection page: a title label above a list box, with a Select button under
 * the list's right edge. The page owns the list model and the list box reads it. The constructor
 * creates the children with Select disabled, and a derived page enables it. resized stacks the
 * children from the top with fixed gaps. updateList refreshes the list and selects row 0 again, so
 * the model's selectedRowsChanged fires even when the selection did not change.
 */
#include "Products/Common/Applications/Source/UpdaterSelectionComponentBase.h"

#include "Products/Common/Applications/Source/CommonLookAndFeel.h"

namespace Lumerant::Common
{
UpdaterSelectionComponentBase::UpdaterSelectionComponentBase (juce::ListBoxModel* listModel,
                                                              const juce::String& titleText)
    : model (listModel)
{
    // The list box receives only the raw pointer, while the unique_ptr model keeps ownership until
    // the destructor frees it.
    list = std::make_unique<juce::ListBox> ("List", model.get());
    list->setRowHeight (rowHeight);
    list->setOutlineThickness (1);
    addAndMakeVisible (*list);

    title = std::make_unique<juce::Label> ("Title", titleText);
    title->setFont (CommonLookAndFeel::getUIFont (19.0f));
    title->setJustificationType (juce::Justification::bottomLeft);
    addAndMakeVisible (*title);

    selectButton = std::make_unique<juce::TextButton> (TRANS ("Select"));
    // No row is selected yet, so Select starts disabled until the derived page enables it.
    selectButton->setEnabled (false);
    selectButton->setWantsKeyboardFocus (false);
    selectButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2e7cd5));
    selectButton->setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffff));
    addAndMakeVisible (*selectButton);
}

UpdaterSelectionComponentBase::~UpdaterSelectionComponentBase()
{
    // The list box reads the model until it goes, so the model goes last.
    selectButton.reset();
    title.reset();
    list.reset();
    model.reset();
}

void UpdaterSelectionComponentBase::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1c1c1c));
}

void UpdaterSelectionComponentBase::resized()
{
    auto area = getLocalBounds();
    area.removeFromTop (topMargin);

    auto column = [this] (juce::Rectangle<int> row)
    {
        // Each band spans the width minus contentInset on both sides, clamped to 0 on narrow
        // windows; a width of 800 gives x 130 and width 540.
        return row.withX (contentInset).withWidth (juce::jmax (0, getWidth() - 2 * contentInset));
    };

    title->setBounds (column (area.removeFromTop (titleHeight)));
    area.removeFromTop (titleGap);
    // With the default six rows the list gets 6 × 44 + 3 = 267 pixels; the call is virtual so a
    // derived page can place more beside the list.
    setListBounds (column (area.removeFromTop (visibleRows * rowHeight + 3)));
    area.removeFromTop (selectGap);

    auto selectRow = column (area.removeFromTop (selectRowHeight));
    // Select takes the rightmost 100 pixels of its band, and the rest of that band stays empty.
    selectButton->setBounds (selectRow.removeFromRight (selectWidth));
}

void UpdaterSelectionComponentBase::setListBounds (juce::Rectangle<int> area)
{
    list->setBounds (area);
}

void UpdaterSelectionComponentBase::updateList()
{
    list->updateContent();

    // Unlike selectRow, this tells the model also when row 0 was selected
    // already; rows past the model's count are dropped, so an empty model
    // ends with nothing selected and the model hears -1.
    juce::SparseSet<int> firstRow;
    firstRow.addRange ({ 0, 1 });
    list->setSelectedRows (firstRow, juce::sendNotification);

    repaint();
}
}
