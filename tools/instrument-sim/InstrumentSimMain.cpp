// vesk-instrument-sim: a simulated instrument for manual end-to-end runs.
//   vesk-instrument-sim --host 127.0.0.2 --port 50000 [--product "Vesk ulvek"]
//                       [--version 1.0.0] [--architecture cm3] [--code VU]
//                       [--system-id ID] [--ping-ms 1000] [--advertise NAME]
// --advertise announces the instrument through DNS-SD as NAME, of type
// "_vesk-synth._tcp" with the RPC port, as a real instrument does.
// Runs until SIGINT or SIGTERM, then prints the clients added and how often
// the clock was set.
#include "instrument-sim/SimulatedInstrument.h"
#include "instrument-sim/SoundLibrarySim.h"

#include <dns_sd.h>

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

int usage()
{
    std::fprintf (stderr,
                  "usage: vesk-instrument-sim --host 127.x.y.z --port N [--product NAME] [--version V]\n"
                  "                           [--architecture A] [--code C] [--system-id ID] [--ping-ms MS]\n"
                  "                           [--advertise NAME]\n");
    return 2;
}

// The DNS-SD announcement, straight through the published interface (on
// Linux Avahi's compatibility library): registered at start, its replies
// served on a thread of its own, withdrawn at the end.
class Announcement
{
public:
    Announcement (const std::string& name, std::uint16_t port)
    {
        // Avahi warns about its compatibility layer unless told not to.
        ::setenv ("AVAHI_COMPAT_NOWARN", "1", 0);

        const DNSServiceErrorType error = DNSServiceRegister (&ref, 0, 0, name.c_str(), "_vesk-synth._tcp", nullptr,
                                                              nullptr, htons (port), 0, nullptr, &Announcement::reply,
                                                              this);
        if (error != kDNSServiceErr_NoError || ref == nullptr)
        {
            ref = nullptr;
            std::fprintf (stderr, "vesk-instrument-sim: DNS-SD registration failed (error %d)\n", static_cast<int> (error));
            return;
        }

        server = std::thread ([this] { serve(); });
    }

    ~Announcement()
    {
        stopping = true;
        if (server.joinable())
            server.join();
        if (ref != nullptr)
            DNSServiceRefDeallocate (ref);
    }

    Announcement (const Announcement&) = delete;
    Announcement& operator= (const Announcement&) = delete;

private:
    static void DNSSD_API reply (DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode, const char* name,
                                 const char* type, const char* domain, void*)
    {
        if (errorCode != kDNSServiceErr_NoError)
        {
            std::fprintf (stderr, "vesk-instrument-sim: DNS-SD registration failed (error %d)\n",
                          static_cast<int> (errorCode));
            return;
        }
        std::printf ("advertised \"%s\" %s %s\n", name != nullptr ? name : "", type != nullptr ? type : "",
                     domain != nullptr ? domain : "");
        std::fflush (stdout);
    }

    void serve()
    {
        const int fd = DNSServiceRefSockFD (ref);
        if (fd < 0)
            return;

        while (! stopping.load())
        {
            pollfd p { fd, POLLIN, 0 };
            const int n = ::poll (&p, 1, 200);
            if (n > 0 && DNSServiceProcessResult (ref) != kDNSServiceErr_NoError)
                return;
            if (n < 0 && errno != EINTR)
                return;
        }
    }

    DNSServiceRef ref = nullptr;
    std::atomic<bool> stopping { false };
    std::thread server;
};

bool parseInt (const std::string& text, long min, long max, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol (text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < min || v > max)
        return false;
    out = v;
    return true;
}

} // namespace

int main (int argc, char** argv)
{
    InstrumentSim::SimulatedInstrument::Config config;
    auto identity = InstrumentSim::ClientServiceSim::defaultIdentity();
    std::string advertisedName;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        long n = 0;
        if (arg == "--host")
            config.host = value;
        else if (arg == "--port" && parseInt (value, 1, 65534, n))
            config.port = static_cast<int> (n);
        else if (arg == "--ping-ms" && parseInt (value, 0, 3600000, n))
            config.pingInterval = std::chrono::milliseconds (n);
        else if (arg == "--product")
        {
            identity.set_product_name (value);
            identity.set_product_model_name (value);
        }
        else if (arg == "--version")
            identity.set_product_version (value);
        else if (arg == "--architecture")
            identity.set_system_architecture (value);
        else if (arg == "--code")
            identity.set_product_name_code (value);
        else if (arg == "--system-id")
            identity.set_unique_system_id (value);
        else if (arg == "--advertise" && ! value.empty())
            advertisedName = value;
        else
            return usage();
    }
    if (config.host == "inproc")
    {
        std::fprintf (stderr, "vesk-instrument-sim: the inproc host only exists inside one process\n");
        return 2;
    }

    // Blocked before the instrument's thread starts, so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    InstrumentSim::SimulatedInstrument instrument (config);
    instrument.clientService().setIdentity (identity);
    instrument.soundLibrary().store().loadSampleContents();
    try
    {
        instrument.start();
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "vesk-instrument-sim: %s\n", e.what());
        return 1;
    }
    std::printf ("rpc %s\npublish %s\n", instrument.rpcEndpoint().c_str(), instrument.publishEndpoint().c_str());
    std::fflush (stdout);

    // Without a DNS-SD service the registration fails with a message and the
    // instrument runs unannounced.
    std::unique_ptr<Announcement> announcement;
    if (! advertisedName.empty())
        announcement = std::make_unique<Announcement> (advertisedName, static_cast<std::uint16_t> (config.port));

    int received = 0;
    sigwait (&stopSignals, &received);
    announcement.reset();
    instrument.stop();

    // What the clients did, for a caller that looks at the outcome from outside.
    for (const auto& add : instrument.log().parsed<VeskProtocolMessage::ClientAddRequest> ("ClientService", "Add"))
        std::printf ("added client \"%s\" \"%s\"\n", add.client_name().c_str(), add.client_version().c_str());
    std::printf ("clock set %zu times\n", instrument.clientService().dateTimes().size());
    std::fflush (stdout);

    for (const auto& v : instrument.violations())
        std::fprintf (stderr, "protocol violation: %s (%s.%s)\n", v.what.c_str(), v.service.c_str(), v.method.c_str());
    return 0;
}
