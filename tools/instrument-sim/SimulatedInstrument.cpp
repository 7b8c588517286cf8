/*
 * Runs a simulated instrument on one background thread that owns a ROUTER socket for RPC requests
 * and a PUB socket for published messages. start binds RPC on the port and publish on the port
 * plus one, plus a private PAIR wake pipe, then launches run. run polls the router and wake pipe
 * with a timeout set by the earliest scheduled task or ping. Other threads hand work to that
 * thread through post, which queues a command and pokes the wake pipe. Each request is checked
 * against the rpcz framing, matched to a fault rule and a handler, logged, and then answered at
 * once, later, held or not at all.
 */
#include "instrument-sim/SimulatedInstrument.h"

#include "instrument-sim/EventServiceSim.h"
#include "instrument-sim/SoundLibrarySim.h"

#include "library/rpcz/rpcz.pb.h"

#include <zmq_addon.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

#if defined(__SANITIZE_THREAD__)
#define INSTRUMENT_SIM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define INSTRUMENT_SIM_TSAN 1
#endif
#endif

#ifdef INSTRUMENT_SIM_TSAN
// libzmq is not instrumented, so ThreadSanitizer cannot see how its queues hand
// data between threads; its own accesses are ignored. Weak, so that the
// transport's identical definition wins when a test links both.
extern "C" __attribute__ ((weak)) const char* __tsan_default_suppressions()
{
    return "called_from_lib:libzmq.so\n";
}
extern "C" void AnnotateIgnoreReadsBegin (const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd (const char* file, int line);
#endif

namespace InstrumentSim {

using Clock = std::chrono::steady_clock;

namespace {

// Set by run for its own thread, so onOwnThread can tell whether a caller may use the sockets
// directly. Being thread_local, it keeps two instruments in one process apart.
thread_local const SimulatedInstrument* instrumentOfThisThread = nullptr;
// Combined with the pid, this makes each wake endpoint name unique in the process, so several
// instruments, or restarts of one, never collide on an inproc name.
std::atomic<unsigned> wakeEndpointCounter { 0 };

constexpr int applicationErrorStatus = rpcz::rpc_response_header::APPLICATION_ERROR;

// Only loopback: a test peer must never be reachable from the network.
bool isLoopbackAddress (const std::string& host)
{
    int part = 0, digits = 0, value = 0, first = -1;
    for (std::size_t i = 0; i <= host.size(); ++i)
    {
        if (i == host.size() || host[i] == '.')
        {
            if (digits == 0 || value > 255)
                return false;
            if (part == 0)
                first = value;
            ++part;
            digits = value = 0;
        }
        else if (host[i] >= '0' && host[i] <= '9' && digits < 3)
        {
            value = value * 10 + (host[i] - '0');
            ++digits;
        }
        else
        {
            return false;
        }
    }
    return part == 4 && first == 127;
}

std::string bytesOf (const zmq::message_t& m)
{
    return std::string (static_cast<const char*> (m.data()), m.size());
}

// Field 1 as a varint; appended to a message it replaces an earlier field 1.
std::string varintField1 (int64_t value)
{
    // 0x08 is field 1 with the varint wire type. The value follows in 7-bit groups, low first,
    // with the top bit marking that more follow: 300 becomes 08 AC 02. Negative values go through
    // uint64_t and take ten bytes.
    std::string out (1, '\x08');
    auto v = static_cast<uint64_t> (value);
    do
    {
        auto b = static_cast<unsigned char> (v & 0x7f);
        v >>= 7;
        if (v != 0)
            b |= 0x80;
        out.push_back (static_cast<char> (b));
    } while (v != 0);
    return out;
}

const std::string& pingBytes()
{
    // A function-local static, so the ping is serialized once on first use and the same bytes are
    // reused for every ping.
    static const std::string bytes = [] {
        VeskProtocolMessage::ServerPublishMessage ping;
        ping.mutable_server_ping();
        return ping.SerializeAsString();
    }();
    return bytes;
}

// Frames from an in-process peer share their bytes with the sending thread,
// whose hand-over inside libzmq ThreadSanitizer cannot see. The instrument
// works on copies of its own, read with that check off.
void takeOwnCopies (std::vector<zmq::message_t>& parts)
{
#ifdef INSTRUMENT_SIM_TSAN
    AnnotateIgnoreReadsBegin (__FILE__, __LINE__);
    for (auto& part : parts)
    {
        // Each frame gets a fresh allocation, so later reads touch only memory this thread wrote.
        zmq::message_t copy (part.data(), part.size());
        part = std::move (copy);
    }
    AnnotateIgnoreReadsEnd (__FILE__, __LINE__);
#else
    // Without ThreadSanitizer, frames are used as received.
    static_cast<void> (parts);
#endif
}

} // namespace

// Each service simulator registers its default handlers here, so they exist before start.
// pingIntervalMs is the copy that setPingInterval may change from any thread.
SimulatedInstrument::SimulatedInstrument (Config config, zmq::context_t* ctx)
    : cfg (std::move (config)), zmqContext (ctx), pingIntervalMs (cfg.pingInterval.count())
{
    clientSim = std::make_unique<ClientServiceSim> (*this);
    soundLibrarySim = std::make_unique<SoundLibrarySim> (*this);
    objectSim = std::make_unique<ObjectServiceSim> (*this);
    descriptorSim = std::make_unique<ParameterDescriptorServiceSim> (*this);
    undoSim = std::make_unique<UndoServiceSim> (*this);
    installEventServiceDefaults (*this);
}

SimulatedInstrument::~SimulatedInstrument()
{
    // Does nothing if the instrument never started or is already stopped.
    stop();
}

// Lifecycle ------------------------------------------------------------------

void SimulatedInstrument::start()
{
    // lifecycleMutex serializes start, stop and port changes. A second start while the thread
    // lives throws.
    std::lock_guard<std::mutex> lock (lifecycleMutex);
    if (thread.joinable())
        throw std::logic_error ("the simulated instrument is already running");

    const bool inproc = cfg.host == "inproc";
    if (! inproc && ! isLoopbackAddress (cfg.host))
        throw std::invalid_argument ("host must be \"inproc\" or a 127.x.y.z address: " + cfg.host);
    // An inproc endpoint is visible only within one ZeroMQ context, so the client must share its
    // context.
    if (inproc && zmqContext == nullptr)
        throw std::invalid_argument ("the inproc host needs the client's ZeroMQ context");
    // The publish socket takes port + 1, so a TCP port stops at 65534 to leave 65535 for it.
    // inproc names have no such ceiling.
    if (cfg.port < 0 || (! inproc && cfg.port > 65534))
        throw std::invalid_argument ("port out of range: " + std::to_string (cfg.port));

    // Without a supplied context, a private one-thread context is created on the first start and
    // kept across restarts.
    if (zmqContext == nullptr && ! ownContext)
        ownContext = std::make_unique<zmq::context_t> (1);
    zmq::context_t& ctx = zmqContext != nullptr ? *zmqContext : *ownContext;

    zmq::socket_t newRouter (ctx, zmq::socket_type::router);
    // Linger 0 lets close discard unsent messages instead of blocking stop.
    newRouter.set (zmq::sockopt::linger, 0);
    // A test peer must not drop replies silently when a client pipelines a lot.
    newRouter.set (zmq::sockopt::sndhwm, 0);
    newRouter.set (zmq::sockopt::rcvhwm, 0);
    zmq::socket_t newPub (ctx, zmq::socket_type::pub);
    newPub.set (zmq::sockopt::linger, 0);
    newPub.set (zmq::sockopt::sndhwm, 0);

    // RPC binds first. If the publish bind fails, the RPC bind is undone before rethrowing, so
    // startOnFreePort can try another pair with nothing left bound.
    newRouter.bind (endpoint (cfg.port));
    const std::string rpcBound = newRouter.get (zmq::sockopt::last_endpoint);
    try
    {
        newPub.bind (endpoint (cfg.port + 1));
    }
    catch (...)
    {
        try { newRouter.unbind (rpcBound); } catch (const zmq::error_t&) {}
        throw;
    }

    // All sockets are built in locals and moved into members only after every bind succeeds, so a
    // throw leaves the members untouched.
    zmq::socket_t newWakeReceiver (ctx, zmq::socket_type::pair);
    zmq::socket_t newWakeSender (ctx, zmq::socket_type::pair);
    newWakeReceiver.set (zmq::sockopt::linger, 0);
    newWakeSender.set (zmq::sockopt::linger, 0);
    const std::string wake = "inproc://vesk-instrument-sim-wake-" + std::to_string (::getpid()) + "-"
                             + std::to_string (wakeEndpointCounter.fetch_add (1));
    newWakeReceiver.bind (wake);
    newWakeSender.connect (wake);

    router = std::move (newRouter);
    pub = std::move (newPub);
    wakeReceiver = std::move (newWakeReceiver);
    boundRpc = rpcBound;
    boundPub = pub.get (zmq::sockopt::last_endpoint);
    wakeEndpoint = wake;
    {
        // wakeSender and commands are shared with post on other threads. running turns true only
        // now, so post refuses work until the sockets exist.
        std::lock_guard<std::mutex> postLock (postMutex);
        wakeSender = std::move (newWakeSender);
        commands.clear();
        running = true;
    }
    // Cleared before the thread starts, since an earlier stop may have set it.
    stopRequested = false;
    thread = std::thread ([this] { run(); });
}

int SimulatedInstrument::startOnFreePort (int first, int last)
{
    if (first < 0 || last > 65535 || last - first < 1)
        throw std::invalid_argument ("bad port range");

    const int candidates = last - first;
    // The starting offset is spread by process id, so parallel processes scanning one range start
    // apart. With first 20000, last 20100 and pid 3, offset = 23757 % 100 = 57, so 20057..20099
    // are tried and then 20000..20056. The RPC port stays below last, so its publish port stays
    // within the range.
    const int offset = static_cast<int> ((static_cast<unsigned> (::getpid()) * 7919u) % static_cast<unsigned> (candidates));
    for (int i = 0; i < candidates; ++i)
    {
        {
            std::lock_guard<std::mutex> lock (lifecycleMutex);
            cfg.port = first + (offset + i) % candidates;
        }
        try
        {
            start();
            return port();
        }
        catch (const zmq::error_t& e)
        {
            // Only an address-in-use error moves on to the next port. Any other error propagates
            // at once, including start's argument and already-running checks.
            if (e.num() != EADDRINUSE)
                throw;
        }
    }
    throw std::runtime_error ("no free port pair in " + std::to_string (first) + ".." + std::to_string (last));
}

void SimulatedInstrument::stop()
{
    std::lock_guard<std::mutex> lock (lifecycleMutex);
    if (! thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> postLock (postMutex);
        // Set under postMutex, so no post can queue a command once running is false. The empty
        // wake message interrupts a poll that would otherwise wait for the next task, the next
        // ping, or forever.
        stopRequested = true;
        running = false;
        try { wakeSender.send (zmq::message_t(), zmq::send_flags::dontwait); } catch (const zmq::error_t&) {}
    }
    // Sockets are closed only after the join, because the thread uses them until it ends.
    thread.join();
    closeSockets();
}

void SimulatedInstrument::closeSockets()
{
    // Unbinding first frees an inproc name at once, so a restart can bind it again.
    auto unbindQuietly = [] (zmq::socket_t& s, const std::string& endpoint) {
        try { s.unbind (endpoint); } catch (const zmq::error_t&) {}
    };
    unbindQuietly (router, boundRpc);
    unbindQuietly (pub, boundPub);
    unbindQuietly (wakeReceiver, wakeEndpoint);
    router.close();
    pub.close();
    wakeReceiver.close();
    {
        std::lock_guard<std::mutex> postLock (postMutex);
        wakeSender.close();
        commands.clear();
    }
    // tasks needs no lock here because the thread that used it has been joined. Pending scheduled
    // tasks and held replies are dropped, neither run nor sent.
    tasks.clear();
    {
        std::lock_guard<std::mutex> heldLock (heldMutex);
        held.clear();
    }
    // Wakes waitForHeld callers, who then see the emptied list.
    heldChanged.notify_all();
}

bool SimulatedInstrument::isRunning() const
{
    std::lock_guard<std::mutex> lock (postMutex);
    return running;
}

int SimulatedInstrument::port() const
{
    std::lock_guard<std::mutex> lock (lifecycleMutex);
    return cfg.port;
}

std::string SimulatedInstrument::endpoint (int portNumber) const
{
    const std::string base = cfg.host == "inproc" ? "inproc://" : "tcp://" + cfg.host + ":";
    return base + std::to_string (portNumber);
}

std::string SimulatedInstrument::rpcEndpoint() const
{
    return endpoint (port());
}

std::string SimulatedInstrument::publishEndpoint() const
{
    return endpoint (port() + 1);
}

// The thread -----------------------------------------------------------------

bool SimulatedInstrument::onOwnThread() const
{
    return instrumentOfThisThread == this;
}

// Returns false, dropping the command, before start or once stop has begun. Otherwise the thread
// runs queued commands in order on its next loop.
bool SimulatedInstrument::post (std::function<void()> command)
{
    std::lock_guard<std::mutex> lock (postMutex);
    if (! running)
        return false;
    commands.push_back (std::move (command));
    // A full wake pipe already holds a wake-up, so a failed send loses nothing.
    try { wakeSender.send (zmq::message_t(), zmq::send_flags::dontwait); } catch (const zmq::error_t&) {}
    return true;
}

void SimulatedInstrument::run()
{
    instrumentOfThisThread = this;
    // The ping schedule is read from pingIntervalMs each time the thread starts. The first ping
    // comes one interval later.
    currentPingInterval = std::chrono::milliseconds (pingIntervalMs.load());
    nextPing = Clock::now() + currentPingInterval;
    while (! stopRequested.load())
    {
        try
        {
            loopOnce();
        }
        catch (const zmq::error_t& e)
        {
            // EINTR restarts the loop, ETERM ends the thread quietly, and any other ZeroMQ error
            // is printed and ends the thread.
            if (e.num() == EINTR)
                continue;
            if (e.num() != ETERM)
                std::fprintf (stderr, "simulated instrument: %s\n", e.what());
            break;
        }
    }
    instrumentOfThisThread = nullptr;
}

void SimulatedInstrument::loopOnce()
{
    const auto now = Clock::now();
    // Stays -1, meaning wait indefinitely, when there is no task and no ping. Otherwise it is the
    // milliseconds to the nearest deadline, rounded up and never negative: a task due in 2.3 ms
    // gives a 3 ms poll, and an overdue one gives 0.
    long timeout = -1;
    auto until = [&] (Clock::time_point t) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds> (t - now).count();
        const long ms = std::max<long> (0, static_cast<long> (left));
        timeout = timeout < 0 ? ms : std::min (timeout, ms);
    };
    if (! tasks.empty())
        until (tasks.begin()->first);
    if (currentPingInterval.count() > 0)
        until (nextPing);

    zmq::pollitem_t items[] = { { router.handle(), 0, ZMQ_POLLIN, 0 }, { wakeReceiver.handle(), 0, ZMQ_POLLIN, 0 } };
    zmq::poll (items, 2, std::chrono::milliseconds (timeout));

    if ((items[1].revents & ZMQ_POLLIN) != 0)
    {
        zmq::message_t m;
        // Drains every queued wake message. They only break the poll; the work itself sits in
        // commands.
        while (wakeReceiver.recv (m, zmq::recv_flags::dontwait))
        {
        }
    }

    // Commands run before requests, so work a test posted earlier takes effect before later
    // requests are answered. false means stop was seen, and the loop then ends.
    if (! runPostedCommands())
        return;

    if ((items[0].revents & ZMQ_POLLIN) != 0)
        receiveRequests();
    runDueTasks();
    pingIfDue();
}

bool SimulatedInstrument::runPostedCommands()
{
    // The queue is swapped out under the lock and run unlocked, so a command may call post itself.
    // Commands posted meanwhile wait for the next round, and those left when stop is seen are
    // dropped.
    std::deque<std::function<void()>> pending;
    {
        std::lock_guard<std::mutex> lock (postMutex);
        pending.swap (commands);
    }
    for (auto& command : pending)
    {
        if (stopRequested.load())
            return false;
        try
        {
            command();
        }
        catch (const std::exception& e)
        {
            // A throwing command becomes a violation, and the remaining commands still run.
            recordViolation ({ std::string ("instrument action failed: ") + e.what(), {}, {}, {} });
        }
    }
    return true;
}

void SimulatedInstrument::addTask (Clock::time_point when, std::function<void()> action)
{
    // Used here only on the instrument's thread, because tasks has no lock. tasks is ordered by
    // time, so begin() is always the next one due.
    tasks.emplace (when, std::move (action));
}

void SimulatedInstrument::runDueTasks()
{
    const auto now = Clock::now();
    while (! tasks.empty() && tasks.begin()->first <= now && ! stopRequested.load())
    {
        // Moved out and erased before running, so an action that schedules another task cannot
        // invalidate the iterator.
        auto action = std::move (tasks.begin()->second);
        tasks.erase (tasks.begin());
        try
        {
            action();
        }
        catch (const std::exception& e)
        {
            recordViolation ({ std::string ("instrument action failed: ") + e.what(), {}, {}, {} });
        }
    }
}

void SimulatedInstrument::pingIfDue()
{
    if (currentPingInterval.count() <= 0)
        return;
    const auto now = Clock::now();
    if (now < nextPing)
        return;
    publishNow (pingBytes());
    // Advances by whole intervals to keep a steady rhythm, but restarts from now if the loop fell
    // a full interval behind, rather than sending a burst. With 100 ms, a ping at 1000 sets 1100;
    // if the loop next gets here at 1350, it pings and sets 1450.
    nextPing += currentPingInterval;
    if (nextPing <= now)
        nextPing = now + currentPingInterval;
}

// Requests -------------------------------------------------------------------

void SimulatedInstrument::receiveRequests()
{
    // Bounded, so that timers and commands keep their pace under a flood.
    for (int i = 0; i < 256; ++i)
    {
        std::vector<zmq::message_t> parts;
        // dontwait: the poll reported input, so an empty queue just ends the batch.
        if (! zmq::recv_multipart (router, std::back_inserter (parts), zmq::recv_flags::dontwait))
            return;
        takeOwnCopies (parts);
        // What was published before the request was sent goes out before
        // anything its handling publishes (a checkpoint, for one).
        if (! runPostedCommands())
            return;
        handleRequest (parts);
    }
}

void SimulatedInstrument::handleRequest (std::vector<zmq::message_t>& parts)
{
    // Expected frames are peer identity, empty delimiter, 8-byte event id, rpcz request header and
    // payload. Deviations become violations. Only too few frames to reply to, or a missing or
    // unparsable header, stop the call; other deviations still get a normal answer.
    RequestRecord record;
    record.time = Clock::now();
    record.peer = bytesOf (parts[0]);
    auto violation = [&] (std::string what) {
        recordViolation ({ std::move (what), record.service, record.method, record.peer });
    };

    if (parts.size() < 3)
    {
        // With fewer than three frames there is no event id to echo, so nothing is answered.
        violation ("request of " + std::to_string (parts.size() - 1) + " frames");
        return;
    }
    if (parts[1].size() != 0)
        violation ("non-empty delimiter frame");
    record.eventId = bytesOf (parts[2]);
    // The id is echoed back whatever its length.
    if (record.eventId.size() != 8)
        violation ("event identifier of " + std::to_string (record.eventId.size()) + " bytes");

    // A default Fault, so error replies to malformed requests bypass every fault rule, spend none,
    // and are not added to the request log.
    const Fault wellFormed;
    if (parts.size() < 4)
    {
        violation ("request ends after the event identifier");
        const ErrorStatus missing { applicationErrorStatus, rpcz::rpc_response_header::INVALID_HEADER, "Missing request header." };
        deliver (shapeReply (record.peer, record.eventId, &missing, {}, wellFormed), false);
        return;
    }

    rpcz::rpc_request_header header;
    if (! header.ParseFromArray (parts[3].data(), static_cast<int> (parts[3].size())))
    {
        violation ("request header does not parse");
        const ErrorStatus invalid { applicationErrorStatus, rpcz::rpc_response_header::INVALID_HEADER, "Invalid request header." };
        deliver (shapeReply (record.peer, record.eventId, &invalid, {}, wellFormed), false);
        return;
    }
    record.service = header.service();
    record.method = header.method();
    // A non-zero event_id or deadline is only recorded as a violation and does not stop the call.
    if (header.event_id() != 0)
        violation ("request header carries event_id " + std::to_string (header.event_id()));
    if (header.deadline() != 0)
        violation ("request header carries deadline " + std::to_string (header.deadline()));
    if (parts.size() == 4)
        violation ("request without a payload frame");
    else if (parts.size() > 5)
        violation ("request of " + std::to_string (parts.size() - 1) + " frames");

    // A missing payload frame counts as an empty payload.
    std::string payload = parts.size() >= 5 ? bytesOf (parts[4]) : std::string();
    record.requestSize = payload.size();

    // The matching fault rule is taken, and its count spent, before dispatch, so even a call to an
    // unknown service uses one up. A rule with an error answers with it and skips the handler.
    const std::optional<Fault> fault = takeFault (record.service, record.method);
    std::optional<ErrorStatus> error;
    std::string response;
    bool suppressed = false;
    std::vector<std::function<void()>> after;

    // The schema, not the handler table, decides unknown service or method. A schema method with
    // no handler answers METHOD_NOT_IMPLEMENTED without a violation.
    const google::protobuf::ServiceDescriptor* service = findService (record.service);
    const google::protobuf::MethodDescriptor* method =
        service != nullptr ? service->FindMethodByName (record.method) : nullptr;

    if (fault && fault->error)
    {
        error = fault->error;
    }
    else if (service == nullptr)
    {
        error = ErrorStatus { applicationErrorStatus, rpcz::rpc_response_header::NO_SUCH_SERVICE,
                              "No such service: " + record.service };
        if (cfg.unknownCallsAreViolations)
            violation ("unknown service");
    }
    else if (method == nullptr)
    {
        error = ErrorStatus { applicationErrorStatus, rpcz::rpc_response_header::NO_SUCH_METHOD,
                              "No such method: " + record.service + "." + record.method };
        if (cfg.unknownCallsAreViolations)
            violation ("unknown method");
    }
    else
    {
        Handler handler;
        {
            // Copied out under handlerMutex and called unlocked, so a handler may call setHandler
            // or removeHandler.
            std::lock_guard<std::mutex> lock (handlerMutex);
            const auto it = handlers.find ({ record.service, record.method });
            if (it != handlers.end())
                handler = it->second;
        }
        if (! handler)
        {
            error = ErrorStatus { applicationErrorStatus, rpcz::rpc_response_header::METHOD_NOT_IMPLEMENTED,
                                  "Method " + record.method + "() not implemented." };
        }
        else
        {
            CallContext callContext (*this, record);
            try
            {
                response = handler (payload, callContext);
            }
            catch (const std::exception& e)
            {
                violation (std::string ("handler failed: ") + e.what());
                // A throwing handler records a violation and answers as not implemented, carrying
                // the exception text.
                callContext.fail (rpcz::rpc_response_header::METHOD_NOT_IMPLEMENTED, e.what());
            }
            // These carry what the handler asked of the call context: an error, no reply, and
            // actions to run after the reply.
            error = std::move (callContext.error);
            suppressed = callContext.suppressed;
            after = std::move (callContext.after);
        }
    }

    // Logged once its effects are in place and before its reply leaves, so a
    // test that waited for it, or for the reply, sees both.
    if (cfg.logRequestPayloads)
        record.request = std::move (payload);
    // Copied before the record is moved into the log.
    const std::string identity = record.peer;
    const std::string eventId = record.eventId;
    requests.add (std::move (record));

    // Without a fault rule, a default Fault shapes a plain reply. noReply or suppression empties
    // the frames but keeps the after actions, which sendReply still runs.
    Fault shape = fault.value_or (Fault {});
    Reply reply = shapeReply (identity, eventId, error ? &*error : nullptr, std::move (response), shape);
    if (shape.noReply || suppressed)
        reply.frames.clear();
    reply.after = std::move (after);

    // A delayed reply is delivered, or held, only when its task runs. It is lost if the instrument
    // stops first, since closeSockets clears tasks.
    if (shape.delay.count() > 0)
    {
        auto shared = std::make_shared<Reply> (std::move (reply));
        const bool hold = shape.hold;
        addTask (Clock::now() + shape.delay, [this, shared, hold] { deliver (std::move (*shared), hold); });
    }
    else
    {
        deliver (std::move (reply), shape.hold);
    }
}

SimulatedInstrument::Reply SimulatedInstrument::shapeReply (const std::string& identity, const std::string& eventId,
                                                            const ErrorStatus* error, std::string payload,
                                                            const Fault& fault) const
{
    std::string header;
    // A raw header from the fault replaces the rpcz one, and a raw payload replaces the response.
    // A result then appends field 1, which overrides any earlier field 1 when parsed.
    if (fault.header)
    {
        header = *fault.header;
    }
    else
    {
        rpcz::rpc_response_header h;
        if (error != nullptr)
        {
            h.set_status (static_cast<rpcz::rpc_response_header::status_code> (error->status));
            h.set_application_error (error->applicationError);
            h.set_error (error->text);
        }
        header = h.SerializeAsString();
    }

    if (fault.payload)
        payload = *fault.payload;
    if (fault.result)
        payload += varintField1 (*fault.result);

    std::string id = eventId;
    switch (fault.id)
    {
        case Fault::Id::same: break;
        // Keeps at most the first five bytes; a shorter id stays as it is.
        case Fault::Id::fiveBytes: id.resize (std::min<std::size_t> (id.size(), 5)); break;
        case Fault::Id::nineBytes: id.push_back ('\x5a'); break;
        case Fault::Id::unknown:
            // The client's identifiers stay below 2^63, so a flipped top bit was never sent.
            for (char& c : id)
                c = static_cast<char> (~static_cast<unsigned char> (c));
            break;
    }

    Reply reply;
    reply.frames = { identity, fault.delimiter, id };
    // endAfterId sends identity, delimiter and id only. all adds header and payload, and any other
    // value adds only the header.
    if (fault.frames != Fault::Frames::endAfterId)
        reply.frames.push_back (std::move (header));
    if (fault.frames == Fault::Frames::all)
        reply.frames.push_back (std::move (payload));
    reply.duplicate = fault.duplicate;
    return reply;
}

void SimulatedInstrument::deliver (Reply reply, bool hold)
{
    // hold is checked after any delay, so a delayed held reply joins the list only when its delay
    // expires. Held replies stay until releaseHeld.
    if (hold)
    {
        {
            std::lock_guard<std::mutex> lock (heldMutex);
            held.push_back (std::move (reply));
        }
        heldChanged.notify_all();
        return;
    }
    sendReply (reply);
}

void SimulatedInstrument::sendReply (Reply& reply)
{
    // duplicate sends the same frames twice. The after actions run once either way, even with no
    // frames.
    if (! reply.frames.empty())
    {
        sendFrames (reply.frames);
        if (reply.duplicate)
            sendFrames (reply.frames);
    }
    for (auto& action : reply.after)
    {
        try
        {
            action();
        }
        catch (const std::exception& e)
        {
            recordViolation ({ std::string ("after-reply action failed: ") + e.what(), {}, {}, {} });
        }
    }
}

void SimulatedInstrument::sendFrames (const std::vector<std::string>& frames)
{
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
        // Every frame but the last carries sndmore. dontwait keeps the send from blocking the
        // thread.
        const auto flags = i + 1 < frames.size() ? zmq::send_flags::sndmore | zmq::send_flags::dontwait
                                                 : zmq::send_flags::dontwait;
        // A ROUTER drops messages for peers that are gone; nothing to report.
        router.send (zmq::buffer (frames[i]), flags);
    }
}

// Faults ---------------------------------------------------------------------

void SimulatedInstrument::addFault (const std::string& service, const std::string& method, Fault fault, int times)
{
    // times 0 adds nothing. A negative times never runs out, because takeFault counts down only
    // positive remainders.
    if (times == 0)
        return;
    std::lock_guard<std::mutex> lock (faultMutex);
    faults.push_back ({ service, method, std::move (fault), times });
}

void SimulatedInstrument::clearFaults()
{
    std::lock_guard<std::mutex> lock (faultMutex);
    faults.clear();
}

std::optional<Fault> SimulatedInstrument::takeFault (const std::string& service, const std::string& method)
{
    std::lock_guard<std::mutex> lock (faultMutex);
    // Rules are tried in the order added, and the first match wins. A later rule for the same call
    // applies only once earlier ones are spent. "*" matches any service or method.
    for (auto it = faults.begin(); it != faults.end(); ++it)
    {
        if ((it->service == "*" || it->service == service) && (it->method == "*" || it->method == method))
        {
            // Copied before the rule might be erased.
            Fault f = it->fault;
            if (it->remaining > 0 && --it->remaining == 0)
                faults.erase (it);
            return f;
        }
    }
    return std::nullopt;
}

void SimulatedInstrument::releaseHeld (bool newestFirst)
{
    // Runs on the instrument's thread because sending uses the router. From another thread it is
    // posted, so replies go out on a later loop, after this returns. newestFirst sends replies
    // held as 1, 2, 3 in the order 3, 2, 1.
    auto release = [this, newestFirst] {
        std::vector<Reply> out;
        {
            std::lock_guard<std::mutex> lock (heldMutex);
            // Swapped out under the lock and sent unlocked. Replies held by after actions during
            // this wait for the next release.
            out.swap (held);
        }
        heldChanged.notify_all();
        if (newestFirst)
            std::reverse (out.begin(), out.end());
        for (auto& reply : out)
            sendReply (reply);
    };
    if (onOwnThread())
        release();
    else
        post (release);
}

std::size_t SimulatedInstrument::heldCount() const
{
    std::lock_guard<std::mutex> lock (heldMutex);
    return held.size();
}

bool SimulatedInstrument::waitForHeld (std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock (heldMutex);
    return heldChanged.wait_for (lock, timeout, [&] { return held.size() >= count; });
}

// Publish channel -------------------------------------------------------------

bool SimulatedInstrument::publish (const VeskProtocolMessage::ServerPublishMessage& message)
{
    return publishRaw (message.SerializeAsString());
}

bool SimulatedInstrument::publishRaw (std::string bytes)
{
    if (onOwnThread())
    {
        publishNow (bytes);
        return true;
    }
    // From another thread, the return value only says whether the bytes were queued. Pausing or
    // stopping can still keep them from going out.
    return post ([this, b = std::move (bytes)] { publishNow (b); });
}

void SimulatedInstrument::publishNow (const std::string& bytes)
{
    // A paused instrument drops the message outright: it is neither queued nor counted.
    if (publishingPaused.load())
        return;
    // Counted first, so a subscriber that got the message also sees it counted.
    ++published;
    pub.send (zmq::buffer (bytes), zmq::send_flags::dontwait);
}

void SimulatedInstrument::setPingInterval (std::chrono::milliseconds interval)
{
    // Kept at once for the next start. The running thread applies it through restart, which also
    // puts the next ping one new interval ahead. Zero or less stops pings.
    pingIntervalMs = interval.count();
    auto restart = [this] {
        currentPingInterval = std::chrono::milliseconds (pingIntervalMs.load());
        nextPing = Clock::now() + currentPingInterval;
    };
    if (onOwnThread())
        restart();
    else
        post (restart);
}

bool SimulatedInstrument::schedule (std::chrono::milliseconds delay, std::function<void()> action)
{
    // The due time is fixed here, on the caller's clock reading, not when the posted command runs.
    const auto when = Clock::now() + delay;
    if (onOwnThread())
    {
        addTask (when, std::move (action));
        return true;
    }
    return post ([this, when, a = std::move (action)]() mutable { addTask (when, std::move (a)); });
}

// Handlers and schema ---------------------------------------------------------

const google::protobuf::ServiceDescriptor* SimulatedInstrument::findService (const std::string& service)
{
    // The header names a service without its package.
    if (service.empty() || service.find ('.') != std::string::npos)
        return nullptr;
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    // The base package is tried first, so a name defined in both packages resolves to the base
    // one.
    for (const char* package : { "VeskProtocolMessage.", "VeskProtocolMessage.CommonProduct." })
        if (const auto* found = pool->FindServiceByName (package + service))
            return found;
    return nullptr;
}

const google::protobuf::MethodDescriptor* SimulatedInstrument::findMethod (const std::string& service,
                                                                           const std::string& method)
{
    const auto* s = findService (service);
    return s != nullptr ? s->FindMethodByName (method) : nullptr;
}

void SimulatedInstrument::checkTypes (const std::string& service, const std::string& method,
                                      const google::protobuf::Descriptor* request,
                                      const google::protobuf::Descriptor* response) const
{
    const auto* m = findMethod (service, method);
    if (m == nullptr)
        throw std::invalid_argument ("no method " + service + "." + method + " in the schema");
    // Compares descriptors by identity, not by name. The message names both types the schema
    // expects.
    if (m->input_type() != request || m->output_type() != response)
        throw std::invalid_argument (service + "." + method + " takes " + m->input_type()->full_name()
                                     + " and returns " + m->output_type()->full_name());
}

void SimulatedInstrument::setHandler (const std::string& service, const std::string& method, Handler handler)
{
    // Only schema methods may get a handler. Setting one again for the same pair replaces the
    // earlier handler.
    if (findMethod (service, method) == nullptr)
        throw std::invalid_argument ("no method " + service + "." + method + " in the schema");
    std::lock_guard<std::mutex> lock (handlerMutex);
    handlers[{ service, method }] = std::move (handler);
}

void SimulatedInstrument::removeHandler (const std::string& service, const std::string& method)
{
    std::lock_guard<std::mutex> lock (handlerMutex);
    handlers.erase ({ service, method });
}

// Observation -----------------------------------------------------------------

void SimulatedInstrument::recordViolation (ProtocolViolation violation)
{
    // Has its own mutex because violations are recorded on the instrument's thread while tests
    // read them on theirs.
    std::lock_guard<std::mutex> lock (violationMutex);
    violationList.push_back (std::move (violation));
}

std::vector<ProtocolViolation> SimulatedInstrument::violations() const
{
    std::lock_guard<std::mutex> lock (violationMutex);
    return violationList;
}

void SimulatedInstrument::clearViolations()
{
    std::lock_guard<std::mutex> lock (violationMutex);
    violationList.clear();
}

void SimulatedInstrument::rejectUnparseableRequest (CallContext& context)
{
    // Fails the call with INVALID_MESSAGE and records the violation under the call's service,
    // method and peer.
    context.fail (rpcz::rpc_response_header::INVALID_MESSAGE, "Request could not be parsed.");
    recordViolation ({ "request payload does not parse", context.request.service, context.request.method,
                       context.request.peer });
}

} // namespace InstrumentSim
