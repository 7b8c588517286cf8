#pragma once

// Reads and closes the alert boxes that the program shows asynchronously.
// Alert boxes are windows: tests that use these need a display.

#include "JuceTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

struct ShownAlert
{
    juce::String title, message;
    juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon;
};

inline juce::AlertWindow* findModalAlert()
{
    auto& modal = *juce::ModalComponentManager::getInstance();

    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
            return alert;

    return nullptr;
}

// Waits for an alert box, reads it and closes it; nothing when none came.
// A test that shows that no box comes gives a short time of its own.
inline std::optional<ShownAlert> takeAlert (int timeoutMs = eventTimeoutMs)
{
    if (! pumpMessagesUntil ([] { return findModalAlert() != nullptr; }, timeoutMs))
        return std::nullopt;

    auto* alert = findModalAlert();
    ShownAlert shown;
    shown.title = alert->getName();
    // The description is "<title>. <message>".
    shown.message = alert->getDescription().fromFirstOccurrenceOf (shown.title + ". ", false, false);
    shown.icon = alert->getAlertType();
    alert->exitModalState (0);
    drainMessages();
    return shown;
}
