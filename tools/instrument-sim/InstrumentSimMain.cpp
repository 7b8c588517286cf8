// vesk-instrument-sim: a simulated instrument for manual end-to-end runs.
// See usage() for the options. --advertise announces the instrument through
// DNS-SD as NAME, of type "_vesk-synth._tcp" with the RPC port, as a real
// instrument does.
// It serves identification, the product service, a small object tree ("|"
// and two levels) with its parameter descriptors and undo manager, the sound
// library, and the file system over a private folder that it creates at start
// and removes at exit. A system update started through the file system plays
// the instrument's reboot as the --after-update options say; while it is
// away its DNS-SD announcement is withdrawn.
// While it runs it reports the clients added and removed, the reboots and the
// write requests so far. It runs until SIGINT or SIGTERM, then prints a record
// of what the clients did: the clients added and removed, how often the clock
// was set, the update requests, every delete, every file the instrument holds
// with its digest, and the reboots.
#include "instrument-sim/FileSystemSim.h"
#include "instrument-sim/Fault.h"
#include "instrument-sim/ProductServiceSim.h"
#include "instrument-sim/SimulatedInstrument.h"
#include "instrument-sim/SoundLibrarySim.h"

#include "API/Message/FileSystemMessages.pb.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <dns_sd.h>

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const usageText =
    "usage: vesk-instrument-sim [--host 127.x.y.z] [--port N] [options]\n"
    "  --host ADDRESS          loopback address to listen on, 127.x.y.z only (default 127.0.0.2)\n"
    "  --port N                RPC port, 1-65534 (default 50000); the publish channel uses N+1\n"
    "  --advertise NAME        announce the instrument through DNS-SD as NAME\n"
    "  --ping-ms MS            heartbeat period, 0 for none (default 1000)\n"
    "identity:\n"
    "  --product NAME          product and model name (default \"Vesk ulvek\")\n"
    "  --code C                product name code (default VU)\n"
    "  --version V             product version (default 1.0.0)\n"
    "  --system-id ID          unique system id (default SIM-0000-0001)\n"
    "  --architecture A        system architecture (default cm3)\n"
    "clients:\n"
    "  --refuse-add REASON     refuse every client registration with REASON\n"
    "file system:\n"
    "  --free-space BYTES      free user storage (default 1073741824)\n"
    "  --fail-write-at K       the K-th file write (K >= 1) fails with an I/O error and writes nothing\n"
    "  --write-delay-ms MS     each file write keeps the instrument busy this long (default 0)\n"
    "starting a system update:\n"
    "  --start-reply WHAT      ok: check the package and accept it (default)\n"
    "                          refused: refuse with a content error and --start-refusal's text\n"
    "                          silent: never answer\n"
    "                          (refused and silent play no reboot)\n"
    "  --start-refusal TEXT    the refusal's text, may be empty (default empty)\n"
    "after a started system update:\n"
    "  --after-update WHAT     new: come back with the archive's version (default)\n"
    "                          other: come back with --other-version\n"
    "                          never: stay away until stopped\n"
    "                          none: no reboot at all\n"
    "  --other-version V       version reported by \"other\" (default 0.0.1)\n"
    "  --after-update-system-id ID\n"
    "                          unique system id reported after the comeback\n"
    "  --quit-notice WHEN      at-once: server_quitting right after the start reply (default)\n"
    "                          before-closing: just before the endpoints close\n"
    "                          none: no notice, the instrument just falls silent\n"
    "  --quit-ms MS            from the start reply until the endpoints close (default 200)\n"
    "  --reboot-ms MS          how long the instrument stays away (default 500)\n"
    "  --help                  show this text\n"
    "It prints an \"added client\" line for each client as it is added, \"removed client ID\"\n"
    "as one is removed, \"went away N\" when it goes away for its N-th reboot, \"writes so\n"
    "far N\" as write requests arrive, and at the end, for scripts: the remaining \"added\n"
    "client\" and \"removed client\" lines, \"clock set N times\",\n"
    "\"start system update requests N\", \"write requests N\", one line deleted \"PATH\" per\n"
    "delete request, one line file \"PATH\" SIZE MD5 per file held (sorted by path; quotes,\n"
    "backslashes and control characters in texts from clients escaped), and \"reboots N\".\n";

int usage()
{
    std::fputs (usageText, stderr);
    return 2;
}

bool isLoopbackAddress (const std::string& host)
{
    in_addr address {};
    return ::inet_pton (AF_INET, host.c_str(), &address) == 1 && (ntohl (address.s_addr) >> 24) == 127;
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

bool parseSize (const std::string& text, std::uint64_t& out)
{
    if (text.empty() || text.find_first_not_of ("0123456789") != std::string::npos)
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull (text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0)
        return false;
    out = v;
    return true;
}

// A path from the wire in double quotes, with quotes, backslashes and control
// characters escaped, so that a client cannot forge lines of the record.
std::string quoted (const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        const auto u = static_cast<unsigned char> (c);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (u < 0x20 || u == 0x7f)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        }
        else
            out += c;
    }
    return out + "\"";
}

std::string md5Of (const std::filesystem::path& file, std::uint64_t& size)
{
    std::ifstream in (file, std::ios::binary);
    Poco::MD5Engine engine;
    std::vector<char> buffer (1 << 16);
    size = 0;
    while (in)
    {
        in.read (buffer.data(), static_cast<std::streamsize> (buffer.size()));
        const auto n = static_cast<std::size_t> (in.gcount());
        engine.update (buffer.data(), n);
        size += n;
    }
    return Poco::DigestEngine::digestToHex (engine.digest());
}

// Every regular file under the instrument's root as the instrument names it,
// sorted by that name, with its size and MD5 digest.
void printFiles (const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it (root, ec), end; ! ec && it != end; it.increment (ec))
    {
        if (it->is_symlink (ec) || ! it->is_regular_file (ec))
            continue;
        files.emplace_back ("/" + it->path().lexically_relative (root).generic_string(), it->path());
    }
    std::sort (files.begin(), files.end());
    for (const auto& [name, path] : files)
    {
        std::uint64_t size = 0;
        const std::string digest = md5Of (path, size);
        std::printf ("file %s %llu %s\n", quoted (name).c_str(), static_cast<unsigned long long> (size),
                     digest.c_str());
    }
}

struct ClientsPrinted
{
    std::size_t added = 0;
    std::size_t removed = 0;
};

// Clients are reported as they are added and removed, so that a script can
// see a client come back (after the instrument's reboot, say) or leave while
// the instrument runs.
void printNewClients (InstrumentSim::SimulatedInstrument& instrument, ClientsPrinted& printed)
{
    const auto adds = instrument.log().parsed<VeskProtocolMessage::ClientAddRequest> ("ClientService", "Add");
    for (; printed.added < adds.size(); ++printed.added)
        std::printf ("added client %s %s\n", quoted (adds[printed.added].client_name()).c_str(),
                     quoted (adds[printed.added].client_version()).c_str());
    const auto removed = instrument.clientService().removedClientIds();
    for (; printed.removed < removed.size(); ++printed.removed)
        std::printf ("removed client %d\n", static_cast<int> (removed[printed.removed]));
    std::fflush (stdout);
}

// The write requests are reported as they arrive, so that a script can see a
// transfer stop (or go on) while the instrument runs.
void printWriteCount (const InstrumentSim::SimulatedInstrument& instrument, std::size_t& printed)
{
    const auto writes = instrument.log().count ("FileSystemService", "WriteFile");
    if (writes == printed)
        return;
    printed = writes;
    std::printf ("writes so far %zu\n", writes);
    std::fflush (stdout);
}

void printRecord (InstrumentSim::SimulatedInstrument& instrument, const InstrumentSim::FileSystemSim& fileSystem,
                  ClientsPrinted& clientsPrinted)
{
    using namespace VeskProtocolMessage;
    const auto& log = instrument.log();
    printNewClients (instrument, clientsPrinted);
    std::printf ("clock set %zu times\n", instrument.clientService().dateTimes().size());
    std::printf ("start system update requests %zu\n", log.count ("FileSystemService", "StartSystemUpdate"));
    std::printf ("write requests %zu\n", log.count ("FileSystemService", "WriteFile"));
    for (const auto& record : log.of ("FileSystemService", "DeleteFile"))
    {
        DeleteFileRequest request;
        // A request that does not parse still counts as one: its path is empty.
        request.ParseFromString (record.request);
        std::printf ("deleted %s\n", quoted (request.file_path()).c_str());
    }
    printFiles (fileSystem.root());
    std::printf ("reboots %d\n", fileSystem.rebootCount());
    std::fflush (stdout);
}

} // namespace

int main (int argc, char** argv)
{
    using RebootPlan = InstrumentSim::FileSystemSim::RebootPlan;

    InstrumentSim::SimulatedInstrument::Config config;
    auto identity = InstrumentSim::ClientServiceSim::defaultIdentity();
    std::string advertisedName;
    RebootPlan plan;
    std::optional<std::uint64_t> freeSpace;
    std::optional<std::string> addRefusal;
    int failingWrite = 0;
    std::chrono::milliseconds writeDelay { 0 };
    std::string startReply = "ok";
    std::string startRefusal;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            std::fputs (usageText, stdout);
            return 0;
        }
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        long n = 0;
        std::uint64_t bytes = 0;
        if (arg == "--host" && isLoopbackAddress (value))
            config.host = value;
        else if (arg == "--port" && parseInt (value, 1, 65534, n))
            config.port = static_cast<int> (n);
        else if (arg == "--ping-ms" && parseInt (value, 0, 3600000, n))
            config.pingInterval = std::chrono::milliseconds (n);
        else if (arg == "--product" && ! value.empty())
        {
            identity.set_product_name (value);
            identity.set_product_model_name (value);
        }
        else if (arg == "--version" && ! value.empty())
            identity.set_product_version (value);
        else if (arg == "--architecture" && ! value.empty())
            identity.set_system_architecture (value);
        else if (arg == "--code" && ! value.empty())
            identity.set_product_name_code (value);
        else if (arg == "--system-id" && ! value.empty())
            identity.set_unique_system_id (value);
        else if (arg == "--advertise" && ! value.empty())
            advertisedName = value;
        else if (arg == "--free-space" && parseSize (value, bytes))
            freeSpace = bytes;
        else if (arg == "--refuse-add")
            addRefusal = value;
        else if (arg == "--fail-write-at" && parseInt (value, 1, 1000000000, n))
            failingWrite = static_cast<int> (n);
        else if (arg == "--write-delay-ms" && parseInt (value, 0, 3600000, n))
            writeDelay = std::chrono::milliseconds (n);
        else if (arg == "--start-reply" && (value == "ok" || value == "refused" || value == "silent"))
            startReply = value;
        else if (arg == "--start-refusal")
            startRefusal = value;
        else if (arg == "--quit-notice" && (value == "at-once" || value == "before-closing" || value == "none"))
            plan.quitNotice = value == "none"             ? RebootPlan::QuitNotice::none
                              : value == "before-closing" ? RebootPlan::QuitNotice::beforeClosing
                                                          : RebootPlan::QuitNotice::atOnce;
        else if (arg == "--after-update" && (value == "new" || value == "other" || value == "never" || value == "none"))
        {
            plan.enabled = value != "none";
            plan.comeback = value == "other"   ? RebootPlan::Comeback::otherVersion
                            : value == "never" ? RebootPlan::Comeback::never
                                               : RebootPlan::Comeback::newVersion;
        }
        else if (arg == "--other-version" && ! value.empty())
            plan.otherVersion = value;
        else if (arg == "--after-update-system-id" && ! value.empty())
            plan.uniqueSystemId = value;
        else if (arg == "--quit-ms" && parseInt (value, 0, 600000, n))
            plan.quitDelay = std::chrono::milliseconds (n);
        else if (arg == "--reboot-ms" && parseInt (value, 0, 3600000, n))
            plan.downTime = std::chrono::milliseconds (n);
        else
        {
            std::fprintf (stderr, "vesk-instrument-sim: bad option or value: %s %s\n", arg.c_str(), value.c_str());
            return usage();
        }
    }

    // Blocked before the instrument's thread starts, so only sigtimedwait sees them.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    InstrumentSim::SimulatedInstrument instrument (config);
    instrument.clientService().setIdentity (identity);
    instrument.soundLibrary().store().loadSampleContents();
    InstrumentSim::ProductServiceSim productService (instrument);
    // Goes before the instrument: its destructor ends a reboot under way and
    // removes the instrument's folder.
    std::unique_ptr<InstrumentSim::FileSystemSim> fileSystem;
    try
    {
        fileSystem = std::make_unique<InstrumentSim::FileSystemSim> (instrument);
        fileSystem->setRebootPlan (plan);
        if (freeSpace)
            fileSystem->setAvailableSpace (*freeSpace);
        if (failingWrite > 0)
            fileSystem->failWriteAt (failingWrite, VeskProtocolMessage::RESULT_FILE_IO_ERROR);
        fileSystem->setWriteDelay (writeDelay);
        if (addRefusal)
        {
            // What the client library reads as a refusal: no client id, and the reason.
            VeskProtocolMessage::ClientAddResponse refusal;
            refusal.set_client_id (0);
            refusal.set_rejection_reason (*addRefusal);
            instrument.clientService().setAddResponse (refusal);
        }
        // Refused and silent starts replace the package check, so no reboot follows.
        if (startReply == "refused")
            instrument.on<VeskProtocolMessage::StartSystemUpdateRequest, VeskProtocolMessage::StartSystemUpdateResponse> (
                "FileSystemService", "StartSystemUpdate",
                [startRefusal] (const auto&, auto& response, auto&) {
                    response.set_result (VeskProtocolMessage::RESULT_FILE_CONTENT_ERROR);
                    response.set_result_string (startRefusal);
                });
        else if (startReply == "silent")
        {
            instrument.on<VeskProtocolMessage::StartSystemUpdateRequest, VeskProtocolMessage::StartSystemUpdateResponse> (
                "FileSystemService", "StartSystemUpdate", [] (const auto&, auto&, auto&) {});
            instrument.addFault ("FileSystemService", "StartSystemUpdate", InstrumentSim::Fault::noAnswer());
        }
        instrument.start();
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "vesk-instrument-sim: %s\n", e.what());
        return 1;
    }
    std::printf ("rpc %s\npublish %s\nfiles %s\n", instrument.rpcEndpoint().c_str(),
                 instrument.publishEndpoint().c_str(), fileSystem->root().c_str());
    std::fflush (stdout);

    // Without a DNS-SD service the registration fails with a message and the
    // instrument runs unannounced.
    std::unique_ptr<Announcement> announcement;
    if (! advertisedName.empty())
        announcement = std::make_unique<Announcement> (advertisedName, static_cast<std::uint16_t> (config.port));

    // A rebooting instrument drops off the network: the announcement is
    // withdrawn while it is away and made again when it is back, which is what
    // a client waiting for the reboot watches for.
    const timespec tick { 0, 100 * 1000 * 1000 };
    ClientsPrinted clientsPrinted;
    std::size_t writesPrinted = 0;
    int rebootsPrinted = 0;
    for (;;)
    {
        if (sigtimedwait (&stopSignals, nullptr, &tick) >= 0)
            break;
        printNewClients (instrument, clientsPrinted);
        printWriteCount (instrument, writesPrinted);
        // Counted, not sampled: a reboot shorter than a tick is still reported.
        for (const int reboots = fileSystem->rebootCount(); rebootsPrinted < reboots;)
        {
            std::printf ("went away %d\n", ++rebootsPrinted);
            std::fflush (stdout);
        }
        if (advertisedName.empty())
            continue;
        const bool away = fileSystem->rebootState() == InstrumentSim::FileSystemSim::RebootState::away;
        if (away && announcement != nullptr)
            announcement.reset();
        else if (! away && announcement == nullptr)
            announcement = std::make_unique<Announcement> (advertisedName, static_cast<std::uint16_t> (config.port));
    }
    announcement.reset();
    // No reboot, delayed write or request may change the files while they are
    // listed; the folder itself goes with the file system.
    fileSystem->shutDown();
    instrument.stop();
    // What the clients did, for a caller that looks at the outcome from outside.
    printRecord (instrument, *fileSystem, clientsPrinted);
    fileSystem.reset();

    for (const auto& v : instrument.violations())
        std::fprintf (stderr, "protocol violation: %s (%s.%s)\n", v.what.c_str(), v.service.c_str(), v.method.c_str());
    return 0;
}
