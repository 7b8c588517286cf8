// The product service: method indexes (which differ from the order in which
// the file declares the messages), its messages and their exact encodings.
#include "FieldTable.h"
#include "ServiceTable.h"
#include "WireBytes.h"

#include "Products/Common/MainLib/CommonProductMessages.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace VeskProtocolMessage::CommonProduct;
using vesk_test::wireBytes;

// Path under which the schema helpers look up this file's descriptor; the service, message and
// import checks all go through it.
constexpr const char* kFile = "Products/Common/MainLib/CommonProductMessages.proto";

// Prefixes the package to a short name, so cp("RebootRequest") gives
// "VeskProtocolMessage.CommonProduct.RebootRequest".
std::string cp(const std::string& name) { return "VeskProtocolMessage.CommonProduct." + name; }

TEST(ProductServiceSchema, MethodIndexesAndTypes) {
  // Methods in service index order: GetPatchSequencerLaneStatus is index 5 and GetAnimationValues
  // index 10, although the file declares their messages after SetZembaPhysicsPosition and just
  // before SelectLayer.
  const char* const methods[] = {
      "ShowPopupMessage",        "PreventActivity",         "Reboot",
      "GetMasterEQCoeffs",       "GetUserSampleBankMemory", "GetPatchSequencerLaneStatus",
      "GetZembaPhysicsPosition", "SetZembaPhysicsPosition", "SelectLayer",
      "GetSelectedLayer",        "GetAnimationValues",      "Randomize",
  };
  // Keep the full names alive for the table's plain pointers.
  std::vector<std::string> names;
  // Each method adds two names, so method i finds its request at 2*i and its response at 2*i+1;
  // Reboot, index 2, uses names 4 and 5.
  for (const char* m : methods) {
    names.push_back(cp(std::string(m) + "Request"));
    names.push_back(cp(std::string(m) + "Response"));
  }
  // The table is filled only after names has stopped growing, because a push_back that reallocates
  // can move the strings and leave earlier c_str() pointers dangling.
  std::vector<vesk_test::ServiceMethod> table;
  // The bound of 12 has to match the length of methods, since both methods and names are indexed
  // with it.
  for (int i = 0; i < 12; ++i)
    table.push_back({i, methods[i], names[2 * i].c_str(), names[2 * i + 1].c_str()});
  // Compares the named service in the file against the table of index, method name, input type and
  // output type.
  vesk_test::expectOnlyService(kFile, "VeskProtocolMessage.CommonProduct.ProductService", table);

  EXPECT_EQ(vesk_test::importsOf(kFile),
            (std::vector<std::string>{"API/Message/QueryResult.proto", "API/Message/ObjectMessages.proto"}));
}

// Each entry pairs a message name, with nested ones written Outer.Inner, with a field string of
// "number name type" items joined by "; "; an empty string means a message with no fields.
TEST(ProductServiceSchema, MessagesInDeclarationOrder) {
  // Entries follow declaration order, not method index order. The field numbers have gaps that the
  // table pins down: GetAnimationValuesRequest has no field 2, its response has no 5 or 6, and
  // LayerValues has no 3 or 4.
  vesk_test::expectMessageTable(
      kFile,
      {
          {"ShowPopupMessageRequest", "1 text string; 2 time_ms int32"},
          {"ShowPopupMessageResponse", "1 result VeskProtocolMessage.QueryResult"},
          {"PreventActivityRequest", "1 prevent bool; 2 also_steal_voices bool"},
          {"PreventActivityResponse", "1 result VeskProtocolMessage.QueryResult"},
          {"RebootRequest", ""},
          {"RebootResponse", "1 result VeskProtocolMessage.QueryResult"},
          {"GetMasterEQCoeffsRequest", ""},
          {"GetMasterEQCoeffsResponse",
           "1 result VeskProtocolMessage.QueryResult; 2 band repeated GetMasterEQCoeffsResponse.Band"},
          {"GetMasterEQCoeffsResponse.Band", "1 b0 float; 2 b1 float; 3 b2 float; 4 a1 float; 5 a2 float"},
          {"GetUserSampleBankMemoryRequest", ""},
          {"GetUserSampleBankMemoryResponse", "1 result VeskProtocolMessage.QueryResult; 2 memory_bytes int32"},
          {"GetZembaPhysicsPositionRequest", ""},
          {"GetZembaPhysicsPositionResponse",
           "1 result VeskProtocolMessage.QueryResult; 2 position_x float; 3 position_y float; "
           "4 gravity_point_position_x float; 5 gravity_point_position_y float; "
           "6 inverse_gravity_point_strength float; 7 physics_enabled bool"},
          {"SetZembaPhysicsPositionRequest",
           "1 pad_pressed bool; 2 position_x float; 3 position_y float; 4 velocity_x float; 5 velocity_y float"},
          {"SetZembaPhysicsPositionResponse", "1 result VeskProtocolMessage.QueryResult"},
          {"GetPatchSequencerLaneStatusRequest", "1 layer_index int32; 2 find_newest bool"},
          {"GetPatchSequencerLaneStatusResponse",
           "1 result VeskProtocolMessage.QueryResult; "
           "2 value_lane_status repeated GetPatchSequencerLaneStatusResponse.LaneStatus; "
           "3 master_lane_status GetPatchSequencerLaneStatusResponse.LaneStatus; "
           "4 timing_lane_status GetPatchSequencerLaneStatusResponse.LaneStatus; "
           "5 master_duration_percent_complete float"},
          {"GetPatchSequencerLaneStatusResponse.LaneStatus",
           "1 num_steps int32; 2 current_step int32; 3 start_step int32; 4 end_step int32; "
           "5 loop_start_step int32; 6 loop_end_step int32; 7 current_seq_control_step int32"},
          {"GetAnimationValuesRequest",
           "1 layer_index repeated int32; "
           "3 modulated_values_and_sources_request VeskProtocolMessage.GetModulatedValuesAndSourcesRequest"},
          {"GetAnimationValuesResponse",
           "1 result VeskProtocolMessage.QueryResult; "
           "2 layer_values repeated GetAnimationValuesResponse.LayerValues; "
           "3 modulated_values_and_sources VeskProtocolMessage.GetModulatedValuesAndSourcesResponse; "
           "4 zemba_physics CommonProduct.GetZembaPhysicsPositionResponse; "
           "7 reverb_peak_values GetAnimationValuesResponse.EffectPeakValues; "
           "8 performance_peak_values GetAnimationValuesResponse.PeakValues"},
          {"GetAnimationValuesResponse.PeakValues", "1 left float; 2 right float"},
          {"GetAnimationValuesResponse.EffectPeakValues",
           "1 input GetAnimationValuesResponse.PeakValues; 2 output GetAnimationValuesResponse.PeakValues; "
           "3 gain_reduction GetAnimationValuesResponse.PeakValues"},
          {"GetAnimationValuesResponse.LayerValues",
           "1 channel_peak_values GetAnimationValuesResponse.PeakValues; "
           "2 effect_peak_values repeated GetAnimationValuesResponse.EffectPeakValues; "
           "5 sequence_status CommonProduct.GetPatchSequencerLaneStatusResponse"},
          {"SelectLayerRequest", "1 layer_index int32"},
          {"SelectLayerResponse", "1 result VeskProtocolMessage.QueryResult"},
          {"GetSelectedLayerRequest", ""},
          {"GetSelectedLayerResponse", "1 result VeskProtocolMessage.QueryResult; 2 layer_index int32"},
          {"RandomizeRequest",
           "1 scope RandomizeRequest.Scope; 2 scope_index int32; 3 layer_index int32; "
           "4 fx_mod_knob_values_scale_percent float; 5 modulation_intensities_scale_percent float; "
           "6 randomize_fx_enables bool; 7 speed_scale_percent float"},
          {"RandomizeResponse", "1 result VeskProtocolMessage.QueryResult"},
      },
      true);
}

// The Scope numbers run from 0 to 17 with no gap, in the order listed.
TEST(ProductServiceSchema, RandomizeScopes) {
  vesk_test::expectEnumValues(RandomizeRequest::Scope_descriptor(),
                              {
                                  {"SCOPE_PERFORMANCE", 0},
                                  {"SCOPE_PROGRAM_SELECT", 1},
                                  {"SCOPE_PROGRAM_SELECT_AND_EFFECTS", 2},
                                  {"SCOPE_ARPEGGIATOR", 3},
                                  {"SCOPE_ALL_EFFECTS", 4},
                                  {"SCOPE_EFFECT", 5},
                                  {"SCOPE_FILTER", 6},
                                  {"SCOPE_PITCH", 7},
                                  {"SCOPE_AMP", 8},
                                  {"SCOPE_LAYER", 9},
                                  {"SCOPE_PERFORMANCE_MOD_KNOBS", 10},
                                  {"SCOPE_PROGRAM_MOD_KNOBS", 11},
                                  {"SCOPE_ZEMBA_PHYSICS", 12},
                                  {"SCOPE_SEQUENCE", 13},
                                  {"SCOPE_SEQUENCE_LANE", 14},
                                  {"SCOPE_OSCILLATOR", 15},
                                  {"SCOPE_ALL_OSCILLATORS_GROUP", 16},
                                  {"SCOPE_ALL_OSCILLATORS_INDIVIDUAL", 17},
                              });
  // 17 is the last scope and 18 the first number past it, so validity ends exactly where the table
  // does.
  EXPECT_TRUE(RandomizeRequest::Scope_IsValid(17));
  EXPECT_FALSE(RandomizeRequest::Scope_IsValid(18));
}

TEST(ProductServiceWire, FieldlessRequestsAndResultOnlyReplies) {
  vesk_test::expectExactWire(RebootRequest(), "");
  vesk_test::expectExactWire(GetMasterEQCoeffsRequest(), "");
  vesk_test::expectExactWire(GetUserSampleBankMemoryRequest(), "");
  vesk_test::expectExactWire(GetZembaPhysicsPositionRequest(), "");
  vesk_test::expectExactWire(GetSelectedLayerRequest(), "");

  // RESULT_OK encodes to nothing, which shows it is the enum's zero value and is left off the
  // wire.
  RebootResponse ok;
  ok.set_result(VeskProtocolMessage::RESULT_OK);
  vesk_test::expectExactWire(ok, "");
  RebootResponse noObject;
  noObject.set_result(VeskProtocolMessage::RESULT_NO_OBJECT);
  // RESULT_NO_OBJECT is 1: tag 0x08 is field 1 with wire type 0 (varint), followed by the value
  // 0x01.
  vesk_test::expectExactWire(noObject, wireBytes({0x08, 0x01}));
}

TEST(ProductServiceWire, ShowPopupMessage) {
  // What the connect step sends: an empty text with -1, a ten-byte varint.
  ShowPopupMessageRequest clear;
  // An empty text is the default and is not written, so only field 2 appears.
  clear.set_text("");
  clear.set_time_ms(-1);
  // An int32 of -1 is widened to 64 bits before varint encoding: nine 0xFF bytes and a final 0x01
  // make ten bytes, and the 0x10 tag (field 2, varint) makes eleven.
  const std::string clearWire =
      wireBytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
  EXPECT_EQ(clearWire.size(), 11u);
  vesk_test::expectExactWire(clear, clearWire);

  ShowPopupMessageRequest hi;
  hi.set_text("Hi");
  hi.set_time_ms(3000);
  // 0x0A is field 1 as length-delimited, 0x02 the length, then 'H' and 'i'. 3000 is 23*128 + 56,
  // so its varint is 0x38|0x80 = 0xB8 followed by 23 = 0x17.
  vesk_test::expectExactWire(hi, wireBytes({0x0A, 0x02, 0x48, 0x69, 0x10, 0xB8, 0x17}));
}

TEST(ProductServiceWire, PreventActivity) {
  PreventActivityRequest request;
  // false is the default for prevent, so only field 2 is written, as tag 0x10 and value 0x01.
  request.set_prevent(false);
  request.set_also_steal_voices(true);
  vesk_test::expectExactWire(request, wireBytes({0x10, 0x01}));
}

TEST(ProductServiceWire, AnimationLayersArePacked) {
  GetAnimationValuesRequest request;
  request.add_layer_index(0);
  request.add_layer_index(1);
  // The repeated int32 is packed: one 0x0A tag (field 1, length-delimited), a byte count of 2,
  // then the varints 0 and 1; a zero inside the run is still written.
  vesk_test::expectExactWire(request, wireBytes({0x0A, 0x02, 0x00, 0x01}));
  // The second argument is the unpacked form, with each element under its own 0x08 tag, and the
  // third is the packed form expected for the same message.
  vesk_test::expectParsesTo(request, wireBytes({0x08, 0x00, 0x08, 0x01}), wireBytes({0x0A, 0x02, 0x00, 0x01}));

  // Negative values stay ten bytes long inside the packed run.
  GetAnimationValuesRequest negative;
  negative.add_layer_index(-1);
  // The run length 0x0A counts the ten varint bytes of the single -1 element.
  vesk_test::expectExactWire(negative, wireBytes({0x0A, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0x01}));
}

TEST(ProductServiceWire, MasterEqBand) {
  GetMasterEQCoeffsResponse response;
  response.set_result(VeskProtocolMessage::RESULT_OK);
  response.add_band()->set_b0(1.0f);
  // The OK result is omitted. 0x12 is field 2 (band) with length 5, holding tag 0x0D (field 1,
  // fixed32) and 1.0f as little-endian 0x3F800000. The zero coefficients b1 to a2 are not written.
  vesk_test::expectExactWire(response, wireBytes({0x12, 0x05, 0x0D, 0x00, 0x00, 0x80, 0x3F}));
}

TEST(ProductServiceWire, Randomize) {
  RandomizeRequest request;
  request.set_scope(RandomizeRequest::SCOPE_EFFECT);
  request.set_scope_index(1);
  request.set_layer_index(0);
  request.set_fx_mod_knob_values_scale_percent(100.0f);
  request.set_modulation_intensities_scale_percent(50.0f);
  request.set_randomize_fx_enables(true);
  request.set_speed_scale_percent(100.0f);
  // SCOPE_EFFECT is 5, so field 1 is 0x08 0x05, and layer_index 0 is omitted. The floats use
  // fixed32 tags 0x25, 0x2D and 0x3D (fields 4, 5 and 7), with 100.0f as 0x42C80000 and 50.0f as
  // 0x42480000, little-endian. Field 6 is 0x30 0x01.
  const std::string wire = wireBytes({0x08, 0x05, 0x10, 0x01, 0x25, 0x00, 0x00, 0xC8, 0x42, 0x2D, 0x00, 0x00, 0x48,
                                      0x42, 0x30, 0x01, 0x3D, 0x00, 0x00, 0xC8, 0x42});
  // Two bytes each for fields 1, 2 and 6, plus five for each of the three floats, give 21.
  EXPECT_EQ(wire.size(), 21u);
  vesk_test::expectExactWire(request, wire);
}

// Whether a float is left out depends on its bits, not on comparing equal to zero. -0.0f has the
// sign bit set (0x80000000) and is written under tag 0x0D, while +0.0f is all zero bits and is
// omitted.
TEST(ProductServiceWire, NegativeZeroIsWrittenPositiveZeroIsNot) {
  GetAnimationValuesResponse_PeakValues negative;
  negative.set_left(-0.0f);
  vesk_test::expectExactWire(negative, wireBytes({0x0D, 0x00, 0x00, 0x00, 0x80}));

  GetAnimationValuesResponse_PeakValues positive;
  positive.set_left(0.0f);
  vesk_test::expectExactWire(positive, "");
}

// Calling a mutable_ accessor alone makes a sub-message present, so it is written as its tag and a
// zero length even with no fields set.
TEST(ProductServiceWire, EmptySubMessagesAreWritten) {
  GetAnimationValuesResponse response;
  response.mutable_zemba_physics();
  response.mutable_layer_values()->Add()->mutable_sequence_status();
  response.mutable_performance_peak_values();
  // Output goes by field number, not call order. 0x12 0x02 is layer_values (field 2) wrapping 0x2A
  // 0x00, its empty sequence_status (field 5); 0x22 0x00 is zemba_physics (field 4); 0x42 0x00 is
  // performance_peak_values (field 8).
  vesk_test::expectExactWire(response, wireBytes({0x12, 0x02, 0x2A, 0x00, 0x22, 0x00, 0x42, 0x00}));

  GetPatchSequencerLaneStatusResponse lanes;
  lanes.add_value_lane_status()->set_num_steps(16);
  lanes.mutable_timing_lane_status();
  lanes.set_master_duration_percent_complete(50.0f);
  // 0x12 0x02 0x08 0x10 is one value lane with num_steps 16. master_lane_status (field 3) was
  // never touched and is absent. 0x22 0x00 is the empty timing lane (field 4), and 0x2D carries
  // 50.0f for field 5.
  vesk_test::expectExactWire(lanes, wireBytes({0x12, 0x02, 0x08, 0x10, 0x22, 0x00, 0x2D, 0x00, 0x00, 0x48, 0x42}));
}

}  // namespace
