/*
 * Provides the main window's content, which covers itself with a full-size status overlay until a
 * device connects. The connection callbacks deviceConnected, deviceDisconnected and
 * deviceListChanged each recompute the overlay's title and message through getConnectionStatus.
 * That function reads the client and the connection flag from the shared ApplicationContext and
 * the device list from the running ClientApplicationBase. The overlay is hidden on connection and
 * shown again on disconnection. Every use of the overlay checks it for null, so a derived class
 * may delete it.
 */
#include "Products/Common/Applications/Source/ClientMainWindowComponentBase.h"

#include "Products/Common/Applications/Source/ApplicationContext.h"
#include "Products/Common/Applications/Source/ClientApplicationBase.h"
#include "Products/Common/Applications/Source/CommonLookAndFeel.h"

#include "client/Client.h"

namespace Lumerant::Common
{
// The title is visible from the start with the waiting text. The message label is added hidden and
// becomes visible only through setStatus, when it receives text.
ClientMainWindowComponentBase::ConnectionComponent::ConnectionComponent()
    : juce::Component ("Connection")
{
    title = std::make_unique<juce::Label> ("Connection Status", TRANS ("Waiting for device..."));
    title->setFont (CommonLookAndFeel::getUIFont (32.0f));
    title->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (*title);

    message = std::make_unique<juce::Label> ("Message", juce::String());
    message->setJustificationType (juce::Justification::centred);
    addChildComponent (*message);
}

ClientMainWindowComponentBase::ConnectionComponent::~ConnectionComponent() = default;

void ClientMainWindowComponentBase::ConnectionComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1c1c1c));
}

void ClientMainWindowComponentBase::ConnectionComponent::resized()
{
    auto area = getLocalBounds();
    // The top 40 percent stays empty so the two 30-pixel rows sit just above the middle. For
    // example, a 500-pixel-high overlay puts the title at y 200 and the message at y 230.
    area.removeFromTop ((int) (getHeight() * 0.4));
    title->setBounds (area.removeFromTop (30));
    message->setBounds (area.removeFromTop (30));
}

void ClientMainWindowComponentBase::ConnectionComponent::setStatus (const juce::String& titleText,
                                                                    const juce::String& messageText)
{
    title->setText (titleText, juce::dontSendNotification);
    message->setText (messageText, juce::dontSendNotification);
    // An empty message hides its row, so a status with only a title shows a single line.
    message->setVisible (messageText.isNotEmpty());
}

//==============================================================================
ClientMainWindowComponentBase::ClientMainWindowComponentBase (ApplicationContext& c)
    : context (c)
{
    connectionOverlay = std::make_unique<ConnectionComponent>();
    addAndMakeVisible (*connectionOverlay);

    // Added as a child only while it shows.
    newVersionDialog = std::make_unique<NewVersionDialog> (context, TRANS ("Update Available"),
                                                           CommonLookAndFeel::getUIFont (15.0f),
                                                           juce::Justification::centredLeft);
}

ClientMainWindowComponentBase::~ClientMainWindowComponentBase()
{
    newVersionDialog.reset();
    connectionOverlay.reset();
}

void ClientMainWindowComponentBase::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff262626));
}

void ClientMainWindowComponentBase::resized()
{
    if (connectionOverlay != nullptr)
        connectionOverlay->setBounds (getLocalBounds());

    // There is no null check here because the constructor always creates the dialog. It covers the
    // whole component so it can lie over the content.
    newVersionDialog->setBounds (getLocalBounds());
}

std::pair<juce::String, juce::String> ClientMainWindowComponentBase::getConnectionStatus()
{
    auto* client = context.getClient();

    // A connected client yields the waiting title with an empty message, which hides the message
    // row.
    if (client != nullptr && context.isConnected)
        return { TRANS ("Waiting for device..."), {} };

    // If the running application is not a ClientApplicationBase, the cast yields null and the
    // device-count check is skipped.
    auto* app = dynamic_cast<ClientApplicationBase*> (juce::JUCEApplicationBase::getInstance());

    // More than one known device prompts the user to choose, and the message row explains where to
    // do so.
    if (app != nullptr && app->getDevices().size() > 1)
        return { TRANS ("Please select a device"),
                 TRANS ("Multiple devices detected. Please select one from the Devices menu.") };

    // The title depends on the virtual isWaitingForReboot, so only derived classes that override
    // it ever show the reboot text.
    return { isWaitingForReboot() ? TRANS ("Waiting for reboot...") : TRANS ("Waiting for device..."), {} };
}

void ClientMainWindowComponentBase::updateConnectionStatus()
{
    const auto [titleText, messageText] = getConnectionStatus();

    if (connectionOverlay != nullptr)
        connectionOverlay->setStatus (titleText, messageText);
}

void ClientMainWindowComponentBase::deviceConnected()
{
    updateConnectionStatus();

    if (connectionOverlay != nullptr)
        connectionOverlay->setVisible (false);

    // resized is virtual, so derived layouts run again once the overlay no longer covers the
    // content.
    resized();
}

void ClientMainWindowComponentBase::deviceDisconnected()
{
    updateConnectionStatus();

    if (connectionOverlay != nullptr)
        connectionOverlay->setVisible (true);
}

bool ClientMainWindowComponentBase::isWaitingForReboot()
{
    // The base class never reports a pending reboot.
    return false;
}

void ClientMainWindowComponentBase::deviceListChanged()
{
    updateConnectionStatus();
}

void ClientMainWindowComponentBase::showNewVersionDialog (const juce::String& version, const juce::String& url)
{
    // This component is passed as the dialog's parent so the dialog appears over it.
    newVersionDialog->show (this, version, url);
}
}
