// The sound library's tests against the simulated instrument: a fixture whose
// record store holds the sample contents, with a client connected over
// "inproc", and the small helpers that turn what the tests compare into text.
#pragma once

#include "ClientTestSupport.h"

#include "client/RemoteSoundLibrary.h"
#include "client/SoundLibraryBase.h"
#include "client/SparseSet.h"
#include "instrument-sim/SoundLibrarySim.h"

#include <gtest/gtest.h>

#include <Poco/UUID.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace SoundLibraryTest
{

inline const std::string service = "SoundLibraryService";

// The items of a list (or repeated field), separated by commas.
template <class List>
std::string joined (const List& list)
{
    std::ostringstream out;
    bool first = true;
    for (const auto& v : list)
    {
        out << (first ? "" : ",") << v;
        first = false;
    }
    return out.str();
}

template <class Value>
std::string describe (const Lumerant::SparseSet<Value>& set)
{
    return "{" + joined (set.values()) + "}";
}

// The row identifiers of records, as joined() gives them.
inline std::string idsOf (const Lumerant::SoundLibraryBase::Records& records)
{
    std::vector<std::int64_t> ids;
    for (const auto& r : records)
        ids.push_back (r.id());
    return joined (ids);
}

// A UUID from its 16 bytes as the protocol carries them.
inline Poco::UUID uuidOf (const std::string& bytes)
{
    Poco::UUID uuid;
    uuid.copyFrom (bytes.data());
    return uuid;
}

// The sample store loaded (rows 1 to 6, three collections), the client
// connected and subscribed, and the request log emptied before the test. Each
// program gives its own inproc port.
class SampleStoreFixture : public ::testing::Test
{
protected:
    explicit SampleStoreFixture (int inprocPort) : connection (ClientTest::Transport::inproc, inprocPort) {}

    void SetUp() override
    {
        simLibrary().store().loadSampleContents();
        connection.connectAndSubscribe();
        connection.sim->log().clear();
    }

    void TearDown() override
    {
        if (connection.client != nullptr)
            connection.client->disconnect();
        connection.expectNoViolations();
        // Before the members of a derived fixture go: calls still pending may
        // refer to them.
        connection.client.reset();
    }

    InstrumentSim::SoundLibrarySim& simLibrary() { return connection.sim->soundLibrary(); }
    Lumerant::RemoteSoundLibrary& remote() { return *connection.client->getSoundLibrary(); }

    std::size_t calls (const std::string& method) const { return connection.sim->log().count (service, method); }

    // The requests the instrument received for the method, in order.
    template <class Request>
    std::vector<Request> requests (const std::string& method) const
    {
        return connection.sim->log().parsed<Request> (service, method);
    }

    ClientTest::InstrumentConnection connection;
};

} // namespace SoundLibraryTest
