// Wire contract of the parameter-descriptor service: method indices and the
// byte layout of its digests and requests.
#include "API/Message/ParameterDescriptorMessages.pb.h"

#include "ServiceTable.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace VeskProtocolMessage;
using vesk_test::expectExactWire;
using vesk_test::wireBytes;

// Name under which the generated pool holds this schema; both descriptor tests look it up by this
// path.
constexpr const char* kFile = "API/Message/ParameterDescriptorMessages.proto";

// Positions are the method indices on the wire. A method added anywhere but at the end moves every
// later index and fails this table.
TEST(ParameterDescriptorServiceDescriptor, MethodsInWireOrder) {
#define VESK_M(i, name, req, resp) \
  vesk_test::ServiceMethod { i, name, "VeskProtocolMessage." req, "VeskProtocolMessage." resp }
  const std::vector<vesk_test::ServiceMethod> methods = {
      VESK_M(0, "GetDigest", "GetParameterDescriptorDigestRequest",
             "GetParameterDescriptorDigestResponse"),
      VESK_M(1, "GetMultipleDigests", "GetParameterDescriptorMultipleDigestsRequest",
             "GetParameterDescriptorMultipleDigestsResponse"),
      VESK_M(2, "IsValidValue", "IsValidValueRequest", "IsValidValueResponse"),
      VESK_M(3, "GetValidValues", "GetValidValuesRequest", "GetValidValuesResponse"),
      VESK_M(4, "ClipValue", "ClipValueRequest", "ClipValueResponse"),
      VESK_M(5, "ConvertValueToText", "ConvertValueToTextRequest", "ConvertValueToTextResponse"),
      VESK_M(6, "ConvertTextToValue", "ConvertTextToValueRequest", "ConvertTextToValueResponse"),
      VESK_M(7, "IsAssociatedLeafObject", "IsAssociatedLeafObjectRequest",
             "IsAssociatedLeafObjectResponse"),
      VESK_M(8, "GetModulationSourceObject", "GetModulationSourceObjectRequest",
             "GetModulationSourceObjectResponse"),
      VESK_M(9, "GetValueGroup", "GetValueGroupRequest", "GetValueGroupResponse"),
      VESK_M(10, "ConvertValueToStorage", "ConvertValueToStorageRequest",
             "ConvertValueToStorageResponse"),
      VESK_M(11, "ConvertValueFromStorage", "ConvertValueFromStorageRequest",
             "ConvertValueFromStorageResponse"),
  };
#undef VESK_M
  vesk_test::expectOnlyService(kFile, "VeskProtocolMessage.ParameterDescriptorService", methods);
}

TEST(ParameterDescriptorServiceDescriptor, Imports) {
  const std::vector<std::string> expected = {"API/Message/QueryResult.proto",
                                             "Parameter/Value.proto",
                                             "Parameter/ParameterDescriptor.proto"};
  // The vector comparison is order-sensitive, so reordering the schema's imports also fails.
  EXPECT_EQ(vesk_test::importsOf(kFile), expected);
}

TEST(ParameterDescriptorMessagesWire, DigestFieldsInNumberOrder) {
  GetParameterDescriptorDigestResponse digest;
  // RESULT_OK is zero and is not written, so the expected bytes start with value_descriptor as
  // field 2 (tag 0x12).
  digest.set_result(RESULT_OK);
  digest.mutable_value_descriptor()->set_name("v");
  digest.add_string_list_value("off");
  digest.add_value_group(2);
  digest.add_valid_value()->set_int_value(1);
  digest.add_associated_database_type(3);
  digest.set_associated_root_object_id(9);
  // The repeated scalars value_group and associated_database_type each form one packed block.
  // string_list_value and valid_value get one entry per element. associated_root_object_id is
  // field 7, tag 0x38.
  expectExactWire(digest, wireBytes({0x12, 0x03, 0x0A, 0x01, 'v',       //
                                     0x1A, 0x03, 'o', 'f', 'f',         //
                                     0x22, 0x01, 0x02,                  // packed
                                     0x2A, 0x02, 0x10, 0x02,            //
                                     0x32, 0x01, 0x03,                  // packed
                                     0x38, 0x09}));

  GetParameterDescriptorMultipleDigestsResponse many;
  many.set_result(RESULT_NO_OBJECT);
  many.add_digest()->set_result(RESULT_NO_OBJECT);
  // The empty second digest is still written as 0x12 0x00, because each element of a repeated
  // message field gets its own entry even when it has no content.
  many.add_digest();
  expectExactWire(many, wireBytes({0x08, 0x01, 0x12, 0x02, 0x08, 0x01, 0x12, 0x00}));
}

TEST(ParameterDescriptorMessagesWire, RequestsAndAnswers) {
  {
    SCOPED_TRACE("several identifiers, packed");
    GetParameterDescriptorMultipleDigestsRequest m;
    m.add_value_descriptor_id(1);
    m.add_value_descriptor_id(300);
    // value_descriptor_id is field 1, packed: the length is 3, one byte for 1 and two (0xAC 0x02)
    // for 300.
    expectExactWire(m, wireBytes({0x0A, 0x03, 0x01, 0xAC, 0x02}));
  }
  {
    SCOPED_TRACE("valid values and their texts are fields 5 and 6");
    GetValidValuesResponse m;
    m.add_valid_value()->set_int_value(1);
    m.add_valid_value_string("a");
    expectExactWire(m, wireBytes({0x2A, 0x02, 0x10, 0x02, 0x32, 0x01, 'a'}));
  }
  {
    SCOPED_TRACE("modulation source number");
    GetModulationSourceObjectRequest m;
    m.set_value_descriptor_id(4);
    // source_id is a plain int32 rather than zigzag, so -1 is sign-extended and takes ten bytes
    // after tag 0x10.
    m.set_source_id(-1);
    expectExactWire(m, wireBytes({0x08, 0x04, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0x01}));
  }
  {
    SCOPED_TRACE("text to value");
    ConvertTextToValueRequest m;
    m.set_value_descriptor_id(4);
    m.set_text("12");
    expectExactWire(m, wireBytes({0x08, 0x04, 0x12, 0x02, '1', '2'}));
  }
  {
    SCOPED_TRACE("an explicit null value is sent");
    ConvertValueToStorageRequest m;
    m.set_value_descriptor_id(4);
    // null_value is a oneof member, so setting it to 0 still writes 0x08 0x00. The nested value is
    // then length 2 instead of being left out.
    m.mutable_value()->set_null_value(0);
    expectExactWire(m, wireBytes({0x08, 0x04, 0x12, 0x02, 0x08, 0x00}));
  }
  {
    SCOPED_TRACE("leaf answer");
    IsAssociatedLeafObjectResponse m;
    m.set_is_leaf(true);
    // is_leaf is field 2; field 1 is left at zero and so does not appear.
    expectExactWire(m, wireBytes({0x10, 0x01}));
  }
}

TEST(ParameterDescriptorMessagesWire, UnpackedIdentifiersAreAccepted) {
  GetParameterDescriptorMultipleDigestsRequest m;
  m.add_value_descriptor_id(1);
  m.add_value_descriptor_id(2);
  // Tag 0x08 once per identifier is the unpacked form of field 1; 0x0A 0x02 is the same list
  // packed.
  vesk_test::expectParsesTo(m, wireBytes({0x08, 0x01, 0x08, 0x02}),
                            wireBytes({0x0A, 0x02, 0x01, 0x02}));
}

}  // namespace
