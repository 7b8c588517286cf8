#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/InstallUpdateComponent.h"

namespace Lumerant::Common
{
InstallUpdateComponent::InstallUpdateComponent (ApplicationContext&, UpdaterHeaderComponent&)
{
    messageLabel = std::make_unique<juce::Label> ("Message", TRANS ("System Update"));
    messageLabel->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (*messageLabel);

    cancelButton = std::make_unique<juce::TextButton> (TRANS ("Cancel"));
    cancelButton->setWantsKeyboardFocus (false);
    cancelButton->onClick = [this]
    {
        if (completion)
            completion (state == finished);
    };
    addAndMakeVisible (*cancelButton);
}

InstallUpdateComponent::~InstallUpdateComponent()
{
    cancelPendingUpdate();
}

void InstallUpdateComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1c1c1c));
}

void InstallUpdateComponent::resized()
{
    auto area = getLocalBounds().reduced (130, 30);
    messageLabel->setBounds (area.removeFromTop (45));
    cancelButton->setBounds (area.removeFromTop (45).removeFromRight (100).withHeight (25));
}

void InstallUpdateComponent::setPendingState (int newState)
{
    pendingState = newState;
    triggerAsyncUpdate();
}

void InstallUpdateComponent::handleAsyncUpdate()
{
    state = pendingState;
    cancelButton->setButtonText (state == finished || state == failed ? TRANS ("Done") : TRANS ("Cancel"));
}

void InstallUpdateComponent::cancel()
{
    // A started updater runs on; the page keeps waiting for the instrument.
    if (isWaitingForReboot())
        return;

    setPendingState (ready);
}

bool InstallUpdateComponent::isWaitingForReboot() const
{
    return state == installing || pendingState == installing;
}

void InstallUpdateComponent::deviceConnected()
{
    if (isWaitingForReboot())
        setPendingState (finished);
}
}
