#pragma once

// The test's handle on the fake DNS-SD library (tools/fake-dnssd): loads it
// next to the program's binding (the same file, so the same state) and makes
// the program's binding use it. The library is opened with local symbols, so
// its DNS-SD functions never stand in for the system library's.

#include "client/BonjourBinding.h"
#include "fake-dnssd/FakeDnssdControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <dlfcn.h>

class FakeDnssd
{
public:
    explicit FakeDnssd (const std::string& libraryPath = VESK_FAKE_DNSSD_LIBRARY)
        : handle (::dlopen (libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr)
            throw std::runtime_error ("cannot load " + libraryPath + ": " + ::dlerror());

        bind (reset, "fakeDnssd_reset");
        bind (setServiceRunning, "fakeDnssd_setServiceRunning");
        bind (browseReply, "fakeDnssd_browseReply");
        bind (resolveReply, "fakeDnssd_resolveReply");
        bind (setAutoResolve, "fakeDnssd_setAutoResolve");
        bind (setRegisterReply, "fakeDnssd_setRegisterReply");
        bind (lastRegister, "fakeDnssd_lastRegister");
        bind (liveOperations, "fakeDnssd_liveOperations");
        bind (startedOperations, "fakeDnssd_startedOperations");
        bind (deallocatedOperations, "fakeDnssd_deallocatedOperations");
        bind (pendingReplies, "fakeDnssd_pendingReplies");
        bind (waitUntilDelivered, "fakeDnssd_waitUntilDelivered");
        bind (violations, "fakeDnssd_violations");
        bind (lastViolation, "fakeDnssd_lastViolation");

        reset();
        if (! Bonjour::Library::useLibraryForTesting (libraryPath))
            throw std::runtime_error ("the DNS-SD binding still holds live references");
    }

    ~FakeDnssd()
    {
        ::dlclose (handle);
    }

    FakeDnssd (const FakeDnssd&) = delete;
    FakeDnssd& operator= (const FakeDnssd&) = delete;

    // The control interface (see FakeDnssdControl.h).
    decltype (&fakeDnssd_reset) reset = nullptr;
    decltype (&fakeDnssd_setServiceRunning) setServiceRunning = nullptr;
    decltype (&fakeDnssd_browseReply) browseReply = nullptr;
    decltype (&fakeDnssd_resolveReply) resolveReply = nullptr;
    decltype (&fakeDnssd_setAutoResolve) setAutoResolve = nullptr;
    decltype (&fakeDnssd_setRegisterReply) setRegisterReply = nullptr;
    decltype (&fakeDnssd_lastRegister) lastRegister = nullptr;
    decltype (&fakeDnssd_liveOperations) liveOperations = nullptr;
    decltype (&fakeDnssd_startedOperations) startedOperations = nullptr;
    decltype (&fakeDnssd_deallocatedOperations) deallocatedOperations = nullptr;
    decltype (&fakeDnssd_pendingReplies) pendingReplies = nullptr;
    decltype (&fakeDnssd_waitUntilDelivered) waitUntilDelivered = nullptr;
    decltype (&fakeDnssd_violations) violations = nullptr;
    decltype (&fakeDnssd_lastViolation) lastViolation = nullptr;

    // Queues an add (or remove) report for one instance on every running
    // browse of the type.
    int announce (const std::string& type, const std::string& name, const std::string& domain = "local.",
                  Bonjour::DNSServiceFlags extraFlags = 0, std::uint32_t interfaceIndex = 1)
    {
        return browseReply (type.c_str(), Bonjour::kDNSServiceFlagsAdd | extraFlags, interfaceIndex, 0,
                            name.c_str(), type.c_str(), domain.c_str());
    }

    int withdraw (const std::string& type, const std::string& name, const std::string& domain = "local.",
                  Bonjour::DNSServiceFlags extraFlags = 0, std::uint32_t interfaceIndex = 1)
    {
        return browseReply (type.c_str(), extraFlags, interfaceIndex, 0, name.c_str(), type.c_str(), domain.c_str());
    }

    // A successful resolve answer with the port in host byte order.
    int answerResolve (const std::string& name, const std::string& type, const std::string& host,
                       std::uint16_t port, const std::string& domain = "local.")
    {
        const unsigned char portBytes[2] = { static_cast<unsigned char> (port >> 8),
                                             static_cast<unsigned char> (port & 0xff) };
        return resolveReply (name.c_str(), type.c_str(), domain.c_str(), 1, 0, host.c_str(), portBytes,
                             nullptr, 0);
    }

    int failResolve (const std::string& name, const std::string& type, std::int32_t errorCode,
                     const std::string& domain = "local.")
    {
        return resolveReply (name.c_str(), type.c_str(), domain.c_str(), 1, errorCode, "", nullptr, nullptr, 0);
    }

    // Every queued reply has been handled by the program.
    bool settled (int timeoutMs = 10000) { return waitUntilDelivered (timeoutMs) == 1; }

    // Waits until the condition holds; the replies are processed on the
    // "Bonjour" thread, which may wait up to a second between passes.
    static bool eventually (const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return true;
    }

    // What every test ends with: all replies handled, no operation left
    // running, and no call the real library would not have survived.
    void expectCleanFinish()
    {
        EXPECT_TRUE (settled());
        EXPECT_TRUE (eventually ([this] { return liveOperations (FAKE_DNSSD_ANY) == 0; }))
            << "operations left running";
        EXPECT_EQ (violations(), 0) << lastViolation();
    }

private:
    template <typename Function>
    void bind (Function& function, const char* name)
    {
        function = reinterpret_cast<Function> (::dlsym (handle, name));
        if (function == nullptr)
            throw std::runtime_error (std::string ("the fake DNS-SD library has no ") + name);
    }

    void* handle;
};
