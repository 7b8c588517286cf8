#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Lumerant::Common
{
/**
 * A page of the update workflow on which the user picks one entry of a list:
 * a title line, the list box "List" and a Select button. The derived page
 * supplies the model and the (already translated) title, sets Select's action
 * and drives its enabled state from the model's selection callback.
 *
 * A refreshed list always selects its first row, and the model hears of it
 * every time, also when the selection did not change.
 */
class UpdaterSelectionComponentBase : public juce::Component
{
public:
    /** Takes ownership of the model. */
    UpdaterSelectionComponentBase (juce::ListBoxModel* model, const juce::String& titleText);
    ~UpdaterSelectionComponentBase() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Places the list box; a derived page may put more beside it. */
    virtual void setListBounds (juce::Rectangle<int> area);

    /** Re-reads the model and selects exactly row 0 (nothing when the model
        is empty), then calls the model's selectedRowsChanged with the row. */
    virtual void updateList();

    juce::ListBox& getListBox() noexcept         { return *list; }
    juce::Label& getTitleLabel() noexcept        { return *title; }
    juce::TextButton& getSelectButton() noexcept { return *selectButton; }
    juce::ListBoxModel* getModel() noexcept      { return model.get(); }

    static constexpr int contentInset = 130;
    static constexpr int topMargin = 30;
    static constexpr int titleHeight = 45;
    static constexpr int titleGap = 6;
    static constexpr int rowHeight = 44;
    static constexpr int selectGap = 20;
    static constexpr int selectRowHeight = 25;
    static constexpr int selectWidth = 100;

protected:
    std::unique_ptr<juce::ListBoxModel> model;
    std::unique_ptr<juce::ListBox> list;
    std::unique_ptr<juce::Label> title;
    std::unique_ptr<juce::TextButton> selectButton;
    int visibleRows = 6;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdaterSelectionComponentBase)
};
}
