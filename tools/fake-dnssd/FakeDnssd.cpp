// A fake DNS-SD client library for the tests: the six functions of the
// published interface that the program uses, over an in-memory "network" that
// the test scripts through FakeDnssdControl.h. Each operation has a socket pair;
// a queued reply puts one byte on it, so the caller's readable-bytes check
// sees it exactly as with the real library.
//
// Built twice: complete, and with FAKE_DNSSD_WITHOUT_REGISTER for a library
// that lacks DNSServiceRegister.

#include "fake-dnssd/FakeDnssdControl.h"

// The published interface itself, not the program's binding: a declaration
// the binding gets wrong then fails here instead of being copied.
#include <dns_sd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>


namespace {

struct Reply
{
    DNSServiceFlags flags = 0;
    std::uint32_t interfaceIndex = 0;
    DNSServiceErrorType errorCode = 0;
    std::string name, type, domain, host, fullName;
    std::uint16_t portNetworkOrder = 0;
    std::vector<unsigned char> txt;
};

} // namespace

// The library's own operation record; the program only sees its address.
struct _DNSServiceRef_t
{
    int kind = 0;
    bool ended = false;
    int fds[2] = { -1, -1 };
    std::string name, type, domain;
    DNSServiceBrowseReply browseReply = nullptr;
    DNSServiceResolveReply resolveReply = nullptr;
    DNSServiceRegisterReply registerReply = nullptr;
    void* context = nullptr;
    std::deque<Reply> queue;
};

namespace {

using Operation = _DNSServiceRef_t;

struct AutoResolve
{
    std::string name;
    DNSServiceErrorType errorCode;
    std::string host;
    std::uint16_t port;
};

struct State
{
    std::mutex mutex;
    std::condition_variable changed;
    bool running = true;
    std::vector<std::unique_ptr<Operation>> operations;  // ended ones are kept until reset
    std::vector<AutoResolve> autoResolves;
    DNSServiceErrorType registerReplyError = 0;
    bool haveRegisterCall = false;
    FakeDnssdRegisterCall lastRegisterCall {};
    int started[4] = {};
    int deallocated[4] = {};
    int pending = 0;       // queued and not delivered
    int delivering = 0;    // reply functions running
    const Operation* inReply = nullptr;
    int violations = 0;
    std::string lastViolation;
};

// Destroyed when the library is unloaded, which the program does only once no
// operation of it is left running.
State& state()
{
    static State s;
    return s;
}

std::string text (const char* s)
{
    return s != nullptr ? std::string (s) : std::string();
}

[[maybe_unused]] void copyText (char (&target)[256], const char* source)
{
    std::strncpy (target, source != nullptr ? source : "", sizeof target - 1);
    target[sizeof target - 1] = '\0';
}

// The state's mutex must be held.
void violation (State& s, const std::string& what)
{
    ++s.violations;
    s.lastViolation = what;
}

// The state's mutex must be held.
Operation* findLive (State& s, DNSServiceRef ref, const char* function)
{
    if (ref == nullptr)
    {
        violation (s, std::string (function) + " with a null reference");
        return nullptr;
    }

    for (const auto& op : s.operations)
    {
        if (op.get() == ref)
        {
            if (op->ended)
            {
                violation (s, std::string (function) + " on a deallocated reference");
                return nullptr;
            }
            return op.get();
        }
    }

    violation (s, std::string (function) + " on an unknown reference");
    return nullptr;
}

// The state's mutex must be held. The socket is readable exactly while replies
// are queued, as a daemon's socket is while it has replies to read: one byte
// stands for the whole queue. (One byte per reply filled the socket's buffer
// when the program read slowly, and the write then blocked with the mutex
// held, so that the program's deallocation waited for it for ever.)
void queueReply (State& s, Operation& op, Reply reply)
{
    const bool wasEmpty = op.queue.empty();
    op.queue.push_back (std::move (reply));
    ++s.pending;

    if (wasEmpty)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::send (op.fds[1], &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
}

// The state's mutex must be held.
Operation* startOperation (State& s, int kind, const char* name, const char* type, const char* domain,
                           void* context)
{
    auto op = std::make_unique<Operation>();
    op->kind = kind;
    op->name = text (name);
    op->type = text (type);
    op->domain = text (domain);
    op->context = context;
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, op->fds) != 0)
        return nullptr;

    ++s.started[kind];
    s.operations.push_back (std::move (op));
    return s.operations.back().get();
}

int countLive (const State& s, int kind)
{
    int n = 0;
    for (const auto& op : s.operations)
        if (! op->ended && (kind == FAKE_DNSSD_ANY || op->kind == kind))
            ++n;
    return n;
}

} // namespace

//==============================================================================
extern "C" {

DNSServiceErrorType DNSServiceBrowse (DNSServiceRef* sdRef, DNSServiceFlags, std::uint32_t, const char* regtype,
                                      const char* domain, DNSServiceBrowseReply callBack, void* context)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    if (! s.running)
        return kDNSServiceErr_Unknown;

    auto* op = startOperation (s, FAKE_DNSSD_BROWSE, nullptr, regtype, domain, context);
    if (op == nullptr)
        return kDNSServiceErr_Unknown;
    op->browseReply = callBack;
    *sdRef = op;
    return 0;
}

DNSServiceErrorType DNSServiceResolve (DNSServiceRef* sdRef, DNSServiceFlags, std::uint32_t, const char* name,
                                       const char* regtype, const char* domain, DNSServiceResolveReply callBack,
                                       void* context)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    if (! s.running)
        return kDNSServiceErr_Unknown;

    auto* op = startOperation (s, FAKE_DNSSD_RESOLVE, name, regtype, domain, context);
    if (op == nullptr)
        return kDNSServiceErr_Unknown;
    op->resolveReply = callBack;
    *sdRef = op;

    for (const auto& a : s.autoResolves)
    {
        if (a.name == op->name)
        {
            Reply reply;
            reply.errorCode = a.errorCode;
            reply.host = a.host;
            reply.portNetworkOrder = htons (a.port);
            reply.fullName = op->name + "." + op->type + "." + op->domain;
            queueReply (s, *op, std::move (reply));
        }
    }
    return 0;
}

#ifndef FAKE_DNSSD_WITHOUT_REGISTER
DNSServiceErrorType DNSServiceRegister (DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                        const char* name, const char* regtype, const char* domain,
                                        const char* host, std::uint16_t port, std::uint16_t txtLen,
                                        const void* txtRecord, DNSServiceRegisterReply callBack, void* context)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);

    auto& call = s.lastRegisterCall;
    call = {};
    call.flags = flags;
    call.interfaceIndex = interfaceIndex;
    call.nameIsNull = name == nullptr;
    call.typeIsNull = regtype == nullptr;
    call.domainIsNull = domain == nullptr;
    call.hostIsNull = host == nullptr;
    call.txtIsNull = txtRecord == nullptr;
    copyText (call.name, name);
    copyText (call.type, regtype);
    copyText (call.domain, domain);
    copyText (call.host, host);
    call.portNetworkOrder = port;
    call.txtLen = txtLen;
    s.haveRegisterCall = true;

    if (! s.running)
        return kDNSServiceErr_Unknown;

    auto* op = startOperation (s, FAKE_DNSSD_REGISTER, name, regtype, domain, context);
    if (op == nullptr)
        return kDNSServiceErr_Unknown;
    op->registerReply = callBack;
    *sdRef = op;

    // NULL means "the default", as in the real interface.
    Reply reply;
    reply.errorCode = s.registerReplyError;
    reply.name = name != nullptr ? name : "Fake Host";
    reply.type = text (regtype);
    reply.domain = domain != nullptr ? domain : "local.";
    queueReply (s, *op, std::move (reply));
    return 0;
}
#endif

int DNSServiceRefSockFD (DNSServiceRef sdRef)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    auto* op = findLive (s, sdRef, "DNSServiceRefSockFD");
    return op != nullptr ? op->fds[0] : -1;
}

DNSServiceErrorType DNSServiceProcessResult (DNSServiceRef sdRef)
{
    auto& s = state();
    std::unique_lock<std::mutex> lock (s.mutex);
    auto* op = findLive (s, sdRef, "DNSServiceProcessResult");
    if (op == nullptr)
        return -65541;  // bad reference
    if (op->queue.empty())
        return kDNSServiceErr_Unknown;

    const Reply reply = std::move (op->queue.front());
    op->queue.pop_front();

    if (op->queue.empty())
    {
        char byte = 0;
        [[maybe_unused]] const auto consumed = ::recv (op->fds[0], &byte, 1, MSG_DONTWAIT);
    }

    const auto kind = op->kind;
    const auto browseReply = op->browseReply;
    const auto resolveReply = op->resolveReply;
    const auto registerReply = op->registerReply;
    void* const context = op->context;

    ++s.delivering;
    --s.pending;
    const Operation* outer = s.inReply;
    s.inReply = op;
    lock.unlock();

    // Notified under the lock, so that the notification is ordered before
    // anything a waiter does next (the state's destruction at exit included).
    auto delivered = [&] {
        lock.lock();
        s.inReply = outer;
        --s.delivering;
        s.changed.notify_all();
    };

    try
    {
        if (kind == FAKE_DNSSD_BROWSE && browseReply != nullptr)
            browseReply (sdRef, reply.flags, reply.interfaceIndex, reply.errorCode, reply.name.c_str(),
                         reply.type.c_str(), reply.domain.c_str(), context);
        else if (kind == FAKE_DNSSD_RESOLVE && resolveReply != nullptr)
            resolveReply (sdRef, reply.flags, reply.interfaceIndex, reply.errorCode, reply.fullName.c_str(),
                          reply.host.c_str(), reply.portNetworkOrder, static_cast<std::uint16_t> (reply.txt.size()),
                          reply.txt.empty() ? nullptr : reply.txt.data(), context);
        else if (kind == FAKE_DNSSD_REGISTER && registerReply != nullptr)
            registerReply (sdRef, reply.flags, reply.errorCode, reply.name.c_str(), reply.type.c_str(),
                           reply.domain.c_str(), context);
    }
    catch (...)
    {
        // The real library is C: an exception unwinding through it skips its
        // own clean-up (a lock it holds around the reply, for one). This one
        // stays sound for the rest of the test and passes the exception on.
        delivered();
        violation (s, "an exception left a reply function through DNSServiceProcessResult");
        throw;
    }

    delivered();
    return 0;
}

void DNSServiceRefDeallocate (DNSServiceRef sdRef)
{
    auto& s = state();
    {
        const std::lock_guard<std::mutex> lock (s.mutex);
        auto* op = findLive (s, sdRef, "DNSServiceRefDeallocate");
        if (op == nullptr)
            return;
        if (op == s.inReply)
            violation (s, "DNSServiceRefDeallocate from inside the operation's own reply");

        op->ended = true;
        s.pending -= static_cast<int> (op->queue.size());
        op->queue.clear();
        ::close (op->fds[0]);
        ::close (op->fds[1]);
        op->fds[0] = op->fds[1] = -1;
        ++s.deallocated[op->kind];
        s.changed.notify_all();
    }
}

//==============================================================================
void fakeDnssd_reset (void)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    s.running = true;
    s.autoResolves.clear();
    s.registerReplyError = 0;
    s.haveRegisterCall = false;
    s.lastRegisterCall = {};
    std::fill (std::begin (s.started), std::end (s.started), 0);
    std::fill (std::begin (s.deallocated), std::end (s.deallocated), 0);
    s.violations = 0;
    s.lastViolation.clear();
    s.operations.erase (std::remove_if (s.operations.begin(), s.operations.end(),
                                        [] (const std::unique_ptr<Operation>& op) { return op->ended; }),
                        s.operations.end());
}

void fakeDnssd_setServiceRunning (int running)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    s.running = running != 0;
}

int fakeDnssd_browseReply (const char* browseType, std::uint32_t flags, std::uint32_t interfaceIndex,
                           std::int32_t errorCode, const char* name, const char* type, const char* domain)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    int queued = 0;
    for (const auto& op : s.operations)
    {
        if (op->ended || op->kind != FAKE_DNSSD_BROWSE || op->type != text (browseType))
            continue;

        Reply reply;
        reply.flags = flags;
        reply.interfaceIndex = interfaceIndex;
        reply.errorCode = errorCode;
        reply.name = text (name);
        reply.type = text (type);
        reply.domain = text (domain);
        queueReply (s, *op, std::move (reply));
        ++queued;
    }
    return queued;
}

int fakeDnssd_resolveReply (const char* name, const char* type, const char* domain, std::uint32_t interfaceIndex,
                            std::int32_t errorCode, const char* host, const unsigned char* portBytes,
                            const unsigned char* txt, std::uint16_t txtLen)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    int queued = 0;
    for (const auto& op : s.operations)
    {
        if (op->ended || op->kind != FAKE_DNSSD_RESOLVE || op->name != text (name) || op->type != text (type)
            || op->domain != text (domain))
            continue;

        Reply reply;
        reply.interfaceIndex = interfaceIndex;
        reply.errorCode = errorCode;
        reply.host = text (host);
        reply.fullName = op->name + "." + op->type + "." + op->domain;
        if (portBytes != nullptr)
            std::memcpy (&reply.portNetworkOrder, portBytes, 2);
        if (txt != nullptr)
            reply.txt.assign (txt, txt + txtLen);
        queueReply (s, *op, std::move (reply));
        ++queued;
    }
    return queued;
}

void fakeDnssd_setAutoResolve (const char* name, std::int32_t errorCode, const char* host, std::uint16_t port)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    s.autoResolves.push_back ({ text (name), errorCode, text (host), port });
}

void fakeDnssd_setRegisterReply (std::int32_t errorCode)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    s.registerReplyError = errorCode;
}

int fakeDnssd_lastRegister (FakeDnssdRegisterCall* out)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    if (! s.haveRegisterCall || out == nullptr)
        return 0;
    *out = s.lastRegisterCall;
    return 1;
}

int fakeDnssd_liveOperations (int kind)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    return countLive (s, kind);
}

int fakeDnssd_startedOperations (int kind)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    if (kind != FAKE_DNSSD_ANY)
        return s.started[kind];
    return s.started[1] + s.started[2] + s.started[3];
}

int fakeDnssd_deallocatedOperations (int kind)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    if (kind != FAKE_DNSSD_ANY)
        return s.deallocated[kind];
    return s.deallocated[1] + s.deallocated[2] + s.deallocated[3];
}

int fakeDnssd_pendingReplies (void)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    return s.pending;
}

int fakeDnssd_waitUntilDelivered (int timeoutMs)
{
    auto& s = state();
    std::unique_lock<std::mutex> lock (s.mutex);
    return s.changed.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                               [&s] { return s.pending == 0 && s.delivering == 0; })
               ? 1
               : 0;
}

int fakeDnssd_violations (void)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    return s.violations;
}

const char* fakeDnssd_lastViolation (void)
{
    // The text lives in the state until the next violation or reset.
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    return s.lastViolation.c_str();
}

} // extern "C"
