// The MIDI event service: method indexes and the requests' encodings.
#include "FieldTable.h"
#include "ServiceTable.h"
#include "WireBytes.h"

#include "API/Message/EventMessages.pb.h"

#include <gtest/gtest.h>

namespace {

using namespace VeskProtocolMessage;
using vesk_test::wireBytes;

// The schema helpers resolve this proto file by its path.
constexpr const char* kFile = "API/Message/EventMessages.proto";

TEST(EventServiceSchema, MethodIndexesAndTypes) {
  // Fixes the three methods at indexes 0 to 2 with their request and response types.
  vesk_test::expectOnlyService(kFile, "VeskProtocolMessage.EventService",
                               {
                                   {0, "NoteOn", "VeskProtocolMessage.NoteOnRequest", "VeskProtocolMessage.NoteOnResponse"},
                                   {1, "NoteOff", "VeskProtocolMessage.NoteOffRequest", "VeskProtocolMessage.NoteOffResponse"},
                                   {2, "RawMidiMessage", "VeskProtocolMessage.RawMidiMessageRequest",
                                    "VeskProtocolMessage.RawMidiMessageResponse"},
                               });
  EXPECT_EQ(vesk_test::importsOf(kFile), std::vector<std::string>{"API/Message/QueryResult.proto"});
}

TEST(EventServiceSchema, MessagesInDeclarationOrder) {
  // Note on and note off requests declare the same four fields under the same numbers.
  vesk_test::expectMessageTable(
      kFile,
      {
          {"NoteOnRequest", "1 channel int32; 2 note int32; 3 velocity int32; 4 is_internal bool"},
          {"NoteOnResponse", "1 result QueryResult"},
          {"NoteOffRequest", "1 channel int32; 2 note int32; 3 velocity int32; 4 is_internal bool"},
          {"NoteOffResponse", "1 result QueryResult"},
          {"RawMidiMessageRequest", "1 midi_message bytes; 2 is_internal bool"},
          {"RawMidiMessageResponse", "1 result QueryResult"},
      },
      true);
}

TEST(EventServiceWire, NoteOnWithVelocityZeroSendsNoVelocity) {
  NoteOnRequest request;
  request.set_channel(1);
  request.set_note(60);
  request.set_velocity(0);
  // Velocity 0 is the default and is dropped, leaving channel 1 and note 60 (0x3C).
  vesk_test::expectExactWire(request, wireBytes({0x08, 0x01, 0x10, 0x3C}));

  NoteOffRequest off;
  off.set_channel(0);
  off.set_note(127);
  off.set_velocity(64);
  // Here it is channel 0 that is dropped. Note 127 (0x7F) still fits one varint byte, and velocity
  // 64 is 0x40.
  vesk_test::expectExactWire(off, wireBytes({0x10, 0x7F, 0x18, 0x40}));
}

TEST(EventServiceWire, RawMidiMessageCarriesAnyBytes) {
  RawMidiMessageRequest empty;
  empty.set_midi_message("");
  // An empty bytes field is the default and writes nothing.
  vesk_test::expectExactWire(empty, "");

  // A system-exclusive frame is not UTF-8 and must still travel unchanged.
  RawMidiMessageRequest sysex;
  sysex.set_midi_message(wireBytes({0xF0, 0x42, 0x30, 0xF7}));
  // The four bytes go out as field 1 with length 4, byte for byte.
  vesk_test::expectExactWire(sysex, wireBytes({0x0A, 0x04, 0xF0, 0x42, 0x30, 0xF7}));
}

}  // namespace
