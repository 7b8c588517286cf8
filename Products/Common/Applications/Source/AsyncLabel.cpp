#include "Products/Common/Applications/Source/AsyncLabel.h"

namespace Lumerant::Common
{
AsyncLabel::AsyncLabel (const juce::String& name, const juce::String& text)
    : juce::Label (name, text),
      self (this)
{
}

void AsyncLabel::setTextAsync (const juce::String& text)
{
    juce::MessageManager::callAsync ([weak = self, text]
    {
        if (auto* label = dynamic_cast<AsyncLabel*> (weak.get()))
            label->setText (text, juce::dontSendNotification);
    });
}

void setComponentVisibleAsync (juce::Component* component, bool shouldBeVisible)
{
    // Only an AsyncLabel holds a weak reference that is safe to copy off the
    // message thread; for anything else the posted call would do nothing anyway.
    auto* label = dynamic_cast<AsyncLabel*> (component);

    if (label == nullptr)
        return;

    juce::MessageManager::callAsync ([weak = label->self, shouldBeVisible]
    {
        if (auto* target = dynamic_cast<AsyncLabel*> (weak.get()))
            target->setVisible (shouldBeVisible);
    });
}
}
