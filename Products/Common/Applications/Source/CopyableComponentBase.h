#pragma once

#include "Products/Common/Applications/Source/ApplicationContext.h"

#include "client/Clipboard.h"
#include "client/Object.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace Lumerant::Common
{
/** What a copyable component works on, supplied by whoever shows it: the
    instrument object, the kind of its settings ("Part", "Effect", ...) and
    the application context whose clipboard and connection it uses. Asked
    afresh on every right click and menu choice, so the owner may change any
    of them while the component lives. */
class CopyableComponentOwner
{
public:
    virtual ~CopyableComponentOwner() = default;

    /** The object to copy from and paste to; null when there is none. */
    virtual Object::Ptr getCopyableObject() = 0;
    /** The clipboard kind, also the text after "Copy " and "Paste ". */
    virtual juce::String getCopyableKindText() = 0;
    /** Null when there is none. */
    virtual ApplicationContext* getCopyableContext() = 0;
};

/**
 * A component of type T with a right-click menu that copies the owner's
 * object's settings into the context's clipboard, or pastes the clipboard's
 * entry of the same kind onto the object as one undoable step.
 *
 * Used on the message thread only. The menu's completion reaches the
 * component through a weak reference, so deleting it while its menu is open
 * is safe; the owner must outlive the component.
 */
template <class T>
class CopyableComponentBase : public T
{
public:
    static constexpr int copyItemId = 4100;
    static constexpr int pasteItemId = 4101;

    template <class... TArguments>
    explicit CopyableComponentBase (CopyableComponentOwner& componentOwner, TArguments&&... arguments)
        : T (std::forward<TArguments> (arguments)...), owner (componentOwner)
    {
    }

    /** Opens the menu on a right click, unless one is still open. */
    void mouseDown (const juce::MouseEvent& event) override
    {
        if (! event.mods.isRightButtonDown() || menu != nullptr || ! canShowPopupMenu (event))
            return;

        menu = createPopupMenu();

        if (menu != nullptr)
            menu->showMenuAsync (juce::PopupMenu::Options(), makeMenuCompletion());
    }

    virtual bool canShowPopupMenu (const juce::MouseEvent&) { return true; }

    /** "Copy <kind>", and "Paste <kind>" when the clipboard can paste onto the
        object; null without an object or a connected client. */
    virtual std::unique_ptr<juce::PopupMenu> createPopupMenu()
    {
        auto object = getObjectWhileConnected();

        if (object == nullptr)
            return nullptr;

        return std::make_unique<juce::PopupMenu> (makeMenu (owner.getCopyableKindText(), canPaste (object.get())));
    }

    virtual bool canPaste (Object* object)
    {
        auto* clipboard = getClipboard();
        return clipboard != nullptr && clipboard->canPasteTo (object, getKind());
    }

    virtual void copyToClipboard (Object* object)
    {
        if (auto* clipboard = getClipboard())
            clipboard->copyFrom (object, getKind());
    }

    virtual void pasteFromClipboard (Object* object)
    {
        if (auto* clipboard = getClipboard())
            clipboard->pasteTo ({ object }, true, "Paste " + getKind(), 0);
    }

    /** What the menu's completion does with the chosen item (0: dismissed).
        The connection may have gone while the menu was open, so it is checked
        again. The menu is forgotten either way, so the next right click can
        open another. */
    void menuItemChosen (int itemId)
    {
        if (auto object = getObjectWhileConnected())
        {
            if (itemId == copyItemId)
                copyToClipboard (object.get());
            else if (itemId == pasteItemId)
                pasteFromClipboard (object.get());
        }

        menu.reset();
    }

    /** The completion handed to the shown menu: does nothing once this
        component is gone. */
    std::function<void (int)> makeMenuCompletion()
    {
        return [component = juce::Component::SafePointer<CopyableComponentBase> (this)] (int itemId)
        {
            if (component != nullptr)
                component->menuItemChosen (itemId);
        };
    }

    /** The menu being shown; null when none is open. */
    const juce::PopupMenu* getPopupMenu() const noexcept { return menu.get(); }

    /** The menu's items for a kind; the texts are the instrument's own
        settings names and stay untranslated. */
    static juce::PopupMenu makeMenu (const juce::String& kindText, bool withPaste)
    {
        juce::PopupMenu items;
        items.addItem (copyItemId, "Copy " + kindText);

        if (withPaste)
            items.addItem (pasteItemId, "Paste " + kindText);

        return items;
    }

private:
    Object::Ptr getObjectWhileConnected()
    {
        auto* context = owner.getCopyableContext();

        if (context == nullptr || context->getClient() == nullptr || ! context->isConnected)
            return nullptr;

        return owner.getCopyableObject();
    }

    Clipboard* getClipboard()
    {
        auto* context = owner.getCopyableContext();
        return context != nullptr ? context->getClipboard() : nullptr;
    }

    std::string getKind() { return owner.getCopyableKindText().toStdString(); }

    CopyableComponentOwner& owner;
    std::unique_ptr<juce::PopupMenu> menu;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CopyableComponentBase)
};
}
