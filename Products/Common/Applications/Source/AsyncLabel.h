#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Lumerant::Common
{
/** A label whose text and visibility any thread may change; the change is
    made later on the message thread, in the order the calls were made, and
    not at all once the label is gone. */
class AsyncLabel : public juce::Label
{
public:
    explicit AsyncLabel (const juce::String& name = {}, const juce::String& text = {});

    /** Sets the text on the message thread, without a change notification. */
    void setTextAsync (const juce::String& text);

private:
    friend void setComponentVisibleAsync (juce::Component*, bool);

    // Made on the message thread at construction, so other threads only copy it.
    juce::WeakReference<juce::Component> self;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AsyncLabel)
};

/** Shows or hides an AsyncLabel from any thread (on the message thread,
    later); any other component is left alone. */
void setComponentVisibleAsync (juce::Component* component, bool shouldBeVisible);
}
