// Rules that hold for the protocol schema as a whole: every file is reachable
// under its path name, and the parser's treatment of text, unknown fields and
// enum numbers.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include "API/Message/ObjectPath.pb.h"
#include "API/Message/QueryResult.pb.h"
#include "Parameter/Value.pb.h"

#include <memory>
#include <string>

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

namespace {

// Pairs a schema path with the package its descriptors must declare.
struct SchemaFile {
  const char* name;
  const char* package;
};

// Services are found by these path names, so the import root must keep them.
const SchemaFile kSchemaFiles[] = {
    {"API/Message/QueryResult.proto", "VeskProtocolMessage"},
    {"API/Message/ObjectPath.proto", "VeskProtocolMessage"},
    {"Parameter/Value.proto", "VeskProtocolMessage"},
    {"Storage/ObjectInfo.proto", "VeskProtocolMessage"},
    {"API/Message/UndoStatus.proto", "VeskProtocolMessage"},
    {"Database/SoundDatabase.proto", "VeskProtocolMessage.SoundDatabase"},
    {"Database/SoundDatabaseRecord.proto", "VeskProtocolMessage.SoundDatabase"},
    {"API/Message/ClientMessages.proto", "VeskProtocolMessage"},
    {"API/Message/EventMessages.proto", "VeskProtocolMessage"},
    {"API/Message/ServerMessages.proto", "VeskProtocolMessage"},
    {"API/Message/FileSystemMessages.proto", "VeskProtocolMessage"},
    {"Products/Common/MainLib/CommonProductMessages.proto", "VeskProtocolMessage.CommonProduct"},
    {"API/Message/ObjectMessages.proto", "VeskProtocolMessage"},
    {"API/Message/ParameterDescriptorMessages.proto", "VeskProtocolMessage"},
    {"Parameter/ControlTaper.proto", "VeskProtocolMessage"},
    {"Parameter/ParameterDescriptor.proto", "VeskProtocolMessage"},
    {"SubRate/Modulation/ModulationSource.proto", "VeskProtocolMessage"},
    {"API/Client/ParameterDescriptorRemapping.proto", "VeskProtocolMessage"},
    {"API/Message/SoundLibraryMessages.proto", "VeskProtocolMessage"},
    {"API/Message/UndoMessages.proto", "VeskProtocolMessage"},
    {"Database/SoundDatabaseSearchCondition.proto", "VeskProtocolMessage.SoundDatabase"},
    {"Database/SoundDatabaseSortCondition.proto", "VeskProtocolMessage.SoundDatabase"},
    {"library/rpcz/rpcz.proto", "rpcz"},
};

// gtest calls this overload to print a parameter, so failure messages show the file name instead
// of the struct's raw bytes.
void PrintTo(const SchemaFile& f, std::ostream* os) { *os << f.name; }

class SchemaFileTest : public ::testing::TestWithParam<SchemaFile> {};

// Runs once per kSchemaFiles entry, checking lookup by path, package, proto3 syntax, file options
// and that each import resolves.
TEST_P(SchemaFileTest, ResolvesByPathWithItsPackageAndSyntax) {
  const SchemaFile& f = GetParam();
  // The lookup uses the generated pool, so a file is found only when its generated code is linked
  // into this test binary.
  const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(f.name);
  ASSERT_NE(file, nullptr) << f.name;
  EXPECT_EQ(file->package(), f.package);
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);

  // The protocol's own files ask for arenas and nothing else; the transport's
  // header schema sets no option at all.
  const bool transport = std::string(f.package) == "rpcz";
  // has_cc_enable_arenas separates set from absent, so the transport file must not set the option
  // at all, not even to false.
  EXPECT_EQ(file->options().has_cc_enable_arenas(), !transport) << f.name;
  google::protobuf::FileOptions expected;
  if (!transport) expected.set_cc_enable_arenas(true);
  // Comparing the whole serialized options object catches any other option set on a file, not only
  // the arena flag.
  EXPECT_EQ(file->options().SerializeAsString(), expected.SerializeAsString()) << f.name;

  // Imports name files by their path below the schema root as well.
  for (int i = 0; i < file->dependency_count(); ++i) {
    // Each dependency is looked up again by its recorded name, so an import written under a
    // different root fails here.
    EXPECT_NE(DescriptorPool::generated_pool()->FindFileByName(file->dependency(i)->name()),
              nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(AllSchemaFiles, SchemaFileTest, ::testing::ValuesIn(kSchemaFiles),
                         [](const ::testing::TestParamInfo<SchemaFile>& p) {
                           // Test names may hold only letters, digits and underscores, so
                           // "Parameter/Value.proto" becomes "Parameter_Value_proto". The unsigned
                           // char cast keeps isalnum defined for bytes above 127.
                           std::string n = p.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(SchemaParseRules, TextFieldRejectsInvalidUtf8WhileBytesFieldKeepsIt) {
  const std::string invalid = "\xC3\x28\xFF";

  // Field 5 (string_value) and field 6 (uuid_value), both length-delimited.
  std::string asText = std::string("\x2A\x03", 2) + invalid;
  std::string asBytes = std::string("\x32\x03", 2) + invalid;

  VeskProtocolMessage::Value text;
  // Proto3 string fields are checked for valid UTF-8 when parsed, so the whole parse fails instead
  // of storing the text.
  EXPECT_FALSE(text.ParseFromString(asText));

  VeskProtocolMessage::Value bytes;
  ASSERT_TRUE(bytes.ParseFromString(asBytes));
  // A bytes field accepts any content, and the oneof reports the UUID member as set.
  EXPECT_EQ(bytes.value_type_case(), VeskProtocolMessage::Value::kUuidValue);
  EXPECT_EQ(bytes.uuid_value(), invalid);

  VeskProtocolMessage::ObjectPath path;
  // ObjectPath's path (field 2) is a string too, so the same bytes make that parse fail as well.
  EXPECT_FALSE(path.ParseFromString(std::string("\x12\x03", 2) + invalid));
}

TEST(SchemaParseRules, UnknownFieldsSurviveARoundTrip) {
  // id = 7, then field 15 as a varint and field 16 as bytes, neither declared.
  const std::string wire = std::string("\x08\x07", 2) + std::string("\x78\x2A", 2) +
                           std::string("\x82\x01\x02xy", 5);
  VeskProtocolMessage::ObjectPath path;
  ASSERT_TRUE(path.ParseFromString(wire));
  EXPECT_EQ(path.id(), 7);
  // Both undeclared fields are kept in the unknown set rather than dropped.
  EXPECT_EQ(path.GetReflection()->GetUnknownFields(path).field_count(), 2);
  // Unknown fields are written after the known ones. Here id came first in the input, so the
  // output matches it byte for byte.
  EXPECT_EQ(path.SerializeAsString(), wire);
}

TEST(SchemaParseRules, EnumsAreOpen) {
  // QueryResult has no message of its own here; the open-enum rule is checked
  // through the descriptor and the generated validity check.
  EXPECT_TRUE(VeskProtocolMessage::QueryResult_IsValid(8));
  EXPECT_FALSE(VeskProtocolMessage::QueryResult_IsValid(9));
  EXPECT_FALSE(VeskProtocolMessage::QueryResult_IsValid(-1));
  EXPECT_EQ(VeskProtocolMessage::QueryResult_Name(VeskProtocolMessage::RESULT_WRONG_PARAMETER),
            "RESULT_WRONG_PARAMETER");
  EXPECT_TRUE(VeskProtocolMessage::QueryResult_descriptor()->FindValueByNumber(9) == nullptr);
}

// Every response carries its QueryResult as field 1, with two departures. A
// number the enum does not declare must survive, so that a wrapper sees it and
// fails; a response without the field reads as RESULT_OK.
TEST(SchemaParseRules, EveryResponseCarriesAnOpenResult) {
  // Counts the responses checked, so the final expectation can show the loop did not pass without
  // looking at anything.
  int responses = 0;
  for (const SchemaFile& f : kSchemaFiles) {
    const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(f.name);
    ASSERT_NE(file, nullptr) << f.name;
    for (int s = 0; s < file->service_count(); ++s) {
      const auto* service = file->service(s);
      for (int m = 0; m < service->method_count(); ++m) {
        // Only output types are checked; requests are not bound by this rule.
        const auto* type = service->method(m)->output_type();
        SCOPED_TRACE(service->name() + "." + service->method(m)->name());
        // Ping's reply has no fields at all, so it is only checked for that and then skipped.
        if (service->name() == "ClientService" && service->method(m)->name() == "Ping") {
          EXPECT_EQ(type->field_count(), 0);
          continue;
        }
        // GetValueResponse is the one response that keeps result at field 2.
        const int number = type->name() == "GetValueResponse" ? 2 : 1;
        const auto* field = type->FindFieldByNumber(number);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->name(), "result");
        ASSERT_EQ(field->type(), google::protobuf::FieldDescriptor::TYPE_ENUM);
        EXPECT_EQ(field->enum_type()->full_name(), "VeskProtocolMessage.QueryResult");

        const google::protobuf::Message* prototype =
            google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
        ASSERT_NE(prototype, nullptr);
        std::unique_ptr<google::protobuf::Message> msg(prototype->New());
        // An empty buffer must parse, and the absent result must read as 0.
        ASSERT_TRUE(msg->ParseFromString(""));
        EXPECT_EQ(msg->GetReflection()->GetEnumValue(*msg, field), 0);
        // One-byte tag: number<<3 with varint wire type, so 0x08 for field 1 and 0x10 for field 2.
        // It is followed by the value 9, which QueryResult does not declare.
        const std::string nine = {static_cast<char>(number << 3), 9};
        ASSERT_TRUE(msg->ParseFromString(nine));
        // Because the enum is open, the undeclared 9 stays in the field itself instead of moving
        // to the unknown set, and it serializes back unchanged.
        EXPECT_EQ(msg->GetReflection()->GetEnumValue(*msg, field), 9);
        EXPECT_EQ(msg->SerializeAsString(), nine);
        ++responses;
      }
    }
  }
  EXPECT_GT(responses, 0);
}

// One base-type case: a label, a captureless function that produces the bytes, and the bytes
// expected.
struct GoldenBytes {
  const char* what;
  std::string (*make)();
  std::string bytes;
};

// Builds a byte string from integer literals. Each value is narrowed to char, so 0xAC and similar
// values still give a single byte.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

class BaseTypeEncodingTest : public ::testing::TestWithParam<GoldenBytes> {};

TEST_P(BaseTypeEncodingTest, SerializesToExactBytes) {
  // make is called for each comparison, so each run serializes a newly built message.
  EXPECT_EQ(GetParam().make(), GetParam().bytes) << GetParam().what;
}

// Value's int and int64 members are zigzag-encoded, so -1 becomes 1 and 1 becomes 2. Oneof members
// set to zero or to empty text are still written, and an unset message serializes to nothing.
INSTANTIATE_TEST_SUITE_P(
    ObjectPathAndValue, BaseTypeEncodingTest,
    ::testing::Values(
        GoldenBytes{"path id 0",
                    [] { VeskProtocolMessage::ObjectPath p; p.set_id(0); return p.SerializeAsString(); },
                    bytes({0x08, 0x00})},
        GoldenBytes{"path empty text",
                    [] { VeskProtocolMessage::ObjectPath p; p.set_path(""); return p.SerializeAsString(); },
                    bytes({0x12, 0x00})},
        GoldenBytes{"path unset",
                    [] { return VeskProtocolMessage::ObjectPath().SerializeAsString(); }, ""},
        GoldenBytes{"value null 0",
                    [] { VeskProtocolMessage::Value v; v.set_null_value(0); return v.SerializeAsString(); },
                    bytes({0x08, 0x00})},
        GoldenBytes{"value float 0",
                    [] { VeskProtocolMessage::Value v; v.set_float_value(0.0f); return v.SerializeAsString(); },
                    bytes({0x25, 0x00, 0x00, 0x00, 0x00})},
        GoldenBytes{"value unset", [] { return VeskProtocolMessage::Value().SerializeAsString(); }, ""},
        GoldenBytes{"int -1",
                    [] { VeskProtocolMessage::Value v; v.set_int_value(-1); return v.SerializeAsString(); },
                    bytes({0x10, 0x01})},
        GoldenBytes{"int 1",
                    [] { VeskProtocolMessage::Value v; v.set_int_value(1); return v.SerializeAsString(); },
                    bytes({0x10, 0x02})},
        GoldenBytes{"int64 -1",
                    [] { VeskProtocolMessage::Value v; v.set_int_64_value(-1); return v.SerializeAsString(); },
                    bytes({0x18, 0x01})},
        GoldenBytes{"uuid 16 bytes",
                    [] { VeskProtocolMessage::Value v; v.set_uuid_value(std::string(16, '\x01')); return v.SerializeAsString(); },
                    bytes({0x32, 0x10}) + std::string(16, '\x01')}));

// id and path share the oneof object_path_type, so the later set_path discards the id and id()
// falls back to 0.
TEST(ObjectPathOneof, SettingPathClearsId) {
  VeskProtocolMessage::ObjectPath p;
  p.set_id(42);
  p.set_path("|Synth|Part 1");
  EXPECT_EQ(p.object_path_type_case(), VeskProtocolMessage::ObjectPath::kPath);
  EXPECT_FALSE(p.has_id());
  EXPECT_EQ(p.id(), 0);
  // Only field 2 is written: tag 0x12, then length 13 for the thirteen characters of the path.
  EXPECT_EQ(p.SerializeAsString(), bytes({0x12, 13}) + "|Synth|Part 1");
}

}  // namespace
