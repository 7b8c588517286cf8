#pragma once

#include "instrument-sim/ClientServiceSim.h"
#include "instrument-sim/Fault.h"
#include "instrument-sim/ObjectServiceSim.h"
#include "instrument-sim/ParameterDescriptorServiceSim.h"
#include "instrument-sim/UndoServiceSim.h"
#include "instrument-sim/RequestLog.h"

#include "API/Message/ServerMessages.pb.h"

#include <google/protobuf/descriptor.h>
#include <zmq.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace InstrumentSim {

class SimulatedInstrument;
class SoundLibrarySim;

/** Something the instrument saw that a well-behaved client never sends. */
struct ProtocolViolation
{
    std::string what;
    std::string service;
    std::string method;
    std::string peer;
};

/** What a handler sees of one call, and how it may shape the answer. */
class CallContext
{
public:
    CallContext (SimulatedInstrument& sim, const RequestRecord& req) : instrument (sim), request (req) {}

    SimulatedInstrument& instrument;
    /** Service, method, peer, identifier and time; the payload is the
        handler's argument, not yet in here. */
    const RequestRecord& request;

    /** Answer with an error header instead of the returned payload. */
    void fail (int32_t applicationError, std::string text, int status = 4)
    {
        error = ErrorStatus { status, applicationError, std::move (text) };
    }

    /** Send nothing back (the actions after the reply still run). */
    void suppressReply() { suppressed = true; }

    /** Runs on the instrument's thread once the reply has left (or would have
        left, when a fault drops it). */
    void afterReply (std::function<void()> action) { after.push_back (std::move (action)); }

private:
    friend class SimulatedInstrument;
    std::optional<ErrorStatus> error;
    bool suppressed = false;
    std::vector<std::function<void()>> after;
};

/** A raw handler: request payload in, response payload out. Runs on the
    instrument's thread. */
using Handler = std::function<std::string (const std::string& request, CallContext& context)>;

/**
 * A simulated instrument: a ROUTER on the RPC port and a PUB on the next port,
 * served by a thread of its own. Calls are dispatched to handlers registered
 * per (service, method); ClientService, the sound library over an empty
 * record store, and the object, parameter-descriptor and undo services
 * (over a small object tree) are installed by default.
 *
 * Every public member may be called from any thread. Handlers, scheduled
 * actions and after-reply actions run on the instrument's thread.
 */
class SimulatedInstrument
{
public:
    struct Config
    {
        /** "inproc" or a loopback address (127.x.y.z). */
        std::string host = "127.0.0.2";
        int port = 50000;
        /** Heartbeat period; zero sends none. */
        std::chrono::milliseconds pingInterval { 1000 };
        /** Keep request payloads in the log (turn off for bulk transfers). */
        bool logRequestPayloads = true;
        /** Calls of unknown services or methods also count as violations. */
        bool unknownCallsAreViolations = true;
    };

    /** `context` is required for the "inproc" host (inproc endpoints work only
        within one context) and optional otherwise; it must outlive this. */
    explicit SimulatedInstrument (Config config, zmq::context_t* context = nullptr);
    SimulatedInstrument() : SimulatedInstrument (Config {}) {}
    ~SimulatedInstrument();

    SimulatedInstrument (const SimulatedInstrument&) = delete;
    SimulatedInstrument& operator= (const SimulatedInstrument&) = delete;

    /** Binds both endpoints and starts the thread. Throws zmq::error_t when a
        bind fails (nothing stays bound), std::invalid_argument for a host
        that is neither "inproc" nor loopback, std::logic_error when running. */
    void start();

    /** Starts on the first free pair (P, P+1) in [first, last], trying from a
        point that depends on the process so parallel test programs rarely
        collide; returns P. Throws std::runtime_error when none is free. */
    int startOnFreePort (int first, int last);

    /** Stops the thread and closes both endpoints; delayed and held replies are
        dropped. The instrument can be started again, keeping its state. */
    void stop();
    bool isRunning() const;

    /** The port may change while startOnFreePort runs; port() is safe then. */
    const Config& config() const { return cfg; }
    int port() const;
    /** Endpoints to connect to, e.g. "tcp://127.0.0.2:50000" or "inproc://50000". */
    std::string rpcEndpoint() const;
    std::string publishEndpoint() const;

    // Handlers ---------------------------------------------------------------

    /** Installs (or replaces) the handler of a method of the schema; throws
        std::invalid_argument when the schema has no such method. */
    void setHandler (const std::string& service, const std::string& method, Handler handler);
    void removeHandler (const std::string& service, const std::string& method);

    /** A typed handler: the request parsed as Req (one that does not parse is
        answered with INVALID_MESSAGE and recorded as a violation), the
        response serialised from Resp. Throws std::invalid_argument when the
        types are not the method's. */
    template <class Req, class Resp>
    void on (const std::string& service, const std::string& method,
             std::function<void (const Req&, Resp&, CallContext&)> handler)
    {
        checkTypes (service, method, Req::descriptor(), Resp::descriptor());
        setHandler (service, method, [handler] (const std::string& bytes, CallContext& context) {
            Req request;
            if (! request.ParseFromString (bytes))
            {
                context.instrument.rejectUnparseableRequest (context);
                return std::string();
            }
            Resp response;
            handler (request, response, context);
            return response.SerializeAsString();
        });
    }

    /** The schema's description of a method, or null. */
    static const google::protobuf::MethodDescriptor* findMethod (const std::string& service,
                                                                 const std::string& method);
    static const google::protobuf::ServiceDescriptor* findService (const std::string& service);

    // Faults -----------------------------------------------------------------

    /** Applies `fault` to the next `times` calls of (service, method), or to
        all of them when `times` is negative. "*" matches any service or
        method. Rules are tried in the order they were added. */
    void addFault (const std::string& service, const std::string& method, Fault fault, int times = -1);
    void clearFaults();

    /** Sends the replies kept back by Fault::hold, newest first by default. */
    void releaseHeld (bool newestFirst = true);
    std::size_t heldCount() const;
    bool waitForHeld (std::size_t count, std::chrono::milliseconds timeout) const;

    // Publish channel --------------------------------------------------------

    /** Queues a message for the publish socket; false when not running. */
    bool publish (const VeskProtocolMessage::ServerPublishMessage& message);
    bool publishRaw (std::string bytes);
    void setPingInterval (std::chrono::milliseconds interval);
    /** While paused the channel is silent: pings, notifications and anything
        published are dropped, as from an instrument that stopped talking. */
    void setPublishingPaused (bool paused) { publishingPaused = paused; }
    std::uint64_t publishedCount() const { return published.load(); }

    /** Runs `action` on the instrument's thread after `delay`; false when not
        running. Pending actions are dropped by stop(). */
    bool schedule (std::chrono::milliseconds delay, std::function<void()> action);

    // Observation ------------------------------------------------------------

    RequestLog& log() { return requests; }
    const RequestLog& log() const { return requests; }

    void recordViolation (ProtocolViolation violation);
    std::vector<ProtocolViolation> violations() const;
    void clearViolations();

    ClientServiceSim& clientService() { return *clientSim; }
    /** The sound library and its record store (empty until filled). */
    SoundLibrarySim& soundLibrary() { return *soundLibrarySim; }
    ObjectServiceSim& objectService() { return *objectSim; }
    ParameterDescriptorServiceSim& parameterDescriptorService() { return *descriptorSim; }
    UndoServiceSim& undoService() { return *undoSim; }

    /** Used by typed handlers for a request that does not parse. */
    void rejectUnparseableRequest (CallContext& context);

private:
    struct Reply
    {
        std::vector<std::string> frames;  // routing identity first; empty: nothing to send
        bool duplicate = false;
        std::vector<std::function<void()>> after;
    };

    struct FaultRule
    {
        std::string service;
        std::string method;
        Fault fault;
        int remaining;
    };

    void run();
    void loopOnce();
    bool post (std::function<void()> command);
    std::string endpoint (int portNumber) const;
    bool onOwnThread() const;
    void closeSockets();

    bool runPostedCommands();  // false once a stop was requested
    void receiveRequests();
    void handleRequest (std::vector<zmq::message_t>& parts);
    std::optional<Fault> takeFault (const std::string& service, const std::string& method);
    Reply shapeReply (const std::string& identity, const std::string& eventId, const ErrorStatus* error,
                      std::string payload, const Fault& fault) const;
    void deliver (Reply reply, bool hold);
    void sendReply (Reply& reply);
    void sendFrames (const std::vector<std::string>& frames);
    void publishNow (const std::string& bytes);
    void addTask (std::chrono::steady_clock::time_point when, std::function<void()> action);
    void runDueTasks();
    void pingIfDue();

    void checkTypes (const std::string& service, const std::string& method,
                     const google::protobuf::Descriptor* request,
                     const google::protobuf::Descriptor* response) const;

    Config cfg;
    zmq::context_t* zmqContext;
    std::unique_ptr<zmq::context_t> ownContext;

    // Created by start(), used only by the thread, closed by stop() after the join.
    zmq::socket_t router;
    zmq::socket_t pub;
    zmq::socket_t wakeReceiver;
    std::string boundRpc, boundPub, wakeEndpoint;

    mutable std::mutex lifecycleMutex;
    std::thread thread;

    // Guards the wake sender and the command queue; `running` is the thread's
    // life as seen from other threads.
    mutable std::mutex postMutex;
    zmq::socket_t wakeSender;
    bool running = false;
    std::deque<std::function<void()>> commands;
    std::atomic<bool> stopRequested { false };

    // Thread-only state.
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks;
    std::chrono::steady_clock::time_point nextPing;
    std::chrono::milliseconds currentPingInterval { 0 };

    std::atomic<long long> pingIntervalMs;
    std::atomic<std::uint64_t> published { 0 };
    std::atomic<bool> publishingPaused { false };

    mutable std::mutex handlerMutex;
    std::map<std::pair<std::string, std::string>, Handler> handlers;

    mutable std::mutex faultMutex;
    std::vector<FaultRule> faults;

    mutable std::mutex heldMutex;
    mutable std::condition_variable heldChanged;
    std::vector<Reply> held;

    mutable std::mutex violationMutex;
    std::vector<ProtocolViolation> violationList;

    RequestLog requests;
    std::unique_ptr<ClientServiceSim> clientSim;
    std::unique_ptr<SoundLibrarySim> soundLibrarySim;
    std::unique_ptr<ObjectServiceSim> objectSim;
    std::unique_ptr<ParameterDescriptorServiceSim> descriptorSim;
    std::unique_ptr<UndoServiceSim> undoSim;
};

} // namespace InstrumentSim
