// Wire contract of the object service: method indices, the change-type enum
// and the byte layout of the messages whose encoding callers depend on.
#include "API/Message/ObjectMessages.pb.h"

#include "ServiceTable.h"
#include "WireBytes.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace VeskProtocolMessage;
using google::protobuf::Message;
using vesk_test::expectExactWire;
using vesk_test::expectParsesTo;
using vesk_test::wireBytes;

// Schema file name under which the generated pool holds the object service; both descriptor tests
// below look it up by this path.
constexpr const char* kFile = "API/Message/ObjectMessages.proto";

// Each entry's position is the method index used on the wire. Inserting or reordering a method in
// the schema shifts every later index, and this table then fails.
TEST(ObjectServiceDescriptor, MethodsInWireOrder) {
// Adjacent string literals concatenate, so each request and response name is compared in its fully
// qualified form, for example "VeskProtocolMessage.GetIDRequest".
#define VESK_M(i, name, req, resp) \
  vesk_test::ServiceMethod { i, name, "VeskProtocolMessage." req, "VeskProtocolMessage." resp }
  const std::vector<vesk_test::ServiceMethod> methods = {
      VESK_M(0, "GetID", "GetIDRequest", "GetIDResponse"),
      VESK_M(1, "GetName", "GetNameRequest", "GetNameResponse"),
      VESK_M(2, "IsEnabled", "IsEnabledRequest", "IsEnabledResponse"),
      VESK_M(3, "GetFullPath", "GetFullPathRequest", "GetFullPathResponse"),
      VESK_M(4, "GetDigest", "GetDigestRequest", "GetDigestResponse"),
      VESK_M(5, "GetMultipleDigests", "GetMultipleDigestsRequest", "GetMultipleDigestsResponse"),
      VESK_M(6, "GetDeepDigest", "GetDeepDigestRequest", "GetDeepDigestResponse"),
      VESK_M(7, "GetNumChildren", "GetNumChildrenRequest", "GetNumChildrenResponse"),
      VESK_M(8, "GetChildObject", "GetChildRequest", "GetChildResponse"),
      VESK_M(9, "HasDynamicChildren", "HasDynamicChildrenRequest", "HasDynamicChildrenResponse"),
      VESK_M(10, "DeleteChildObject", "DeleteChildRequest", "DeleteChildResponse"),
      VESK_M(11, "RearrangeChildObject", "RearrangeChildRequest", "RearrangeChildResponse"),
      VESK_M(12, "CreateChildObject", "CreateChildRequest", "CreateChildResponse"),
      VESK_M(13, "CanCreateChildObject", "CanCreateChildRequest", "CanCreateChildResponse"),
      VESK_M(14, "CanCreateType", "CanCreateTypeRequest", "CanCreateTypeResponse"),
      VESK_M(15, "HasValue", "HasValueRequest", "HasValueResponse"),
      VESK_M(16, "GetParameterDescriptor", "GetParameterDescriptorRequest",
             "GetParameterDescriptorResponse"),
      VESK_M(17, "GetValue", "GetValueRequest", "GetValueResponse"),
      VESK_M(18, "SetValue", "SetValueRequest", "SetValueResponse"),
      VESK_M(19, "SetValueByRelativeSteps", "SetValueByRelativeStepsRequest",
             "SetValueByRelativeStepsResponse"),
      VESK_M(20, "SuggestValue", "SuggestValueRequest", "SuggestValueResponse"),
      VESK_M(21, "SetObjectInfo", "SetObjectInfoRequest", "SetObjectInfoResponse"),
      VESK_M(22, "WriteToFile", "WriteToFileRequest", "WriteToFileResponse"),
      VESK_M(23, "ReadFromFile", "ReadFromFileRequest", "ReadFromFileResponse"),
      VESK_M(24, "WriteToBuffer", "WriteToBufferRequest", "WriteToBufferResponse"),
      VESK_M(25, "ReadFromBuffer", "ReadFromBufferRequest", "ReadFromBufferResponse"),
      VESK_M(26, "WriteToDatabase", "WriteToDatabaseRequest", "WriteToDatabaseResponse"),
      VESK_M(27, "CopyFromDatabase", "CopyFromDatabaseRequest", "CopyFromDatabaseResponse"),
      VESK_M(28, "HasDefaultSettings", "HasDefaultSettingsRequest", "HasDefaultSettingsResponse"),
      VESK_M(29, "WriteAsDefaults", "WriteAsDefaultsRequest", "WriteAsDefaultsResponse"),
      VESK_M(30, "RecallDefaultSettings", "RecallDefaultSettingsRequest",
             "RecallDefaultSettingsResponse"),
      VESK_M(31, "GetProgramFromPool", "GetProgramFromPoolRequest", "GetProgramFromPoolResponse"),
      VESK_M(32, "GetPerformanceFromPool", "GetPerformanceFromPoolRequest",
             "GetPerformanceFromPoolResponse"),
      VESK_M(33, "DebugString", "DebugStringRequest", "DebugStringResponse"),
      VESK_M(34, "CollectModulationTargets", "CollectModulationTargetsRequest",
             "CollectModulationTargetsResponse"),
      VESK_M(35, "GetModulatedValuesAndSources", "GetModulatedValuesAndSourcesRequest",
             "GetModulatedValuesAndSourcesResponse"),
  };
#undef VESK_M
  vesk_test::expectOnlyService(kFile, "VeskProtocolMessage.ObjectService", methods);
}

TEST(ObjectServiceDescriptor, ImportsIncludingTheUnusedModulationSource) {
  // Nothing here uses ModulationSource, but the object service's descriptors
  // must bring it along.
  const std::vector<std::string> expected = {
      "API/Message/ObjectPath.proto", "API/Message/QueryResult.proto", "Parameter/Value.proto",
      "Storage/ObjectInfo.proto", "SubRate/Modulation/ModulationSource.proto"};
  // std::vector equality compares element by element, so the import order must match as well as
  // the set of files.
  EXPECT_EQ(vesk_test::importsOf(kFile), expected);
}

TEST(ObjectChangeTypeEnum, NamesNumbersAndValidity) {
  struct Row {
    const char* name;
    int number;
  };
  // One row per declared value, pairing the enum name with the number it must carry.
  const Row rows[] = {{"OBJECT_CHANGED_BY_USER_ACTION", 0}, {"OBJECT_CHANGED_INTERNALLY", 1}};
  const auto* e = ObjectChangeType_descriptor();
  // The count is asserted first, so the two rows cover every declared value. A third value added
  // to the enum fails here instead of going unchecked.
  ASSERT_EQ(e->value_count(), 2);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The lookup is asserted non-null before its number is read, so a renamed value stops this row
    // instead of dereferencing null.
    ASSERT_NE(e->FindValueByName(r.name), nullptr);
    EXPECT_EQ(e->FindValueByName(r.name)->number(), r.number);
    EXPECT_TRUE(ObjectChangeType_IsValid(r.number));
  }
  EXPECT_EQ(OBJECT_CHANGED_BY_USER_ACTION, 0);
  EXPECT_EQ(OBJECT_CHANGED_INTERNALLY, 1);
  // 2 and -1 sit just outside the declared numbers, and the generated validity check must reject
  // both.
  EXPECT_FALSE(ObjectChangeType_IsValid(2));
  EXPECT_FALSE(ObjectChangeType_IsValid(-1));
}

// ---------------------------------------------------------------------------
// Exact bytes

using Make = std::function<std::unique_ptr<Message>()>;

// Wraps a fill function in a factory that builds a new message on each call, so no case shares an
// object with another. M must be written out, as in build<GetDigestResponse>, because a lambda is
// not deduced as a function pointer; a captureless lambda then converts to void(*)(M&).
template <class M>
Make build(void (*fill)(M&)) {
  return [fill] {
    auto m = std::make_unique<M>();
    fill(*m);
    // The concrete message is upcast to Message so cases of different types fit into one table.
    return std::unique_ptr<Message>(std::move(m));
  };
}

// One expectation: a label shown on failure, the factory for the message, and the exact bytes it
// must serialize to.
struct Golden {
  const char* what;
  Make make;
  std::string wire;
};

// -1 as an int32 or int64 varint: always ten bytes.
const std::string kMinusOne =
    wireBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});

void setDeprecated(GetDigestResponse& m) {
  // Through reflection: the generated accessors are marked deprecated.
  m.GetReflection()->SetBool(&m, m.GetDescriptor()->FindFieldByName("deprecated"), true);
}

// Function-local static, so the table is built once on the first call and reused by every later
// caller.
const std::vector<Golden>& goldenCases() {
  static const std::vector<Golden> cases = {
      {"digest with RESULT_OK and nothing else is empty",
       build<GetDigestResponse>([](GetDigestResponse& m) { m.set_result(RESULT_OK); }), ""},
      {"digest object_id 5",
       build<GetDigestResponse>([](GetDigestResponse& m) { m.set_object_id(5); }),
       wireBytes({0x10, 0x05})},
      {"digest writes value_as_text (22) after full_path (21)",
       build<GetDigestResponse>([](GetDigestResponse& m) {
         // Fields are set here out of number order, yet the expected bytes run object_id(2),
         // name(3), value(4), value_editable(5), full_path(21), value_as_text(22), because
         // serialization follows field numbers. Numbers above 15 need a two-byte tag: 21<<3|2 =
         // 170 gives 0xAA 0x01.
         m.set_object_id(2);
         m.set_name("n");
         // Value's int_value is zigzag-encoded, so 1 becomes 2; that is why the nested bytes read
         // 0x10 0x02.
         m.mutable_value()->set_int_value(1);
         m.set_value_as_text("t");
         m.set_value_editable(true);
         m.set_full_path("|n");
       }),
       wireBytes({0x10, 0x02, 0x1A, 0x01, 'n', 0x22, 0x02, 0x10, 0x02, 0x28, 0x01, 0xAA, 0x01,
                  0x02, '|', 'n', 0xB2, 0x01, 0x01, 't'})},
      {"digest child_id packed",
       build<GetDigestResponse>([](GetDigestResponse& m) {
         // 300 takes two varint bytes: the low seven bits with the continuation bit give 0xAC,
         // then 300>>7 = 2. The packed block is therefore 3 bytes long, one for 5 and two for 300.
         m.add_child_id(5);
         m.add_child_id(300);
       }),
       wireBytes({0x4A, 0x03, 0x05, 0xAC, 0x02})},
      {"digest database_type packed tag 7A",
       build<GetDigestResponse>([](GetDigestResponse& m) { m.add_database_type(1); }),
       wireBytes({0x7A, 0x01, 0x01})},
      {"digest parent_id packed tag 92 01",
       build<GetDigestResponse>([](GetDigestResponse& m) { m.add_parent_id(1); }),
       wireBytes({0x92, 0x01, 0x01, 0x01})},
      {"digest database_row_id tag 80 01",
       build<GetDigestResponse>([](GetDigestResponse& m) { m.set_database_row_id(1); }),
       wireBytes({0x80, 0x01, 0x01})},
      {"digest empty object_info is still sent, tag 8A 01",
       build<GetDigestResponse>([](GetDigestResponse& m) { m.mutable_object_info(); }),
       wireBytes({0x8A, 0x01, 0x00})},
      {"digest deprecated", build<GetDigestResponse>(setDeprecated), wireBytes({0x40, 0x01})},
      {"GetIDRequest path is a plain string",
       build<GetIDRequest>([](GetIDRequest& m) { m.set_object_path("|"); }),
       wireBytes({0x0A, 0x01, 0x7C})},
      {"GetMultipleDigestsRequest with two path texts",
       build<GetMultipleDigestsRequest>([](GetMultipleDigestsRequest& m) {
         // Each repeated ObjectPath is its own length-delimited entry of field 1, holding path as
         // field 2 (tag 0x12).
         m.add_object_path()->set_path("a");
         m.add_object_path()->set_path("b");
       }),
       wireBytes({0x0A, 0x03, 0x12, 0x01, 'a', 0x0A, 0x03, 0x12, 0x01, 'b'})},
      {"GetValueResponse writes value (1) before result (2)",
       build<GetValueResponse>([](GetValueResponse& m) {
         // In this response result is field 2, not field 1. RESULT_NO_OBJECT is 1, so it follows
         // the value as 0x10 0x01.
         m.set_result(RESULT_NO_OBJECT);
         m.mutable_value()->set_int_value(1);
       }),
       wireBytes({0x0A, 0x02, 0x10, 0x02, 0x10, 0x01})},
      {"GetValueResponse with RESULT_OK writes only the value",
       build<GetValueResponse>([](GetValueResponse& m) {
         // RESULT_OK is the enum's zero, which proto3 does not write, so only the value entry
         // remains.
         m.set_result(RESULT_OK);
         m.mutable_value()->set_int_value(1);
       }),
       wireBytes({0x0A, 0x02, 0x10, 0x02})},
      {"empty GetValueResponse", build<GetValueResponse>([](GetValueResponse&) {}), ""},
      {"CreateChildRequest start_index -1",
       build<CreateChildRequest>([](CreateChildRequest& m) { m.set_start_index(-1); }),
       wireBytes({0x18}) + kMinusOne},
      {"CreateChildRequest numbers change_type 2, start_index 3, num_objects 4",
       build<CreateChildRequest>([](CreateChildRequest& m) {
         // The path nests as field 1 with id 7. Tags 0x10, 0x18 and 0x20 then carry change_type,
         // start_index and num_objects in that order.
         m.mutable_object_path()->set_id(7);
         m.set_change_type(OBJECT_CHANGED_INTERNALLY);
         m.set_start_index(1);
         m.set_num_objects(2);
       }),
       wireBytes({0x0A, 0x02, 0x08, 0x07, 0x10, 0x01, 0x18, 0x01, 0x20, 0x02})},
      {"DeleteChildRequest numbers start_index 2, num_objects 3, change_type 4",
       build<DeleteChildRequest>([](DeleteChildRequest& m) {
         // These are the same setters as CreateChildRequest, but start_index is field 2,
         // num_objects 3 and change_type 4. Equal values therefore give different bytes for the
         // two requests.
         m.mutable_object_path()->set_id(7);
         m.set_start_index(1);
         m.set_num_objects(2);
         m.set_change_type(OBJECT_CHANGED_INTERNALLY);
       }),
       wireBytes({0x0A, 0x02, 0x08, 0x07, 0x10, 0x01, 0x18, 0x02, 0x20, 0x01})},
      {"RearrangeChildRequest with no order carries no field 2",
       build<RearrangeChildRequest>([](RearrangeChildRequest&) {}), ""},
      {"RearrangeChildRequest with one index is one packed block",
       build<RearrangeChildRequest>([](RearrangeChildRequest& m) { m.add_index(3); }),
       wireBytes({0x12, 0x01, 0x03})},
      {"SetValueByRelativeStepsRequest",
       build<SetValueByRelativeStepsRequest>([](SetValueByRelativeStepsRequest& m) {
         m.mutable_object_path()->set_id(7);
         // step is a plain int32 rather than zigzag, so -1 is sign-extended and takes the ten-byte
         // kMinusOne form after tag 0x10.
         m.set_step(-1);
         m.set_coarse_change(true);
         m.set_change_type(OBJECT_CHANGED_INTERNALLY);
       }),
       wireBytes({0x0A, 0x02, 0x08, 0x07, 0x10}) + kMinusOne + wireBytes({0x18, 0x01, 0x20, 0x01})},
      {"WriteToDatabaseRequest with a UUID",
       build<WriteToDatabaseRequest>([](WriteToDatabaseRequest& m) {
         m.mutable_object_path()->set_id(7);
         m.set_database_row_id(3);
         // new_uuid is field 3, length 16 (0x10), and its 16 bytes are carried as given.
         m.set_new_uuid(std::string(16, '\x5A'));
       }),
       wireBytes({0x0A, 0x02, 0x08, 0x07, 0x10, 0x03, 0x1A, 0x10}) + std::string(16, '\x5A')},
      {"CopyFromDatabaseResponse with an empty object_info",
       build<CopyFromDatabaseResponse>([](CopyFromDatabaseResponse& m) { m.mutable_object_info(); }),
       wireBytes({0x12, 0x00})},
      {"pool request has no ObjectPath",
       build<GetProgramFromPoolRequest>([](GetProgramFromPoolRequest& m) { m.set_pool_id(5); }),
       wireBytes({0x08, 0x05})},
      {"modulated values request with one object and one specifier",
       build<GetModulatedValuesAndSourcesRequest>([](GetModulatedValuesAndSourcesRequest& m) {
         // Each specifier holds reference_path as field 1 and mod_source as field 2, and sits
         // inside field 2 of the request; its outer length 6 counts those six bytes.
         m.add_object_path()->set_id(4);
         auto* s = m.add_mod_source_specifier();
         s->mutable_reference_path()->set_id(3);
         s->set_mod_source(2);
       }),
       wireBytes({0x0A, 0x02, 0x08, 0x04, 0x12, 0x06, 0x0A, 0x02, 0x08, 0x03, 0x10, 0x02})},
      {"modulated values response floats are packed",
       build<GetModulatedValuesAndSourcesResponse>([](GetModulatedValuesAndSourcesResponse& m) {
         // Floats are little-endian fixed32, so 1.0f is 00 00 80 3F. object_value is field 2
         // (0x12, length 4) and mod_source_value is field 3 (0x1A, length 8 for two floats). The
         // 0.0f inside a repeated field is still written.
         m.add_object_value(1.0f);
         m.add_mod_source_value(1.0f);
         m.add_mod_source_value(0.0f);
       }),
       wireBytes({0x12, 0x04, 0x00, 0x00, 0x80, 0x3F, 0x1A, 0x08, 0x00, 0x00, 0x80, 0x3F, 0x00,
                  0x00, 0x00, 0x00})},
      {"CreateChildResponse child ids packed",
       build<CreateChildResponse>([](CreateChildResponse& m) {
         // start_index is field 2; child_object_id is field 3, packed, with 300 as 0xAC 0x02.
         m.set_start_index(2);
         m.add_child_object_id(300);
       }),
       wireBytes({0x10, 0x02, 0x1A, 0x02, 0xAC, 0x02})},
  };
  // A reference to the static table is returned, so callers never copy the cases.
  return cases;
}

TEST(ObjectMessagesWire, GoldenBytes) {
  for (const Golden& c : goldenCases()) {
    SCOPED_TRACE(c.what);
    // Each case builds a fresh message from its factory, and SCOPED_TRACE attaches the case's
    // label to any failure reported inside the helper.
    expectExactWire(*c.make(), c.wire);
  }
}

TEST(ObjectMessagesWire, UnpackedRepeatedFieldsAreAccepted) {
  GetDigestResponse digest;
  digest.add_child_id(5);
  digest.add_child_id(300);
  // Tag 0x48 is field 9 with varint wire type, written once per element. 0x4A is the same field as
  // one length-delimited block. Both byte strings describe child_id {5, 300}.
  expectParsesTo(digest, wireBytes({0x48, 0x05, 0x48, 0xAC, 0x02}),
                 wireBytes({0x4A, 0x03, 0x05, 0xAC, 0x02}));

  RearrangeChildRequest order;
  order.add_index(3);
  order.add_index(1);
  // Field 2 of the request: 0x10 per element unpacked, 0x12 with length 2 packed, both giving
  // index {3, 1}.
  expectParsesTo(order, wireBytes({0x10, 0x03, 0x10, 0x01}), wireBytes({0x12, 0x02, 0x03, 0x01}));

  // Packed and unpacked entries may even mix within one message.
  order.add_index(2);
  // The packed block carries 3 and 1, and a separate varint entry appends 2. The message then
  // holds 3, 1, 2, and its packed form has length 3.
  expectParsesTo(order, wireBytes({0x12, 0x02, 0x03, 0x01, 0x10, 0x02}),
                 wireBytes({0x12, 0x03, 0x03, 0x01, 0x02}));
}

TEST(ObjectMessagesWire, DeprecatedDigestFieldIsCarriedLikeAnyOther) {
  const auto* field = GetDigestResponse::descriptor()->FindFieldByName("deprecated");
  ASSERT_NE(field, nullptr);
  // The field keeps number 8, so its tag stays 8<<3 = 0x40 and the bytes of older senders still
  // parse into it.
  EXPECT_EQ(field->number(), 8);
  EXPECT_TRUE(field->options().deprecated());

  GetDigestResponse received;
  // object_id 9 (0x10 0x09) followed by deprecated true (0x40 0x01).
  ASSERT_TRUE(received.ParseFromString(wireBytes({0x10, 0x09, 0x40, 0x01})));
  GetDigestResponse copy(received);
  GetDigestResponse merged;
  // Both the copy constructor and MergeFrom must carry the deprecated flag, so the bytes after the
  // copy and the merge equal those received.
  merged.MergeFrom(copy);
  EXPECT_EQ(merged.SerializeAsString(), wireBytes({0x10, 0x09, 0x40, 0x01}));
  EXPECT_TRUE(merged.GetReflection()->GetBool(merged, field));
}

}  // namespace
