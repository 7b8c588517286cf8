/*
 * Implements the shared overlay behaviour. showOverlay and dismissOverlay move a dialog into and
 * out of its parent and the modal state. When their flags allow it, mouseDown and keyPressed turn
 * a click on the overlay itself or a plain Escape into a dismissal with result 0. paint and
 * resized draw and centre the box whose size the derived class sets, and layoutTitleRow places the
 * title and the optional close button along the box's top.
 */
#include "Products/Common/Applications/Source/OverlayDialogComponent.h"

#include "Products/Common/Applications/Source/CommonLookAndFeel.h"

namespace Lumerant::Common
{
OverlayDialogComponent::OverlayDialogComponent (const juce::String& titleText, const juce::Font& titleFont,
                                                juce::Justification titleJustification)
    : juce::Component (componentName)
{
    if (titleText.isNotEmpty())
    {
        title = std::make_unique<CachedGlyphLabel> (titleText, titleFont, titleJustification);
        title->setJustificationType (titleJustification);
        title->setBorderSize ({ 0, 0, 0, 0 });
        // The text colour is looked up once, here, not on each paint.
        title->setColour (juce::Label::textColourId, findColour (CommonLookAndFeel::overlayDialogTextColourId));
        addAndMakeVisible (*title);
    }

    // Taking focus lets keyPressed receive Escape.
    setWantsKeyboardFocus (true);
}

OverlayDialogComponent::~OverlayDialogComponent()
{
    title.reset();
    closeButton.reset();
}

void OverlayDialogComponent::showOverlay (OverlayDialogComponent* dialog, juce::Component* parent,
                                          juce::ModalComponentManager::Callback* callback)
{
    // The callback is owned at once, so an early return below deletes it.
    std::unique_ptr<juce::ModalComponentManager::Callback> ownedCallback (callback);

    if (dialog == nullptr || parent == nullptr)
        return;

    // Topmost first; collected before any of them goes, since leaving the
    // modal state changes the list.
    auto* manager = juce::ModalComponentManager::getInstance();
    juce::Array<juce::Component::SafePointer<juce::Component>> others;

    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (auto* modal = manager->getModalComponent (i))
            if (modal->getName() != componentName)
                others.add (modal);

    // The safe pointers skip any component that closing an earlier one has already deleted.
    for (auto& other : others)
        if (other != nullptr)
            other->exitModalState (0);

    parent->addAndMakeVisible (dialog);
    dialog->toFront (true);
    // The dialog becomes modal with keyboard focus and is not deleted when dismissed, so its owner
    // keeps it.
    dialog->enterModalState (true, ownedCallback.release(), false);
}

void OverlayDialogComponent::dismissOverlay (OverlayDialogComponent* dialog, int result)
{
    if (dialog == nullptr)
        return;

    // A dialog that is no longer modal is only taken out of its parent, so a second dismissal
    // delivers no second result.
    if (dialog->isCurrentlyModal (false))
        dialog->exitModalState (result);

    if (auto* parent = dialog->getParentComponent())
        parent->removeChildComponent (dialog);
}

void OverlayDialogComponent::mouseDown (const juce::MouseEvent& e)
{
    // Only clicks landing on this component count: the shade, or an empty part of the box it
    // paints. Clicks on the title or the buttons reach those children instead.
    if (closesOnClick && e.originalComponent == this)
        dismissOverlay (this, 0);
}

bool OverlayDialogComponent::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();

    // Escape with Shift, Ctrl or Alt returns false, leaving the key for others.
    if (closesOnEscape && key.getKeyCode() == juce::KeyPress::escapeKey && ! modifiers.isShiftDown()
        && ! modifiers.isCtrlDown() && ! modifiers.isAltDown())
    {
        dismissOverlay (this, 0);
        return true;
    }

    return false;
}

void OverlayDialogComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (CommonLookAndFeel::overlayDialogShadeColourId));
    g.setColour (findColour (CommonLookAndFeel::overlayDialogBoxColourId));
    g.fillRect (box);
    drawBoxOutline (g, box);
}

void OverlayDialogComponent::drawBoxOutline (juce::Graphics& g, juce::Rectangle<int> area)
{
    g.setColour (findColour (CommonLookAndFeel::overlayDialogOutlineColourId));
    g.drawRect (area, 1);
}

void OverlayDialogComponent::resized()
{
    // Uses integer halves: a 1000×600 overlay with a 480×180 box puts the box at 260, 210.
    box.setPosition (getWidth() / 2 - box.getWidth() / 2, getHeight() / 2 - box.getHeight() / 2);
    layoutTitleRow (box);
}

void OverlayDialogComponent::layoutTitleRow (juce::Rectangle<int> area)
{
    // Worked for a 480×180 box: the row starts 16 px in, is 448 wide and 164 high, then is cut to
    // 38. topInset shortens the row but leaves its top at the box's top.
    juce::Rectangle<int> row (area.getX() + sideInset, area.getY(), juce::jmax (0, area.getWidth() - 2 * sideInset),
                              area.getHeight() - juce::jmin (topInset, area.getHeight()));
    row.setHeight (juce::jmin (titleHeight, row.getHeight()));

    if (closeButton != nullptr)
    {
        // The close button is a square of at most 17, centred in a slot at the row's right end;
        // the title then takes the remaining 431.
        const int side = juce::jmin (row.getHeight(), 17);
        auto slot = row.removeFromRight (juce::jmin (row.getWidth(), side));
        closeButton->setBounds (juce::Rectangle<int> (side, side).withCentre (slot.getCentre()));
    }

    if (title != nullptr)
        title->setBounds (row);
}
}
