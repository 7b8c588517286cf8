// Speed of an update of a 64 MiB archive from the download to the start of
// the instrument's updater, without the GUI, phase by phase:
//   1. download: the archive fetched from the local update server (a
//      separate process serving a folder, on 127.0.0.1) through the version
//      page's downloader (its thread, the popup's label and bar updated per
//      read, the completion posted to the message loop) and handed to the
//      install page as the version page hands it over, beside curl fetching
//      the same address into a file in the same temporary folder (both keep
//      the archive in memory where that folder is /dev/shm);
//   2. validation of that downloaded archive through the install page's
//      worker (every listed file's MD5), beside md5sum over the same files
//      extracted to a folder;
//   3. transfer of it to the simulated instrument over loopback TCP
//      (emptying the update folder, the free-space question and the 128 KiB
//      writes), beside a bare cppzmq loop of the same WriteFile chunks;
//   4. the total of the three beside the sum of the three baselines (goal:
//      at least 0.7 of it).
// Under the transfer it prints the fixed cost of one call, a 16-byte WriteFile
// through the client beside the same bare: the client's call crosses the
// transport's broker and worker threads, the bare loop goes straight to the
// socket, and that difference times the number of writes is the share of the
// gap that no change to the block's handling can win back.
// Every figure is the best of three rounds, ours and the baselines
// alternating, so that one slow moment on a shared machine hurts neither side.
//
//   UpdateBench [size-scale]     e.g. UpdateBench 0.25 for a quick run
// Below about 25 MiB of listed files (scales under 0.4) the validation is
// paced to about two seconds on purpose, so its figure shows that pace.
#if ! defined(VESK_HAVE_INSTRUMENT_SIM) || ! defined(VESK_UPDATE_SERVER_PROGRAM)
#include <cstdio>
int main()
{
    std::fprintf (stderr, "UpdateBench needs the simulated instrument and the local update server: configure with tests on.\n");
    return 1;
}
#else

#include "Products/Common/Applications/Source/DownloaderWithProgress.h"
#include "Products/Common/Applications/Source/HttpRequest.h"
#include "Products/Common/Applications/Source/UpdaterHeaderComponent.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/InstallUpdateComponent.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplicationContext.h"

#include "client/Client.h"
#include "client/RemoteFileSystem.h"
#include "instrument-sim/FileSystemSim.h"
#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/FileSystemMessages.pb.h"
#include "library/rpcz/rpcz.pb.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <zmq.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;
constexpr std::size_t chunk = 131072;

double seconds (Clock::duration d) { return std::chrono::duration<double> (d).count(); }

std::string pattern (std::size_t size, unsigned seed)
{
    std::string bytes (size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes)
    {
        x = x * 1664525u + 1013904223u;
        b = static_cast<char> (x >> 24);
    }
    return bytes;
}

// The local update server as its own process, serving every file of a folder;
// a separate process, as the maker's server is another machine.
class ServerProcess
{
public:
    ~ServerProcess() { stop(); }

    // Starts the server on a free loopback port and returns the address of
    // the named archive, or an empty text.
    std::string start (const std::string& folder, const std::string& archiveName)
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return {};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose (&actions, fds[0]);
        posix_spawn_file_actions_addclose (&actions, fds[1]);
        std::string program = VESK_UPDATE_SERVER_PROGRAM;
        std::vector<std::string> args { program, "--host", "127.0.0.1", "--port", "0", "--archives", folder };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        const int spawned = ::posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);
        if (spawned != 0)
        {
            pid = -1;
            ::close (fds[0]);
            return {};
        }
        output = ::fdopen (fds[0], "r");

        // It prints its addresses once it serves; EOF means it gave up.
        const std::string wanted = "archive ";
        char line[1024];
        while (output != nullptr && std::fgets (line, sizeof line, output) != nullptr)
        {
            std::string text (line);
            while (! text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (text.rfind (wanted, 0) == 0 && text.size() > archiveName.size()
                && text.compare (text.size() - archiveName.size(), archiveName.size(), archiveName) == 0)
                return text.substr (wanted.size());
        }
        return {};
    }

    void stop()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            // What it prints while stopping is read, so it never blocks on the pipe.
            char drain[4096];
            while (output != nullptr && std::fread (drain, 1, sizeof drain, output) > 0)
            {
            }
            int status = 0;
            ::waitpid (pid, &status, 0);
            pid = -1;
        }
        if (output != nullptr)
            std::fclose (output);
        output = nullptr;
    }

private:
    pid_t pid = -1;
    FILE* output = nullptr;
};

// Seconds for curl to fetch url into file, or a negative value.
double timeCurl (const std::string& url, const std::filesystem::path& file, std::uint64_t expectedSize)
{
    std::error_code ignored;
    std::filesystem::remove (file, ignored);
    const auto command = "curl -s -f -H 'Accept: application/octet-stream' -o '" + file.string()
                       + "' -w '%{size_download}' '" + url + "'";
    const auto start = Clock::now();
    auto* pipe = ::popen (command.c_str(), "r");
    if (pipe == nullptr)
        return -1.0;
    char out[64] = {};
    const auto n = std::fread (out, 1, sizeof (out) - 1, pipe);
    const int status = ::pclose (pipe);
    const double elapsed = seconds (Clock::now() - start);
    out[n] = 0;
    std::filesystem::remove (file, ignored);
    if (status != 0 || std::strtoull (out, nullptr, 10) != expectedSize)
        return -1.0;
    return elapsed;
}

class BenchDownloader : public Lumerant::Common::DownloaderWithProgress
{
public:
    void downloadComplete() override { completed = true; }
    bool completed = false;
};

// The version page's download of url, then its hand-over to the install page
// as the version page makes it; null on failure.
Lumerant::Common::UpdaterInstallComponentBase::Archive download (BenchDownloader& downloader, const std::string& url,
                                                                 double& elapsed)
{
    const auto start = Clock::now();
    downloader.completed = false;
    downloader.startDownload (nullptr, "bench", juce::String (url));

    while (downloader.getThread() != nullptr)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    if (! downloader.completed)
        return nullptr;

    auto archive = downloader.shareDownloadBuffer();
    elapsed = seconds (Clock::now() - start);
    return archive;
}

// Seconds until the download's HTTP request has its answer's head (no body
// read), or a negative value: the fixed part of the download's time.
double timeOpen (const std::string& url)
{
    Lumerant::Common::HttpRequest::Options options;
    options.extraHeaders = "Accept: application/octet-stream";
    options.timeoutMs = Lumerant::Common::DownloaderWithProgress::connectionTimeoutMs;
    options.maxRedirects = Lumerant::Common::DownloaderWithProgress::maxRedirects;
    Lumerant::Common::HttpRequest request (juce::String (url), options, nullptr);
    const auto start = Clock::now();
    const bool opened = request.open();
    const double elapsed = seconds (Clock::now() - start);
    request.cancel();
    return opened ? elapsed : -1.0;
}

// WriteFile calls written straight on a DEALER, one at a time.
class BareWriter
{
public:
    explicit BareWriter (const std::string& endpoint) : socket (context, zmq::socket_type::dealer)
    {
        socket.set (zmq::sockopt::linger, 0);
        socket.connect (endpoint);
    }

    bool write (const std::string& path, std::uint64_t offset, const std::string& bytes)
    {
        VeskProtocolMessage::WriteFileRequest request;
        request.set_file_path (path);
        request.set_file_offset_bytes (offset);
        request.set_buffer (bytes);
        rpcz::rpc_request_header header;
        header.set_service ("FileSystemService");
        header.set_method ("WriteFile");
        const std::uint64_t id = ++nextId;
        const std::string headerBytes = header.SerializeAsString();
        const std::string requestBytes = request.SerializeAsString();
        socket.send (zmq::message_t(), zmq::send_flags::sndmore);
        socket.send (zmq::message_t (&id, sizeof id), zmq::send_flags::sndmore);
        socket.send (zmq::buffer (headerBytes), zmq::send_flags::sndmore);
        socket.send (zmq::buffer (requestBytes), zmq::send_flags::none);
        std::vector<zmq::message_t> reply;
        do
        {
            reply.emplace_back();
            (void) socket.recv (reply.back());
        } while (reply.back().more());
        if (reply.size() < 4 || reply[1].size() != 8 || std::memcmp (reply[1].data(), &id, 8) != 0)
            return false;
        VeskProtocolMessage::WriteFileResponse response;
        return response.ParseFromArray (reply[3].data(), static_cast<int> (reply[3].size()))
               && response.result() == VeskProtocolMessage::RESULT_OK;
    }

private:
    zmq::context_t context { 1 };
    zmq::socket_t socket;
    std::uint64_t nextId = 0;
};

// Microseconds per call of the best of three runs of count calls.
template <class Call>
double perCall (int count, Call&& call)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run)
    {
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i)
            if (! call())
                return -1.0;
        best = std::min (best, seconds (Clock::now() - start));
    }
    return best * 1e6 / count;
}

void printPhase (const char* what, double megabytes, double ours, const char* baselineName, double baseline)
{
    std::printf ("%-28s %8.0f MB/s   %-14s %8.0f MB/s   ratio %.2f\n", what, megabytes / ours, baselineName,
                 megabytes / baseline, baseline / ours);
}
} // namespace

int main (int argc, char** argv)
{
    const double scale = argc > 1 ? std::atof (argv[1]) : 1.0;
    const int files = 4;
    const std::size_t fileSize = static_cast<std::size_t> (16.0 * 1024 * 1024 * scale) / chunk * chunk;

    // The instrument's folder, the served archive, curl's copy and the
    // extracted files in memory when possible: disk write-back would dominate
    // every figure.
    const bool inMemory = std::filesystem::is_directory ("/dev/shm");
    if (inMemory)
        ::setenv ("TMPDIR", "/dev/shm", 1);

    std::string folderText = inMemory ? "/dev/shm/vesk-update-bench-XXXXXX" : "/tmp/vesk-update-bench-XXXXXX";
    if (::mkdtemp (folderText.data()) == nullptr)
        return 1;
    const std::filesystem::path work = folderText;
    const std::filesystem::path served = work / "served";
    std::filesystem::create_directory (served);

    juce::ScopedJuceInitialiser_GUI juceInit;
    int status = 0;

    // The archive: the description, install.info with POCO's digests, the files.
    std::string info = "VERSION 9.9.9\nTIME_EST 60\n";
    std::string fileList;
    juce::ZipFile::Builder builder;
    const std::string description
        = "<SystemUpdateVersionInfo product=\"Vesk ulvek\" version=\"9.9.9\" architecture=\"cm3\"/>";
    builder.addEntry (new juce::MemoryInputStream (description.data(), description.size(), true), 0,
                      ".versioninfo.xml", juce::Time::getCurrentTime());
    std::vector<std::string> payloads;
    for (int i = 0; i < files; ++i)
    {
        const std::string name = "part" + std::to_string (i) + ".bin";
        payloads.push_back (pattern (fileSize, static_cast<unsigned> (i + 10)));
        Poco::MD5Engine md5;
        md5.update (payloads.back().data(), static_cast<unsigned> (payloads.back().size()));
        info += name + " " + Poco::DigestEngine::digestToHex (md5.digest()) + "\n";
        std::ofstream ((work / name).string(), std::ios::binary) << payloads.back();
        fileList += " '" + (work / name).string() + "'";
    }
    builder.addEntry (new juce::MemoryInputStream (info.data(), info.size(), true), 0, "install.info",
                      juce::Time::getCurrentTime());
    for (int i = 0; i < files; ++i)
        builder.addEntry (new juce::MemoryInputStream (payloads[(size_t) i].data(), payloads[(size_t) i].size(), false), 0,
                          "payload/part" + juce::String (i) + ".bin", juce::Time::getCurrentTime());
    juce::MemoryOutputStream zipped;
    builder.writeToStream (zipped, nullptr);
    const juce::MemoryBlock built = zipped.getMemoryBlock();
    const std::string archiveName = "update.zip";
    if (! juce::File ((served / archiveName).string()).replaceWithData (built.getData(), built.getSize()))
    {
        std::fprintf (stderr, "cannot write the served archive\n");
        return 1;
    }
    const double megabytes = static_cast<double> (fileSize) * files / 1e6;
    const double archiveMegabytes = static_cast<double> (built.getSize()) / 1e6;

    ServerProcess server;
    const std::string url = server.start (served.string(), archiveName);
    if (url.empty())
    {
        std::fprintf (stderr, "the update server did not start (%s)\n", VESK_UPDATE_SERVER_PROGRAM);
        return 1;
    }

    InstrumentSim::SimulatedInstrument::Config config;
    config.host = "127.0.0.1";
    config.logRequestPayloads = false;
    InstrumentSim::SimulatedInstrument sim (config);
    sim.startOnFreePort (33000, 33999);

    {
        InstrumentSim::FileSystemSim fileSystem (sim);
        fileSystem.setAvailableSpace (std::uint64_t (1) << 40);
        // The start is refused at once: the instrument's own check of the
        // package is not the updater's time.
        sim.addFault ("FileSystemService", "StartSystemUpdate", InstrumentSim::Fault::errorStatus (1, "bench"));

        Lumerant::Common::SystemUpdaterApplicationContext context;
        Lumerant::Common::UpdaterHeaderComponent header ("Device");
        Lumerant::Common::InstallUpdateComponent page (context, header);
        auto* client = context.getClient();
        client->setDefaultDeadline (1000);
        client->setLongDeadline (4000);
        if (client->connect ("UpdateBench", "1", "127.0.0.1", sim.port(), "") != 0)
        {
            std::fprintf (stderr, "connect failed\n");
            return 1;
        }

        auto& worker = page.getSystemUpdateThread();
        Lumerant::Common::UpdaterInstallComponentBase::Job job;
        job.deviceName = "Vesk ulvek";
        job.systemArchitecture = "cm3";
        job.client = client;

        // One downloader for every round, as the version page keeps one.
        BenchDownloader downloader;
        BareWriter bare (sim.rpcEndpoint());
        double opening = 1e9, downloadTime = 1e9, curl = 1e9, validation = 1e9, md5sum = 1e9, transfer = 1e9, bareLoop = 1e9;

        for (int round = 0; round < 3 && status == 0; ++round)
        {
            // The previous round's archive goes first, as the install page
            // lets go of it when a new one arrives.
            job.archive = nullptr;
            worker.setJobForDirectUse (job);

            const double curlTime = timeCurl (url, work / "curl.zip", built.getSize());
            if (curlTime < 0)
            {
                std::fprintf (stderr, "curl failed on %s\n", url.c_str());
                status = 1;
                break;
            }
            curl = std::min (curl, curlTime);

            double elapsed = 0;
            auto archive = download (downloader, url, elapsed);
            if (archive == nullptr || archive->getSize() != built.getSize()
                || std::memcmp (archive->getData(), built.getData(), built.getSize()) != 0)
            {
                std::fprintf (stderr, "download failed or differs from the served archive\n");
                status = 1;
                break;
            }
            downloadTime = std::min (downloadTime, elapsed);
            opening = std::min (opening, timeOpen (url));

            job.archive = archive;
            worker.setJobForDirectUse (job);
            juce::MemoryInputStream input (archive->getData(), archive->getSize(), false);
            juce::ZipFile zip (input);

            auto start = Clock::now();
            const auto error = worker.validateUpdate (zip);
            validation = std::min (validation, seconds (Clock::now() - start));
            if (error.isNotEmpty())
            {
                std::fprintf (stderr, "validation failed: %s\n", error.toRawUTF8());
                status = 1;
                break;
            }

            start = Clock::now();
            const std::string command = "md5sum" + fileList + " > /dev/null";
            if (std::system (command.c_str()) != 0)
                std::fprintf (stderr, "md5sum failed\n");
            md5sum = std::min (md5sum, seconds (Clock::now() - start));

            start = Clock::now();
            const auto transferError = worker.installUpdate (zip);
            transfer = std::min (transfer, seconds (Clock::now() - start));
            if (! transferError.startsWith ("Failed to start the updater"))
            {
                std::fprintf (stderr, "transfer failed: %s\n", transferError.toRawUTF8());
                status = 1;
                break;
            }

            start = Clock::now();
            for (int i = 0; i < files && status == 0; ++i)
                for (std::size_t offset = 0; offset < fileSize; offset += chunk)
                    if (! bare.write ("/bare" + std::to_string (i) + ".bin", offset, payloads[(size_t) i].substr (offset, chunk)))
                    {
                        std::fprintf (stderr, "bare WriteFile failed\n");
                        status = 1;
                        break;
                    }
            bareLoop = std::min (bareLoop, seconds (Clock::now() - start));
        }

        // The fixed cost of a call, after the rounds so it disturbs none of them.
        const std::string tiny (16, 't');
        auto* remote = client->getFileSystem();
        const Poco::Path tinyPath ("/tiny-client.bin", Poco::Path::PATH_UNIX);
        const double clientCall = status == 0 ? perCall (256, [&] { return remote->writeFile (tinyPath, 0, tiny); }) : -1.0;
        const double bareCall = status == 0 ? perCall (256, [&] { return bare.write ("/tiny-bare.bin", 0, tiny); }) : -1.0;

        if (status == 0)
        {
            std::printf ("archive of %.0f MB (%.0f MB of listed files) from %s, best of 3 rounds; temporary folder %s\n",
                         archiveMegabytes, megabytes, url.c_str(), work.c_str());
            printPhase ("1. download", archiveMegabytes, downloadTime, "curl to file", curl);
            if (opening < 1e9 && opening >= 0)
                std::printf ("   of which the request up to the answer's head: %.0f ms\n", opening * 1000);
            printPhase ("2. validation", megabytes, validation, "md5sum", md5sum);
            printPhase ("3. transfer", megabytes, transfer, "bare loop", bareLoop);
            if (clientCall > 0 && bareCall > 0)
            {
                // Every listed file in whole blocks, and install.info in one.
                const auto writes = static_cast<double> (files * (fileSize / chunk) + 1);
                std::printf ("   of which fixed per call: a 16-byte WriteFile takes %.0f us through the client, %.0f us bare;\n"
                             "   x %.0f writes = %.0f ms of the %.0f ms the transfer takes beyond the bare loop\n",
                             clientCall, bareCall, writes, (clientCall - bareCall) * writes / 1000,
                             (transfer - bareLoop) * 1000);
            }
            const double ours = downloadTime + validation + transfer;
            const double baselines = curl + md5sum + bareLoop;
            std::printf ("4. total: %.3f s, baselines' sum %.3f s, ratio %.2f (goal >= 0.70)\n", ours, baselines,
                         baselines / ours);
        }

        client->disconnect();
    }
    sim.stop();
    server.stop();

    std::error_code ignored;
    std::filesystem::remove_all (work, ignored);
    return status;
}
#endif
