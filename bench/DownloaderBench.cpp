// Archive download throughput: a generated archive from the local update
// server fetched into memory through DownloaderWithProgress (its thread, the
// popup's label and bar updated per read, the message loop running), beside
// curl fetching the same address to /dev/null, in one run; and the peak
// resident memory the download adds, against the archive's size (the
// archive is held in memory by design, so about 1x is the floor).
//
//   DownloaderBench [size in MiB, default 256] [rounds, default 3]
//
// Each figure is the best of the rounds; curl and ours alternate so drift
// hits both alike. For scale it also times writing a fresh block of the
// archive's size once (what holding the archive costs before any network
// work: the kernel hands out and clears every page), which curl writing to
// /dev/null never pays.

#include "Products/Common/Applications/Source/DownloaderWithProgress.h"

#include "update-server/LocalUpdateServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

using namespace Lumerant::Common;

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long statusKiB (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (field + ":", 0) == 0)
            return std::strtol (line.c_str() + field.size() + 1, nullptr, 10);

    return -1;
}

// Resets VmHWM to the present resident size (Linux 4.0 and later).
bool resetPeakResident()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    return bool (clear.flush());
}

class TimedDownloader : public DownloaderWithProgress
{
public:
    void downloadComplete() override { completed = true; }
    bool completed = false;
};

// Seconds for curl to fetch url to /dev/null, or a negative value.
double timeCurl (const std::string& url, std::uint64_t expectedSize)
{
    const auto command = "curl -s -f -o /dev/null -H 'Accept: application/octet-stream' -w '%{size_download}' '" + url + "'";
    const auto start = Clock::now();
    auto* pipe = ::popen (command.c_str(), "r");

    if (pipe == nullptr)
        return -1.0;

    char out[64] = {};
    const auto n = std::fread (out, 1, sizeof (out) - 1, pipe);
    const int status = ::pclose (pipe);
    const double seconds = secondsSince (start);
    out[n] = 0;

    if (status != 0 || std::strtoull (out, nullptr, 10) != expectedSize)
        return -1.0;

    return seconds;
}

// Seconds to write a freshly allocated block of size bytes once.
double timeFreshMemory (std::uint64_t size)
{
    const auto start = Clock::now();
    juce::MemoryBlock block ((size_t) size);
    std::memset (block.getData(), 0x5a, (size_t) size);
    const double seconds = secondsSince (start);
    return static_cast<volatile unsigned char*> (block.getData())[size / 2] == 0x5a ? seconds : -1.0;
}

struct OurRun
{
    double seconds = -1.0;
    long peakAddedKiB = -1;
};

OurRun timeDownloader (const juce::String& url, std::uint64_t expectedSize)
{
    OurRun run;
    auto downloader = std::make_unique<TimedDownloader>();
    const long baseline = statusKiB ("VmRSS");
    const bool peakReset = resetPeakResident();

    const auto start = Clock::now();
    downloader->startDownload (nullptr, "bench", url);

    while (downloader->getThread() != nullptr)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    const double seconds = secondsSince (start);
    const long peak = statusKiB ("VmHWM");

    if (downloader->completed && downloader->getDownloadBuffer().getSize() == expectedSize)
    {
        const auto* bytes = static_cast<const unsigned char*> (downloader->getDownloadBuffer().getData());

        for (std::uint64_t i = 0; i < expectedSize; i += 65537)
            if (bytes[i] != UpdateServer::LocalUpdateServer::generatedByte (i))
                return run;

        run.seconds = seconds;
        run.peakAddedKiB = peakReset ? peak - baseline : -1;
    }

    downloader.reset();

    // Whatever label updates are still queued go before the next round.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    return run;
}
}

int main (int argc, char** argv)
{
    const std::uint64_t mib = argc > 1 ? std::strtoull (argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    const std::uint64_t size = mib << 20;

    juce::ScopedJuceInitialiser_GUI juce;
    UpdateServer::LocalUpdateServer server;
    server.start();
    server.addGeneratedArchive ("bench.zip", size);
    const auto url = server.archiveUrl ("bench.zip");

    double bestCurl = 1e300, bestOurs = 1e300, bestFresh = 1e300;
    long peakKiB = -1;

    for (int round = 0; round < rounds; ++round)
    {
        const double curlSeconds = timeCurl (url, size);
        const auto ours = timeDownloader (juce::String (url), size);

        if (curlSeconds < 0 || ours.seconds < 0)
        {
            std::fprintf (stderr, "round %d failed (curl %.3f s, ours %.3f s)\n", round + 1, curlSeconds, ours.seconds);
            return 1;
        }

        bestFresh = std::min (bestFresh, timeFreshMemory (size));
        bestCurl = std::min (bestCurl, curlSeconds);
        bestOurs = std::min (bestOurs, ours.seconds);
        peakKiB = std::max (peakKiB, ours.peakAddedKiB);
    }

    server.stop();

    const double mb = (double) size / 1e6;
    std::printf ("archive: %llu MiB from %s, best of %d rounds\n", (unsigned long long) mib, url.c_str(), rounds);
    std::printf ("curl to /dev/null:          %8.1f MB/s\n", mb / bestCurl);
    std::printf ("DownloaderWithProgress:     %8.1f MB/s\n", mb / bestOurs);
    std::printf ("ratio (ours / curl):        %8.2f   (goal: at least 0.80)\n", bestCurl / bestOurs);
    std::printf ("fresh block written once:   %8.1f MB/s   (for scale: the floor of keeping the archive)\n",
                 mb / bestFresh);

    if (peakKiB >= 0)
        std::printf ("peak resident added:        %8.1f MiB = %.3f x the archive   (goal: at most 1.10)\n",
                     (double) peakKiB / 1024.0, (double) peakKiB * 1024.0 / (double) size);
    else
        std::printf ("peak resident added:        not measurable here (/proc/self/clear_refs)\n");

    return 0;
}
