// The main window under a real X server and the keyboard focus: when the
// window gains the desktop's focus, the child that held the keyboard focus
// keeps it, so a key pressed right then (a user who switches to the window
// and presses Return at once, or xdotool focusing and typing in one go)
// reaches that child, and a key the child does not take still reaches the
// window's own key listeners (the command keys).

#include "Products/Common/Applications/Source/MainWindow.h"

#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplicationContext.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Lumerant::Common;

namespace
{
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

struct Content : juce::Component
{
    Content()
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

class MainWindowFocusTest : public GuiAppTest
{
protected:
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no X display: these tests need a desktop (scripts/test.sh runs them under Xvfb)";

        context = std::make_unique<SystemUpdaterApplicationContext>();
        context->initialise ("Vesk System Updater", "1.0.7");
        // The window's viewport owns the content.
        content = new Content();
        window = std::make_unique<MainWindow> (*context, "Vesk System Updater", content, &menuModel);
    }

    void TearDown() override
    {
        window.reset();
        context.reset();
    }

    // The window can take the focus only once the X server shows it; asked
    // again now and then, since other test programs on the same display take
    // the focus whenever they like.
    bool windowHoldsTheFocus()
    {
        auto* peer = window->getPeer();
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) eventTimeoutMs;

        while (peer != nullptr && ! peer->isFocused() && juce::Time::getMillisecondCounter() < end)
        {
            window->toFront (true);
            pumpUntil ([&] { return peer->isFocused(); }, 500);
        }

        return peer != nullptr && peer->isFocused();
    }

    struct EmptyMenus : juce::MenuBarModel
    {
        juce::StringArray getMenuBarNames() override { return { "File", "Help" }; }
        juce::PopupMenu getMenuForIndex (int, const juce::String&) override { return {}; }
        void menuItemSelected (int, int) override {}
    } menuModel;

    Content* content = nullptr;
    std::unique_ptr<SystemUpdaterApplicationContext> context;
    std::unique_ptr<MainWindow> window;
};

TEST_F (MainWindowFocusTest, AKeyPressedAsTheWindowGainsTheFocusReachesTheFocusedChild)
{
    KeyCounter windowKeys;
    window->addKeyListener (&windowKeys);

    // A look counts only while this window still holds the desktop's focus:
    // the child cannot hold the keyboard focus otherwise.
    bool looked = false;

    for (int attempt = 0; attempt < 5 && ! looked; ++attempt)
    {
        ASSERT_TRUE (windowHoldsTheFocus()) << "the window never got the desktop's focus";
        content->target.grabKeyboardFocus();

        if (! content->target.hasKeyboardFocus (false))
            continue;

        looked = true;
        auto* peer = window->getPeer();

        // What the window's first focus-in event does, with the key that the
        // X server queued right behind it: no message is handled in between.
        peer->handleFocusGain();
        EXPECT_TRUE (content->target.hasKeyboardFocus (false))
            << "the window took the keyboard focus from its child as it gained the desktop's focus";
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_EQ (content->target.returns, 1) << "Return went past the child that held the focus";

        // A key the child does not take goes on up to the window's listeners.
        peer->handleKeyPress (juce::KeyPress ('q', juce::ModifierKeys::ctrlModifier, 0));
        ASSERT_EQ (windowKeys.keys.size(), 1) << "Ctrl+Q did not reach the window's key listeners";
        EXPECT_EQ (windowKeys.keys[0], juce::KeyPress ('q', juce::ModifierKeys::ctrlModifier, 0));
    }

    window->removeKeyListener (&windowKeys);

    if (! looked)
        GTEST_SKIP() << "other programs on the display took the focus away at every try";
}
}
