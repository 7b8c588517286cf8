#include "Products/Common/Applications/Source/ClientApplicationBase.h"

#include "Products/Common/Applications/Source/ClientMainWindowComponentBase.h"
#include "Products/Common/Applications/Source/MainWindow.h"

namespace Lumerant::Common
{
ClientApplicationBase::ClientApplicationBase (std::unique_ptr<ApplicationContext> c)
    : ApplicationBase (std::move (c))
{
}

ClientApplicationBase::~ClientApplicationBase()
{
    pendingDeviceHost.clear();
    pendingDeviceName.clear();
    devices.clear();
    networkDiscovery.reset();
}

void ClientApplicationBase::initialise (const juce::String& commandLine)
{
    ApplicationBase::initialise (commandLine);

    juce::StringArray prefixes;
    for (auto& product : context->getSupportedProducts())
        prefixes.add (product.deviceNamePrefix);

    networkDiscovery.reset();
    networkDiscovery = createNetworkDiscovery (prefixes);

    if (networkDiscovery != nullptr)
        networkDiscovery->setDelegate (this);
}

std::unique_ptr<NetworkDiscovery> ClientApplicationBase::createNetworkDiscovery (const juce::StringArray& namePrefixes)
{
    return std::make_unique<NetworkDiscovery> (namePrefixes);
}

void ClientApplicationBase::shutdown()
{
    // Browsing stops first, so no discovery report reaches what goes next.
    networkDiscovery.reset();
    deleteWindows();

    if (context != nullptr)
        if (auto* client = context->getClient())
            client->removeConnectionListener (this);

    shutdownBase();
}

ClientMainWindowComponentBase* ClientApplicationBase::getMainComponent()
{
    if (auto* window = getMainWindow())
        return dynamic_cast<ClientMainWindowComponentBase*> (window->getMainComponent());

    return nullptr;
}

juce::PopupMenu ClientApplicationBase::getDeviceMenu()
{
    // The device list and its menu come with the connection handling.
    return {};
}

void ClientApplicationBase::handleMessage (const juce::Message&)
{
    // Connection events are handled here with the connection handling.
}
}
