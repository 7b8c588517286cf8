#include "client/BonjourBinding.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>

namespace Bonjour {

namespace {

enum Entry
{
    browseEntry,
    resolveEntry,
    registerEntry,
    sockFdEntry,
    processResultEntry,
    deallocateEntry,
    numEntries
};

const char* const entryNames[numEntries] = {
    "DNSServiceBrowse",        "DNSServiceResolve",       "DNSServiceRegister",
    "DNSServiceRefSockFD",     "DNSServiceProcessResult", "DNSServiceRefDeallocate",
};

constexpr DNSServiceErrorType badParameter = -65540;  // kDNSServiceErr_BadParam

// All of these are constant-initialised, so the loader below may use them
// during static initialisation.
std::atomic<void*> libraryHandle { nullptr };
std::atomic<void*> cachedAddresses[numEntries] {};

// Everything that keeps the library mapped: calls in progress plus references
// that the library handed out and that are not deallocated yet. The library is
// released only when this is 0; "closing" turns new calls away meanwhile.
std::atomic<int> pins { 0 };
std::atomic<int> liveReferences { 0 };
std::atomic<bool> closing { false };

// Never destroyed: the exit-time release may run after static destructors.
std::mutex& loadMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

void clearCachedAddresses()
{
    for (auto& address : cachedAddresses)
        address.store (nullptr);
}

// Keeps the library mapped for the duration of one call. handle is null when
// there is no library to call.
class CallPin
{
public:
    CallPin()
    {
        pins.fetch_add (1);
        if (! closing.load())
            handle = libraryHandle.load();

        if (handle == nullptr)
            pins.fetch_sub (1);
    }

    ~CallPin()
    {
        if (handle != nullptr)
            pins.fetch_sub (1);
    }

    CallPin (const CallPin&) = delete;
    CallPin& operator= (const CallPin&) = delete;

    void* handle = nullptr;
};

// The function's address in the pinned library, or null. Two threads racing
// on the first call both find the same address.
template <typename Function>
Function lookUp (Entry entry, const CallPin& pin)
{
    if (pin.handle == nullptr)
    {
        cachedAddresses[entry].store (nullptr);
        return nullptr;
    }

    void* address = cachedAddresses[entry].load();
    if (address == nullptr)
    {
        address = ::dlsym (pin.handle, entryNames[entry]);
        if (address != nullptr)
            cachedAddresses[entry].store (address);
    }

    return reinterpret_cast<Function> (address);
}

void referenceCreated()
{
    pins.fetch_add (1);
    liveReferences.fetch_add (1);
}

void referenceDeallocated()
{
    liveReferences.fetch_sub (1);
    pins.fetch_sub (1);
}

// Replaces the loaded library by the one at path (none for an empty path).
// Refuses while anything keeps the current one mapped.
bool replaceLibrary (const std::string& path)
{
    const std::lock_guard<std::mutex> lock (loadMutex());

    closing.store (true);
    if (pins.load() != 0)
    {
        closing.store (false);
        return false;
    }

    clearCachedAddresses();
    if (void* old = libraryHandle.exchange (nullptr))
        ::dlclose (old);

    void* handle = path.empty() ? nullptr : ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    libraryHandle.store (handle);
    closing.store (false);
    return true;
}

void releaseAtExit()
{
    Library::unloadDnssdLibrary();
}

struct LoadAtStart
{
    LoadAtStart() { Library::loadDnssdLibrary(); }
};

const LoadAtStart loadAtStart;

} // namespace

namespace Library {

const char* const systemLibraryName = "libdns_sd.so.1";

void loadDnssdLibrary()
{
    // Avahi warns on standard error about its compatibility layer on every
    // first use unless told not to; a value the user set wins.
    ::setenv ("AVAHI_COMPAT_NOWARN", "1", 0);

    replaceLibrary (systemLibraryName);

    static std::once_flag registered;
    std::call_once (registered, [] { std::atexit (releaseAtExit); });
}

void unloadDnssdLibrary()
{
    const std::lock_guard<std::mutex> lock (loadMutex());

    // From here on every entry answers its fallback, also for references that
    // are still alive; those keep the library mapped until the process ends.
    closing.store (true);
    if (pins.load() != 0)
        return;

    clearCachedAddresses();
    if (void* old = libraryHandle.exchange (nullptr))
        ::dlclose (old);
}

bool isLoaded()
{
    return libraryHandle.load() != nullptr && ! closing.load();
}

int getLiveReferenceCount()
{
    return liveReferences.load();
}

bool useLibraryForTesting (const std::string& path)
{
    return replaceLibrary (path);
}

} // namespace Library

DNSServiceErrorType DNSServiceBrowse (DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                      const char* regtype, const char* domain,
                                      DNSServiceBrowseReply callBack, void* context)
{
    using Function = DNSServiceErrorType (*) (DNSServiceRef*, DNSServiceFlags, std::uint32_t, const char*,
                                              const char*, DNSServiceBrowseReply, void*);
    const CallPin pin;
    const auto function = lookUp<Function> (browseEntry, pin);
    if (function == nullptr)
        return kDNSServiceErr_ServiceNotRunning;
    if (sdRef == nullptr)
        return badParameter;

    DNSServiceRef created = nullptr;
    const auto result = function (&created, flags, interfaceIndex, regtype, domain, callBack, context);
    if (result == kDNSServiceErr_NoError && created != nullptr)
    {
        referenceCreated();
        *sdRef = created;
    }
    return result;
}

DNSServiceErrorType DNSServiceResolve (DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                       const char* name, const char* regtype, const char* domain,
                                       DNSServiceResolveReply callBack, void* context)
{
    using Function = DNSServiceErrorType (*) (DNSServiceRef*, DNSServiceFlags, std::uint32_t, const char*,
                                              const char*, const char*, DNSServiceResolveReply, void*);
    const CallPin pin;
    const auto function = lookUp<Function> (resolveEntry, pin);
    if (function == nullptr)
        return kDNSServiceErr_ServiceNotRunning;
    if (sdRef == nullptr)
        return badParameter;

    DNSServiceRef created = nullptr;
    const auto result = function (&created, flags, interfaceIndex, name, regtype, domain, callBack, context);
    if (result == kDNSServiceErr_NoError && created != nullptr)
    {
        referenceCreated();
        *sdRef = created;
    }
    return result;
}

DNSServiceErrorType DNSServiceRegister (DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                        const char* name, const char* regtype, const char* domain,
                                        const char* host, std::uint16_t port, std::uint16_t txtLen,
                                        const void* txtRecord, DNSServiceRegisterReply callBack, void* context)
{
    using Function = DNSServiceErrorType (*) (DNSServiceRef*, DNSServiceFlags, std::uint32_t, const char*,
                                              const char*, const char*, const char*, std::uint16_t,
                                              std::uint16_t, const void*, DNSServiceRegisterReply, void*);
    const CallPin pin;
    const auto function = lookUp<Function> (registerEntry, pin);
    if (function == nullptr)
        return kDNSServiceErr_ServiceNotRunning;
    if (sdRef == nullptr)
        return badParameter;

    DNSServiceRef created = nullptr;
    const auto result = function (&created, flags, interfaceIndex, name, regtype, domain, host, port, txtLen,
                                  txtRecord, callBack, context);
    if (result == kDNSServiceErr_NoError && created != nullptr)
    {
        referenceCreated();
        *sdRef = created;
    }
    return result;
}

int DNSServiceRefSockFD (DNSServiceRef sdRef)
{
    using Function = int (*) (DNSServiceRef);
    if (sdRef == nullptr)
        return -1;

    const CallPin pin;
    const auto function = lookUp<Function> (sockFdEntry, pin);
    return function != nullptr ? function (sdRef) : -1;
}

DNSServiceErrorType DNSServiceProcessResult (DNSServiceRef sdRef)
{
    using Function = DNSServiceErrorType (*) (DNSServiceRef);
    if (sdRef == nullptr)
        return kDNSServiceErr_ServiceNotRunning;

    const CallPin pin;
    const auto function = lookUp<Function> (processResultEntry, pin);
    return function != nullptr ? function (sdRef) : kDNSServiceErr_ServiceNotRunning;
}

void DNSServiceRefDeallocate (DNSServiceRef sdRef)
{
    using Function = void (*) (DNSServiceRef);
    if (sdRef == nullptr)
        return;

    const CallPin pin;
    const auto function = lookUp<Function> (deallocateEntry, pin);
    if (function == nullptr)
        return;

    function (sdRef);
    referenceDeallocated();
}

} // namespace Bonjour
