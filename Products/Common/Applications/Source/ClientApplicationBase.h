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

    explicit ClientApplicationBase (std::unique_ptr<ApplicationContext> context);
    ~ClientApplicationBase() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    //==============================================================================
    virtual ClientMainWindowComponentBase* getMainComponent();
    virtual void deviceConnected() {}
    virtual void deviceDisconnected() {}
    virtual bool autoConnectToSingleDevice() { return false; }
    virtual bool waitForSynthRunning() { return false; }
    virtual juce::PopupMenu getDeviceMenu();

    void handleMessage (const juce::Message&) override;

    NetworkDiscovery* getNetworkDiscovery() noexcept { return networkDiscovery.get(); }

    /** The discovered instruments, (name, host), ascending by name. */
    const juce::Array<std::pair<juce::String, juce::String>>& getDevices() const noexcept { return devices; }

protected:
    /** Makes the discovery with the product table's name prefixes. */
    virtual std::unique_ptr<NetworkDiscovery> createNetworkDiscovery (const juce::StringArray& namePrefixes);

    std::unique_ptr<NetworkDiscovery> networkDiscovery;
    juce::Array<std::pair<juce::String, juce::String>> devices;
    juce::String pendingDeviceHost, pendingDeviceName;
    bool isDevicePending = false;
    bool isWaitingForSynthRunning = false;

private:
    JUCE_DECLARE_NON_COPYABLE (ClientApplicationBase)
};
}
