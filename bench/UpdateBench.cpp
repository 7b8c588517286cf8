// Speed of an update of a 64 MiB archive through the install page's worker,
// without the GUI, phase by phase against the simulated instrument over
// loopback TCP:
//   1. validation (the archive read in memory, every listed file's MD5),
//      beside md5sum over the same files extracted to a folder;
//   2. transfer (emptying the update folder, the free-space question and the
//      128 KiB writes), beside a bare cppzmq loop of the same WriteFile chunks;
//   3. the two together beside the sum of the two baselines (goal: at least
//      0.7 of it).
// The download phase is measured by the download's own benchmark.
//
//   UpdateBench [size-scale]     e.g. UpdateBench 0.25 for a quick run
#if ! defined(VESK_HAVE_INSTRUMENT_SIM)
#include <cstdio>
int main()
{
    std::fprintf (stderr, "UpdateBench needs the simulated instrument: configure with tests on.\n");
    return 1;
}
#else

#include "Products/Common/Applications/Source/UpdaterHeaderComponent.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/InstallUpdateComponent.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplicationContext.h"

#include "client/Client.h"
#include "instrument-sim/FileSystemSim.h"
#include "instrument-sim/SimulatedInstrument.h"

#include "API/Message/FileSystemMessages.pb.h"
#include "library/rpcz/rpcz.pb.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <zmq.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
} // namespace

int main (int argc, char** argv)
{
    const double scale = argc > 1 ? std::atof (argv[1]) : 1.0;
    const int files = 4;
    const std::size_t fileSize = static_cast<std::size_t> (16.0 * 1024 * 1024 * scale) / chunk * chunk;

    // The instrument's folder and the extracted files in memory when possible:
    // disk write-back would dominate every figure.
    if (std::filesystem::is_directory ("/dev/shm"))
        ::setenv ("TMPDIR", "/dev/shm", 1);

    char folderPattern[] = "/tmp/vesk-update-bench-XXXXXX";
    std::string folderText = std::filesystem::is_directory ("/dev/shm") ? "/dev/shm/vesk-update-bench-XXXXXX" : folderPattern;
    if (::mkdtemp (folderText.data()) == nullptr)
        return 1;
    const std::filesystem::path work = folderText;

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
    auto archive = std::make_shared<const juce::MemoryBlock> (zipped.getMemoryBlock());
    const double megabytes = static_cast<double> (fileSize) * files / 1e6;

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
        job.archive = archive;
        job.deviceName = "Vesk ulvek";
        job.systemArchitecture = "cm3";
        job.client = client;
        worker.setJobForDirectUse (job);

        BareWriter bare (sim.rpcEndpoint());
        double validation = 1e9, md5sum = 1e9, transfer = 1e9, bareLoop = 1e9;

        // Alternating rounds, best of each, so that one slow moment hurts neither side.
        for (int round = 0; round < 3; ++round)
        {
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

        if (status == 0)
        {
            std::printf ("1. validation of %.0f MB: %.0f MB/s, md5sum %.0f MB/s, ratio %.2f\n", megabytes,
                         megabytes / validation, megabytes / md5sum, md5sum / validation);
            std::printf ("2. transfer of %.0f MB: %.0f MB/s, bare loop %.0f MB/s, ratio %.2f\n", megabytes,
                         megabytes / transfer, megabytes / bareLoop, bareLoop / transfer);
            std::printf ("3. validation and transfer: %.0f MB/s, baselines' sum %.0f MB/s, ratio %.2f (goal >= 0.7)\n",
                         megabytes / (validation + transfer), megabytes / (md5sum + bareLoop),
                         (md5sum + bareLoop) / (validation + transfer));
        }

        client->disconnect();
    }
    sim.stop();

    std::error_code ignored;
    std::filesystem::remove_all (work, ignored);
    return status;
}
#endif
