#pragma once

// The control interface of the fake DNS-SD library that the tests load in
// place of the system one. The test scripts what the "network" reports: browse
// reports, resolve answers and registration answers are queued on the
// operation they belong to and delivered, one per DNSServiceProcessResult, on
// the thread that processes them. The library also watches its callers and
// counts every call the real library would not survive (a null or ended
// reference, a second deallocation, a deallocation from inside the operation's
// own reply, an exception that a reply function lets out through it).

#include <cstdint>

extern "C" {

enum FakeDnssdKind
{
    FAKE_DNSSD_ANY = 0,
    FAKE_DNSSD_BROWSE = 1,
    FAKE_DNSSD_RESOLVE = 2,
    FAKE_DNSSD_REGISTER = 3
};

struct FakeDnssdRegisterCall
{
    std::uint32_t flags;
    std::uint32_t interfaceIndex;
    int nameIsNull, typeIsNull, domainIsNull, hostIsNull, txtIsNull;
    char name[256], type[256], domain[256], host[256];
    std::uint16_t portNetworkOrder;
    std::uint16_t txtLen;
};

/** Forgets scripted answers, counters and ended operations; the service runs. */
void fakeDnssd_reset (void);

/** Without the service, the three starting calls fail with -65537 (as Avahi
    does without its daemon) and hand out no reference. */
void fakeDnssd_setServiceRunning (int running);

/** Queues a browse report (instance name, type and domain as reported) on
    every running browse of browseType; returns how many. */
int fakeDnssd_browseReply (const char* browseType, std::uint32_t flags, std::uint32_t interfaceIndex,
                           std::int32_t errorCode, const char* name, const char* type, const char* domain);

/** Queues a resolve answer on every running resolve of that instance; port is
    given as its two bytes in network order. Returns how many. */
int fakeDnssd_resolveReply (const char* name, const char* type, const char* domain,
                            std::uint32_t interfaceIndex, std::int32_t errorCode, const char* host,
                            const unsigned char* portBytes, const unsigned char* txt, std::uint16_t txtLen);

/** Every resolve of that instance name started from now on is answered at
    once (errorCode 0: host and port in host byte order). */
void fakeDnssd_setAutoResolve (const char* name, std::int32_t errorCode, const char* host, std::uint16_t port);

/** The answer that each registration gets at once (default 0, success). */
void fakeDnssd_setRegisterReply (std::int32_t errorCode);

/** The arguments of the last DNSServiceRegister; 0 when there was none. */
int fakeDnssd_lastRegister (struct FakeDnssdRegisterCall* out);

int fakeDnssd_liveOperations (int kind);
int fakeDnssd_startedOperations (int kind);
int fakeDnssd_deallocatedOperations (int kind);

/** Replies queued and not yet delivered (or dropped with their operation). */
int fakeDnssd_pendingReplies (void);

/** Waits until every queued reply has been delivered and its reply function
    has returned; 1 when that happened within the time. */
int fakeDnssd_waitUntilDelivered (int timeoutMs);

int fakeDnssd_violations (void);

/** The last violation as text ("" when none). */
const char* fakeDnssd_lastViolation (void);

} // extern "C"
