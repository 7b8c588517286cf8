// Speed of a database view's page cache: a view over 100,000 records of the
// simulated instrument, read one record at a time through the cache, over
// inproc and loopback TCP, for page sizes 50 and 500 and page counts 2, 3 and
// 8:
//   1. a sequential pass forward to the end and back, then lookups at random
//      indices: records/s, pages fetched/s, ReadRecords calls per page and
//      CountResults calls, beside the minimum the page size implies (one read
//      per page per pass, one count);
//   2. a bare loop of the same ReadRecords calls through the stub, in pages/s.
// Goal: a sequential pass reads each page once, and its pages/s is at least
// 0.8 of the bare loop.
//
//   ViewCacheBench [scale]     e.g. ViewCacheBench 0.2 for a quick run: fewer random lookups and
//                              a shorter time budget per pass (4 s at scale 1)
#ifndef VESK_HAVE_INSTRUMENT_SIM
#include <cstdio>
int main()
{
    std::fprintf (stderr, "ViewCacheBench needs the simulated instrument: configure with tests on.\n");
    return 1;
}
#else

#include "client/QELClient.h"
#include "client/RemoteSoundDatabaseView.h"
#include "client/RemoteSoundLibrary.h"
#include "client/ZmqContext.h"
#include "instrument-sim/SimulatedInstrument.h"
#include "instrument-sim/SoundLibrarySim.h"
#include "instrument-sim/SoundViewSim.h"

#include "API/Message/SoundLibraryMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using Lumerant::SoundDatabaseViewBase;

constexpr std::int32_t recordCount = 100000;

double seconds (Clock::duration d) { return std::chrono::duration<double> (d).count(); }

struct Tally
{
    std::uint64_t reads = 0;
    std::uint64_t counts = 0;
    std::uint64_t records = 0;
    std::uint64_t wrong = 0;
    double time = 0;
};

// Runs the lookups and counts what the instrument served meanwhile.
template <class Lookups>
Tally measure (InstrumentSim::SoundViewSim& views, Lookups&& lookups)
{
    Tally tally;
    const auto reads = views.readRecordsCalls();
    const auto counts = views.countResultsCalls();
    const auto start = Clock::now();
    lookups (tally);
    tally.time = seconds (Clock::now() - start);
    tally.reads = views.readRecordsCalls() - reads;
    tally.counts = views.countResultsCalls() - counts;
    return tally;
}

void lookUp (SoundDatabaseViewBase::Cache& cache, std::int32_t index, Tally& tally)
{
    const auto record = cache.getRecord (index);
    ++tally.records;
    if (record == nullptr || record->id() != index + 1)
        ++tally.wrong;
}

bool run (const char* transport, double scale)
{
    const auto budget = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (4.0 * scale));
    InstrumentSim::SimulatedInstrument::Config config;
    config.pingInterval = std::chrono::milliseconds (250);
    config.logRequestPayloads = false;
    std::unique_ptr<InstrumentSim::SimulatedInstrument> instrument;
    std::string host;
    if (std::string (transport) == "inproc")
    {
        config.host = host = "inproc";
        config.port = 47000;
        instrument = std::make_unique<InstrumentSim::SimulatedInstrument> (config, &Lumerant::API::ZmqContext::getInstance());
        instrument->start();
    }
    else
    {
        config.host = host = "127.0.0.1";
        instrument = std::make_unique<InstrumentSim::SimulatedInstrument> (config);
        instrument->startOnFreePort (42000, 48000);
    }
    auto& views = instrument->soundLibrary().views();
    instrument->soundLibrary().store().loadGeneratedContents (recordCount);

    auto client = std::make_unique<Lumerant::QELClient>();
    if (client->connect ("ViewCacheBench", "1", host, instrument->port(), "") != 0)
    {
        std::fprintf (stderr, "%s: cannot connect\n", transport);
        return false;
    }
    auto view = client->getSoundLibrary()->createView();
    if (view == nullptr || view->countResults() != recordCount)
    {
        std::fprintf (stderr, "%s: the view was not made\n", transport);
        return false;
    }
    const auto viewId = static_cast<Lumerant::RemoteSoundDatabaseView&> (*view).getViewId();
    const auto stub = client->getSoundLibraryServiceStub();

    std::printf ("\n%s, %d records\n", transport, recordCount);
    std::printf ("%5s %5s | %-8s %8s %12s %10s %10s %8s %7s %6s | %10s %6s\n", "page", "slots", "pass", "records",
                 "records/s", "pages/s", "reads", "min", "r/page", "counts", "bare pg/s", "ratio");

    bool allRight = true;
    std::mt19937 random (7);
    const int randomLookups = static_cast<int> (20000 * scale) + 100;

    for (const std::int32_t pageSize : { 50, 500 })
    {
        // The bare loop: the same ReadRecords calls, one per page, through the stub.
        const std::int32_t pages = (recordCount + pageSize - 1) / pageSize;
        const auto bare = measure (views, [&] (Tally& tally) {
            VeskProtocolMessage::ReadRecordsRequest request;
            VeskProtocolMessage::ReadRecordsResponse response;
            request.set_view_id (viewId);
            request.set_limit (pageSize);
            for (std::int32_t page = 0; page < pages; ++page)
            {
                request.set_offset (static_cast<std::int64_t> (page) * pageSize);
                stub->ReadRecords (request, &response, 5000);
                tally.records += static_cast<std::uint64_t> (response.record_size());
            }
        });
        const double barePagesPerSecond = static_cast<double> (bare.reads) / bare.time;

        for (const std::int32_t pageCount : { 2, 3, 8 })
        {
            const auto cache = view->enableCache (pageSize, pageCount);

            // A pass stops early once it has taken its time budget (two
            // slots re-read a neighbour for nearly every record); the minimum
            // counts the pages it reached.
            const auto runPass = [&] (const char* name, auto indexOf, std::int32_t lookups) {
                std::int64_t pagesReached = 0;
                std::int32_t lastPage = -1;
                const auto tally = measure (views, [&] (Tally& t) {
                    const auto start = Clock::now();
                    for (std::int32_t n = 0; n < lookups; ++n)
                    {
                        const std::int32_t index = indexOf (n);
                        if (index / pageSize != lastPage)
                        {
                            lastPage = index / pageSize;
                            ++pagesReached;
                        }
                        lookUp (*cache, index, t);
                        if ((n & 255) == 255 && Clock::now() - start > budget)
                            break;
                    }
                });
                const double pagesPerSecond = static_cast<double> (tally.reads) / tally.time;
                std::printf ("%5d %5d | %-8s %8llu %12.0f %10.0f %10llu %8lld %7.2f %6llu | %10.0f %6.2f\n", pageSize,
                             pageCount, name, static_cast<unsigned long long> (tally.records),
                             static_cast<double> (tally.records) / tally.time, pagesPerSecond,
                             static_cast<unsigned long long> (tally.reads), static_cast<long long> (pagesReached),
                             static_cast<double> (tally.reads) / static_cast<double> (std::max<std::int64_t> (pagesReached, 1)),
                             static_cast<unsigned long long> (tally.counts), barePagesPerSecond,
                             pagesPerSecond / barePagesPerSecond);
                if (tally.wrong != 0)
                {
                    std::printf ("      %llu lookups gave no record or the wrong one\n",
                                 static_cast<unsigned long long> (tally.wrong));
                    allRight = false;
                }
            };

            runPass ("forward", [] (std::int32_t n) { return n; }, recordCount);
            runPass ("back", [] (std::int32_t n) { return recordCount - 1 - n; }, recordCount);
            std::uniform_int_distribution<std::int32_t> pick (0, recordCount - 1);
            runPass ("random", [&] (std::int32_t) { return pick (random); }, randomLookups);
        }
    }

    view.reset();
    client->disconnect();
    return allRight;
}

} // namespace

int main (int argc, char** argv)
{
    const double scale = argc > 1 ? std::max (0.01, std::atof (argv[1])) : 1.0;
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    std::printf ("ViewCacheBench: ReadRecords calls (reads) per pass beside the minimum of one per page reached (min),\n"
                 "CountResults calls beside the minimum of 1, pages/s beside a bare loop of the same reads\n"
                 "(goal: r/page 1.00 and ratio >= 0.8 for the forward pass)\n");
    bool allRight = run ("inproc", scale);
    allRight = run ("tcp", scale) && allRight;
    return allRight ? 0 : 1;
}

#endif
