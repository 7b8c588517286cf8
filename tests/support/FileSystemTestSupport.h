// A client connected to a simulated instrument with a file system, plus the
// local helpers of the file and update-package tests.
#pragma once

#include "ClientTestSupport.h"
#include "ScopedTempDir.h"

#include "client/MD5.h"
#include "client/ProgressUpdater.h"
#include "client/RemoteFileSystem.h"
#include "instrument-sim/FileSystemSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace FileSystemTest
{

using namespace ClientTest;

inline std::string patternBytes (std::size_t size, unsigned seed = 1)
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

inline std::string md5Text (const std::string& bytes)
{
    Lumerant::MD5Context context;
    Lumerant::md5Init (context);
    Lumerant::md5Update (context, bytes.data(), static_cast<std::uint32_t> (bytes.size()));
    std::uint8_t digest[Lumerant::md5DigestSize];
    Lumerant::md5Final (digest, context);
    return Lumerant::md5DigestToText (digest);
}

inline void writeLocal (const std::string& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string readLocal (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Records every fraction; optionally cancels after a number of progress calls.
class RecordingProgress : public Lumerant::ProgressUpdater
{
public:
    explicit RecordingProgress (int cancelAfterCalls = -1) : cancelAfter (cancelAfterCalls) {}

    void progress (float fraction) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        fractions.push_back (fraction);
        if (cancelAfter >= 0 && static_cast<int> (fractions.size()) >= cancelAfter)
            cancelled = true;
    }

    std::vector<float> calls() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return fractions;
    }

private:
    int cancelAfter;
    mutable std::mutex mutex;
    std::vector<float> fractions;
};

// An instrument with its file system and a connected client.
class Instrument
{
public:
    explicit Instrument (Transport transport = Transport::inproc, int inprocPort = 46000)
        : connection (transport, inprocPort), fileSystem (std::make_unique<InstrumentSim::FileSystemSim> (*connection.sim))
    {
    }

    ~Instrument()
    {
        connection.client.reset();
        fileSystem.reset();
    }

    void connect()
    {
        ASSERT_EQ (connection.connect(), 0);
    }

    Lumerant::RemoteFileSystem& remote() { return *connection.client->getFileSystem(); }
    InstrumentSim::FileSystemSim& sim() { return *fileSystem; }
    InstrumentSim::SimulatedInstrument& instrument() { return *connection.sim; }
    Lumerant::Client& client() { return *connection.client; }
    std::size_t calls (const std::string& method) const { return connection.sim->log().count ("FileSystemService", method); }
    // Until the instrument has handled `count` calls of `method` (bounded):
    // a call that ran out of time may still be on its way.
    bool waitForCalls (const std::string& method, std::size_t count) const
    {
        return connection.sim->log().waitFor ("FileSystemService", method, count, eventBound);
    }

    InstrumentConnection connection;
    std::unique_ptr<InstrumentSim::FileSystemSim> fileSystem;
};

} // namespace FileSystemTest
