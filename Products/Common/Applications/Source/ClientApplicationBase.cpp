/*
 * Keeps the application connected to one instrument. Discovery reports arrive in
 * networkDevicesChanged, which rebuilds the name-sorted device list and may connect on its own.
 * connectToDevice connects, checks product, version and root object, and only then marks the
 * context as connected. Client connection callbacks only post InternalMessage objects, which
 * handleMessage handles on the message thread by showing alerts, clearing the connection state or
 * connecting a pending device. Choosing another device while connected first disconnects and
 * stores it as pending, so its connect waits for the closed message.
 */
#include "Products/Common/Applications/Source/ClientApplicationBase.h"

#include "Products/Common/Applications/Source/ClientMainWindowComponentBase.h"
#include "Products/Common/Applications/Source/MainWindow.h"
#include "Products/Common/Applications/Source/MessageThreadCheck.h"
#include "Products/Common/Applications/Source/RootObjectCheck.h"

#include "Products/Common/MainLib/CommonProductClient.h"

#include <tuple>

namespace Lumerant::Common
{
namespace
{
juce::String fromUtf8 (const std::string& text)
{
    // The byte count is passed, so the text need not end in a null byte.
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

// Three numbers joined by "."; missing parts count as 0 when allowed.
bool splitVersion (const juce::String& text, bool missingPartsAllowed, int (&parts)[3])
{
    auto pieces = juce::StringArray::fromTokens (text, ".", {});

    if (pieces.size() != 3 && ! (missingPartsAllowed && pieces.size() < 3))
        return false;

    for (int i = 0; i < 3; ++i)
        parts[i] = i < pieces.size() ? pieces[i].getIntValue() : 0;

    return true;
}
}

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

    // Any earlier discovery is deleted before the new one is made, so two never browse at once.
    networkDiscovery.reset();
    networkDiscovery = createNetworkDiscovery (prefixes);

    // A subclass's createNetworkDiscovery may return null, which leaves the application without
    // discovery.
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

    // The listener is removed, so the client posts no further messages to this object.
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

//==============================================================================
bool ClientApplicationBase::isClientConnected()
{
    auto* client = context != nullptr ? context->getClient() : nullptr;
    return client != nullptr && client->isConnected();
}

void ClientApplicationBase::commandStatusChanged()
{
    if (context != nullptr)
        if (auto* manager = context->getCommandManager())
            manager->commandStatusChanged();
}

void ClientApplicationBase::postInternalMessage (int type, const juce::String& text)
{
    // Posted messages reach handleMessage on the message thread, whichever thread posts them.
    postMessage (new InternalMessage (type, text));
}

//==============================================================================
void ClientApplicationBase::networkDevicesChanged (const juce::Array<Bonjour::Service*>& services, int unresolvedCount)
{
    requireMessageThread ("networkDevicesChanged");

    // The list is rebuilt from the whole report each time, so a device no longer reported
    // disappears.
    devices.clearQuick();

    for (auto* service : services)
    {
        if (service == nullptr)
            continue;

        const auto name = fromUtf8 (service->getName());
        const auto host = fromUtf8 (service->getHostTarget());

        // Services without a name or a resolved host are not listed.
        if (name.isEmpty() || host.isEmpty())
            continue;

        bool listed = false;
        int insertAt = devices.size();

        // Scanning down from the end, insertAt stops at the first entry whose name sorts after the
        // new one: with A, C, D listed, B goes to index 1. The comparison is case-sensitive.
        for (int i = devices.size(); --i >= 0;)
        {
            if (devices.getReference (i).first == name && devices.getReference (i).second == host)
                listed = true;

            // After every entry whose name is not greater: equal names keep
            // the order of the reports.
            if (devices.getReference (i).first.compare (name) > 0)
                insertAt = i;
        }

        // A name and host pair reported twice is listed once.
        if (! listed)
            devices.insert (insertAt, { name, host });
    }

    auto* main = getMainComponent();
    const bool waiting = main != nullptr && main->isWaitingForReboot();

    // While an installation waits for the restarted instrument, only its own
    // host is looked for: another announcement whose resolve failed stays
    // unresolved until it is withdrawn, and must not keep the instrument away.
    const bool connectSingle = autoConnectToSingleDevice() && unresolvedCount == 0 && devices.size() == 1;

    if ((waiting || connectSingle) && ! isClientConnected())
    {
        // A copy: the list must not change under the loop.
        const auto candidates = devices;

        for (auto& [name, host] : candidates)
        {
            // One connection is enough; a second connect would replace the
            // sockets of the first under its receive thread.
            if (isClientConnected())
                break;

            if (waiting && host != context->connectedDeviceHost)
                continue;

            connectToDevice (host, name);
            // Each attempt, failed or not, leaves the application not busy and the commands
            // updated.
            context->isBusy = false;
            commandStatusChanged();
        }
    }

    // The main component hears of the new list only after any automatic connection has been tried.
    if (auto* mainNow = getMainComponent())
        mainNow->deviceListChanged();

    commandStatusChanged();
}

//==============================================================================
juce::String ClientApplicationBase::describeConnectFailure (const juce::String& host, int result,
                                                            const juce::String& reason)
{
    const bool withReason = result == Client::registrationRefused && reason.isNotEmpty();
    // Example: host H refused with reason R gives "H responded with:\n'R'"; any other result n
    // gives 'Error n'.
    return host + " responded with:\n'" + (withReason ? reason : "Error " + juce::String (result)) + "'";
}

bool ClientApplicationBase::connectToDevice (const juce::String& host, const juce::String& name)
{
    requireMessageThread ("connectToDevice");

    auto* client = context != nullptr ? context->getClient() : nullptr;

    if (client == nullptr)
        return false;

    client->setDefaultDeadline (connectCallDeadlineMs);
    client->setLongDeadline (connectLongDeadlineMs);

    // With an empty host no attempt is made, so the failure is reported with hostNotFound.
    int result = Client::hostNotFound;

    for (int attempt = 0; attempt < maxConnectAttempts; ++attempt)
    {
        // An empty host names no instrument; the client would refuse it.
        if (host.isEmpty())
            break;

        try
        {
            result = client->connect (getApplicationName().toStdString(), getApplicationVersion().toStdString(),
                                      host.toStdString(), devicePort, std::string());
        }
        catch (const std::exception&)
        {
            result = Client::socketSetupFailed;
        }

        // These four results end the attempts at once. Any other result, including an exception
        // counted as socketSetupFailed, is retried, up to five attempts in all.
        if (result == Client::connected || result == Client::registrationRefused || result == Client::wrongApi
            || result == Client::wrongProduct)
            break;
    }

    if (result != Client::connected)
    {
        // The alert is shown later by handleMessage, which also clears the connection state.
        postInternalMessage (connectFailedMessage,
                             describeConnectFailure (host, result, fromUtf8 (client->getRejectionReason())));
        return false;
    }

    // The listener is added as soon as the connection is up; a failed check below posts a message
    // whose handling disconnects the client.
    client->addConnectionListener (this);

    // The product table is empty in the updater; other applications check
    // the instrument's product and version against it.
    if (! context->productTable.isEmpty())
    {
        const ProductRecord* match = nullptr;

        for (auto& record : context->productTable)
        {
            // The first record whose prefix begins the device name decides; a name matching no
            // prefix counts as the wrong product.
            if (name.startsWith (record.deviceNamePrefix))
            {
                match = &record;
                break;
            }
        }

        if (match == nullptr || match->productNameCode.isEmpty()
            || match->productNameCode != fromUtf8 (client->getProductNameCode()))
        {
            postInternalMessage (wrongProductMessage);
            return false;
        }

        if (match->minimumProductVersion.isNotEmpty())
        {
            int minimum[3] {}, actual[3] {};
            splitVersion (match->minimumProductVersion, true, minimum);
            const bool threeParts = splitVersion (fromUtf8 (client->getProductVersion()), false, actual);

            // Parts compare as numbers, first to last: 1.10.0 passes a minimum of 1.9, read as
            // 1.9.0. A reported version without exactly three parts is refused.
            if (! threeParts || std::make_tuple (actual[0], actual[1], actual[2])
                                    < std::make_tuple (minimum[0], minimum[1], minimum[2]))
            {
                postInternalMessage (productTooOldMessage,
                                     match->deviceNamePrefix + " " + match->minimumProductVersion);
                return false;
            }
        }
    }

    if (! instrumentHasRootObject())
    {
        postInternalMessage (rootObjectMissingMessage);
        return false;
    }

    client->setDateTime();

    if (auto* productClient = dynamic_cast<CommonProduct::CommonProductClient*> (client))
    {
        productClient->preventActivity (false, true);
        productClient->showPopupMessage ("", -1);
    }

    // Only after every check does the context record the connection; the device menu ticks the
    // device by this host.
    context->isConnected = true;
    context->connectedDeviceHost = host;
    context->connectedDeviceName = name;

    // When the subclass asks to wait and the synth is not yet available, deviceConnected is held
    // back until synthRunningMessage is handled.
    if (waitForSynthRunning() && ! client->isSynthAvailable())
    {
        isWaitingForSynthRunning = true;
    }
    else
    {
        isWaitingForSynthRunning = false;
        deviceConnected();
    }

    return true;
}

bool ClientApplicationBase::instrumentHasRootObject()
{
    auto* client = context->getClient();
    return client != nullptr && Common::instrumentHasRootObject (*client);
}

//==============================================================================
void ClientApplicationBase::clientDisconnecting (Client*)
{
    postInternalMessage (connectionClosingMessage);
}

void ClientApplicationBase::clientDisconnected (Client*)
{
    postInternalMessage (connectionClosedMessage);
}

void ClientApplicationBase::synthRunningChanged (Client* client)
{
    // Only a connected client with its synth available posts; handleMessage ignores the message
    // unless a connect is waiting for the synth.
    if (client != nullptr && client->isConnected() && client->isSynthAvailable())
        postInternalMessage (synthRunningMessage);
}

void ClientApplicationBase::handleMessage (const juce::Message& message)
{
    requireMessageThread ("handleMessage");

    auto* internal = dynamic_cast<const InternalMessage*> (&message);

    // Messages of other kinds, or arriving once the context is gone, are dropped.
    if (internal == nullptr || context == nullptr)
        return;

    switch (internal->type)
    {
        case connectionClosingMessage:
            connectionClosed();
            break;

        case connectionClosedMessage:
            // The device chosen from the menu is connected once the old connection has closed.
            if (isDevicePending)
            {
                isDevicePending = false;
                connectToDevice (pendingDeviceHost, pendingDeviceName);
                context->isBusy = false;
                commandStatusChanged();
            }
            break;

        case synthRunningMessage:
            if (isWaitingForSynthRunning)
                deviceConnected();
            break;

        case connectFailedMessage:
            showConnectionAlert ("Connection Error", "Unable to connect to the device\n\n" + internal->text);
            connectionClosed();
            break;

        case rootObjectMissingMessage:
        case wrongProductMessage:
            showConnectionAlert ("Communication Error", "Unable to communicate with device");
            // The connection was up but failed a check, so the client is disconnected here.
            if (auto* client = context->getClient())
                client->disconnect();
            break;

        case productTooOldMessage:
            showConnectionAlert ("Communication Error", "Please update device to minimum version: " + internal->text);
            if (auto* client = context->getClient())
                client->disconnect();
            break;

        default:
            break;
    }
}

void ClientApplicationBase::showConnectionAlert (const juce::String& title, const juce::String& message)
{
    // Shown as they are: these texts have no translation.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, "Ok");
}

void ClientApplicationBase::connectionClosed()
{
    context->isConnected = false;

    auto* main = getMainComponent();

    // While an installation waits for the instrument's reboot the host stays,
    // so that the next discovery report can find the instrument again.
    if (main == nullptr || ! main->isWaitingForReboot())
        context->connectedDeviceHost = juce::String();

    deviceDisconnected();
    commandStatusChanged();
}

void ClientApplicationBase::deviceConnected()
{
    requireMessageThread ("deviceConnected");

    isWaitingForSynthRunning = false;

    if (auto* main = getMainComponent())
        main->deviceConnected();

    commandStatusChanged();
}

void ClientApplicationBase::deviceDisconnected()
{
    requireMessageThread ("deviceDisconnected");

    isWaitingForSynthRunning = false;

    if (auto* main = getMainComponent())
        main->deviceDisconnected();

    // Every disconnect empties the undo history.
    if (context != nullptr)
        if (auto* undo = context->getUndoManager())
            undo->clearUndoHistory();
}

//==============================================================================
juce::PopupMenu ClientApplicationBase::getDeviceMenu()
{
    // Items are greyed while the application is busy or a device change is pending, so no second
    // choice starts before the first has finished.
    const bool enabled = ! (context != nullptr && context->isBusy) && ! isDevicePending;
    juce::PopupMenu menu;

    if (devices.isEmpty())
    {
        menu.addItem (noDevicesMenuItemId, "No connected devices", enabled);
        return menu;
    }

    // Item ids are 300 plus the list index; the item whose host is the connected host is ticked.
    for (int i = 0; i < devices.size(); ++i)
        menu.addItem (firstDeviceMenuItemId + i, devices.getReference (i).first, enabled,
                      context != nullptr && devices.getReference (i).second == context->connectedDeviceHost);

    return menu;
}

void ClientApplicationBase::deviceMenuItemSelected (int itemId)
{
    requireMessageThread ("deviceMenuItemSelected");

    // Ids outside 300 to 554, or past the list's end, are ignored, so at most 255 devices can be
    // chosen.
    if (itemId < firstDeviceMenuItemId || itemId > lastDeviceMenuItemId
        || itemId >= firstDeviceMenuItemId + devices.size() || context == nullptr)
        return;

    // juce::Array's operator[] returns a copy, so later changes to the list don't affect name and
    // host.
    const auto [name, host] = devices[itemId - firstDeviceMenuItemId];

    if (host == context->connectedDeviceHost)
        return;

    if (context->isConnected)
    {
        // The chosen device follows once the closing messages are handled.
        context->isBusy = true;
        commandStatusChanged();
        // The pages are told at once; the closing message later runs connectionClosed as well.
        deviceDisconnected();

        if (auto* client = context->getClient())
            client->disconnect();

        isDevicePending = true;
        pendingDeviceHost = host;
        pendingDeviceName = name;
        return;
    }

    // With no connection, the device is connected straight away, blocking the message thread
    // meanwhile.
    connectToDevice (host, name);
}
}
