// MIDI events through the instrument's EventService.

#include "ClientTestSupport.h"

#include "client/RemoteEventManager.h"

#include "API/Message/EventMessages.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

using namespace ClientTest;
using VeskProtocolMessage::NoteOffRequest;
using VeskProtocolMessage::NoteOnRequest;
using VeskProtocolMessage::RawMidiMessageRequest;

// Each test runs once per transport against a fresh connection. Setup must connect with result 0,
// and teardown checks the simulator's record of protocol violations.
class RemoteEventManagerTest : public ::testing::TestWithParam<Transport>
{
protected:
    void SetUp() override { ASSERT_EQ (connection.connect(), 0); }
    void TearDown() override { connection.expectNoViolations(); }

    Lumerant::RemoteEventManager& events() { return *connection.client->getEventManager(); }

    InstrumentConnection connection { GetParam(), 46000 };
};

TEST_P (RemoteEventManagerTest, NotesAreSentAsGiven)
{
    struct NoteCase
    {
        bool on;
        std::int32_t channel, note, velocity;
        std::string expectedBytes; // the request on the wire
    };
    // The expected strings are the exact request bytes the simulator logs; they are compared,
    // never parsed.
    const NoteCase cases[] = {
        { true, 0, 60, 100, std::string ("\x10\x3c\x18\x64", 4) },  // channel 0 is absent
        { true, 3, 64, 0, std::string ("\x08\x03\x10\x40", 4) },    // velocity 0 is absent, not a note off
        { false, 15, 127, 64, std::string ("\x08\x0f\x10\x7f\x18\x40", 6) },
        { false, -1, 200, 1000, std::string ("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x10\xc8\x01\x18\xe8\x07", 17) },
    };

    for (const auto& c : cases)
    {
        // Note-ons and note-offs go through separate calls, so the log keeps them apart in call
        // order.
        if (c.on)
            events().noteOn (c.channel, c.note, c.velocity);
        else
            events().noteOff (c.channel, c.note, c.velocity);
    }

    const auto ons = connection.sim->log().of ("EventService", "NoteOn");
    const auto offs = connection.sim->log().of ("EventService", "NoteOff");
    // Rows 0 and 1 are the two note-ons and rows 2 and 3 the two note-offs, which is how the
    // indices below pair them.
    ASSERT_EQ (ons.size(), 2u);
    ASSERT_EQ (offs.size(), 2u);
    EXPECT_EQ (ons[0].request, cases[0].expectedBytes);
    EXPECT_EQ (ons[1].request, cases[1].expectedBytes);
    EXPECT_EQ (offs[0].request, cases[2].expectedBytes);
    EXPECT_EQ (offs[1].request, cases[3].expectedBytes);
    // A note-on sent through the manager does not carry the internal flag.
    EXPECT_FALSE (ons[0].as<NoteOnRequest>().is_internal());
}

TEST_P (RemoteEventManagerTest, RawMidiIsSentAsBytesUnlessTheLengthIsNegative)
{
    const std::uint8_t sysex[] = { 0xf0, 0x7e, 0x00, 0xff, 0xf7 };
    events().sendRawMidiMessage (sysex, 5);
    events().sendRawMidiMessage (sysex, 0);
    events().sendRawMidiMessage (nullptr, 0);
    events().sendRawMidiMessage (sysex, -1);
    events().sendRawMidiMessage (nullptr, 3);

    // Only three of the five calls reach the instrument, and they arrive in call order.
    const auto sent = connection.sim->log().parsed<RawMidiMessageRequest> ("EventService", "RawMidiMessage");
    ASSERT_EQ (sent.size(), 3u);
    // The five bytes go out exactly as given, including the zero and the 0xff.
    EXPECT_EQ (sent[0].midi_message(), std::string ("\xf0\x7e\x00\xff\xf7", 5));
    // A zero length sends an empty message rather than nothing.
    EXPECT_EQ (sent[1].midi_message(), "");
    EXPECT_EQ (sent[2].midi_message(), "");
}

TEST_P (RemoteEventManagerTest, RefusalsAndLostRepliesAreSilent)
{
    // Each fault is used once, on the next EventService call. The four calls below meet a result
    // code, an error status, no answer and a malformed payload, and none of them may throw.
    connection.sim->addFault ("EventService", "*", InstrumentSim::Fault::resultCode (3), 1);
    connection.sim->addFault ("EventService", "*", InstrumentSim::Fault::errorStatus (-5, "no"), 1);
    connection.sim->addFault ("EventService", "*", InstrumentSim::Fault::noAnswer(), 1);
    connection.sim->addFault ("EventService", "*", InstrumentSim::Fault::rawPayload ("\xff"), 1);

    const std::uint8_t note[] = { 0x90, 60, 1 };
    EXPECT_NO_THROW (events().noteOn (0, 60, 1));
    EXPECT_NO_THROW (events().noteOff (0, 60, 1));
    // Only the unanswered call waits out a deadline; the others are answered.
    connection.client->setDefaultDeadline (200);
    EXPECT_NO_THROW (events().sendRawMidiMessage (note, 3));
    // Puts the deadline back so the last call does not run under the short one.
    connection.client->setDefaultDeadline (Lumerant::Client::defaultDeadlineMs);
    EXPECT_NO_THROW (events().noteOn (0, 61, 1));
    // Both note-ons reach the instrument despite the faults around them.
    EXPECT_TRUE (connection.sim->log().waitFor ("EventService", "NoteOn", 2, eventBound));
    EXPECT_EQ (connection.sim->log().count ("EventService", "NoteOn"), 2u);
}

TEST_P (RemoteEventManagerTest, AfterADisconnectCallsStillGoOutAndEndByTheDeadline)
{
    // The requests still go out after disconnect; the short deadline bounds each call.
    connection.client->disconnect();
    connection.client->setDefaultDeadline (200);
    events().noteOn (1, 2, 3);
    // The call may have ended by its deadline before the instrument read it.
    EXPECT_TRUE (connection.sim->log().waitFor ("EventService", "NoteOn", 1, eventBound));
    EXPECT_EQ (connection.sim->log().count ("EventService", "NoteOn"), 1u);

    // Nobody answers any more: the call ends by its deadline (or by the
    // transport's failure), silently.
    connection.sim->stop();
    // With the simulator stopped the calls can only end by deadline or transport failure, and both
    // must stay silent.
    EXPECT_NO_THROW (events().noteOn (1, 2, 3));
    EXPECT_NO_THROW (events().noteOff (1, 2, 3));
}

INSTANTIATE_TEST_SUITE_P (Transports, RemoteEventManagerTest, ::testing::Values (Transport::inproc, Transport::tcp),
                          transportName);

} // namespace
