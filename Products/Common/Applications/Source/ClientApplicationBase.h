#pragma once

#include "Products/Common/Applications/Source/ApplicationBase.h"
#include "Products/Common/Applications/Source/NetworkDiscovery.h"

#include "client/Client.h"

#include <memory>
#include <utility>

namespace Lumerant::Common
{
class ClientMainWindowComponentBase;

/**
 * The common base of applications that talk to one instrument: adds the
 * network discovery (created last at start-up, deleted first at shutdown),
 * the device list, and the connection events, which are posted to the
 * message thread as InternalMessage objects.
 */
class ClientApplicationBase : public ApplicationBase,
                              public NetworkDiscovery::Delegate,
                              public Client::ConnectionListener,
                              public juce::MessageListener
{
public:
    /** A connection event or a failed connect, handled on the message thread. */
    class InternalMessage : public juce::Message
    {
    public:
        InternalMessage (int messageType, const juce::String& messageText) : type (messageType), text (messageText) {}

        const int type;
        const juce::String text;
    };

    /** The InternalMessage types. */
    enum MessageType
    {
        connectionClosingMessage = 0,
        connectionClosedMessage = 1,
        synthRunningMessage = 2,
        connectFailedMessage = 3,
        rootObjectMissingMessage = 4,
        wrongProductMessage = 5,
        productTooOldMessage = 6
    };

    static constexpr int devicePort = 50000;
    static constexpr int maxConnectAttempts = 5;
    static constexpr int connectCallDeadlineMs = 1000;
    static constexpr int connectLongDeadlineMs = 4000;
    static constexpr int noDevicesMenuItemId = 299;
    static constexpr int firstDeviceMenuItemId = 300;
    static constexpr int lastDeviceMenuItemId = 554;

    explicit ClientApplicationBase (std::unique_ptr<ApplicationContext> context);
    ~ClientApplicationBase() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    //==============================================================================
    virtual ClientMainWindowComponentBase* getMainComponent();
    virtual void deviceConnected();
    virtual void deviceDisconnected();
    virtual bool autoConnectToSingleDevice() { return false; }
    virtual bool waitForSynthRunning() { return false; }
    virtual juce::PopupMenu getDeviceMenu();

    /** Connects the client to the instrument at host, at most five attempts
        in a row, then checks the connection, sets the instrument's clock and
        tells the main component. Blocks the message thread meanwhile. True
        when the connection is up and passed its checks; a failure is reported
        through a posted message (an alert follows). */
    bool connectToDevice (const juce::String& host, const juce::String& name);

    /** The Device menu's choice (ids from 300, one per device). */
    void deviceMenuItemSelected (int itemId);

    //==============================================================================
    // NetworkDiscovery::Delegate: the device list is rebuilt from each report.
    void networkDevicesChanged (const juce::Array<Bonjour::Service*>& devices, int unresolvedCount) override;

    // Client::ConnectionListener: each only posts a message.
    void clientConnected (Client*) override {}
    void clientDisconnecting (Client*) override;
    void clientDisconnected (Client*) override;
    void synthRunningChanged (Client*) override;

    void handleMessage (const juce::Message&) override;

    NetworkDiscovery* getNetworkDiscovery() noexcept { return networkDiscovery.get(); }

    /** The discovered instruments, (name, host), ascending by name. */
    const juce::Array<std::pair<juce::String, juce::String>>& getDevices() const noexcept { return devices; }

    bool getIsDevicePending() const noexcept { return isDevicePending; }
    const juce::String& getPendingDeviceHost() const noexcept { return pendingDeviceHost; }
    bool getIsWaitingForSynthRunning() const noexcept { return isWaitingForSynthRunning; }

    /** The text of a failed connect's alert after "Unable to connect to the
        device\n\n". */
    static juce::String describeConnectFailure (const juce::String& host, int result, const juce::String& reason);

protected:
    /** Makes the discovery with the product table's name prefixes. */
    virtual std::unique_ptr<NetworkDiscovery> createNetworkDiscovery (const juce::StringArray& namePrefixes);

    /** Whether the connected instrument has its root object "|". */
    virtual bool instrumentHasRootObject();

    /** Shows a connection alert: the warning icon and one "Ok" button. */
    virtual void showConnectionAlert (const juce::String& title, const juce::String& message);

    /** The connection has closed: clears the state (the host stays while an
        installation waits for the instrument's reboot) and tells the pages. */
    void connectionClosed();

    void postInternalMessage (int type, const juce::String& text = {});
    bool isClientConnected();
    void commandStatusChanged();

    std::unique_ptr<NetworkDiscovery> networkDiscovery;
    juce::Array<std::pair<juce::String, juce::String>> devices;
    juce::String pendingDeviceHost, pendingDeviceName;
    bool isDevicePending = false;
    bool isWaitingForSynthRunning = false;

private:
    JUCE_DECLARE_NON_COPYABLE (ClientApplicationBase)
};
}
