// The remapping message as stored in remapping sets: transform kinds and the
// byte layout of linear and table remappings.
#include "API/Client/ParameterDescriptorRemapping.pb.h"

#include "ServiceTable.h"
#include "WireBytes.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace VeskProtocolMessage;
using vesk_test::expectExactWire;
using vesk_test::wireBytes;

TEST(TransformTypeEnum, NamesNumbersAndValidity) {
  const auto* e = TransformType_descriptor();
  // Pins the enum to exactly two values, numbered 0 and 1. Any number outside them, such as 2 or
  // -1, is rejected by IsValid.
  ASSERT_EQ(e->value_count(), 2);
  EXPECT_EQ(e->FindValueByName("TRANSFORM_LINEAR")->number(), 0);
  EXPECT_EQ(e->FindValueByName("TRANSFORM_TABLE")->number(), 1);
  EXPECT_EQ(TRANSFORM_LINEAR, 0);
  EXPECT_EQ(TRANSFORM_TABLE, 1);
  EXPECT_TRUE(TransformType_IsValid(1));
  EXPECT_FALSE(TransformType_IsValid(2));
  EXPECT_FALSE(TransformType_IsValid(-1));
}

// Checks the nested pair type's full name and that the file imports exactly these two files, in
// this order.
TEST(ParameterDescriptorRemappingSchema, NamesAndImports) {
  EXPECT_EQ(ParameterDescriptorRemapping_TransformValue::descriptor()->full_name(),
            "VeskProtocolMessage.ParameterDescriptorRemapping.TransformValue");
  const std::vector<std::string> expected = {"Parameter/ParameterDescriptor.proto",
                                             "Parameter/Value.proto"};
  EXPECT_EQ(vesk_test::importsOf("API/Client/ParameterDescriptorRemapping.proto"), expected);
}

// Builds one table entry whose from and to values are set through int_value.
ParameterDescriptorRemapping_TransformValue pair(int from, int to) {
  ParameterDescriptorRemapping_TransformValue p;
  p.mutable_from()->set_int_value(from);
  p.mutable_to()->set_int_value(to);
  return p;
}

TEST(ParameterDescriptorRemappingWire, GoldenBytes) {
  {
    SCOPED_TRACE("linear: transform_type 0 is not written");
    ParameterDescriptorRemapping m;
    m.set_remap_from_descriptor_name("n");
    m.mutable_remap_to_descriptor();
    m.set_transform_type(TRANSFORM_LINEAR);
    // An empty remap_to_descriptor that was touched through mutable_ is still written as field 2
    // with length 0 (0x12 0x00).
    expectExactWire(m, wireBytes({0x0A, 0x01, 'n', 0x12, 0x00}));
  }
  {
    SCOPED_TRACE("table with its pairs in order");
    ParameterDescriptorRemapping m;
    m.set_remap_from_descriptor_name("n");
    // The descriptor's type lands as field 2 of the nested message with value 3 (0x10 0x03).
    m.mutable_remap_to_descriptor()->set_type(ParameterDescriptor::STRING_LIST);
    m.set_transform_type(TRANSFORM_TABLE);
    *m.add_transform_table() = pair(0, 10);
    *m.add_transform_table() = pair(1, 20);
    // Each pair is field 4 (0x22), length 8. A set int_value of 0 is still written (0x10 0x00),
    // and values are zigzag-encoded: 10 becomes 0x14, 1 becomes 0x02 and 20 becomes 0x28.
    expectExactWire(m, wireBytes({0x0A, 0x01, 'n',                          //
                                  0x12, 0x02, 0x10, 0x03,                   //
                                  0x18, 0x01,                               //
                                  0x22, 0x08, 0x0A, 0x02, 0x10, 0x00, 0x12, 0x02, 0x10, 0x14,  //
                                  0x22, 0x08, 0x0A, 0x02, 0x10, 0x02, 0x12, 0x02, 0x10, 0x28}));
  }
  {
    SCOPED_TRACE("a pair without values is still an entry");
    ParameterDescriptorRemapping m;
    m.set_transform_type(TRANSFORM_TABLE);
    m.add_transform_table();
    // TRANSFORM_TABLE is written as field 3 with value 1, and the bare pair as field 4 with length
    // 0.
    expectExactWire(m, wireBytes({0x18, 0x01, 0x22, 0x00}));
  }
}

}  // namespace
