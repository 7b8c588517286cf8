#include "client/Client.h"

#include "client/Object.h"
#include "client/RemoteEventManager.h"
#include "client/RemoteFileSystem.h"
#include "client/RemoteObject.h"
#include "client/RemoteParameterDescriptor.h"
#include "client/RemotePerformanceMixerFeedback.h"
#include "client/RemoteUndoManager.h"
#include "client/RemoteSoundLibrary.h"
#include "client/ServerMessageListener.h"
#include "client/Time.h"
#include "client/ZmqContext.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/EventMessages.rpcz.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/ParameterDescriptorMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "API/Message/UndoMessages.rpcz.h"
#include "library/rpcz/application.h"
#include "library/rpcz/rpc.h"
#include "library/rpcz/rpc_channel.h"

#include <Poco/Event.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace Lumerant
{

using namespace VeskProtocolMessage;

namespace
{
    template <class Stub>
    std::shared_ptr<Stub> makeStub (rpcz::application& application, const std::string& endpoint)
    {
        std::unique_ptr<rpcz::rpc_channel> channel (application.create_rpc_channel (endpoint));
        auto stub = std::make_shared<Stub> (channel.get(), true);
        channel.release();
        return stub;
    }

    // Replaces a stub of the last connect: the old one goes first, with its
    // channel, unless a running call still holds it.
    template <class Stub>
    void replaceStub (std::mutex& mutex, std::shared_ptr<Stub>& slot, rpcz::application& application,
                      const std::string& endpoint)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            slot.reset();
        }
        auto stub = makeStub<Stub> (application, endpoint);
        const std::lock_guard<std::mutex> lock (mutex);
        slot = std::move (stub);
    }

    class StepScope
    {
    public:
        explicit StepScope (int& d) : depth (d) { ++depth; }
        ~StepScope() { --depth; }
        StepScope (const StepScope&) = delete;
        StepScope& operator= (const StepScope&) = delete;

    private:
        int& depth;
    };
} // namespace

struct Client::CheckpointWaiter
{
    explicit CheckpointWaiter (std::uint32_t id) : checkpointId (id) {}

    const std::uint32_t checkpointId;
    // Owned jointly by the waiter and the list, so that closing can release a
    // waiter without freeing the event it waits on.
    Poco::Event event { Poco::Event::EVENT_MANUALRESET };
    std::atomic<bool> reached { false };
};

//==============================================================================
Client::Client()
    : Thread ("Client"),
      eventManager (std::make_unique<RemoteEventManager> (this)),
      fileSystem (std::make_unique<RemoteFileSystem> (this))
{
    lastHeard = Time::getMillisecondCounterHiRes();

    rpcz::application::options options;
    options.connection_manager_threads = 3;
    options.zeromq_context = &API::ZmqContext::getInstance();
    options.zeromq_io_threads = 1;
    rpcApplication = std::make_unique<rpcz::application> (options);
}

Client::~Client()
{
    disconnect();
    stop (-1);
    deleteRetiredProxies();
    deletePendingObjects();

    {
        // Closing the channels ends the calls still waiting for an answer
        // while the transport's workers run, so their completions free what
        // they hold rather than being abandoned with the transport.
        const std::lock_guard<std::mutex> lock (stubMutex);
        clientStub.reset();
        objectStub.reset();
        parameterDescriptorStub.reset();
        undoStub.reset();
        eventStub.reset();
        soundLibraryStub.reset();
        fileSystemStub.reset();
    }

    try
    {
        rpcApplication->terminate();
    }
    catch (...)
    {
    }
    rpcApplication.reset();

    takeConnectionProxies();
    RemoteUndoManager::forgetClient (this);
}

//==============================================================================
RemoteFileSystem* Client::getFileSystem()       { return fileSystem.get(); }
RemoteSoundLibrary* Client::getSoundLibrary()   { return getSharedSoundLibrary().get(); }

std::shared_ptr<RemoteSoundLibrary> Client::getSharedSoundLibrary() const
{
    const std::lock_guard<std::mutex> lock (proxyMutex);
    return soundLibrary;
}

std::shared_ptr<RemotePerformanceMixerFeedback> Client::getSharedPerformanceMixerFeedback() const
{
    const std::lock_guard<std::mutex> lock (proxyMutex);
    return mixerFeedback;
}

RemotePerformanceMixerFeedback* Client::getPerformanceMixerFeedback()
{
    return getSharedPerformanceMixerFeedback().get();
}

std::string Client::getProductName()
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    return productName;
}

std::string Client::getProductNameCode()
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    return productNameCode;
}

std::string Client::getProductVersion()
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    return productVersion;
}

std::string Client::getSystemArchitecture()
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    return systemArchitecture;
}

std::string Client::getProductModelName()
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    return productModelName;
}

std::string Client::getUniqueSystemId()
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    return uniqueSystemId;
}

std::string Client::getRejectionReason()
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    return rejectionReason;
}

std::string Client::getClientName()
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    return clientName;
}

std::string Client::getClientVersion()
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    return clientVersion;
}

std::string Client::getRpcEndpoint()
{
    const std::lock_guard<std::mutex> lock (endpointMutex);
    return rpcEndpoint;
}

std::string Client::getPublishEndpoint()
{
    const std::lock_guard<std::mutex> lock (endpointMutex);
    return publishEndpoint;
}

const char* Client::getApiName()        { return ""; }
std::int32_t Client::getApiVersion()    { return 0; }
void Client::createServiceStubs()       {}

std::shared_ptr<ClientService_Stub> Client::getClientServiceStub() const
{
    const std::lock_guard<std::mutex> lock (stubMutex);
    return clientStub;
}

std::shared_ptr<ObjectService_Stub> Client::getObjectServiceStub() const
{
    const std::lock_guard<std::mutex> lock (stubMutex);
    return objectStub;
}

std::shared_ptr<ParameterDescriptorService_Stub> Client::getParameterDescriptorServiceStub() const
{
    const std::lock_guard<std::mutex> lock (stubMutex);
    return parameterDescriptorStub;
}

std::shared_ptr<UndoService_Stub> Client::getUndoServiceStub() const
{
    const std::lock_guard<std::mutex> lock (stubMutex);
    return undoStub;
}

std::shared_ptr<EventService_Stub> Client::getEventServiceStub() const
{
    const std::lock_guard<std::mutex> lock (stubMutex);
    return eventStub;
}

std::shared_ptr<SoundLibraryService_Stub> Client::getSoundLibraryServiceStub() const
{
    const std::lock_guard<std::mutex> lock (stubMutex);
    return soundLibraryStub;
}

std::shared_ptr<FileSystemService_Stub> Client::getFileSystemServiceStub() const
{
    const std::lock_guard<std::mutex> lock (stubMutex);
    return fileSystemStub;
}

//==============================================================================
void Client::addConnectionListener (ConnectionListener* listener)
{
    // The list has its own lock: the application adds its listener after
    // connecting, while the receive thread may be walking the list.
    connectionListeners.add (listener);
}

void Client::removeConnectionListener (ConnectionListener* listener)
{
    // Off the receive thread the caller may delete the listener next, while
    // the receive thread is still inside a call to it.
    if (isReceiveThread())
        connectionListeners.remove (listener);
    else
        connectionListeners.removeAndWait (listener);
}

void Client::notifyConnectionListeners (void (ConnectionListener::*callback) (Client*))
{
    // A throwing listener must not stop the others from hearing, nor leave a
    // closing half done.
    connectionListeners.call ([this, callback] (ConnectionListener& listener) {
        try
        {
            (listener.*callback) (this);
        }
        catch (...)
        {
        }
    });
}

//==============================================================================
int Client::connect (const std::string& newClientName, const std::string& newClientVersion, const std::string& host,
                     int port, const std::string& expectedProductName)
{
    // The receive thread cannot stop and restart itself.
    if (isReceiveThread())
        return socketSetupFailed;

    // The publish channel is on the next port, so both must be ports.
    if (port < 1 || port > 65534)
        return socketSetupFailed;

    std::string rpcEndpointText, publishEndpointText;
    if (host == "inproc")
    {
        rpcEndpointText = "inproc://" + std::to_string (port);
        publishEndpointText = "inproc://" + std::to_string (port + 1);
    }
    else
    {
        if (host.empty())
            throw std::out_of_range ("invalid string position");

        std::string address = host;
        if (address.back() == '.')
            address.pop_back();

        try
        {
            const Poco::Net::HostEntry entry = Poco::Net::DNS::hostByName (
                address, Poco::Net::DNS::DNS_HINT_AI_CANONNAME | Poco::Net::DNS::DNS_HINT_AI_ADDRCONFIG);
            if (! entry.addresses().empty())
            {
                const std::string text = entry.addresses().front().toString();
                if (! text.empty())
                    address = text;
            }
        }
        catch (...)
        {
            return hostNotFound;
        }

        if (address == "::1")
            address = "localhost";

        rpcEndpointText = "tcp://" + address + ":" + std::to_string (port);
        publishEndpointText = "tcp://" + address + ":" + std::to_string (port + 1);
    }

    const std::lock_guard<std::recursive_mutex> lifecycle (lifecycleMutex);
    return establishConnection (newClientName, newClientVersion, rpcEndpointText, publishEndpointText,
                                expectedProductName);
}

int Client::establishConnection (const std::string& newClientName, const std::string& newClientVersion,
                                 const std::string& rpcEndpointText, const std::string& publishEndpointText,
                                 const std::string& expectedProductName)
{
    const std::lock_guard<std::recursive_mutex> lifecycle (lifecycleMutex);

    // Sockets are never replaced under a running receive thread: an open
    // connection is closed first, and a loss still being closed on the
    // receive thread is waited for.
    if (isConnected())
        disconnect();
    waitForReceiveThread();

    {
        const std::lock_guard<std::mutex> lock (identityMutex);
        clientName = newClientName;
        clientVersion = newClientVersion;
        rejectionReason.clear();
    }
    {
        const std::lock_guard<std::mutex> lock (endpointMutex);
        rpcEndpoint = rpcEndpointText;
        publishEndpoint = publishEndpointText;
    }

    std::unique_ptr<zmq::socket_t> subscriber, wakeUp;
    std::string wakeEndpoint;
    bool bound = false;
    try
    {
        zmq::context_t& context = API::ZmqContext::getInstance();
        subscriber = std::make_unique<zmq::socket_t> (context, zmq::socket_type::sub);
        wakeUp = std::make_unique<zmq::socket_t> (context, zmq::socket_type::pair);

        subscriber->set (zmq::sockopt::rcvhwm, 0);

        // Unique per client and per connect, so a name whose release is still
        // under way never blocks the next bind.
        char text[64];
        std::snprintf (text, sizeof (text), "inproc://%p:%u", static_cast<void*> (this), connectCount++);
        wakeEndpoint = text;
        wakeUp->bind (wakeEndpoint);
        bound = true;

        subscriber->set (zmq::sockopt::linger, 0);
        wakeUp->set (zmq::sockopt::linger, 0);
        subscriber->set (zmq::sockopt::ipv6, 1);

        subscriber->connect (publishEndpointText);
        subscriber->set (zmq::sockopt::subscribe, "");
    }
    catch (const zmq::error_t&)
    {
        if (wakeUp != nullptr && bound)
        {
            try
            {
                wakeUp->unbind (wakeEndpoint);
            }
            catch (const zmq::error_t&)
            {
            }
        }
        if (wakeUp != nullptr)
            wakeUp->close();
        if (subscriber != nullptr)
            subscriber->close();
        return socketSetupFailed;
    }

    subscriberSocket = std::move (subscriber);
    wakeUpSocket = std::move (wakeUp);
    {
        const std::lock_guard<std::mutex> lock (endpointMutex);
        wakeUpEndpoint = wakeEndpoint;
    }

    try
    {
        rpcz::application& application = *rpcApplication;
        replaceStub (stubMutex, clientStub, application, rpcEndpointText);
        replaceStub (stubMutex, objectStub, application, rpcEndpointText);
        replaceStub (stubMutex, parameterDescriptorStub, application, rpcEndpointText);
        replaceStub (stubMutex, undoStub, application, rpcEndpointText);
        replaceStub (stubMutex, eventStub, application, rpcEndpointText);
        replaceStub (stubMutex, soundLibraryStub, application, rpcEndpointText);
        replaceStub (stubMutex, fileSystemStub, application, rpcEndpointText);
        createServiceStubs();
    }
    catch (const std::exception&)
    {
        // The transport refused the endpoint, or ran out of sockets.
        teardownSockets();
        return socketSetupFailed;
    }

    clientId = 0;
    int result = identifyServer (expectedProductName);
    if (result == connected)
        result = addClient();

    if (result != connected)
    {
        teardownSockets();
        return result;
    }

    idlePolls = 0;
    lastHeard = Time::getMillisecondCounterHiRes();
    loopMustEnd = false;
    pollItems[0] = { subscriberSocket->handle(), 0, ZMQ_POLLIN, 0 };
    pollItems[1] = { wakeUpSocket->handle(), 0, ZMQ_POLLIN, 0 };
    disconnected = false;

    bool started = false;
    try
    {
        started = start (Thread::normalPriority);
    }
    catch (const std::exception&)
    {
    }

    if (! started)
    {
        // Without its receive thread nobody would notice the connection end:
        // undo the registration rather than report a connection.
        disconnected = true;
        sendRemove();
        clientId = -1;
        teardownSockets();
        return socketSetupFailed;
    }

    // Any library left from before goes first, then the new ones are made
    // (the library's constructor calls the instrument).
    takeConnectionProxies();
    auto library = std::make_shared<RemoteSoundLibrary> (this);
    {
        const std::lock_guard<std::mutex> lock (proxyMutex);
        soundLibrary = std::move (library);
    }
    auto feedback = std::make_shared<RemotePerformanceMixerFeedback> (this);
    {
        const std::lock_guard<std::mutex> lock (proxyMutex);
        mixerFeedback = std::move (feedback);
    }

    if (! isConnected())
    {
        // Lost while the proxies were made: the closing has run (or runs) on
        // the receive thread; whichever side takes a proxy detaches it.
        takeConnectionProxies();
        return connected;
    }

    notifyConnectionListeners (&ConnectionListener::clientConnected);
    return connected;
}

int Client::identifyServer (const std::string& expectedProductName)
{
    const auto stub = getClientServiceStub();
    if (stub == nullptr)
        return identificationFailed;

    ClientIdentifyServerRequest request;
    ClientIdentifyServerResponse response;
    try
    {
        stub->IdentifyServer (request, &response, getDefaultDeadline());
    }
    catch (const std::exception&)
    {
        return identificationFailed;
    }

    if (response.result() != RESULT_OK)
        return identificationFailed;

    if (response.api_name() != getApiName() || response.api_version() != getApiVersion())
        return wrongApi;

    const std::lock_guard<std::mutex> lock (identityMutex);
    productName = response.product_name();
    productNameCode = response.product_name_code();
    productVersion = response.product_version();
    uniqueSystemId = response.unique_system_id();
    systemArchitecture = response.system_architecture();
    productModelName = response.product_model_name();

    if (! expectedProductName.empty() && expectedProductName != productName)
        return wrongProduct;

    return connected;
}

int Client::addClient()
{
    const auto stub = getClientServiceStub();
    if (stub == nullptr)
        return registrationRefused;

    ClientAddRequest request;
    ClientAddResponse response;
    {
        const std::lock_guard<std::mutex> lock (identityMutex);
        request.set_client_name (clientName);
        request.set_client_version (clientVersion);
    }

    try
    {
        stub->Add (request, &response, getDefaultDeadline());
    }
    catch (const std::exception&)
    {
        return registrationRefused;
    }

    if (response.result() != RESULT_OK)
        return registrationRefused;

    clientId = response.client_id();
    {
        const std::lock_guard<std::mutex> lock (identityMutex);
        rejectionReason = response.rejection_reason();
    }
    synthAvailable = ! response.synth_is_unavailable();

    return clientId.load() >= 1 ? connected : registrationRefused;
}

void Client::sendRemove()
{
    const auto stub = getClientServiceStub();
    if (stub == nullptr)
        return;

    ClientRemoveRequest request;
    ClientRemoveResponse response;
    request.set_client_id (clientId.load());
    try
    {
        stub->Remove (request, &response, removeDeadlineMs);
    }
    catch (const std::exception&)
    {
    }
}

//==============================================================================
void Client::disconnect()
{
    // It would wait for the end of the loop that is calling it.
    if (isReceiveThread())
        return;

    const std::lock_guard<std::recursive_mutex> lifecycle (lifecycleMutex);

    if (! isConnected())
    {
        // A loss may still be closing on the receive thread; once this
        // returns the client is fully closed.
        waitForReceiveThread();
        return;
    }

    wakeReceiveThread();
    waitForReceiveThread();
    closeConnection (false);
}

void Client::wakeReceiveThread()
{
    std::string endpoint;
    {
        const std::lock_guard<std::mutex> lock (endpointMutex);
        endpoint = wakeUpEndpoint;
    }
    if (endpoint.empty())
        return;

    try
    {
        zmq::socket_t waker (API::ZmqContext::getInstance(), zmq::socket_type::pair);
        waker.set (zmq::sockopt::linger, 0);
        waker.connect (endpoint);

        const char byte = 1;
        for (;;)
        {
            try
            {
                // Without a peer (the loop is already gone) nothing could
                // ever take the byte: EAGAIN counts as sent.
                static_cast<void> (waker.send (zmq::const_buffer (&byte, 1), zmq::send_flags::dontwait));
                break;
            }
            catch (const zmq::error_t& e)
            {
                if (e.num() != EINTR)
                    throw;
            }
        }
    }
    catch (const zmq::error_t&)
    {
    }
}

void Client::waitForReceiveThread()
{
    stop (-1);
}

bool Client::isReceiveThread() const noexcept
{
    const std::uint32_t id = receiveThreadId.load();
    return id != 0 && id == Thread::getCurrentThreadId();
}

void Client::closeConnection (bool connectionLost)
{
    // Exactly one closer per connection, whichever thread gets here first.
    bool wasConnected = false;
    if (! disconnected.compare_exchange_strong (wasConnected, true))
        return;

    // Inside a delivery (a listener waiting for a checkpoint) the proxies and
    // released objects may still be on the call stack: they go once it has
    // unwound.
    const bool insideDelivery = isReceiveThread() && stepDepth > 1;

    notifyConnectionListeners (&ConnectionListener::clientDisconnecting);

    if (insideDelivery)
    {
        retireConnectionProxies();
    }
    else
    {
        takeConnectionProxies();
        deletePendingObjects();
    }

    if (! connectionLost)
    {
        if (subscriberSocket != nullptr)
        {
            try
            {
                subscriberSocket->set (zmq::sockopt::unsubscribe, "");
            }
            catch (const zmq::error_t&)
            {
            }
        }
        sendRemove();
    }

    clientId = -1;
    teardownSockets();
    {
        const std::lock_guard<std::mutex> lock (endpointMutex);
        publishEndpoint.clear();
        wakeUpEndpoint.clear();
    }

    // A reconnect, or another client, gets undo managers of its own that hear
    // that connection's notifications.
    RemoteUndoManager::forgetClient (this);

    const std::lock_guard<std::recursive_mutex> directory (directoryLock);
    objectIndex.clear();
    {
        // Under the listener mutex too: a registration on another thread may
        // have passed its connected test just before.
        const std::lock_guard<std::mutex> listeners (listenerMutex);
        serverMessageListeners.clear();
    }

    // Objects queued after the deletion above stay queued and are deleted
    // later (end of the receive loop, next connection, destructor) rather
    // than forgotten.
    const std::lock_guard<std::mutex> deletion (deletionMutex);
    const std::lock_guard<std::mutex> descriptors (descriptorCache.getMutex());
    descriptorCache.clearLocked();
    const std::lock_guard<std::mutex> checkpoints (checkpointMutex);
    for (const auto& waiter : checkpointWaiters)
    {
        try
        {
            waiter->event.set();
        }
        catch (...)
        {
        }
    }
    checkpointWaiters.clear();

    notifyConnectionListeners (&ConnectionListener::clientDisconnected);
}

void Client::teardownSockets()
{
    std::string publish, wake;
    {
        const std::lock_guard<std::mutex> lock (endpointMutex);
        publish = publishEndpoint;
        wake = wakeUpEndpoint;
    }

    // Both sockets are closed whatever the term-endpoint calls report: a socket
    // left open would hold the shared context at shutdown.
    if (subscriberSocket != nullptr)
    {
        try
        {
            subscriberSocket->disconnect (publish);
        }
        catch (const zmq::error_t&)
        {
        }
        subscriberSocket->close();
        subscriberSocket.reset();
    }

    if (wakeUpSocket != nullptr)
    {
        try
        {
            wakeUpSocket->unbind (wake);
        }
        catch (const zmq::error_t&)
        {
        }
        wakeUpSocket->close();
        wakeUpSocket.reset();
    }
}

std::vector<std::shared_ptr<ServerMessageListener>> Client::takeConnectionProxies()
{
    std::shared_ptr<RemoteSoundLibrary> library;
    std::shared_ptr<RemotePerformanceMixerFeedback> feedback;
    {
        const std::lock_guard<std::mutex> lock (proxyMutex);
        library.swap (soundLibrary);
        feedback.swap (mixerFeedback);
    }

    // Holders elsewhere keep working objects that no longer reach this client.
    std::vector<std::shared_ptr<ServerMessageListener>> taken;
    if (library != nullptr)
    {
        library->detachFromClient();
        taken.push_back (std::move (library));
    }
    if (feedback != nullptr)
    {
        feedback->detachFromClient();
        taken.push_back (std::move (feedback));
    }
    return taken;
}

void Client::retireConnectionProxies()
{
    for (auto& proxy : takeConnectionProxies())
        retiredProxies.push_back (std::move (proxy));
}

void Client::deleteRetiredProxies()
{
    std::vector<std::shared_ptr<ServerMessageListener>> retired;
    retired.swap (retiredProxies);
    retired.clear();
}

//==============================================================================
void Client::quitServer()
{
    const auto stub = getClientServiceStub();
    if (stub == nullptr)
        return;

    ServerQuitRequest request;
    ServerQuitResponse response;
    try
    {
        stub->Quit (request, &response, getDefaultDeadline());
    }
    catch (const std::exception&)
    {
    }
}

void Client::setDateTime()
{
    setDateTime (std::time (nullptr));
}

void Client::setDateTime (std::time_t utcTime)
{
    const auto stub = getClientServiceStub();
    if (stub == nullptr)
        return;

    std::tm utc {};
    if (gmtime_r (&utcTime, &utc) == nullptr)
        return;

    SetDateTimeRequest request;
    SetDateTimeResponse response;
    request.set_year (static_cast<std::uint32_t> (utc.tm_year + 1900));
    request.set_month (static_cast<std::uint32_t> (utc.tm_mon)); // 0 for January: the instrument's counting
    request.set_day (static_cast<std::uint32_t> (utc.tm_mday));
    request.set_hour (static_cast<std::uint32_t> (utc.tm_hour));
    request.set_minute (static_cast<std::uint32_t> (utc.tm_min));
    request.set_second (static_cast<std::uint32_t> (utc.tm_sec));
    try
    {
        stub->SetDateTime (request, &response, getDefaultDeadline());
    }
    catch (const std::exception&)
    {
    }
}

bool Client::writeGlobalSettings()
{
    if (! isConnected())
        return false;

    const auto stub = getFileSystemServiceStub();
    if (stub == nullptr)
        return false;

    WriteGlobalSettingsRequest request;
    WriteGlobalSettingsResponse response;
    try
    {
        stub->WriteGlobalSettings (request, &response, getDefaultDeadline());
    }
    catch (const std::exception&)
    {
        return false;
    }
    return response.result() == RESULT_OK;
}

//==============================================================================
bool Client::checkpoint (std::uint32_t timeoutMs)
{
    // Without a receive thread the notification could never be seen.
    const auto stub = getClientServiceStub();
    if (stub == nullptr || ! isConnected())
        return false;

    std::shared_ptr<CheckpointWaiter> waiter;
    {
        const std::lock_guard<std::mutex> lock (checkpointMutex);
        CheckpointRequest request;
        CheckpointResponse response;
        try
        {
            stub->Checkpoint (request, &response, getDefaultDeadline());
        }
        catch (const std::exception&)
        {
            return false;
        }

        // A closing that already released the waiters would never release
        // this one.
        if (response.result() != RESULT_OK || ! isConnected())
            return false;

        waiter = std::make_shared<CheckpointWaiter> (response.checkpoint_id());
        checkpointWaiters.push_back (waiter);
    }

    struct Unlist
    {
        Client& client;
        const std::shared_ptr<CheckpointWaiter>& waiter;

        ~Unlist()
        {
            const std::lock_guard<std::mutex> lock (client.checkpointMutex);
            auto& list = client.checkpointWaiters;
            list.erase (std::remove (list.begin(), list.end(), waiter), list.end());
        }
    } const unlist { *this, waiter };

    if (isReceiveThread())
        return waitForCheckpointOnReceiveThread (*waiter, timeoutMs);

    try
    {
        waiter->event.tryWait (static_cast<long> (timeoutMs));
    }
    catch (...)
    {
        return false;
    }
    return waiter->reached.load();
}

bool Client::waitForCheckpointOnReceiveThread (CheckpointWaiter& waiter, std::uint32_t timeoutMs)
{
    // The thread cannot wait for its own delivery, so it reads on, delivering
    // what comes before the checkpoint.
    const std::uint32_t start = Time::getMillisecondCounter();
    const std::uint32_t end = start + timeoutMs;

    for (;;)
    {
        if (! isConnected())
            return false;

        const bool goOn = processNextMessage (waiter.checkpointId, true);
        if (waiter.reached.load())
            return true;

        // Woken for a disconnect, or closed: the loop must end, so must this.
        if (! goOn)
            return false;

        const std::uint32_t now = Time::getMillisecondCounter();
        bool timedOut = false;
        if (end > start)
            timedOut = now < start || now > end;
        else if (end < start)
            timedOut = now < start && now > end;

        if (timedOut)
            return false;
    }
}

void Client::signalCheckpoint (std::uint32_t checkpointId)
{
    const std::lock_guard<std::mutex> lock (checkpointMutex);
    for (const auto& waiter : checkpointWaiters)
    {
        if (waiter->checkpointId == checkpointId)
        {
            waiter->reached = true;
            waiter->event.set();
        }
    }
}

//==============================================================================
void Client::run()
{
    receiveThreadId = Thread::getCurrentThreadId();
    loopMustEnd = false;

    try
    {
        while (! exitRequested.load())
            if (! processNextMessage (0, false))
                break;
    }
    catch (...)
    {
        // Whatever broke the loop (ZeroMQ, an event, a listener), a connection
        // without its reader would look alive forever: close it as lost.
        try
        {
            closeConnection (true);
        }
        catch (...)
        {
        }
    }

    deleteRetiredProxies();
    deletePendingObjects();
    receiveThreadId = 0;
}

bool Client::endLoop()
{
    loopMustEnd = true;
    return false;
}

bool Client::moreInputQueued()
{
    if (subscriberSocket == nullptr)
        return false;
    try
    {
        return (subscriberSocket->get (zmq::sockopt::events) & ZMQ_POLLIN) != 0;
    }
    catch (const zmq::error_t&)
    {
        return false;
    }
}

bool Client::processNextMessage (std::uint32_t waitCheckpointId, bool waiting)
{
    if (loopMustEnd || disconnected.load())
        return endLoop();

    const StepScope step (stepDepth);

    pollItems[0].revents = 0;
    pollItems[1].revents = 0;
    try
    {
        zmq::poll (pollItems, 2, std::chrono::milliseconds (pollTimeoutMs));
    }
    catch (const zmq::error_t& e)
    {
        if (e.num() != EINTR)
        {
            closeConnection (true);
            return endLoop();
        }
        pollItems[0].revents = 0;
        pollItems[1].revents = 0;
    }

    // The wake-up byte stays unread: the socket goes with the closing.
    if ((pollItems[1].revents & ZMQ_POLLIN) != 0)
        return endLoop();

    if ((pollItems[0].revents & ZMQ_POLLIN) == 0)
    {
        if (++idlePolls >= maxIdlePolls)
        {
            closeConnection (true);
            return endLoop();
        }
        if (stepDepth == 1)
            deletePendingObjects();
        return true;
    }

    bool received = false;
    try
    {
        received = subscriberSocket->recv (receiveBuffer, zmq::recv_flags::none).has_value();
    }
    catch (const zmq::error_t& e)
    {
        if (e.num() != EINTR && e.num() != EAGAIN)
        {
            closeConnection (true);
            return endLoop();
        }
    }

    idlePolls = 0;

    if (received)
    {
        switch (handleMessageBytes (receiveBuffer.data(), receiveBuffer.size(), waitCheckpointId, waiting))
        {
            case MessageOutcome::handled:
                break;
            case MessageOutcome::checkpointReached:
                return true;
            case MessageOutcome::connectionEnded:
                return endLoop();
        }
    }

    if (loopMustEnd)
        return false;

    // Only the outermost step deletes: a nested one runs inside a delivery
    // that may still be using a released object.
    if (stepDepth == 1)
        deletePendingObjects();
    return true;
}

Client::MessageOutcome Client::handleMessageBytes (const void* data, std::size_t size,
                                                   std::uint32_t waitCheckpointId, bool waiting)
{
    ServerPublishMessage message;
    const bool parsed = size <= static_cast<std::size_t> (INT_MAX)
                        && message.ParseFromArray (data, static_cast<int> (size));
    const auto kind = parsed ? message.server_message_type_case()
                             : ServerPublishMessage::SERVER_MESSAGE_TYPE_NOT_SET;

    // The heartbeat is judged on what was received: a ping counts before the
    // silence is measured, and while more messages wait in the queue (this
    // thread was held up, not the instrument) the judgement waits for them,
    // since a ping among them proves the instrument alive.
    {
        const double now = Time::getMillisecondCounterHiRes();
        if (kind == ServerPublishMessage::kServerPing)
        {
            lastHeard = now;
        }
        else if ((now - lastHeard) / 1000.0 > heartbeatLimitSeconds && ! moreInputQueued())
        {
            closeConnection (true);
            return MessageOutcome::connectionEnded;
        }
    }

    if (parsed)
    {
        switch (kind)
        {
            case ServerPublishMessage::kServerQuitting:
                closeConnection (true);
                return MessageOutcome::connectionEnded;

            case ServerPublishMessage::kServerPing:
                break;

            case ServerPublishMessage::kCheckpoint:
            {
                const std::uint32_t id = message.checkpoint().checkpoint_id();
                signalCheckpoint (id);
                if (waiting && id == waitCheckpointId)
                    return MessageOutcome::checkpointReached;
                break;
            }

            case ServerPublishMessage::kSynthRunningChanged:
                synthAvailable = message.synth_running_changed().running();
                notifyConnectionListeners (&ConnectionListener::synthRunningChanged);
                break;

            case ServerPublishMessage::kObjectRenamed:
                handleObjectRenamed (message.object_id(), message.object_renamed().name());
                dispatchServerMessage (message);
                break;

            case ServerPublishMessage::kObjectChildChanged:
                handleObjectChildChanged (message.object_child_changed().old_child_object_id());
                dispatchServerMessage (message);
                break;

            default:
                dispatchServerMessage (message);
                break;
        }
    }

    return MessageOutcome::handled;
}

bool Client::handlePublishMessage (const void* data, std::size_t size)
{
    const bool goesOn = handleMessageBytes (data, size, 0, false) != MessageOutcome::connectionEnded;
    // As the receive loop does after each message; inside one of its own
    // deliveries a released object may still be in use.
    if (! isReceiveThread())
        deletePendingObjects();
    return goesOn;
}

void Client::dispatchServerMessage (const ServerPublishMessage& message)
{
    const std::int64_t objectId = message.object_id();

    if (message.server_message_type_case() == ServerPublishMessage::kObjectDeleted)
        forgetObjectId (objectId);

    std::shared_ptr<ServerListenerList> listeners;
    {
        const std::lock_guard<std::mutex> lock (listenerMutex);
        const auto entry = serverMessageListeners.find (objectId);
        if (entry == serverMessageListeners.end())
            return;
        listeners = entry->second;
    }

    // The list stays alive for the walk even when a closing inside a
    // listener's checkpoint wait empties the registry.
    listeners->call (&ServerMessageListener::handleServerMessage, message);
}

void Client::addServerMessageListener (std::int64_t objectId, ServerMessageListener* listener)
{
    if (listener == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (listenerMutex);
    if (! isConnected())
        return;

    auto& listeners = serverMessageListeners[objectId];
    if (listeners == nullptr)
        listeners = std::make_shared<ServerListenerList>();
    listeners->add (listener);
}

bool Client::removeServerMessageListener (std::int64_t objectId, ServerMessageListener* listener,
                                          bool waitForDelivery)
{
    if (listener == nullptr)
        return false;

    std::shared_ptr<ServerListenerList> listeners;
    {
        const std::lock_guard<std::mutex> lock (listenerMutex);
        if (! isConnected())
            return false;
        const auto entry = serverMessageListeners.find (objectId);
        // While connected every registration of the identifier is in this
        // one list: without it the listener is not registered at all.
        if (entry == serverMessageListeners.end())
            return true;
        listeners = entry->second;
    }

    if (waitForDelivery && ! isReceiveThread())
        listeners->removeAndWait (listener);
    else
        listeners->remove (listener);

    const std::lock_guard<std::mutex> lock (listenerMutex);
    const auto entry = serverMessageListeners.find (objectId);
    if (entry != serverMessageListeners.end() && entry->second == listeners && listeners->isEmpty())
        serverMessageListeners.erase (entry);
    return true;
}

std::size_t Client::countServerMessageListeners (std::int64_t objectId) const
{
    std::shared_ptr<ServerListenerList> listeners;
    {
        const std::lock_guard<std::mutex> lock (listenerMutex);
        const auto entry = serverMessageListeners.find (objectId);
        if (entry == serverMessageListeners.end())
            return 0;
        listeners = entry->second;
    }
    return listeners->size();
}

//==============================================================================
void Client::deleteObjectLater (Object* object)
{
    if (object == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (deletionMutex);
    objectsToDelete.insert (object);
}

void Client::deletePendingObjects()
{
    for (;;)
    {
        Object* object = nullptr;
        {
            // Taken out before it is deleted: no second deleter can find it,
            // and a new object at the same address can be queued again.
            const std::lock_guard<std::mutex> lock (deletionMutex);
            if (objectsToDelete.empty())
                return;
            object = *objectsToDelete.begin();
            objectsToDelete.erase (objectsToDelete.begin());
        }
        delete object;
    }
}

//==============================================================================
void Client::handleObjectRenamed (std::int64_t objectId, const std::string& newName)
{
    const std::lock_guard<std::recursive_mutex> lock (directoryLock);
    objectIndex.rename (objectId, newName);
}

void Client::handleObjectChildChanged (std::int64_t oldChildObjectId)
{
    // Everything below the replaced child; the proxies live on for their
    // holders, and later lookups fetch fresh ones.
    const std::lock_guard<std::recursive_mutex> lock (directoryLock);
    for (RemoteObject* object : objectIndex.findDescendants (oldChildObjectId))
        objectIndex.remove (object);
}

void Client::forgetObjectId (std::int64_t objectId)
{
    const std::lock_guard<std::recursive_mutex> lock (directoryLock);
    objectIndex.forgetId (objectId);
}

//==============================================================================
void deleteRpc (rpcz::rpc* rpc)
{
    delete rpc;
}

} // namespace Lumerant
