#pragma once

#include "client/LockedListenerList.h"
#include "client/ObjectDirectory.h"
#include "client/ObjectIndex.h"
#include "client/ParameterDescriptorCache.h"
#include "client/Thread.h"

#include <zmq.hpp>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rpcz
{
class application;
class rpc;
}

namespace VeskProtocolMessage
{
class GetModulatedValuesAndSourcesRequest;
class GetModulatedValuesAndSourcesResponse;
class ServerPublishMessage;
class ClientService_Stub;
class ObjectService_Stub;
class ParameterDescriptorService_Stub;
class UndoService_Stub;
class EventService_Stub;
class SoundLibraryService_Stub;
class FileSystemService_Stub;
}

namespace Lumerant
{

class Object;
class ParameterDescriptorRemapping;
class ParameterDescriptorRemappingSet;
class RemoteEventManager;
class RemoteObject;
class RemoteParameterDescriptor;
class RemotePerformanceMixerFeedback;
class ServerMessageListener;

/**
 * The connection to one instrument at a time: identification, registration as
 * a client, one service stub per instrument service, and the receive thread
 * "Client" that follows the publish channel, judges the connection's liveness
 * and hands every notification to the listeners of its object identifier.
 *
 * A subclass disconnects in its own destructor, so that the receive thread
 * has ended before any part of the object is destroyed.
 *
 * connect, disconnect and the destructor belong to one application thread.
 * Everything else may be used from any thread. A connection found lost is
 * closed on the receive thread; exactly one closing runs per connection,
 * whichever thread finds the end first.
 */
class Client : public ObjectDirectory, public Thread
{
public:
    /** Connection events; all do nothing unless overridden. clientConnected
        runs on the thread that connects; the closing pair on the thread that
        disconnects, or on the receive thread when the connection is lost;
        synthRunningChanged on the receive thread. clientDisconnected runs
        with the client's directory, deferred-deletion, descriptor and
        checkpoint locks held: it must not call checkpoint or release
        remote objects. */
    class ConnectionListener
    {
    public:
        virtual ~ConnectionListener() = default;
        virtual void clientConnected (Client* client) {}
        virtual void clientDisconnecting (Client* client) {}
        virtual void clientDisconnected (Client* client) {}
        virtual void synthRunningChanged (Client* client) {}
    };

    /** Results of connect. */
    enum ConnectResult
    {
        connected = 0,
        hostNotFound = 1,
        socketSetupFailed = 2,
        registrationRefused = 3,
        identificationFailed = 4,
        wrongApi = 5,
        wrongProduct = 6
    };

    static constexpr std::int32_t defaultDeadlineMs = 5000;
    static constexpr std::int32_t defaultLongDeadlineMs = 300000;
    static constexpr int pollTimeoutMs = 1000;
    static constexpr int maxIdlePolls = 3;
    static constexpr double heartbeatLimitSeconds = 20.0;
    static constexpr int removeDeadlineMs = 500;

    Client();
    ~Client() override;

    Client (const Client&) = delete;
    Client& operator= (const Client&) = delete;

    //==============================================================================
    // ObjectDirectory

    Object::Ptr getObject (std::int64_t objectId) override;
    Object::Ptr getObject (const std::string& path) override;
    bool getObjects (const std::vector<std::string>& paths, std::vector<Object::Ptr>& objects) override;
    bool getObjectTree (const std::string& path, std::vector<Object::Ptr>& objects) override;
    RemoteFileSystem* getFileSystem() override;
    RemoteSoundLibrary* getSoundLibrary() override;
    std::string getProductName() override;
    std::string getProductNameCode() override;
    std::string getProductVersion() override;
    std::string getSystemArchitecture() override;
    std::string getProductModelName() override;

    /** What the instrument must report; "" and 0 here. */
    virtual const char* getApiName();
    virtual std::int32_t getApiVersion();

    //==============================================================================
    // Connection

    /** Connects to the instrument at host (a name, an address, or "inproc"
        for in-process endpoints) on the RPC port, publish channel on the next
        port. Returns a ConnectResult. A connection still open is closed
        first. Throws std::out_of_range for an empty host. */
    int connect (const std::string& newClientName, const std::string& newClientVersion, const std::string& host,
                 int port, const std::string& expectedProductName);

    /** Closes the connection; does nothing when not connected. Waits for the
        receive thread to end, so it must not be called from it (there it
        does nothing). */
    void disconnect();

    bool isConnected() const noexcept { return ! disconnected.load(); }

    void addConnectionListener (ConnectionListener* listener);
    void removeConnectionListener (ConnectionListener* listener);

    //==============================================================================
    // Calls through the client service; each does nothing (or reports failure)
    // before the first connect.

    /** Asks the instrument to quit; the connection ends with its
        server_quitting notification. */
    void quitServer();

    /** Sets the instrument's clock from the computer's UTC time. The month
        goes out counted from 0, as the instrument expects. */
    void setDateTime();
    void setDateTime (std::time_t utcTime);

    /** Asks the instrument for a checkpoint and waits until it has published
        it, so that every notification published before has been delivered.
        Objects released before it may still be deleted on the receive thread
        after it returns. False on failure, on timeout and when the connection
        closes. */
    bool checkpoint (std::uint32_t timeoutMs);

    /** FileSystemService.WriteGlobalSettings, only while connected. */
    bool writeGlobalSettings();

    //==============================================================================
    // Publish notifications

    /** Registers a listener for the notifications addressed to objectId;
        ignored while not connected. During a delivery a new listener is not
        called for the current message. */
    void addServerMessageListener (std::int64_t objectId, ServerMessageListener* listener);

    /** After this returns the listener is not called again. Off the receive
        thread it also waits for a call to it already under way there, so the
        caller may destroy it; a caller holding a lock that listeners take
        passes false (remote objects, which are deleted on the receive thread,
        do). Ignored while not connected.

        True while connected: no delivery can reach the listener any more,
        except one already running on the calling thread, whether the
        registration was taken out here or the listener was never registered.
        False for a null listener, which is never registered, and while not
        connected (also while the connection closes): the closed connection's
        listeners are left as they are, and a delivery that was already
        walking them may still call it. */
    bool removeServerMessageListener (std::int64_t objectId, ServerMessageListener* listener,
                                      bool waitForDelivery = true);

    /** Listeners registered for objectId (entries removed during a delivery
        not counted). */
    std::size_t countServerMessageListeners (std::int64_t objectId) const;

    /** Handles one serialized publish message as the receive thread handles
        each message it takes from the publish channel: the heartbeat
        judgement, the client's own kinds, then the listeners of the message's
        object, and the deletion of released objects afterwards. False when the
        message ended the connection. While a connection is open only the
        receive thread handles messages; another thread may call this only
        while no receive thread runs (before the first connect or after a
        disconnect), as a fuzzing harness does. */
    bool handlePublishMessage (const void* data, std::size_t size);

    /** Queues a released remote object; the receive thread deletes it after
        the message it is handling, or closing does. */
    void deleteObjectLater (Object* object);
    void deletePendingObjects();

    //==============================================================================
    // The object directory: what it has handed out, by identifier and path.
    // Each object returned carries a reference for the caller.

    /** Directory only, no call; null when not connected. */
    Object::Ptr findObject (std::int64_t objectId);
    Object::Ptr findObject (const std::string& path);

    /** Directory only, under the directory lock, no reference taken; an
        invalid object found is taken out and null returned. */
    RemoteObject* lookupObjectById (std::int64_t objectId);
    RemoteObject* lookupObjectByPath (const std::string& path);

    void registerObject (const std::string& path, RemoteObject* object);
    void unregisterObject (RemoteObject* object);
    std::size_t countRegisteredObjects();

    /** ObjectService.GetID; 0 on any failure. */
    std::int64_t getObjectId (const std::string& path);

    /** Appends the targets; false when the instrument could not be asked or
        answered with a failure. */
    bool collectModulationTargets (std::int64_t objectId, std::vector<Object::Ptr>& targets);

    Object::Ptr getProgramFromPool (std::int64_t poolId);
    Object::Ptr getPerformanceFromPool (std::int64_t poolId);

    /** True only when the answer is OK and brings one value per object and one
        per source; the lists are emptied first and filled only then. */
    bool getModulatedValuesAndSources (const VeskProtocolMessage::GetModulatedValuesAndSourcesRequest& request,
                                       std::vector<float>& objectValues, std::vector<float>& sourceValues);
    bool getModulatedValuesAndSources (const std::vector<std::string>& paths,
                                       const std::vector<std::pair<Object*, std::int32_t>>& sources,
                                       std::vector<float>& objectValues, std::vector<float>& sourceValues);
    bool getModulatedValuesAndSources (const std::vector<Object*>& objects,
                                       const std::vector<std::pair<Object*, std::int32_t>>& sources,
                                       std::vector<float>& objectValues, std::vector<float>& sourceValues);
    bool getModulatedValues (const std::vector<Object*>& objects, std::vector<float>& values);
    static void copyModulatedValues (const VeskProtocolMessage::GetModulatedValuesAndSourcesResponse& response,
                                     std::vector<float>& objectValues, std::vector<float>& sourceValues);

    //==============================================================================
    // Parameter descriptors

    /** The live descriptor of the identifier, built (with a GetDigest call)
        when there is none; never empty. */
    std::shared_ptr<RemoteParameterDescriptor> getParameterDescriptor (std::int64_t descriptorId);

    /** Fetches in one call the listed descriptors the cache does not know and
        appends them to the output, which keeps them alive. */
    void prefetchParameterDescriptors (const std::vector<std::int64_t>& descriptorIds,
                                       std::vector<std::shared_ptr<RemoteParameterDescriptor>>& descriptors);

    /** Called by a descriptor going away: its own entry leaves the cache. */
    void forgetParameterDescriptor (std::int64_t descriptorId, const RemoteParameterDescriptor* descriptor);
    std::size_t countCachedParameterDescriptors() { return descriptorCache.size(); }

    void addParameterRemappingSet (const std::shared_ptr<ParameterDescriptorRemappingSet>& set);
    void removeParameterRemappingSet (const std::shared_ptr<ParameterDescriptorRemappingSet>& set);
    std::shared_ptr<ParameterDescriptorRemapping> findParameterDescriptorRemapping (const std::string& descriptorName);

    //==============================================================================
    // Accessors

    std::int32_t getDefaultDeadline() const noexcept { return defaultDeadline.load(); }
    void setDefaultDeadline (std::int32_t milliseconds) noexcept { defaultDeadline = milliseconds; }
    std::int32_t getLongDeadline() const noexcept { return longDeadline.load(); }
    void setLongDeadline (std::int32_t milliseconds) noexcept { longDeadline = milliseconds; }

    bool isSynthAvailable() const noexcept { return synthAvailable.load(); }
    std::int32_t getClientId() const noexcept { return clientId.load(); }

    std::string getUniqueSystemId();
    std::string getRejectionReason();
    std::string getClientName();
    std::string getClientVersion();

    std::string getRpcEndpoint();
    std::string getPublishEndpoint();

    RemoteEventManager* getEventManager() { return eventManager.get(); }

    /** The connection's sound library and mixer feedback, null while not
        connected. A holder of the shared form may go on using it after the
        connection closed: it is then detached and its calls fail. */
    std::shared_ptr<RemoteSoundLibrary> getSharedSoundLibrary() const;
    std::shared_ptr<RemotePerformanceMixerFeedback> getSharedPerformanceMixerFeedback() const;
    RemotePerformanceMixerFeedback* getPerformanceMixerFeedback();

    /** The stubs of the last connect, null before the first. A caller keeps
        its copy for the length of its call, so a reconnect never frees a stub
        under a running call. */
    std::shared_ptr<VeskProtocolMessage::ClientService_Stub> getClientServiceStub() const;
    std::shared_ptr<VeskProtocolMessage::ObjectService_Stub> getObjectServiceStub() const;
    std::shared_ptr<VeskProtocolMessage::ParameterDescriptorService_Stub> getParameterDescriptorServiceStub() const;
    std::shared_ptr<VeskProtocolMessage::UndoService_Stub> getUndoServiceStub() const;
    std::shared_ptr<VeskProtocolMessage::EventService_Stub> getEventServiceStub() const;
    std::shared_ptr<VeskProtocolMessage::SoundLibraryService_Stub> getSoundLibraryServiceStub() const;
    std::shared_ptr<VeskProtocolMessage::FileSystemService_Stub> getFileSystemServiceStub() const;

protected:
    /** The connect sequence proper, on the calling thread. */
    int establishConnection (const std::string& newClientName, const std::string& newClientVersion,
                             const std::string& rpcEndpointText, const std::string& publishEndpointText,
                             const std::string& expectedProductName);

    /** IdentifyServer and the checks of its answer: 0, 4, 5 or 6. */
    int identifyServer (const std::string& expectedProductName);

    /** The one closing sequence of a connection; a second call while or after
        it runs does nothing. */
    void closeConnection (bool connectionLost);

    /** Called once per connect after the client's own stubs exist, to create
        further stubs on the same endpoint; an exception fails the connect. */
    virtual void createServiceStubs();

    rpcz::application& getRpcApplication() { return *rpcApplication; }

    //==============================================================================
    // The receive thread

    void run() override;

    /** One step of the receive loop; false when the loop must end. While
        waiting, true as soon as checkpoint waitCheckpointId arrives. */
    bool processNextMessage (std::uint32_t waitCheckpointId, bool waiting);

    enum class MessageOutcome
    {
        handled,
        checkpointReached,  // the one a waiting step waits for
        connectionEnded
    };

    /** The handling of one received message, shared by the receive loop and
        handlePublishMessage. */
    MessageOutcome handleMessageBytes (const void* data, std::size_t size, std::uint32_t waitCheckpointId,
                                       bool waiting);

    void dispatchServerMessage (const VeskProtocolMessage::ServerPublishMessage& message);

private:
    struct CheckpointWaiter;
    using ServerListenerList = LockedListenerList<ServerMessageListener>;

    int addClient();
    void notifyConnectionListeners (void (ConnectionListener::*callback) (Client*));
    void wakeReceiveThread();
    void waitForReceiveThread();
    bool isReceiveThread() const noexcept;
    bool endLoop();
    void teardownSockets();
    void sendRemove();
    bool moreInputQueued();
    bool waitForCheckpointOnReceiveThread (CheckpointWaiter& waiter, std::uint32_t timeoutMs);
    void signalCheckpoint (std::uint32_t checkpointId);
    void retireConnectionProxies();
    void deleteRetiredProxies();

    /** Takes the connection's proxies out of the client, detached from it. */
    std::vector<std::shared_ptr<ServerMessageListener>> takeConnectionProxies();

    // The directory's side of kinds 22, 60 and 20, under the directory lock.
    void handleObjectRenamed (std::int64_t objectId, const std::string& newName);
    void handleObjectChildChanged (std::int64_t oldChildObjectId);
    void forgetObjectId (std::int64_t objectId);

    /** getObject by identifier or by path (the empty path is the root's): the
        directory's object, or a proxy fetched and registered; null when not
        connected or the instrument has no such object. */
    template <class Key>
    Object::Ptr findOrFetchObject (const Key& key);

    /** Under the directory lock: the object, or null once an object that is no
        longer valid has been taken out of the directory. */
    RemoteObject* keepIfValid (RemoteObject* object);

    //==============================================================================
    std::atomic<std::int32_t> defaultDeadline { defaultDeadlineMs };
    std::atomic<std::int32_t> longDeadline { defaultLongDeadlineMs };
    std::atomic<std::int32_t> clientId { -1 };
    std::atomic<bool> disconnected { true };
    std::atomic<bool> synthAvailable { false };
    int idlePolls = 0;      // receive thread only

    // The client's own name and version, the instrument's identity and the
    // rejection reason.
    std::mutex identityMutex;
    std::string clientName { "Unnamed Client" };
    std::string clientVersion;
    std::string productName, productNameCode, productVersion, uniqueSystemId, systemArchitecture,
        productModelName;
    std::string rejectionReason;

    LockedListenerList<ConnectionListener> connectionListeners;

    // One list per identifier, held by a delivery while it walks it.
    std::map<std::int64_t, std::shared_ptr<ServerListenerList>> serverMessageListeners;
    mutable std::mutex listenerMutex;

    // Guards the object directory; recursive, taken first.
    std::recursive_mutex directoryLock;
    ObjectIndex objectIndex;

    std::unique_ptr<RemoteEventManager> eventManager;
    std::unique_ptr<RemoteFileSystem> fileSystem;
    mutable std::mutex proxyMutex;
    std::shared_ptr<RemoteSoundLibrary> soundLibrary;
    std::shared_ptr<RemotePerformanceMixerFeedback> mixerFeedback;

    std::unique_ptr<zmq::socket_t> subscriberSocket;
    std::unique_ptr<zmq::socket_t> wakeUpSocket;
    std::mutex endpointMutex;
    std::string wakeUpEndpoint, publishEndpoint, rpcEndpoint;
    unsigned connectCount = 0;

    std::unique_ptr<rpcz::application> rpcApplication;
    zmq::message_t receiveBuffer;
    zmq::pollitem_t pollItems[2] {};

    mutable std::mutex stubMutex;
    std::shared_ptr<VeskProtocolMessage::ClientService_Stub> clientStub;
    std::shared_ptr<VeskProtocolMessage::ObjectService_Stub> objectStub;
    std::shared_ptr<VeskProtocolMessage::ParameterDescriptorService_Stub> parameterDescriptorStub;
    std::shared_ptr<VeskProtocolMessage::UndoService_Stub> undoStub;
    std::shared_ptr<VeskProtocolMessage::EventService_Stub> eventStub;
    std::shared_ptr<VeskProtocolMessage::SoundLibraryService_Stub> soundLibraryStub;
    std::shared_ptr<VeskProtocolMessage::FileSystemService_Stub> fileSystemStub;

    std::mutex deletionMutex;
    std::set<Object*> objectsToDelete;

    // Guards the waiters; held during the Checkpoint call, so that the
    // notification cannot be handled before its waiter is listed.
    std::mutex checkpointMutex;
    std::vector<std::shared_ptr<CheckpointWaiter>> checkpointWaiters;

    ParameterDescriptorCache descriptorCache;

    double lastHeard = 0;  // receive thread, and connect before it starts

    // Serialises connect, disconnect and the destructor.
    std::recursive_mutex lifecycleMutex;
    std::atomic<std::uint32_t> receiveThreadId { 0 };
    bool loopMustEnd = false;  // receive thread only
    int stepDepth = 0;         // receive thread only; above 1 inside a checkpoint wait

    // Proxies of a connection closed inside a delivery, deleted once the
    // delivery has unwound (receive thread only).
    std::vector<std::shared_ptr<ServerMessageListener>> retiredProxies;
};

/** Deletes a finished call; the completion of asynchronous calls whose answer
    nobody reads. */
void deleteRpc (rpcz::rpc* rpc);

} // namespace Lumerant
