// The ParameterDescriptor message: its type numbering and the byte layout that
// saved descriptors and descriptor digests rely on.
#include "Parameter/ParameterDescriptor.pb.h"

#include "ServiceTable.h"
#include "WireBytes.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace VeskProtocolMessage;
using vesk_test::expectExactWire;
using vesk_test::wireBytes;

TEST(ParameterDescriptorType, NamesAndNumbers) {
  struct Row {
    const char* name;
    int number;
  };
  // The wire order; the client's own kinds put the last three differently.
  const Row rows[] = {
      {"NUMERIC_INT", 0},  {"NUMERIC_FLOAT", 1},     {"STRING", 2},
      {"STRING_LIST", 3},  {"TOGGLE", 4},            {"DATABASE_SELECTOR", 5},
      {"OBJECT_ALIAS", 6}, {"OBJECT_SELECTOR", 7},   {"DATABASE_UUID_SELECTOR", 8},
  };
  const auto* e = ParameterDescriptor_Type_descriptor();
  EXPECT_EQ(e->full_name(), "VeskProtocolMessage.ParameterDescriptor.Type");
  ASSERT_EQ(e->value_count(), static_cast<int>(std::size(rows)));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NE(e->FindValueByName(r.name), nullptr);
    EXPECT_EQ(e->FindValueByName(r.name)->number(), r.number);
    EXPECT_TRUE(ParameterDescriptor_Type_IsValid(r.number));
  }
  // The generated class constants must agree with the descriptor numbers above.
  EXPECT_EQ(ParameterDescriptor::OBJECT_ALIAS, 6);
  EXPECT_EQ(ParameterDescriptor::DATABASE_UUID_SELECTOR, 8);
  // 9 is one past the highest value. 12 and -1 are also outside the enum.
  EXPECT_FALSE(ParameterDescriptor_Type_IsValid(9));
  EXPECT_FALSE(ParameterDescriptor_Type_IsValid(12));
  EXPECT_FALSE(ParameterDescriptor_Type_IsValid(-1));
}

TEST(ParameterDescriptorSchema, Imports) {
  const std::vector<std::string> expected = {"Parameter/Value.proto",
                                             "Parameter/ControlTaper.proto"};
  // The import order is compared as well, not just the set of imports.
  EXPECT_EQ(vesk_test::importsOf("Parameter/ParameterDescriptor.proto"), expected);
}

TEST(ParameterDescriptorWire, GoldenBytes) {
  {
    SCOPED_TRACE("allow_undo is declared fourth but numbered 10, so it is written last");
    ParameterDescriptor d;
    d.set_name("a");
    d.set_can_modulate(true);
    d.set_allow_undo(true);
    // Bytes: 0x0A 'a' is name (field 1), 0x18 is can_modulate (field 3), and 0x50 is allow_undo
    // (field 10, varint).
    expectExactWire(d, wireBytes({0x0A, 0x01, 'a', 0x18, 0x01, 0x50, 0x01}));
  }
  {
    SCOPED_TRACE("empty min and max values are still sent; empty texts are not");
    ParameterDescriptor d;
    d.set_name("");
    d.set_unit_text("");
    d.mutable_min_value();
    d.mutable_max_value();
    // Empty strings are left out entirely. min_value and max_value have presence, so they go out
    // as 0x22 0x00 (field 4) and 0x2A 0x00 (field 5).
    expectExactWire(d, wireBytes({0x22, 0x00, 0x2A, 0x00}));
  }
  {
    SCOPED_TRACE("type, range, unit and text length");
    ParameterDescriptor d;
    d.set_type(ParameterDescriptor::OBJECT_ALIAS);
    d.mutable_min_value()->set_int_value(-1);
    d.mutable_max_value()->set_int_value(1);
    d.set_unit_text("dB");
    d.set_max_text_length(7);
    // 0x10 0x06 is type OBJECT_ALIAS 6. Then come min and max as nested Values, unit_text "dB"
    // under 0x32 (field 6) and max_text_length 7 under 0x38 (field 7).
    expectExactWire(d, wireBytes({0x10, 0x06, 0x22, 0x02, 0x10, 0x01, 0x2A, 0x02, 0x10, 0x02, 0x32,
                                  0x02, 'd', 'B', 0x38, 0x07}));
  }
  {
    SCOPED_TRACE("control taper present without a taper kind");
    ParameterDescriptor d;
    d.mutable_control_taper();
    // Field 8 is present with its oneof unset, so 0x42 0x00 is written and the descriptor keeps a
    // taper message with no kind.
    expectExactWire(d, wireBytes({0x42, 0x00}));
  }
  {
    SCOPED_TRACE("value group names, one entry each, in order");
    ParameterDescriptor d;
    d.add_value_group_name("x");
    d.add_value_group_name("");
    d.add_value_group_name("y");
    // Each name, the empty one included, gets its own 0x4A entry. So three names stay three
    // entries, in order.
    expectExactWire(d, wireBytes({0x4A, 0x01, 'x', 0x4A, 0x00, 0x4A, 0x01, 'y'}));
  }
}

TEST(ParameterDescriptorWire, AbsentAndEmptySubMessagesStayDistinct) {
  ParameterDescriptor absent;
  // An empty input parses successfully and leaves every sub-message absent.
  ASSERT_TRUE(absent.ParseFromString(""));
  EXPECT_FALSE(absent.has_min_value());
  EXPECT_FALSE(absent.has_control_taper());

  ParameterDescriptor empty;
  // Present but empty sub-messages report has_ as true while their oneofs stay unset. A reader can
  // therefore tell "sent empty" from "not sent".
  ASSERT_TRUE(empty.ParseFromString(wireBytes({0x22, 0x00, 0x42, 0x00})));
  EXPECT_TRUE(empty.has_min_value());
  EXPECT_EQ(empty.min_value().value_type_case(), Value::VALUE_TYPE_NOT_SET);
  EXPECT_TRUE(empty.has_control_taper());
  EXPECT_EQ(empty.control_taper().taper_type_case(), ControlTaper::TAPER_TYPE_NOT_SET);
}

}  // namespace
