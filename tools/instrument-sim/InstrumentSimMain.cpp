// vesk-instrument-sim: a simulated instrument for manual end-to-end runs.
//   vesk-instrument-sim --host 127.0.0.2 --port 50000 [--product "Vesk ulvek"]
//                       [--version 1.0.0] [--architecture cm3] [--code VU]
//                       [--system-id ID] [--ping-ms 1000] [--advertise NAME]
// --advertise announces the instrument through DNS-SD as NAME, of type
// "_vesk-synth._tcp" with the RPC port, as a real instrument does.
// It serves a small object tree ("|" and two levels) with its parameter
// descriptors and undo manager, so a client can read the root object "|".
// Runs until SIGINT or SIGTERM.
#include "instrument-sim/SimulatedInstrument.h"

#include "client/BonjourService.h"
#include "client/DeletedAtShutdown.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

int usage()
{
    std::fprintf (stderr,
                  "usage: vesk-instrument-sim --host 127.x.y.z --port N [--product NAME] [--version V]\n"
                  "                           [--architecture A] [--code C] [--system-id ID] [--ping-ms MS]\n"
                  "                           [--advertise NAME]\n");
    return 2;
}

// Reports how the DNS-SD announcement went; runs on the DNS-SD thread.
class AnnouncementReport : public Bonjour::Service::Delegate
{
public:
    void published (Bonjour::Service*, Bonjour::DNSServiceErrorType, const std::string& name,
                    const std::string& type, const std::string& domain) override
    {
        std::printf ("advertised \"%s\" %s %s\n", name.c_str(), type.c_str(), domain.c_str());
        std::fflush (stdout);
    }

    void publishFailed (Bonjour::Service*, Bonjour::DNSServiceErrorType errorCode, const std::string&,
                        const std::string&, const std::string&) override
    {
        std::fprintf (stderr, "vesk-instrument-sim: DNS-SD registration failed (error %d)\n",
                      static_cast<int> (errorCode));
    }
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

    // Without a DNS-SD service this prints "mDNS service is not available."
    // and the instrument runs unannounced.
    AnnouncementReport report;
    std::unique_ptr<Bonjour::Service> announcement;
    if (! advertisedName.empty())
    {
        announcement = std::make_unique<Bonjour::Service> ("", "_vesk-synth._tcp", advertisedName,
                                                           static_cast<std::uint16_t> (config.port));
        announcement->setDelegate (&report);
        announcement->publish (0);
    }

    int received = 0;
    sigwait (&stopSignals, &received);
    announcement.reset();
    Lumerant::DeletedAtShutdown::deleteAll();
    instrument.stop();

    for (const auto& v : instrument.violations())
        std::fprintf (stderr, "protocol violation: %s (%s.%s)\n", v.what.c_str(), v.service.c_str(), v.method.c_str());
    return 0;
}
