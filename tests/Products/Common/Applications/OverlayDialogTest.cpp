// The in-window overlays and the new-version dialog: covering the parent,
// modal state and stacking, dismissal, the dialog's texts, its layout, and
// the "DontAskAgainForUpdateToVersion" setting it writes on every close.

#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplicationContext.h"

#include "Products/Common/Applications/Source/CommonLookAndFeel.h"
#include "Products/Common/Applications/Source/NewVersionDialog.h"
#include "Products/Common/Applications/Source/OverlayDialogComponent.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace Lumerant::Common;

namespace
{
class OverlayTest : public GuiAppTest
{
protected:
    OverlayTest()
    {
        context = std::make_unique<SystemUpdaterApplicationContext>();
        // The name given here is the one the dialog's message inserts.
        context->initialise ("Vesk System Updater", "1.0.7");
        parent.setSize (800, 519);
        dialog = std::make_unique<NewVersionDialog> (*context, "Update Available", CommonLookAndFeel::getUIFont (15.0f),
                                                     juce::Justification::centredLeft);
        // URLs are recorded instead of opened; returning true reports the open as done.
        dialog->openUrl = [this] (const juce::String& url) { opened.add (url); return true; };
        dialog->setBounds (parent.getLocalBounds());
    }

    ~OverlayTest() override
    {
        // Result 0 covers tests that leave the dialog showing. The drain lets its close run before
        // the dialog and context are destroyed.
        OverlayDialogComponent::dismissOverlay (dialog.get(), 0);
        drainMessages();
        // Only the stacking test adds the parent to the desktop.
        parent.removeFromDesktop();
        dialog.reset();
        context.reset();
    }

    juce::String stored() { return context->getUserSettings()->getValue (NewVersionDialog::dontAskSettingKey, "<none>"); }

    static juce::Component* topModal()
    {
        // Index 0 is the most recently shown, topmost modal component.
        return juce::ModalComponentManager::getInstance()->getModalComponent (0);
    }

    std::unique_ptr<SystemUpdaterApplicationContext> context;
    juce::Component parent;
    std::unique_ptr<NewVersionDialog> dialog;
    juce::StringArray opened;
};

TEST_F (OverlayTest, ShowingCoversTheParentAndHoldsTheModalStateUntilDismissed)
{
    // Before show the dialog has its fixed name and no parent.
    EXPECT_EQ (dialog->getName(), "OverlayDialog");
    EXPECT_EQ (dialog->getParentComponent(), nullptr);

    // Showing parents the dialog, makes it visible and modal, and gives it the parent's full local
    // bounds.
    dialog->show (&parent, "1.0.8", "https://downloads.vesk.example/u.zip");
    EXPECT_EQ (dialog->getParentComponent(), &parent);
    EXPECT_TRUE (dialog->isVisible());
    EXPECT_TRUE (dialog->isCurrentlyModal());
    EXPECT_EQ (dialog->getBounds(), parent.getLocalBounds());

    // Escape is not consumed: neither dialog of the program closes on it.
    EXPECT_FALSE (dialog->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (dialog->isCurrentlyModal());

    // The close is asynchronous, hence the pumping. isCurrentlyModal (false) checks every modal
    // level, not just the top one.
    dialog->getNotNowButton().triggerClick();
    EXPECT_TRUE (pumpUntil ([this] { return ! dialog->isCurrentlyModal (false); }));
    EXPECT_EQ (dialog->getParentComponent(), nullptr);
    // The setting is written on this close although the toggle was never ticked.
    EXPECT_TRUE (pumpUntil ([this] { return stored() != "<none>"; }));
}

TEST_F (OverlayTest, EscapeAndClickCloseOnlyWhenAsked)
{
    struct Plain : OverlayDialogComponent
    {
        // An empty title, so no title label is created, as checked below.
        Plain() : OverlayDialogComponent ({}, juce::Font (12.0f), juce::Justification::left) {}
    } overlay;

    overlay.setBounds (parent.getLocalBounds());
    int result = -1;
    // Resets result on each show, so each wait sees only the new close.
    auto show = [&]
    {
        result = -1;
        OverlayDialogComponent::showOverlay (&overlay, &parent,
                                             juce::ModalCallbackFunction::create ([&result] (int r) { result = r; }));
    };

    EXPECT_EQ (overlay.getTitleLabel(), nullptr);

    show();
    overlay.closesOnEscape = true;
    // Escape with Shift and a plain letter are not consumed; only unmodified Escape closes, with
    // result 0.
    EXPECT_FALSE (overlay.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (overlay.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (overlay.isCurrentlyModal());
    EXPECT_TRUE (overlay.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (pumpUntil ([&] { return result == 0; }));
    EXPECT_EQ (overlay.getParentComponent(), nullptr);

    show();
    overlay.closesOnEscape = false;
    // A synthetic mouse-down at (5, 5) with the overlay as both event and origin component, so
    // mouseDown can be called directly.
    auto click = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f },
                                   juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &overlay, &overlay,
                                   juce::Time::getCurrentTime(), { 5.0f, 5.0f }, juce::Time::getCurrentTime(), 1, false);
    // closesOnClick has not been set in this test yet, so the click leaves the overlay modal.
    overlay.mouseDown (click);
    EXPECT_TRUE (overlay.isCurrentlyModal());
    overlay.closesOnClick = true;
    overlay.mouseDown (click);
    EXPECT_TRUE (pumpUntil ([&] { return result == 0; }));
    EXPECT_FALSE (overlay.isCurrentlyModal (false));
}

TEST_F (OverlayTest, ANewOverlayClosesAlertsAndMenusButKeepsOverlaysBelow)
{
    // Alerts and popup menus open real windows, so a display is needed.
    SKIP_WITHOUT_DISPLAY();
    // The parent goes on the desktop so the menu has an on-screen target.
    parent.addToDesktop (0);
    parent.setVisible (true);

    struct Plain : OverlayDialogComponent
    {
        Plain() : OverlayDialogComponent ("Below", juce::Font (12.0f), juce::Justification::left) {}
    } below;
    below.setBounds (parent.getLocalBounds());
    int belowResult = -1;
    OverlayDialogComponent::showOverlay (&below, &parent,
                                         juce::ModalCallbackFunction::create ([&] (int r) { belowResult = r; }));

    int alertResult = -1, menuResult = -1;
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Alert", "open", "Ok", nullptr,
                                            juce::ModalCallbackFunction::create ([&] (int r) { alertResult = r; }));
    juce::PopupMenu menu;
    menu.addItem (1, "item");
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&parent),
                        [&] (int r) { menuResult = r; });
    // Three modal components: the overlay below, the alert and the menu.
    ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() >= 3; }));

    // Showing the dialog should close the alert and the menu with result 0 and leave the overlay
    // below in place.
    dialog->show (&parent, "1.0.8", "https://downloads.vesk.example/u.zip");

    EXPECT_TRUE (pumpUntil ([&] { return alertResult == 0 && menuResult == 0; })) << alertResult << " " << menuResult;
    EXPECT_EQ (topModal(), dialog.get());
    EXPECT_TRUE (below.isCurrentlyModal (false));
    EXPECT_EQ (below.getParentComponent(), &parent);
    // Two remain: the overlay below and the dialog.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 2);
    EXPECT_EQ (belowResult, -1);
    // The dialog sits above the older overlay in the parent's child order.
    EXPECT_GT (parent.getIndexOfChildComponent (dialog.get()), parent.getIndexOfChildComponent (&below));

    // No pumping is needed: right after the dismiss, the overlay below is already topmost.
    OverlayDialogComponent::dismissOverlay (dialog.get(), 0);
    EXPECT_EQ (topModal(), &below);
    // The result passed to dismissOverlay, here 7, reaches that overlay's own callback.
    OverlayDialogComponent::dismissOverlay (&below, 7);
    EXPECT_TRUE (pumpUntil ([&] { return belowResult == 7; }));
}

struct CloseCase
{
    const char* name;
    // Empty means nothing is stored before the dialog opens.
    juce::String before;  // stored earlier; empty: none
    bool toggle;
    bool update;          // Update, else Not Now
    // Expected value after the close; an empty string means the earlier value was cleared.
    juce::String stored;
    // Whether the download URL passed to show is handed to openUrl.
    bool opens;
};

class DialogClose : public OverlayTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P (DialogClose, WritesTheSettingOnEveryClose)
{
    auto& c = GetParam();
    if (c.before.isNotEmpty())
        context->getUserSettings()->setValue (NewVersionDialog::dontAskSettingKey, c.before);

    // Set without notification before showing; the dialog reads it when it closes.
    dialog->getDontAskToggle().setToggleState (c.toggle, juce::dontSendNotification);
    dialog->show (&parent, "1.0.9", "https://downloads.vesk.example/VeskSystemUpdater-1.0.9.zip");
    (c.update ? dialog->getUpdateButton() : dialog->getNotNowButton()).triggerClick();

    // Waits for both the stored value and the end of modal state; on failure it prints what was
    // stored.
    ASSERT_TRUE (pumpUntil ([&] { return stored() == c.stored && ! dialog->isCurrentlyModal (false); }))
        << stored();
    // Drains messages so any openUrl call has been recorded.
    drainMessages();
    EXPECT_EQ (opened, c.opens ? juce::StringArray ("https://downloads.vesk.example/VeskSystemUpdater-1.0.9.zip")
                               : juce::StringArray());
    // The toggle keeps its state for the next showing.
    EXPECT_EQ (dialog->getDontAskToggle().getToggleState(), c.toggle);
}

// Update always clears the stored version whatever the toggle says. Not Now with the toggle ticked
// stores the version shown, 1.0.9. Not Now without it clears an earlier 1.0.8.
INSTANTIATE_TEST_SUITE_P (
    Choices, DialogClose,
    ::testing::Values (CloseCase { "UpdateClears", "1.0.8", false, true, "", true },
                       CloseCase { "UpdateWithToggleStillClears", "1.0.8", true, true, "", true },
                       CloseCase { "NotNowWithToggleStores", "", true, false, "1.0.9", false },
                       CloseCase { "NotNowWithoutToggleClearsAnEarlierVersion", "1.0.8", false, false, "", false }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (OverlayTest, TheDialogIsGoneBeforeItsCloseArrives)
{
    dialog->show (&parent, "1.0.9", "https://downloads.vesk.example/x.zip");
    // Dismissed with result 1 and then deleted before messages are drained, so the close arrives
    // after the dialog is gone: nothing is opened and nothing is stored.
    OverlayDialogComponent::dismissOverlay (dialog.get(), 1);
    EXPECT_FALSE (dialog->isCurrentlyModal (false));
    dialog.reset();
    drainMessages();
    EXPECT_TRUE (opened.isEmpty());
    EXPECT_EQ (stored(), "<none>");
}

TEST_F (OverlayTest, TheMessageInsertsTheVersionFirst)
{
    struct Case { juce::String version, expected; };

    // The version goes in before the app-name placeholder is replaced, so "%APPNAME%" inside a
    // version is replaced too. An empty version leaves two spaces.
    for (auto& c : { Case { "1.0.8", "Version 1.0.8 of Vesk System Updater is now available." },
                     Case { "2 %APPNAME%", "Version 2 Vesk System Updater of Vesk System Updater is now available." },
                     Case { "", "Version  of Vesk System Updater is now available." } })
    {
        dialog->show (&parent, c.version, "https://downloads.vesk.example/x.zip");
        EXPECT_EQ (dialog->getMessageLabel().getText(), c.expected);
        // Dismissed each time, so the next show starts from a closed dialog.
        OverlayDialogComponent::dismissOverlay (dialog.get(), 0);
    }

    EXPECT_EQ (dialog->getHintLabel().getText(), "Press Update to begin download.");
    EXPECT_EQ (dialog->getDontAskToggle().getButtonText(), "Don't ask me again");
    EXPECT_EQ (dialog->getNotNowButton().getButtonText(), "Not Now");
    EXPECT_EQ (dialog->getUpdateButton().getButtonText(), "Update");
    // None of the three buttons takes keyboard focus.
    for (juce::Component* c : { (juce::Component*) &dialog->getDontAskToggle(), (juce::Component*) &dialog->getNotNowButton(),
                                (juce::Component*) &dialog->getUpdateButton() })
        EXPECT_FALSE (c->getWantsKeyboardFocus());
    ASSERT_NE (dialog->getTitleLabel(), nullptr);
    EXPECT_EQ (dialog->getTitleLabel()->getText(), "Update Available");
}

TEST_F (OverlayTest, LayoutOfTheDialogBox)
{
    // 800 x 519: the 480 x 180 box at (160, 169).
    EXPECT_EQ (dialog->getBox(), juce::Rectangle<int> (160, 169, 480, 180));
    // The box is centred: (800 − 480) / 2 = 160 and (519 − 180) / 2 = 169.5, truncated to 169. The
    // title is inset 16 px on each side (176, width 448) and is 38 px tall at the top of the box.
    EXPECT_EQ (dialog->getTitleLabel()->getBounds(), juce::Rectangle<int> (176, 169, 448, 38));
    // Text rows are inset 26 px (186, width 428). The hint starts 3 px below the message (222 + 15
    // + 3 = 240).
    EXPECT_EQ (dialog->getMessageLabel().getBounds(), juce::Rectangle<int> (186, 222, 428, 15));
    EXPECT_EQ (dialog->getHintLabel().getBounds(), juce::Rectangle<int> (186, 240, 428, 15));
    EXPECT_EQ (dialog->getDontAskToggle().getBounds(), juce::Rectangle<int> (186, 268, 428, 15));
    // The buttons are 85 x 20 with a 20 px gap, spanning 305 to 495 around the box's centre at x
    // 400.
    EXPECT_EQ (dialog->getNotNowButton().getBounds(), juce::Rectangle<int> (305, 308, 85, 20));
    EXPECT_EQ (dialog->getUpdateButton().getBounds(), juce::Rectangle<int> (410, 308, 85, 20));

    // Shade, box and outline.
    auto image = snapshot (*dialog);
    const auto& laf = dialog->getLookAndFeel();
    // Within one step of each channel: the snapshot stores premultiplied pixels.
    auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getAlpha() - b.getAlpha()) <= 1 && std::abs (a.getRed() - b.getRed()) <= 1
               && std::abs (a.getGreen() - b.getGreen()) <= 1 && std::abs (a.getBlue() - b.getBlue()) <= 1;
    };
    // (5, 5) lies outside the box and gets the shade; (160, 300) is on its left edge and gets the
    // outline; (170, 340) is inside, near the bottom, and gets the box colour.
    EXPECT_TRUE (near (image.getPixelAt (5, 5), laf.findColour (CommonLookAndFeel::overlayDialogShadeColourId)));
    EXPECT_TRUE (near (image.getPixelAt (160, 300), laf.findColour (CommonLookAndFeel::overlayDialogOutlineColourId)));
    EXPECT_TRUE (near (image.getPixelAt (170, 340), laf.findColour (CommonLookAndFeel::overlayDialogBoxColourId)));
}
}
