// The copy-and-paste label against a simulated instrument over loopback TCP:
// when its right click opens a menu and what the menu holds, what Copy and
// Paste do to the context's clipboard and the instrument, the choices that
// change nothing, and a label gone before its menu's completion. The real
// popup menu needs a desktop; everything else runs without one.

#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplicationContext.h"

#include "Products/Common/Applications/Source/CopyableCachedGlyphLabel.h"

#include "client/Client.h"
#include "client/Clipboard.h"
#include "instrument-sim/SimulatedInstrument.h"

#include "AppTestSupport.h"
#include "ClientTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Lumerant::Common;
using Lumerant::Object;

namespace
{
class TestOwner : public CopyableComponentOwner
{
public:
    // Returns whatever object the test last stored, so a case can take the object away between a
    // click and a choice.
    Object::Ptr getCopyableObject() override { return object; }
    juce::String getCopyableKindText() override { return kind; }
    ApplicationContext* getCopyableContext() override { return context; }

    Object::Ptr object;
    // The kind text the label puts into its items ("Copy Part", "Paste Part"), and the kind the
    // clipboard entry must carry before Paste is offered.
    juce::String kind = "Part";
    // Stays null until the fixture's constructor points it at the fixture's own context; cases
    // also set it to null or to a clientless context.
    ApplicationContext* context = nullptr;
};

// A context of the common layer without a client.
class ClientlessContext : public ApplicationContext
{
public:
    // The only override; the case "a context without a client" points the owner at a context of
    // this type and expects no menu.
    juce::String getApplicationName() override { return "Vesk System Updater"; }
};

// Builds a single click at (5, 5) inside the target, with only the given button held and the event
// and mouse-down times both set to now. The tests call mouseDown with it directly, so no real
// mouse or desktop event is involved.
juce::MouseEvent clickOn (juce::Component& target, juce::ModifierKeys::Flags button)
{
    const juce::Point<float> at { 5.0f, 5.0f };
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys (button),
                             0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, at, now, 1, false);
}

using Items = std::vector<std::pair<int, juce::String>>;

// Collects the top-level items' ids and texts in menu order. Any disabled item is also a test
// failure, because each item the label offers must be usable. A null menu gives an empty list,
// which then differs from both expected lists below.
Items itemsOf (const juce::PopupMenu* menu)
{
    Items items;

    if (menu != nullptr)
        for (juce::PopupMenu::MenuItemIterator it (*menu); it.next();)
        {
            EXPECT_TRUE (it.getItem().isEnabled) << it.getItem().text;
            items.emplace_back (it.getItem().itemID, it.getItem().text);
        }

    return items;
}

// Copy is 4100 and Paste is 4101. These are the same ids the tests pass to menuItemChosen and to a
// menu completion.
const Items copyOnly { { 4100, "Copy Part" } };
const Items copyAndPaste { { 4100, "Copy Part" }, { 4101, "Paste Part" } };

// Each test gets a fresh updater context, an owner that points at it and a 200 x 24 label. Tests
// that need an instrument call connect() themselves.
class CopyableLabel : public GuiAppTest
{
protected:
    CopyableLabel()
    {
        // The context is initialised before the owner or the label can reach it.
        context->initialise ("Vesk System Updater", "1.0.7");
        owner.context = context.get();
        label = makeLabel();
    }

    // Menus are dismissed and pending messages drained first, so that no menu completion can run
    // against a label that is being destroyed. The label then goes before the object it copies
    // from. Violations the instrument recorded over the whole test are reported as failures before
    // the instrument itself goes.
    ~CopyableLabel() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        drainMessages();
        label.reset();
        owner.object.reset();
        // The client goes first, so that its goodbye still reaches the instrument.
        context.reset();

        // The instrument stays null in tests that never call connect().
        if (instrument != nullptr)
            for (const auto& v : instrument->violations())
                ADD_FAILURE() << "protocol violation: " << v.what << " (" << v.service << "." << v.method << ")";

        instrument.reset();
    }

    // The size keeps the (5, 5) click point inside the label.
    std::unique_ptr<CopyableCachedGlyphLabel> makeLabel()
    {
        auto made = std::make_unique<CopyableCachedGlyphLabel> (owner, "Part 1", juce::Font (15.0f),
                                                                juce::Justification::centredLeft);
        made->setSize (200, 24);
        return made;
    }

    // The context's client connected to an instrument of the test's own, and
    // the owner's object its "|Part" (storage type "Part", undo manager 900).
    void connect()
    {
        // A new simulated instrument on a loopback port for each test. The test requires connect
        // to return 0.
        instrument = ClientTest::startLoopbackInstrument();
        ASSERT_EQ (client().connect ("Vesk System Updater", "1.0.7", "127.0.0.1", instrument->port(), ""), 0);
        // The flag is set by hand. The "not connected" cases clear it to show that the label
        // checks it.
        context->isConnected = true;
        owner.object = client().getObject ("|Part");
        ASSERT_NE (owner.object, nullptr);
        // Clearing the log means settingsCalls() later sees only the calls caused by the label,
        // not those of connecting and fetching the object.
        instrument->log().clear();
    }

    Lumerant::Client& client() { return *context->getClient(); }
    Lumerant::Clipboard& clipboard() { return *context->getClipboard(); }
    InstrumentSim::ObjectServiceSim& objects() { return instrument->objectService(); }

    // Node 200 is the same id the paste's read request is checked to target.
    std::string settingsOnInstrument() { return objects().node (200).value().settings; }

    // Reads the node, replaces only its settings and puts it back. A later paste can then be seen
    // to overwrite them.
    void setSettingsOnInstrument (const std::string& settings)
    {
        auto part = objects().node (200).value();
        part.settings = settings;
        objects().putNode (part);
    }

    // The calls that read, write or group settings, in the order they arrived.
    std::vector<std::string> settingsCalls()
    {
        // Only the three settings-related methods are kept, in arrival order. The tests can then
        // compare the exact sequence, for example WriteToBuffer alone for a copy.
        std::vector<std::string> calls;

        for (const auto& r : instrument->log().all())
            if (r.method == "WriteToBuffer" || r.method == "ReadFromBuffer" || r.method == "BeginNewTransaction")
                calls.push_back (r.method);

        return calls;
    }

    // Delivers the click straight to the label's mouseDown, the same way clickOn is used in the
    // cases.
    void rightClick() { label->mouseDown (clickOn (*label, juce::ModifierKeys::rightButtonModifier)); }

    // Created with the fixture, so owner.context can point at it in the constructor.
    std::unique_ptr<SystemUpdaterApplicationContext> context = std::make_unique<SystemUpdaterApplicationContext>();
    TestOwner owner;
    std::unique_ptr<CopyableCachedGlyphLabel> label;
    std::unique_ptr<InstrumentSim::SimulatedInstrument> instrument;
};

//==============================================================================
TEST_F (CopyableLabel, ClicksThatOpenNoMenu)
{
    // Connecting first makes each case differ from a working right-click by exactly one change.
    connect();
    // Initialised and marked connected like the real context, so only the missing client tells the
    // two apart.
    ClientlessContext clientless;
    clientless.initialise ("Vesk System Updater", "1.0.7");
    clientless.isConnected = true;

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        juce::ModifierKeys::Flags button;
    };

    // Every case either uses a non-right button or breaks one condition of an otherwise complete
    // setup.
    const Case cases[] = {
        { "a left click", [] {}, juce::ModifierKeys::leftButtonModifier },
        { "a middle click", [] {}, juce::ModifierKeys::middleButtonModifier },
        { "not connected", [this] { context->isConnected = false; }, juce::ModifierKeys::rightButtonModifier },
        { "no object", [this] { owner.object.reset(); }, juce::ModifierKeys::rightButtonModifier },
        { "no context", [this] { owner.context = nullptr; }, juce::ModifierKeys::rightButtonModifier },
        { "a context without a client", [&] { owner.context = &clientless; }, juce::ModifierKeys::rightButtonModifier },
    };

    // Kept so that each case can restore the object after "no object" has cleared it.
    const auto part = owner.object;

    for (const auto& c : cases)
    {
        // Restores the full setup every time, because the previous case's arrange step changed
        // part of it.
        context->isConnected = true;
        owner.object = part;
        owner.context = context.get();
        c.arrange();

        label->mouseDown (clickOn (*label, c.button));
        EXPECT_EQ (label->getPopupMenu(), nullptr) << c.name;
        // No menu is stored on the label and none is shown modally.
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << c.name;

        // The menu builder is checked directly only for the right-click cases, whose conditions
        // concern the owner and the context rather than the button.
        if (c.button == juce::ModifierKeys::rightButtonModifier)
        {
            EXPECT_EQ (label->createPopupMenu(), nullptr) << c.name;
        }
    }

    // No case, not even the cases that cleared something, reached the instrument's settings.
    EXPECT_TRUE (settingsCalls().empty());
}

TEST_F (CopyableLabel, MenuOffersPasteOnlyOnceTheClipboardHoldsThatKind)
{
    connect();
    // With an empty clipboard, only Copy is offered.
    EXPECT_EQ (itemsOf (label->createPopupMenu().get()), copyOnly) << "empty clipboard";

    // An entry copied from the same object but under the kind "Effect" does not count. The kind
    // must match, not just the presence of an entry.
    ASSERT_TRUE (clipboard().copyFrom (owner.object.get(), "Effect"));
    EXPECT_EQ (itemsOf (label->createPopupMenu().get()), copyOnly) << "an entry of another kind";

    // Copying through the label's own choice leaves an entry of kind "Part", which is what makes
    // Paste appear.
    label->menuItemChosen (4100);
    EXPECT_EQ (itemsOf (label->createPopupMenu().get()), copyAndPaste);

    // The kind names the instrument's settings: never translated.
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings ("language: Japanese\n"
                                                                            "\"Copy \" = \"X\"\n"
                                                                            "\"Copy Part\" = \"X\"\n"
                                                                            "\"Paste Part\" = \"X\"\n",
                                                                            false));
    // Every key in the mapping above maps to "X". The items keeping their untranslated texts shows
    // that no lookup applies.
    EXPECT_EQ (itemsOf (label->createPopupMenu().get()), copyAndPaste) << "with translations installed";
}

TEST_F (CopyableLabel, CopyTakesTheSettingsAndPasteWritesThemBackAsOneNamedUndoStep)
{
    connect();

    // Copy asks the instrument to write the object's settings into a buffer. The stored value
    // "part-settings" then lands in a single clipboard buffer.
    label->menuItemChosen (4100);
    const auto* entry = clipboard().getEntry();
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry->kind, "Part");
    EXPECT_EQ (entry->storageTypeName, "Part");
    EXPECT_EQ (entry->settingsBuffers, std::vector<std::string> { "part-settings" });
    // A copy opens no transaction.
    EXPECT_EQ (settingsCalls(), std::vector<std::string> { "WriteToBuffer" });

    // Changes the instrument's settings after the copy, so the paste visibly puts the copied ones
    // back.
    setSettingsOnInstrument ("edited on the instrument");
    instrument->log().clear();

    // Paste writes the clipboard's buffer back. The transaction is opened first, so the read lands
    // inside it.
    label->menuItemChosen (4101);
    EXPECT_EQ (settingsOnInstrument(), "part-settings");
    EXPECT_EQ (settingsCalls(), (std::vector<std::string> { "BeginNewTransaction", "ReadFromBuffer" }))
        << "the write opens its own transaction";

    // Exactly one transaction. It is named after the menu item's text and belongs to undo manager
    // 900.
    const auto transactions = instrument->undoService().transactions();
    ASSERT_EQ (transactions.size(), 1u);
    EXPECT_EQ (transactions[0].action_name(), "Paste Part");
    EXPECT_EQ (transactions[0].undo_manager_id(), 900);

    // A single read request, aimed at node 200 and marked undoable, so the paste can be undone as
    // one step.
    const auto reads = objects().readRequests();
    ASSERT_EQ (reads.size(), 1u);
    EXPECT_EQ (reads[0].object_path().id(), 200);
    EXPECT_TRUE (reads[0].should_be_undoable());
}

TEST_F (CopyableLabel, ChoicesThatChangeNothing)
{
    connect();
    // The copy made here gives every case below an entry to compare against.
    label->menuItemChosen (4100);
    const auto* entry = clipboard().getEntry();
    ASSERT_NE (entry, nullptr);

    struct Case
    {
        const char* name;
        int itemId;
        std::function<void()> arrange;
    };

    // 0 is the id a dismissed menu passes, and 4102 matches no item. The remaining cases withdraw
    // the connection, the object or the context just before the choice.
    const Case cases[] = {
        { "dismissed", 0, [] {} },
        { "an id of no item", 4102, [] {} },
        { "Copy after the connection went", 4100, [this] { context->isConnected = false; } },
        { "Paste after the connection went", 4101, [this] { context->isConnected = false; } },
        { "Paste once the owner's object is gone", 4101, [this] { owner.object.reset(); } },
        { "Copy without a context", 4100, [this] { owner.context = nullptr; } },
    };

    const auto part = owner.object;

    for (const auto& c : cases)
    {
        context->isConnected = true;
        owner.object = part;
        owner.context = context.get();
        // The instrument's settings are reset each time, so that an unwanted paste in any case
        // would show up as a change.
        setSettingsOnInstrument ("edited on the instrument");
        instrument->log().clear();
        c.arrange();

        label->menuItemChosen (c.itemId);

        EXPECT_TRUE (settingsCalls().empty()) << c.name;
        // Compared by pointer: no case replaced the entry, even with an identical one.
        EXPECT_EQ (clipboard().getEntry(), entry) << c.name;
        EXPECT_EQ (entry->settingsBuffers, std::vector<std::string> { "part-settings" }) << c.name;
        EXPECT_EQ (settingsOnInstrument(), "edited on the instrument") << c.name;
    }

    // Checked once after all cases: none of them opened a transaction.
    EXPECT_TRUE (instrument->undoService().transactions().empty());
}

TEST_F (CopyableLabel, ACompletionArrivingAfterTheLabelIsGoneDoesNothing)
{
    connect();
    // The completion is taken while the label exists and is then called only after the label has
    // been destroyed.
    auto completion = label->makeMenuCompletion();
    label.reset();

    // Both Copy and Paste are tried. The clipboard stays empty, because nothing was copied before.
    completion (4100);
    completion (4101);

    EXPECT_EQ (clipboard().getEntry(), nullptr);
    EXPECT_TRUE (settingsCalls().empty());
}

//==============================================================================
// The real menu, on a desktop. Items are chosen with the menu's own keys,
// before the message loop runs, so the menu's mouse and focus watch cannot
// take part.

class CopyableLabelMenu : public CopyableLabel
{
protected:
    // Skips when there is no display, because the real popup needs a desktop. Every test of this
    // fixture starts connected.
    void SetUp() override
    {
        SKIP_WITHOUT_DISPLAY();
        connect();
    }

    // Counts modal components. An open popup menu is one of them.
    static int openMenus() { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

    // Picks the nth item of the menu on top, as the keyboard does.
    static void chooseItem (int n)
    {
        // Index 0 is the menu the tests have just opened.
        auto* window = juce::ModalComponentManager::getInstance()->getModalComponent (0);
        ASSERT_NE (window, nullptr);

        for (int i = 0; i < n; ++i)
            window->keyPressed (juce::KeyPress (juce::KeyPress::downKey));

        window->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    }

    // Runs the message loop until the label no longer holds a menu. The choice's completion has
    // then been handled.
    bool menuForgotten() { return pumpUntil ([this] { return label->getPopupMenu() == nullptr; }); }
};

TEST_F (CopyableLabelMenu, OneMenuAtATimeAndANewOneAfterEachCompletion)
{
    rightClick();
    const auto* shown = label->getPopupMenu();
    EXPECT_EQ (itemsOf (shown), copyOnly);
    EXPECT_EQ (openMenus(), 1);

    // A right click while the menu is open reuses it rather than opening a second one.
    rightClick();
    EXPECT_EQ (label->getPopupMenu(), shown) << "the open menu stays the one";
    EXPECT_EQ (openMenus(), 1);

    // Dismissal reaches the label as a completion with no item, which frees the label for its next
    // menu.
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (menuForgotten());
    EXPECT_EQ (clipboard().getEntry(), nullptr) << "dismissing copies nothing";

    rightClick();
    EXPECT_EQ (itemsOf (label->getPopupMenu()), copyOnly);
    // Chooses Copy.
    chooseItem (1);
    ASSERT_TRUE (menuForgotten());
    ASSERT_NE (clipboard().getEntry(), nullptr);
    EXPECT_EQ (clipboard().getEntry()->settingsBuffers, std::vector<std::string> { "part-settings" });

    setSettingsOnInstrument ("edited on the instrument");
    rightClick();
    EXPECT_EQ (itemsOf (label->getPopupMenu()), copyAndPaste);
    // Chooses Paste, which writes the copied settings over the edited ones in one "Paste Part"
    // transaction.
    chooseItem (2);
    ASSERT_TRUE (menuForgotten());
    EXPECT_EQ (settingsOnInstrument(), "part-settings");
    ASSERT_EQ (instrument->undoService().transactions().size(), 1u);
    EXPECT_EQ (instrument->undoService().transactions()[0].action_name(), "Paste Part");

    // A choice made after the connection went is dropped, and still frees
    // the way for the next menu.
    rightClick();
    // The connection is withdrawn after the menu opened but before the choice, so only the
    // completion's own check can refuse the paste.
    context->isConnected = false;
    instrument->log().clear();
    chooseItem (2);
    ASSERT_TRUE (menuForgotten());
    EXPECT_TRUE (settingsCalls().empty());
    // The menu still closed, even though the choice did nothing.
    EXPECT_EQ (openMenus(), 0);
}

TEST_F (CopyableLabelMenu, ALabelDeletedWhileItsMenuIsOpenIgnoresTheChoice)
{
    rightClick();
    ASSERT_NE (label->getPopupMenu(), nullptr);
    // The label is destroyed while its menu is still shown.
    label.reset();

    chooseItem (1);
    // The menu closes anyway.
    EXPECT_TRUE (pumpUntil ([] { return openMenus() == 0; }));
    // Runs any messages the choice posted, so a late copy would already have shown up below.
    drainMessages();

    EXPECT_EQ (clipboard().getEntry(), nullptr);
    EXPECT_TRUE (settingsCalls().empty());
}
}
