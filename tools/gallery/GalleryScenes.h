/*
 * Builds a fixed set of sample panels, the scenes, and renders each one offscreen as a component
 * snapshot. Each scene is a Panel that owns its child widgets. Controls that only draw inside a
 * desktop window are drawn by Painted children, each through one look-and-feel call. LanguageSetup
 * must exist before Scenes is built, because the scene builders translate their texts and pick up
 * the default look-and-feel as they are made. Scenes owns the extra scroll-bar look-and-feel that
 * two of its scroll bars use. Callers can find a scene with scene() and a part of it with
 * findByName, both by component name.
 */
#pragma once

// The gallery's scenes: a sample of every widget and drawn control of the
// updater, drawn with its look-and-feel in English or Japanese, rendered
// without a display. The gallery program writes them as PNG files; the
// rendering tests check the same scenes.

#include "Products/Common/Applications/Source/AsyncLabel.h"
#include "Products/Common/Applications/Source/BinaryData.h"
#include "Products/Common/Applications/Source/CachedGlyphLabel.h"
#include "Products/Common/Applications/Source/ComboBoxLabel.h"
#include "Products/Common/Applications/Source/CopyableCachedGlyphLabel.h"
#include "Products/Common/Applications/Source/Localisation.h"
#include "Products/Common/Applications/Source/ProgressBarComponent.h"
#include "Products/Common/Applications/Source/ScrollBarLookAndFeel.h"
#include "Products/Common/Applications/Source/UpdaterLookAndFeel.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace VeskGallery
{
using Lumerant::Common::CommonLookAndFeel;

/** Puts the process into English or Japanese the way the application starts:
    the display language in the environment, the translation table, the
    look-and-feel as JUCE's default with Roboto as its sans-serif face.
    Everything is put back when it goes. */
class LanguageSetup
{
public:
    // Runs in this order: the locale variables are saved and cleared, LANG is set, the
    // translations are rebuilt from empty, and then the look-and-feel becomes the default. The
    // mappings are cleared first so that none are left over from an earlier setup, and
    // installJapaneseTranslations runs in both languages only after LANG already holds the chosen
    // language.
    explicit LanguageSetup (bool japanese)
    {
        // Under the usual locale rules LANGUAGE, LC_ALL and LC_MESSAGES take precedence over LANG,
        // so all of them are cleared to leave LANG alone in charge.
        for (auto* name : variables)
        {
            auto* value = std::getenv (name);
            // The value is copied because a later setenv or unsetenv may invalidate the pointer
            // that getenv returned. wasSet keeps an unset variable apart from an empty one, so the
            // destructor can unset it instead of setting it to "".
            saved.push_back ({ name, value != nullptr, value != nullptr ? value : "" });
            unsetenv (name);
        }

        setenv ("LANG", japanese ? "ja_JP.UTF-8" : "C.UTF-8", 1);

        juce::LocalisedStrings::setCurrentMappings (nullptr);
        Lumerant::Common::installJapaneseTranslations();

        // This object owns the look-and-feel. The destructor first sets the default back to
        // nullptr, and only then do the members go, so JUCE is never left holding a deleted
        // default.
        lookAndFeel = std::make_unique<Lumerant::Common::UpdaterLookAndFeel>();
        lookAndFeel->applyApplicationColours();
        lookAndFeel->setDefaultSansSerifTypeface (Lumerant::Common::getRobotoFont().getTypefacePtr());
        juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
    }

    // The destructor body runs before the lookAndFeel member is destroyed, which is why it resets
    // the default look-and-feel here. Each saved variable is then put back exactly as it was
    // found.
    ~LanguageSetup()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::LocalisedStrings::setCurrentMappings (nullptr);

        for (auto& v : saved)
        {
            if (v.wasSet)
                setenv (v.name, v.value.c_str(), 1);
            else
                unsetenv (v.name);
        }
    }

    // The reference is valid only as long as this setup lives.
    Lumerant::Common::UpdaterLookAndFeel& getLookAndFeel() { return *lookAndFeel; }

private:
    struct SavedVariable
    {
        const char* name;
        bool wasSet;
        std::string value;
    };

    // These are the variables that are saved, cleared and put back. LANG is among them, so its
    // earlier value comes back too.
    static constexpr const char* variables[] = { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" };
    std::vector<SavedVariable> saved;
    std::unique_ptr<Lumerant::Common::UpdaterLookAndFeel> lookAndFeel;
};

// Looks the resource up by name in BinaryData. An unknown name gives null data and then an empty
// Image, so an ImageComponent shows nothing instead of failing.
inline juce::Image getResourceImage (const char* name)
{
    int size = 0;
    auto* data = BinaryData::getNamedResource (name, size);
    return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
}

/** A scene: a panel in the window colour holding samples side by side. */
class Panel : public juce::Component
{
public:
    // The name becomes the PNG file name, the caption on the sheet, and the key that scene()
    // searches for.
    Panel (const juce::String& name, int width, int height)
        : juce::Component (name)
    {
        setSize (width, height);
    }

    // Places and shows the child, then keeps ownership of it. The reference is taken before the
    // move, because the unique_ptr is empty afterwards. It is returned with its own type, so
    // callers can go on to set states such as hover, toggled or disabled.
    template <typename ComponentType>
    ComponentType& add (std::unique_ptr<ComponentType> child, juce::Rectangle<int> bounds)
    {
        child->setBounds (bounds);
        addAndMakeVisible (*child);
        auto& ref = *child;
        owned.push_back (std::move (child));
        return ref;
    }

    // The alpha byte is 0xff, so the fill is opaque and every pixel of the snapshot has a defined
    // colour.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff262626));
    }

private:
    std::vector<std::unique_ptr<juce::Component>> owned;
};

/** Paints through one look-and-feel call, for controls that only live in a
    desktop window (tooltips, menus, alert boxes). */
class Painted : public juce::Component
{
public:
    // The painter receives this component, so it can use the component's size and look-and-feel.
    explicit Painted (std::function<void (juce::Graphics&, juce::Component&)> painter)
        : paintFunction (std::move (painter))
    {
    }

    void paint (juce::Graphics& g) override { paintFunction (g, *this); }

private:
    std::function<void (juce::Graphics&, juce::Component&)> paintFunction;
};

/** The device page's list: rows drawn as that page draws them. */
class DeviceList : public juce::Component, private juce::ListBoxModel
{
public:
    // The list is its own model. Row 1 is selected so that the snapshot shows the selected look on
    // the second of the five rows.
    DeviceList()
        : juce::Component ("List")
    {
        list.setModel (this);
        list.setRowHeight (32);
        list.setColour (juce::ListBox::outlineColourId, juce::Colour (0xffb3b3b3));
        list.setOutlineThickness (1);
        addAndMakeVisible (list);
        list.selectRow (1);
    }

    void resized() override { list.setBounds (getLocalBounds()); }

    int getNumRows() override { return (int) names.size(); }

    // The row background is drawn only when the current look-and-feel is a CommonLookAndFeel;
    // otherwise only the text is drawn. The text starts 10 px in, and a row past the end of names
    // draws an empty string.
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override
    {
        if (auto* laf = dynamic_cast<CommonLookAndFeel*> (&getLookAndFeel()))
            laf->drawListRowBackground (g, row, width, height, selected);

        g.setColour (juce::Colour (0xffb3b3b3));
        g.setFont (CommonLookAndFeel::getUIFont (19.0f));
        g.drawText (row < (int) names.size() ? names[(size_t) row] : juce::String(),
                    juce::Rectangle<int> (10, 0, width, height), juce::Justification::centredLeft, true);
    }

private:
    // The last row is translated, so it is the one that differs between the English and Japanese
    // renders.
    std::vector<juce::String> names { "Vesk ulvek", "Vesk dornhelia", "Vesk sapinet", "Vesk ulvek (2)",
                                      juce::translate ("Waiting for device...") };
    juce::ListBox list;
};

// Supplies only the names for the bar. The menus are empty and selecting does nothing, which is
// enough for drawing it.
class MenuBarNames : public juce::MenuBarModel
{
public:
    juce::StringArray getMenuBarNames() override { return { juce::translate ("File"), juce::translate ("Help") }; }
    juce::PopupMenu getMenuForIndex (int, const juce::String&) override { return {}; }
    void menuItemSelected (int, int) override {}
};

class MenuBar : public juce::Component
{
public:
    MenuBar() { addAndMakeVisible (bar); }
    void resized() override { bar.setBounds (getLocalBounds()); }

private:
    MenuBarNames model;
    // The model is declared before the bar, so it is built before the bar points at it and
    // destroyed after the bar.
    juce::MenuBarComponent bar { &model };
};

inline std::unique_ptr<juce::TextButton> makeButton (const juce::String& text)
{
    return std::make_unique<juce::TextButton> (juce::translate (text));
}

// Shows four states: normal, hover forced through setState, toggled on, and disabled. The buttons
// are 115 px wide on a 125 px step, at x 10, 135, 260 and 385, so the last one ends at 500 inside
// the 520 px panel.
inline std::unique_ptr<juce::Component> makeButtons()
{
    auto panel = std::make_unique<Panel> ("buttons", 520, 56);
    panel->add (makeButton ("Select"), { 10, 10, 115, 36 });
    panel->add (makeButton ("Cancel"), { 135, 10, 115, 36 }).setState (juce::Button::buttonOver);
    panel->add (makeButton ("Save"), { 260, 10, 115, 36 }).setToggleState (true, juce::dontSendNotification);
    panel->add (makeButton ("Start"), { 385, 10, 115, 36 }).setEnabled (false);
    return panel;
}

// Shows the same text off, on and disabled, one row every 27 px.
inline std::unique_ptr<juce::Component> makeToggles()
{
    auto panel = std::make_unique<Panel> ("toggles", 520, 90);
    auto text = juce::translate ("Don't ask me again");
    panel->add (std::make_unique<juce::ToggleButton> (text), { 10, 6, 260, 24 });
    panel->add (std::make_unique<juce::ToggleButton> (text), { 10, 33, 260, 24 })
        .setToggleState (true, juce::dontSendNotification);
    panel->add (std::make_unique<juce::ToggleButton> (text), { 10, 60, 260, 24 }).setEnabled (false);
    return panel;
}

// Shows an editable editor, a read-only one and a disabled one, side by side on a 170 px step.
inline std::unique_ptr<juce::Component> makeTextEditors()
{
    auto panel = std::make_unique<Panel> ("text-editors", 520, 56);
    auto& editable = panel->add (std::make_unique<juce::TextEditor>(), { 10, 14, 160, 28 });
    editable.setText ("Vesk ulvek");
    auto& readOnly = panel->add (std::make_unique<juce::TextEditor>(), { 180, 14, 160, 28 });
    readOnly.setText ("192.168.1.20");
    readOnly.setReadOnly (true);
    auto& disabled = panel->add (std::make_unique<juce::TextEditor>(), { 350, 14, 160, 28 });
    disabled.setText ("1.0.7");
    disabled.setEnabled (false);
    return panel;
}

// The items get IDs starting at 1, so setSelectedId (1) shows the first name. The third combo box
// draws its arrow in transparent black, so it looks like a combo box without an arrow.
inline std::unique_ptr<juce::Component> makeComboBoxes()
{
    auto panel = std::make_unique<Panel> ("combo-boxes", 520, 56);

    auto makeCombo = [] (const juce::String& name)
    {
        auto combo = std::make_unique<juce::ComboBox> (name);
        combo->addItemList ({ "Vesk ulvek", "Vesk dornhelia", "Vesk sapinet" }, 1);
        combo->setSelectedId (1, juce::dontSendNotification);
        return combo;
    };

    panel->add (makeCombo ("Combo"), { 10, 14, 160, 28 });
    panel->add (makeCombo ("Disabled Combo"), { 180, 14, 160, 28 }).setEnabled (false);
    panel->add (makeCombo ("Combo Without Arrow"), { 350, 14, 160, 28 })
        .setColour (juce::ComboBox::arrowColourId, juce::Colours::transparentBlack);
    return panel;
}

inline std::unique_ptr<juce::Component> makeList()
{
    auto panel = std::make_unique<Panel> ("list", 520, 180);
    panel->add (std::make_unique<DeviceList>(), { 10, 10, 500, 162 });
    return panel;
}

// The range is 0 to 100 with 20 to 30 in view, so each bar shows a thumb. The vertical and
// horizontal bars each come twice: once with the default look-and-feel (laf null) and once with
// the wide one.
inline std::unique_ptr<juce::Component> makeScrollBars (juce::LookAndFeel& wideScrollBars)
{
    auto panel = std::make_unique<Panel> ("scroll-bars", 520, 130);

    auto makeBar = [] (bool vertical, juce::LookAndFeel* laf)
    {
        auto bar = std::make_unique<juce::ScrollBar> (vertical);
        bar->setRangeLimits (0.0, 100.0);
        bar->setCurrentRange (20.0, 30.0);
        bar->setLookAndFeel (laf);
        return bar;
    };

    panel->add (makeBar (true, nullptr), { 10, 10, 8, 110 });
    panel->add (makeBar (true, &wideScrollBars), { 50, 10, 12, 110 });
    panel->add (makeBar (false, nullptr), { 80, 20, 420, 8 });
    panel->add (makeBar (false, &wideScrollBars), { 80, 50, 420, 12 });

    // The thumb under the mouse, which a snapshot cannot hover.
    panel->add (std::make_unique<Painted> ([] (juce::Graphics& g, juce::Component& c)
                {
                    // The arguments ask for a vertical bar with its thumb at 22, 33 px long, mouse
                    // over it and no button down. It sits at x 30, between the two real vertical
                    // bars.
                    juce::ScrollBar bar (true);
                    bar.setBounds (c.getLocalBounds());
                    c.getLookAndFeel().drawScrollbar (g, bar, 0, 0, c.getWidth(), c.getHeight(), true,
                                                      22, 33, true, false);
                }),
                { 30, 10, 8, 110 });
    return panel;
}

inline std::unique_ptr<juce::Component> makeTooltip()
{
    const juce::String tip ("https://downloads.vesk.example/release-notes/ulvek-2.1.0.html");
    // Asks the default look-and-feel how big this tip would be at the origin inside a 1000 px
    // square, so the panel follows the font. The panel is 20 px taller, for a 10 px margin above
    // and below.
    auto bounds = juce::LookAndFeel::getDefaultLookAndFeel().getTooltipBounds (tip, { 0, 0 }, { 0, 0, 1000, 1000 });

    auto panel = std::make_unique<Panel> ("tooltip", 520, bounds.getHeight() + 20);
    panel->add (std::make_unique<Painted> ([tip] (juce::Graphics& g, juce::Component& c)
                {
                    c.getLookAndFeel().drawTooltip (g, tip, c.getWidth(), c.getHeight());
                }),
                { 10, 10, bounds.getWidth(), bounds.getHeight() });
    return panel;
}

inline std::unique_ptr<juce::Component> makePopupMenu()
{
    const juce::StringArray items { juce::translate ("About %APPNAME%").replace ("%APPNAME%", "Vesk System Updater"),
                                    juce::translate ("Check For Updates..."),
                                    juce::translate ("Open Online Manual"),
                                    juce::translate ("Open Help Center") };
    const int itemHeight = 26, width = 300;
    // For the four items: 4 × 26 + 24 for the menu bar + 36 of margin gives 164 px.
    auto panel = std::make_unique<Panel> ("popup-menu", 520, items.size() * itemHeight + 24 + 36);

    panel->add (std::make_unique<MenuBar>(), { 10, 10, 300, 24 });
    panel->add (std::make_unique<Painted> ([items, itemHeight] (juce::Graphics& g, juce::Component& c)
                {
                    auto& laf = c.getLookAndFeel();
                    laf.drawPopupMenuBackground (g, c.getWidth(), c.getHeight());

                    // Each item is drawn as active and not ticked, inset 2 px. Item 1 is drawn
                    // highlighted, as if the mouse were on it.
                    for (int i = 0; i < items.size(); ++i)
                        laf.drawPopupMenuItem (g, { 2, 2 + i * itemHeight, c.getWidth() - 4, itemHeight },
                                               false, true, i == 1, false, false, items[i], {}, nullptr, nullptr);
                }),
                { 10, 40, width, items.size() * itemHeight + 4 });
    return panel;
}

inline std::unique_ptr<juce::Component> makeProgressBars()
{
    auto panel = std::make_unique<Panel> ("progress-bars", 520, 130);

    auto makeBar = [] (const juce::String& name, double value, bool indeterminate)
    {
        // Each bar takes its settings and then applies any pending update at once, so the snapshot
        // does not depend on a message loop running.
        auto bar = std::make_unique<Lumerant::Common::ProgressBarComponent> (name);
        bar->isIndeterminate = indeterminate;
        bar->setProgress (value);
        bar->handleUpdateNowIfNeeded();
        return bar;
    };

    // Shows a bar part-filled, one full, one empty, and one indeterminate; for the indeterminate
    // bar the 0.5 is only what is set.
    panel->add (makeBar ("Progress Bar", 0.35, false), { 10, 10, 500, 20 });
    panel->add (makeBar ("Full Progress Bar", 1.0, false), { 10, 40, 500, 20 });
    panel->add (makeBar ("Empty Progress Bar", 0.0, false), { 10, 70, 500, 20 });
    panel->add (makeBar ("Indeterminate Progress Bar", 0.5, true), { 10, 100, 500, 20 });
    return panel;
}

inline std::unique_ptr<juce::Component> makeLabels()
{
    using namespace Lumerant::Common;
    // The labels are stacked at y 6, 44, 76, 110, 140 and 166. The last row is 20 px high and ends
    // at 186, inside the 190 px panel.
    auto panel = std::make_unique<Panel> ("labels", 520, 190);

    auto& title = panel->add (std::make_unique<CachedGlyphLabel> (juce::translate ("Select device to update"),
                                                                  CommonLookAndFeel::getUIFont (19.0f),
                                                                  juce::Justification::bottomLeft),
                              { 10, 6, 500, 32 });
    title.setName ("Title");

    auto& disabled = panel->add (std::make_unique<CachedGlyphLabel> (juce::translate ("Waiting for version info download..."),
                                                                     CommonLookAndFeel::getUIFont (15.0f),
                                                                     juce::Justification::centredLeft),
                                 { 10, 44, 500, 26 });
    disabled.setName ("Disabled Label");
    disabled.setColour (juce::Label::outlineColourId, juce::Colour (0xff555555));
    disabled.setEnabled (false);

    auto& message = panel->add (std::make_unique<AsyncLabel> ("Message", juce::translate ("Please wait")),
                                { 10, 76, 500, 30 });
    message.setFont (CommonLookAndFeel::getUIFont (20.0f));
    message.setJustificationType (juce::Justification::centred);

    auto& device = panel->add (std::make_unique<juce::Label> ("Device", juce::translate ("Device") + ": Vesk ulvek"),
                               { 10, 110, 500, 24 });
    device.setFont (CommonLookAndFeel::getUIFont (15.0f));
    device.setJustificationType (juce::Justification::centred);

    auto& link = panel->add (std::make_unique<juce::HyperlinkButton> (juce::translate ("Release notes"),
                                                                      juce::URL ("https://downloads.vesk.example/")),
                             { 10, 140, 200, 24 });
    link.setFont (CommonLookAndFeel::getUIFont (14.0f), false, juce::Justification::centredLeft);

    // The ComboBoxLabel and the Painted one beside it show the same look: one as a component, one
    // drawn straight through drawComboBoxLabel.
    panel->add (std::make_unique<ComboBoxLabel> ("Vesk dornhelia", juce::Font (13.0f)), { 10, 166, 160, 20 });
    panel->add (std::make_unique<Painted> ([] (juce::Graphics& g, juce::Component& c)
                {
                    // A throwaway Label whose only job is to carry the font, size and border that
                    // drawComboBoxLabel reads. Nothing is drawn when the look-and-feel is not a
                    // CommonLookAndFeel.
                    juce::Label label ("Combo Label", {});
                    label.setSize (c.getWidth(), c.getHeight());
                    label.setFont (juce::Font (13.0f));
                    label.setBorderSize ({ 0, 4, 0, 2 });
                    if (auto* laf = dynamic_cast<CommonLookAndFeel*> (&c.getLookAndFeel()))
                        laf->drawComboBoxLabel (g, label, "Vesk sapinet", juce::Justification::centredLeft);
                }),
                { 180, 166, 160, 20 });
    return panel;
}

/** The copy-and-paste label opens its menu only for an object of a connected
    instrument, which the gallery has not; beside the label it draws the items
    that menu holds once the clipboard can paste. */
class NoInstrument : public Lumerant::Common::CopyableComponentOwner
{
public:
    // No object and no context, so the label has nothing to copy.
    Lumerant::Object::Ptr getCopyableObject() override { return nullptr; }
    juce::String getCopyableKindText() override { return "Part"; }
    Lumerant::Common::ApplicationContext* getCopyableContext() override { return nullptr; }
};

inline std::unique_ptr<juce::Component> makeCopyableLabel()
{
    using namespace Lumerant::Common;
    // Static, so it outlives every label that is given it by reference, however long the scenes
    // last.
    static NoInstrument owner;
    const auto menu = CopyableCachedGlyphLabel::makeMenu (owner.getCopyableKindText(), true);
    const int itemHeight = 26, width = 200;
    // Fits a two-row menu: 2 × 26 + 4 = 56 px for the menu, 50 px more for the label and margins,
    // 106 px in all.
    auto panel = std::make_unique<Panel> ("copyable-label", 520, 2 * itemHeight + 4 + 50);

    auto& label = panel->add (std::make_unique<CopyableCachedGlyphLabel> (owner, "Part 1", CommonLookAndFeel::getUIFont (15.0f),
                                                                          juce::Justification::centredLeft),
                              { 10, 10, 160, 26 });
    label.setName ("Copyable Label");
    label.setColour (juce::Label::outlineColourId, juce::Colour (0xff555555));

    panel->add (std::make_unique<Painted> ([menu, itemHeight] (juce::Graphics& g, juce::Component& c)
                {
                    auto& laf = c.getLookAndFeel();
                    laf.drawPopupMenuBackground (g, c.getWidth(), c.getHeight());

                    int row = 0;
                    // Walks the menu's items in order, taking each one's text and enabled state,
                    // and highlights row 1.
                    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++row)
                        laf.drawPopupMenuItem (g, { 2, 2 + row * itemHeight, c.getWidth() - 4, itemHeight }, false,
                                               it.getItem().isEnabled, row == 1, false, false, it.getItem().text, {},
                                               nullptr, nullptr);
                }),
                { 100, 30, width, 2 * itemHeight + 4 }).setName ("Copyable Label Menu");
    return panel;
}

inline std::unique_ptr<juce::Component> makeAlertBox()
{
    // The Painted box covers 10 to 120 vertically. The OK button is added after it, so it is drawn
    // on top, in the box's lower right corner.
    auto panel = std::make_unique<Panel> ("alert-box", 520, 130);
    auto title = juce::translate ("Download Failed");
    auto message = juce::translate ("Failed to download from") + ": https://downloads.vesk.example/ulvek-2.1.0.zip";

    // An AlertWindow needs a desktop window, so its texts are drawn here
    // with the same fonts and colours.
    panel->add (std::make_unique<Painted> ([title, message] (juce::Graphics& g, juce::Component& c)
                {
                    auto& laf = c.getLookAndFeel();
                    g.fillAll (c.findColour (juce::AlertWindow::backgroundColourId));
                    g.setColour (c.findColour (juce::AlertWindow::textColourId));
                    g.setFont (laf.getAlertWindowTitleFont());
                    g.drawText (title, 12, 8, c.getWidth() - 24, 26, juce::Justification::centredLeft);
                    g.setFont (laf.getAlertWindowMessageFont());
                    // The message wraps to at most two lines, and a minimum scale of 1.0 means the
                    // text is never squeezed narrower to fit.
                    g.drawFittedText (message, 12, 36, c.getWidth() - 24, 44, juce::Justification::topLeft, 2, 1.0f);
                }),
                { 10, 10, 500, 110 });
    panel->add (makeButton ("OK"), { 400, 82, 100, 28 });
    return panel;
}

inline std::unique_ptr<juce::Component> makeResizerBarsAndTableHeader()
{
    auto panel = std::make_unique<Panel> ("resizer-bar-and-table-header", 520, 60);

    // Draws two resizer bars 20 px apart: i 0 is plain and i 1 is drawn with the mouse over it,
    // captured as over.
    for (int i = 0; i < 2; ++i)
        panel->add (std::make_unique<Painted> ([over = i == 1] (juce::Graphics& g, juce::Component& c)
                    {
                        c.getLookAndFeel().drawStretchableLayoutResizerBar (g, c.getWidth(), c.getHeight(), true, over, false);
                    }),
                    { 10 + i * 20, 10, 6, 40 });

    auto& header = panel->add (std::make_unique<juce::TableHeaderComponent>(), { 60, 18, 440, 24 });
    // The column widths 220 + 120 + 100 add up to 440, the width of the header.
    header.addColumn ("Name", 1, 220);
    header.addColumn ("Version", 2, 120);
    header.addColumn ("Architecture", 3, 100);
    return panel;
}

inline std::unique_ptr<juce::Component> makeImages()
{
    auto panel = std::make_unique<Panel> ("images", 520, 150);
    auto addImage = [&panel] (const char* name, juce::Rectangle<int> bounds)
    {
        auto image = std::make_unique<juce::ImageComponent> (name);
        // Images are placed at the top left and only ever shrunk, so a small icon keeps its own
        // pixel size.
        image->setImage (getResourceImage (name), juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop
                                                      | juce::RectanglePlacement::onlyReduceInSize);
        panel->add (std::move (image), bounds);
    };

    addImage ("VeskLogosmall_png", { 8, 10, 80, 33 });
    addImage ("iconArrowDown_png", { 100, 18, 16, 16 });
    addImage ("VeskSystemUpdater_png", { 140, 10, 128, 128 });
    addImage ("veskusbsystemupdatericon_png", { 280, 10, 128, 128 });
    return panel;
}

/** Every scene, in the order of the sheet. */
class Scenes
{
public:
    // The black background is set before any scene is built. The order of push_back is the order
    // of the sheet.
    Scenes()
    {
        wideScrollBars.setColour (juce::ScrollBar::backgroundColourId, juce::Colours::black); // as the main window does
        all.push_back (makeButtons());
        all.push_back (makeToggles());
        all.push_back (makeTextEditors());
        all.push_back (makeComboBoxes());
        all.push_back (makeList());
        all.push_back (makeScrollBars (wideScrollBars));
        all.push_back (makeTooltip());
        all.push_back (makePopupMenu());
        all.push_back (makeProgressBars());
        all.push_back (makeLabels());
        all.push_back (makeCopyableLabel());
        all.push_back (makeAlertBox());
        all.push_back (makeResizerBarsAndTableHeader());
        all.push_back (makeImages());
    }

    const std::vector<std::unique_ptr<juce::Component>>& get() const { return all; }

    // A linear search that returns the first scene with that name, or nullptr when there is none.
    juce::Component* scene (const juce::String& name) const
    {
        for (auto& c : all)
            if (c->getName() == name)
                return c.get();

        return nullptr;
    }

    /** All scenes one below the other, each with its name above it. */
    juce::Image renderSheet() const
    {
        // The width is the widest scene. The height is gap plus, for each scene, caption + height
        // + gap. For example, scenes of 56 px and 90 px give 8 + 86 + 120 = 214 px, on a sheet 520
        // + 16 = 536 px wide.
        const int caption = 22, gap = 8;
        int width = 0, height = gap;

        for (auto& scene : all)
        {
            width = juce::jmax (width, scene->getWidth());
            height += caption + scene->getHeight() + gap;
        }

        // The image starts cleared and is then filled opaque, so the gaps between scenes have a
        // colour too.
        juce::Image sheet (juce::Image::ARGB, width + 2 * gap, height, true);
        juce::Graphics g (sheet);
        g.fillAll (juce::Colour (0xff141414));

        int y = gap;
        for (auto& scene : all)
        {
            g.setColour (juce::Colour (0xff808080));
            g.setFont (Lumerant::Common::getRobotoFont().withHeight (13.0f));
            g.drawText (scene->getName(), gap, y, width, caption, juce::Justification::centredLeft);
            y += caption;
            // Each scene is snapshotted again here, apart from any per-scene files.
            g.drawImageAt (render (*scene), gap, y);
            y += scene->getHeight() + gap;
        }

        return sheet;
    }

    static juce::Image render (juce::Component& component)
    {
        // Takes the whole local area, includes the child components, and uses scale 1.0, so the
        // image is exactly the component's size in pixels.
        return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    }

private:
    // Declared before all, so it is destroyed after the scenes whose scroll bars point at it.
    ScrollBarLookAndFeel wideScrollBars; // outlives the scenes that use it
    std::vector<std::unique_ptr<juce::Component>> all;
};

/** The child of a scene with the given component name, searched deeply. */
inline juce::Component* findByName (juce::Component& parent, const juce::String& name)
{
    // A depth-first search in child order that never compares the parent itself. The first match
    // wins, so duplicate names give the earlier child.
    for (auto* child : parent.getChildren())
    {
        if (child->getName() == name)
            return child;

        if (auto* found = findByName (*child, name))
            return found;
    }

    return nullptr;
}
}
