#pragma once

#include "Products/Common/Applications/Source/UpdaterHeaderComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Lumerant::Common
{
class ApplicationContext;

/**
 * The install page (a stand-in until validation, transfer and the wait for
 * the reboot come in): its state, the wait for the instrument's reboot, the
 * asynchronous state update and Cancel/Done, which end the page through the
 * completion callback.
 */
class InstallUpdateComponent : public juce::Component,
                               public juce::AsyncUpdater
{
public:
    enum State
    {
        validating = 0,
        validated = 1,
        ready = 2,
        transferring = 3,
        installing = 4,
        failed = 5,
        finished = 6
    };

    InstallUpdateComponent (ApplicationContext& context, UpdaterHeaderComponent& header);
    ~InstallUpdateComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void handleAsyncUpdate() override;

    /** Back to the ready state; a start already under way is not undone. */
    void cancel();

    /** While the instrument's updater has been started and the page waits
        for the instrument to come back. */
    bool isWaitingForReboot() const;

    /** The device is connected again: while waiting, the page finishes. */
    void deviceConnected();

    /** Called when the user leaves the page; true when it had finished. */
    void setCompletion (std::function<void (bool)> callback) { completion = std::move (callback); }

    int getState() const noexcept        { return state; }
    int getPendingState() const noexcept { return pendingState; }

    /** Asks for a new state; the asynchronous update applies it. */
    void setPendingState (int newState);

    juce::TextButton& getCancelButton() noexcept { return *cancelButton; }

private:
    std::unique_ptr<juce::Label> messageLabel;
    std::unique_ptr<juce::TextButton> cancelButton;
    std::function<void (bool)> completion;
    int state = ready;
    int pendingState = ready;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstallUpdateComponent)
};
}
