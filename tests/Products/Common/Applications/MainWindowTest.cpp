// The main window under a real X server: first placement, the saved state and
// its pull back into the user area, tooltips switched live by the settings,
// the state written when it goes, its close button, and the keyboard focus
// as it gains the desktop's focus.

#include "Products/Common/Applications/Source/MainWindow.h"

#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplicationContext.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterMainComponent.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Lumerant::Common;

namespace
{
TEST (PullIntoUserArea, MovesOnlyAWindowWhoseCornerIsOutside)
{
    const juce::Rectangle<int> user (0, 30, 1280, 994);

    struct Case { juce::Rectangle<int> in; int top, bottom; juce::Rectangle<int> out; };

    for (auto c : { Case { { 100, 100, 720, 564 }, 22, 4, { 100, 100, 720, 564 } },
                    Case { { 0, 30, 720, 564 }, 22, 4, { 0, 30, 720, 564 } },              // corner on the edge
                    Case { { 5000, 4000, 720, 564 }, 22, 4, { 0, 56, 720, 538 } },          // a detached display
                    Case { { -800, 200, 720, 564 }, 22, 4, { 0, 56, 720, 538 } },           // left of it
                    Case { { 100, 0, 720, 564 }, 22, 4, { 0, 56, 720, 538 } },              // under the top panel
                    Case { { 1280, 100, 720, 564 }, 0, 0, { 0, 30, 720, 564 } },            // no frame known
                    Case { { 1279, 1023, 720, 564 }, 22, 4, { 1279, 1023, 720, 564 } } })   // just inside
        EXPECT_EQ (pullIntoUserArea (c.in, user, c.top, c.bottom), c.out) << c.in.toString();
}

// Two tests look at the desktop's keyboard focus, which any other program on
// a shared X server may take at any moment.
const bool ownServer = useOwnXServer();

// The window can take the focus only once the X server shows it: asked again
// now and then until it holds.
bool holdsTheFocus (juce::Component& window)
{
    auto* peer = window.getPeer();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) eventTimeoutMs;

    while (peer != nullptr && ! peer->isFocused() && juce::Time::getMillisecondCounter() < end)
    {
        window.toFront (true);
        pumpUntil ([&] { return peer->isFocused(); }, 500);
    }

    return peer != nullptr && peer->isFocused();
}

class MainWindowTest : public GuiAppTest
{
protected:
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no X display: these tests need a desktop (scripts/test.sh runs them under Xvfb)";

        context = std::make_unique<SystemUpdaterApplicationContext>();
        context->initialise ("Vesk System Updater", "1.0.7");
    }

    void TearDown() override
    {
        window.reset();
        context.reset();
    }

    MainWindow& open()
    {
        window = std::make_unique<MainWindow> (*context, "Vesk System Updater",
                                               new SystemUpdaterMainComponent (*context), &menuModel);
        pumpFor (100);
        return *window;
    }

    juce::Rectangle<int> userArea() const
    {
        return juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds())->userArea;
    }

    struct EmptyMenus : juce::MenuBarModel
    {
        juce::StringArray getMenuBarNames() override { return { "File", "Help" }; }
        juce::PopupMenu getMenuForIndex (int, const juce::String&) override { return {}; }
        void menuItemSelected (int, int) override {}
    } menuModel;

    std::unique_ptr<SystemUpdaterApplicationContext> context;
    std::unique_ptr<MainWindow> window;
};

TEST_F (MainWindowTest, FirstStartIsCentredAtTheContentSize)
{
    auto& w = open();

    EXPECT_TRUE (w.isVisible());
    EXPECT_TRUE (w.isOnDesktop());
    EXPECT_FALSE (w.isResizable());
    EXPECT_EQ (w.getName(), "Vesk System Updater");
    ASSERT_NE (w.getMainComponent(), nullptr);
    EXPECT_EQ (w.getContentComponent(), &w.getViewport());

    auto* main = w.getMainComponent();
    EXPECT_EQ (w.getViewport().getBounds().getWidth(), main->getWidth());
    EXPECT_EQ (w.getViewport().getBounds().getHeight(), main->getHeight());
    EXPECT_EQ (w.getWidth(), main->getWidth());
    EXPECT_EQ (w.getHeight(), main->getHeight() + w.getMenuBarComponent()->getHeight());

    auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (w.getBounds().getCentreX(), area.getCentreX(), 1);
    EXPECT_NEAR (w.getBounds().getCentreY(), area.getCentreY(), 1);
    EXPECT_EQ (w.getViewport().getScrollBarThickness(), 12);

    juce::File (VESK_TEST_ARTIFACTS_DIR).createDirectory();
    juce::FileOutputStream out (juce::File (VESK_TEST_ARTIFACTS_DIR).getChildFile ("main-window.png"));
    out.setPosition (0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream (snapshot (w), out);
}

TEST_F (MainWindowTest, TheSavedStateIsRestoredAndPulledIntoTheUserArea)
{
    // JUCE itself brings back a window that is (almost) wholly off screen;
    // one whose corner only is off screen is moved to the area's left edge.
    enum Placement { restored, centred, insideByJuce, pulledToLeftEdge };
    struct Case { const char* state; Placement placement; };

    for (auto c : { Case { "100 120 720 564", restored }, Case { "5000 4000 720 564", insideByJuce },
                    Case { "-300 300 720 564", pulledToLeftEdge },
                    Case { "not a window state", centred }, Case { "", centred } })
    {
        context->getUserSettings()->setValue ("MainWindow", c.state);
        auto& w = open();
        auto area = userArea();

        EXPECT_TRUE (area.contains (w.getPosition())) << c.state << " at " << w.getBounds().toString();

        switch (c.placement)
        {
            case restored:         EXPECT_EQ (w.getPosition(), juce::Point<int> (100, 120)); break;
            case centred:          EXPECT_NEAR (w.getBounds().getCentreX(), area.getCentreX(), 1) << c.state; break;
            case insideByJuce:     EXPECT_EQ (w.getRight(), area.getRight()) << c.state; break;
            case pulledToLeftEdge: EXPECT_EQ (w.getX(), area.getX()) << c.state; break;
        }

        window.reset();
    }
}

TEST_F (MainWindowTest, WritesItsStateWhenItGoesAndQuitsFromTheCloseButton)
{
    context->getUserSettings()->removeValue ("MainWindow");
    auto& w = open();
    w.setTopLeftPosition (140, 160);
    const auto state = w.getWindowStateAsString();

    window.reset();
    EXPECT_EQ (context->getUserSettings()->getValue ("MainWindow"), state);
    EXPECT_TRUE (state.startsWith ("140 160 "));

    context.reset();
    EXPECT_TRUE (home.settingsFile().loadFileAsString().contains (state));
}

TEST_F (MainWindowTest, TooltipsFollowTheSettingLive)
{
    auto& w = open();
    juce::TextButton button ("Button");
    button.setTooltip ("A tip");
    w.getMainComponent()->addAndMakeVisible (button);

    // JUCE shows tooltips only while the program is in the foreground. The
    // window takes the focus only once the X server shows it: asked again now
    // and then until it holds (the server is the program's own, so nothing
    // takes it away). The flag changes only while the message loop runs, so
    // once it says "in front", every look below (none runs the loop) sees that.
    ASSERT_TRUE (holdsTheFocus (w)) << "the window never got the desktop's focus";
    ASSERT_TRUE (juce::Process::isForegroundProcess());

    auto& tips = w.getTooltipWindow();
    auto* settings = context->getUserSettings();

    settings->removeValue ("EnableTooltips");
    EXPECT_EQ (tips.getTipFor (button), "A tip");
    settings->setValue ("EnableTooltips", false);
    EXPECT_EQ (tips.getTipFor (button), "");
    settings->setValue ("EnableTooltips", "0");
    EXPECT_EQ (tips.getTipFor (button), "");
    settings->setValue ("EnableTooltips", true);
    EXPECT_EQ (tips.getTipFor (button), "A tip");
    settings->removeValue ("EnableTooltips");
    EXPECT_EQ (tips.getTipFor (button), "A tip");
}

TEST_F (MainWindowTest, TheCloseButtonAsksTheApplicationToQuit)
{
    struct QuitRecorder : juce::JUCEApplication
    {
        const juce::String getApplicationName() override { return "Recorder"; }
        const juce::String getApplicationVersion() override { return "0"; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void initialise (const juce::String&) override {}
        void shutdown() override {}
        void systemRequestedQuit() override { ++requests; }
        int requests = 0;
    };

    auto recorder = std::make_unique<QuitRecorder>();
    auto& w = open();
    w.closeButtonPressed();
    EXPECT_EQ (recorder->requests, 1);
    EXPECT_TRUE (w.isVisible());
}

TEST_F (MainWindowTest, PaintsBlackBehindItsContent)
{
    auto& w = open();
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    juce::Graphics g (image);
    w.paint (g);
    EXPECT_EQ (image.getPixelAt (1, 1).getARGB(), 0xff000000u);
}

// When the window gains the desktop's focus, the child that held the
// keyboard focus keeps it, so a key pressed right then (a user who switches
// to the window and presses Return at once, or xdotool focusing and typing in
// one go) reaches that child, and a key the child does not take still reaches
// the window's own key listeners (the command keys).

// Takes Return, counts it; leaves every other key to its parents.
struct ReturnTaker : juce::Component
{
    ReturnTaker() { setWantsKeyboardFocus (true); }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key != juce::KeyPress (juce::KeyPress::returnKey))
            return false;

        ++returns;
        return true;
    }

    int returns = 0;
};

struct FocusContent : juce::Component
{
    FocusContent()
    {
        addAndMakeVisible (target);
        setSize (800, 600);
    }

    void resized() override { target.setBounds (100, 100, 400, 200); }

    ReturnTaker target;
};

struct KeyCounter : juce::KeyListener
{
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        keys.add (key);
        return true;
    }

    juce::Array<juce::KeyPress> keys;
};

TEST_F (MainWindowTest, AKeyPressedAsTheWindowGainsTheFocusReachesTheFocusedChild)
{
    // The window's viewport owns the content.
    auto* content = new FocusContent();
    window = std::make_unique<MainWindow> (*context, "Vesk System Updater", content, &menuModel);
    KeyCounter windowKeys;
    window->addKeyListener (&windowKeys);

    ASSERT_TRUE (holdsTheFocus (*window)) << "the window never got the desktop's focus";
    content->target.grabKeyboardFocus();
    ASSERT_TRUE (content->target.hasKeyboardFocus (false)) << "the child did not take the keyboard focus";
    auto* peer = window->getPeer();

    // What the window's first focus-in event does, with the key that the X
    // server queued right behind it: no message is handled in between.
    peer->handleFocusGain();
    EXPECT_TRUE (content->target.hasKeyboardFocus (false))
        << "the window took the keyboard focus from its child as it gained the desktop's focus";
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (content->target.returns, 1) << "Return went past the child that held the focus";

    // A key the child does not take goes on up to the window's listeners.
    peer->handleKeyPress (juce::KeyPress ('q', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ (windowKeys.keys.size(), 1) << "Ctrl+Q did not reach the window's key listeners";
    EXPECT_EQ (windowKeys.keys[0], juce::KeyPress ('q', juce::ModifierKeys::ctrlModifier, 0));

    window->removeKeyListener (&windowKeys);
}
}
