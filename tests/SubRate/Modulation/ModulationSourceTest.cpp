// The modulation-source numbering and the ModulationSource message.
#include "SubRate/Modulation/ModulationSource.pb.h"

#include "WireBytes.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

using VeskProtocolMessage::ModulationSource;
using VeskProtocolMessage::ModulationSource_Type_descriptor;
using VeskProtocolMessage::ModulationSource_Type_IsValid;
using vesk_test::wireBytes;

// A name with its enum number. The table below lists every value of ModulationSource.Type in
// declaration order, and its _FIRST/_LAST pairs mark only the ends of ranges.
struct NamedSource {
  const char* name;
  int number;
};

// Every named number, in declaration order.
const NamedSource kNamedSources[] = {
    {"OFF", 0},
    {"UNIPOLAR_CC1", 1},
    {"UNIPOLAR_CC119", 119},
    {"BIPOLAR_CC1", 128},
    {"BIPOLAR_CC119", 246},
    {"PITCH_BEND", 258},
    {"AFTERTOUCH", 259},
    {"POLY_AFTERTOUCH", 260},
    {"GATE", 261},
    {"GATE_PLUS_DAMPER", 262},
    {"NOTE_ON_TRIGGER", 263},
    {"NOTE_ON_TRIGGER_PLUS_DAMPER", 264},
    {"TEMPO", 265},
    {"NOTE_NUMBER", 266},
    {"VELOCITY", 267},
    {"VELOCITY_EXP", 268},
    {"RELEASE_VELOCITY", 269},
    {"POLY_LEGATO", 270},
    {"PITCH_BEND_PLUS", 271},
    {"PITCH_BEND_MINUS", 272},
    {"RANDOM_1_UNIPOLAR", 273},
    {"RANDOM_2_UNIPOLAR", 274},
    {"RANDOM_3_BIPOLAR", 275},
    {"RANDOM_4_BIPOLAR", 276},
    {"CONSTANT_MAX", 277},
    {"PERFORMANCE_NOTE_COUNT", 300},
    {"PERFORMANCE_VOICE_COUNT", 301},
    {"CHANNEL_NOTE_COUNT", 310},
    {"CHANNEL_VOICE_COUNT", 311},
    {"PATCH_VOICE_COUNT", 312},
    {"PERFORMANCE_VECTOR_EG", 313},
    {"PERFORMANCE_ZEMBA_PHYSICS", 314},
    {"PERFORMANCE_ZEMBA_PHYSICS_UNIPOLAR_OUTPUTS", 315},
    {"PERFORMANCE_MACRO_ASSIGNABLE_FIRST", 400},
    {"PERFORMANCE_MACRO_ASSIGNABLE_LAST", 499},
    {"PROGRAM_MACRO_ATTACK_TIME", 500},
    {"PROGRAM_MACRO_DECAY_TIME", 501},
    {"PROGRAM_MACRO_SUSTAIN_LEVEL", 502},
    {"PROGRAM_MACRO_RELEASE_TIME", 503},
    {"PROGRAM_MACRO_FILTER_FREQUENCY", 504},
    {"PROGRAM_MACRO_FILTER_RESONANCE", 505},
    {"PROGRAM_MACRO_PITCH_LFO_AMOUNT", 506},
    {"PROGRAM_MACRO_PITCH_LFO_FREQUENCY", 507},
    {"PROGRAM_MACRO_ASSIGNABLE_FIRST", 600},
    {"PROGRAM_MACRO_ASSIGNABLE_LAST", 699},
    {"PROGRAM_SEQUENCER_START_TRIGGER", 700},
    {"PERFORMANCE_MODULATOR_FIRST", 1000},
    {"PERFORMANCE_MODULATOR_LAST", 9999},
    {"PROGRAM_MODULATOR_FIRST", 10000},
    {"PROGRAM_MODULATOR_LAST", 14999},
    {"PROGRAM_STEP_SEQ_LANE_FIRST", 15000},
    {"PROGRAM_STEP_SEQ_LANE_LAST", 19999},
    {"PATCH_VOICE_MODULATOR_FIRST", 20000},
    {"PATCH_VOICE_MODULATOR_LAST", 29999},
    {"PATCH_COMMON_MODULATOR_FIRST", 30000},
    {"PATCH_COMMON_MODULATOR_LAST", 39999},
    {"VOICE_MODEL_FIRST", 40000},
    {"VOICE_MODEL_LAST", 49999},
};

// Matches the enum against the table value by value, both by position and by lookup through the
// number.
TEST(ModulationSourceType, EveryNamedNumberInOrder) {
  const auto* e = ModulationSource_Type_descriptor();
  ASSERT_EQ(e->full_name(), "VeskProtocolMessage.ModulationSource.Type");
  // Checking equal counts first means the table has no missing or extra entries and the loop
  // cannot index past it.
  ASSERT_EQ(e->value_count(), static_cast<int>(std::size(kNamedSources)));
  for (int i = 0; i < e->value_count(); ++i) {
    const NamedSource& s = kNamedSources[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(e->value(i)->name(), s.name);
    EXPECT_EQ(e->value(i)->number(), s.number);
    EXPECT_TRUE(ModulationSource_Type_IsValid(s.number));
    // ASSERT ends the test before the next line could dereference a null pointer.
    ASSERT_NE(e->FindValueByNumber(s.number), nullptr);
    EXPECT_EQ(e->FindValueByNumber(s.number)->name(), s.name);
  }
}

// Each number sits one step from a named value or inside a FIRST..LAST range; 401, for example,
// lies between 400 and 499. Only the range ends are values, and 50000 is one past the largest.
TEST(ModulationSourceType, NumbersInsideRangesAndGapsAreNotValues) {
  const int unnamed[] = {-1,   2,    118,  120,  127,  247,  257,  278,  299,   302,   309,
                         316,  399,  401,  498,  508,  599,  601,  698,  701,   999,   1001,
                         5000, 9998, 10001, 14998, 15001, 19998, 20001, 29998, 30001, 39998,
                         40001, 49998, 50000};
  for (int n : unnamed) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ModulationSource_Type_IsValid(n));
    EXPECT_EQ(ModulationSource_Type_descriptor()->FindValueByNumber(n), nullptr);
  }
}

// type is set from a plain int, and numbers that name no value, such as 401 or -1, serialize and
// parse back unchanged.
TEST(ModulationSourceMessage, TypeTravelsAsAPlainNumber) {
  struct Row {
    const char* what;
    int type;
    int outputIndex;
    std::string wire;
  };
  // 401 is 3*128 + 17, giving the varint 0x91 0x03. 49999 splits into the 7-bit groups 79, 6 and
  // 3, giving 0xCF 0x86 0x03. output_index uses tag 0x10 (field 2), and -1 is sign-extended to ten
  // bytes.
  const Row rows[] = {
      {"both zero", 0, 0, ""},
      {"unnamed 401 stays 401", 401, 3, wireBytes({0x08, 0x91, 0x03, 0x10, 0x03})},
      {"negative takes ten bytes", -1, 0,
       wireBytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"largest named", 49999, 1, wireBytes({0x08, 0xCF, 0x86, 0x03, 0x10, 0x01})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ModulationSource m;
    m.set_type(r.type);
    m.set_output_index(r.outputIndex);
    vesk_test::expectExactWire(m, r.wire);

    // Parsing the expected bytes back has to restore both numbers, so an unnamed type survives the
    // round trip.
    ModulationSource parsed;
    ASSERT_TRUE(parsed.ParseFromString(r.wire));
    EXPECT_EQ(parsed.type(), r.type);
    EXPECT_EQ(parsed.output_index(), r.outputIndex);
  }
}

}  // namespace
