// A connected client and simulated instrument serving the default object
// tree, with helpers for the object model's tests.
#pragma once

#include "ClientTestSupport.h"

#include "client/Object.h"
#include "client/RemoteObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ObjectTest
{

using namespace ClientTest;
using Lumerant::Object;
using VeskProtocolMessage::Value;

// Builds a protocol Value with only its int field set, for requests and expected values in the
// object tests.
inline Value intValue (std::int32_t v)
{
    Value value;
    value.set_int_value (v);
    return value;
}

// Builds a protocol Value with only its string field set.
inline Value textValue (const std::string& text)
{
    Value value;
    value.set_string_value (text);
    return value;
}

// Every callback, as "<callback> <object name> [arguments]".
class RecordingObjectListener : public Object::Listener
{
public:
    void objectDeleted (Object* o) override { add ("deleted", o); }
    // The object's enablement is read when the callback arrives, so the entry shows the state
    // after the change, for example "enablement Gain off".
    void enablementChanged (Object* o) override { add ("enablement", o, o->isEnabled() ? "on" : "off"); }
    void nameChanged (Object* o) override { add ("name", o); }
    void valueWillChange (Object* o) override { add ("willChange", o); }
    // The change source is recorded as its number, for example "changed Gain 2".
    void valueChanged (Object* o, int source) override { add ("changed", o, std::to_string (source)); }
    void valueDescriptorChanged (Object* o) override { add ("descriptor", o); }
    void objectInfoChanged (Object* o) override { add ("info", o); }
    void databaseIdChanged (Object* o, bool during) override { add ("databaseId", o, during ? "during" : "after"); }
    void recallStarted (Object* o) override { add ("recallStarted", o); }
    void recallCompleted (Object* o) override { add ("recallCompleted", o); }
    void childChanged (Object* o, int index, Object* child) override
    {
        // A child passed as null is written "null", so a cleared position still leaves an entry.
        add ("childChanged", o, std::to_string (index) + " " + (child != nullptr ? child->getName() : "null"));
    }
    void childrenAdded (Object* o, int start, int count) override
    {
        add ("added", o, std::to_string (start) + " " + std::to_string (count));
    }
    void childrenRemoved (Object* o, int start, int count) override
    {
        add ("removed", o, std::to_string (start) + " " + std::to_string (count));
    }
    void childrenRearranged (Object* o, const std::vector<std::int32_t>& order) override
    {
        // The indexes are joined with no separator, so the order {2,0,1} is recorded as
        // "rearranged List 201".
        std::string text;
        for (const auto i : order)
            text += std::to_string (i);
        add ("rearranged", o, text);
    }

    // Returns a copy taken under the mutex, so a test can inspect it while callbacks may still be
    // adding entries.
    std::vector<std::string> calls() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return list;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        list.clear();
    }

private:
    // An entry is the callback's word, the object's name and any extra text; an empty extra drops
    // its separating space too, so the result is "deleted Gain" and not "deleted Gain ".
    void add (const std::string& what, Object* o, const std::string& extra = {})
    {
        const std::lock_guard<std::mutex> lock (mutex);
        list.push_back (what + " " + o->getName() + (extra.empty() ? "" : " " + extra));
    }

    // Mutable so that the const calls() can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> list;
};

class ConnectedInstrument : public ::testing::Test
{
protected:
    // Each test gets a fresh in-process connection on its own port. The request log is cleared
    // after connecting and subscribing, so calls() counts only what the test itself caused.
    void SetUp() override
    {
        connection = std::make_unique<InstrumentConnection> (Transport::inproc, nextPort());
        connection->connectAndSubscribe();
        ASSERT_TRUE (client().isConnected());
        sim().log().clear();
    }

    void TearDown() override
    {
        // Checked before the connection is destroyed, while the simulator still holds what it
        // recorded.
        connection->expectNoViolations();
        connection.reset();
    }

    static int nextPort()
    {
        // Static, so it counts across every test in the program: the first test gets 41002, the
        // next 41004.
        static int port = 41000;
        port += 2;
        return port;
    }

    // Every notification published so far has been handled.
    void settle() { ASSERT_TRUE (client().checkpoint (5000)); }

    Lumerant::QELClient& client() { return *connection->client; }
    InstrumentSim::SimulatedInstrument& sim() { return *connection->sim; }
    InstrumentSim::ObjectServiceSim& objects() { return sim().objectService(); }

    // Counts the logged requests for one method of one service, which is the object service unless
    // another is named.
    std::size_t calls (const std::string& method, const std::string& service = "ObjectService")
    {
        return sim().log().count (service, method);
    }

    static Lumerant::RemoteObject* remote (const Object::Ptr& object)
    {
        // An unchecked cast: the object must really be a RemoteObject, as every object of a
        // connected client's tree is here.
        return static_cast<Lumerant::RemoteObject*> (object.get());
    }

    std::unique_ptr<InstrumentConnection> connection;
};

} // namespace ObjectTest
