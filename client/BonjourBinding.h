#pragma once

// The run-time binding to the platform's DNS-SD client library (on Linux
// Avahi's compatibility library "libdns_sd.so.1"). Nothing links to the
// library: it is loaded when the program starts, each function is looked up by
// name on first use, and a missing library or function fails softly.
//
// The six entries keep the names, arguments and results of the published
// dns_sd.h interface; they live in namespace Bonjour so that they never clash
// with the library's own symbols.

#include <cstdint>
#include <string>

namespace Bonjour {

struct DnssdOperation;

/** One running DNS-SD operation (browse, resolve or registration). */
using DNSServiceRef = DnssdOperation*;
using DNSServiceFlags = std::uint32_t;
using DNSServiceErrorType = std::int32_t;

constexpr DNSServiceFlags kDNSServiceFlagsMoreComing = 0x1;
constexpr DNSServiceFlags kDNSServiceFlagsAdd = 0x2;

constexpr DNSServiceErrorType kDNSServiceErr_NoError = 0;
constexpr DNSServiceErrorType kDNSServiceErr_Unknown = -65537;
constexpr DNSServiceErrorType kDNSServiceErr_ServiceNotRunning = -65563;

using DNSServiceBrowseReply = void (*) (DNSServiceRef sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                        DNSServiceErrorType errorCode, const char* serviceName,
                                        const char* regtype, const char* replyDomain, void* context);

using DNSServiceResolveReply = void (*) (DNSServiceRef sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                         DNSServiceErrorType errorCode, const char* fullname,
                                         const char* hosttarget, std::uint16_t port, std::uint16_t txtLen,
                                         const unsigned char* txtRecord, void* context);

using DNSServiceRegisterReply = void (*) (DNSServiceRef sdRef, DNSServiceFlags flags, DNSServiceErrorType errorCode,
                                          const char* name, const char* regtype, const char* domain,
                                          void* context);

/** On success fills sdRef; otherwise leaves it untouched. Without the library
    or the function: kDNSServiceErr_ServiceNotRunning. */
DNSServiceErrorType DNSServiceBrowse (DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                      const char* regtype, const char* domain,
                                      DNSServiceBrowseReply callBack, void* context);

DNSServiceErrorType DNSServiceResolve (DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                       const char* name, const char* regtype, const char* domain,
                                       DNSServiceResolveReply callBack, void* context);

DNSServiceErrorType DNSServiceRegister (DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                        const char* name, const char* regtype, const char* domain,
                                        const char* host, std::uint16_t port, std::uint16_t txtLen,
                                        const void* txtRecord, DNSServiceRegisterReply callBack, void* context);

/** The operation's reply socket; -1 without the library, the function or a
    reference. */
int DNSServiceRefSockFD (DNSServiceRef sdRef);

/** Reads one reply and runs its reply function on the calling thread. A null
    reference never reaches the library (Avahi aborts on one). */
DNSServiceErrorType DNSServiceProcessResult (DNSServiceRef sdRef);

/** Ends the operation; does nothing for a null reference or without the library. */
void DNSServiceRefDeallocate (DNSServiceRef sdRef);

/** Loading and releasing the library. The program loads it during static
    initialisation and releases it at exit; the release leaves the library
    mapped while any reference it handed out is still alive (the library has
    threads of its own running for each). */
namespace Library {

/** The file the program loads: the system's soname, found by the system's
    library search. */
extern const char* const systemLibraryName;

void loadDnssdLibrary();
void unloadDnssdLibrary();

bool isLoaded();

/** References handed out by the library and not yet deallocated. */
int getLiveReferenceCount();

/** For tests: releases the current library and loads the one at path instead
    (an empty path or a file that cannot be loaded means "no library").
    Refuses, returning false and changing nothing, while a reference is alive. */
bool useLibraryForTesting (const std::string& path);

} // namespace Library

} // namespace Bonjour
