// Search and sort conditions of server-side views: exact wire bytes, the forms
// a peer may send, and the enum numbers the instrument evaluates.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "ServiceTable.h"
#include "WireBytes.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sdb = VeskProtocolMessage::SoundDatabase;
using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::Message;
using vesk_test::wireBytes;

namespace {

// Each WireCase is one named case: a factory for a fresh message, the bytes to compare it with,
// and the bytes this side is expected to write. The test body picks its check by comparing wire
// with canonical.
struct WireCase {
  std::string name;
  // build returns a new message as a base Message pointer on every call. That is how one test body
  // serves both SearchCondition and SortCondition.
  std::function<std::unique_ptr<Message>()> build;
  std::string wire;
  // When this differs from wire, wire holds a peer's form: for example, unpacked repeated values
  // that this side reads and then writes back packed.
  std::string canonical;  // what this side writes back; equals wire unless a peer's form
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

// wire() makes a case whose canonical bytes equal the given ones. The copy into canonical is taken
// before bytes is moved into the struct, so both fields end up with the same data.
template <typename M>
WireCase wire(const char* name, void (*fill)(M&), std::string bytes) {
  std::string canonical = bytes;
  return {name,
          [fill] {
            auto m = std::make_unique<M>();
            fill(*m);
            // The unique_ptr<M> is turned into a unique_ptr<Message> so that every case has one
            // build type, whatever its message type.
            return std::unique_ptr<Message>(std::move(m));
          },
          std::move(bytes), std::move(canonical)};
}

// peerForm builds the case through wire() and then replaces canonical. That marks bytes as an
// input this side accepts but would not produce itself.
template <typename M>
WireCase peerForm(const char* name, void (*fill)(M&), std::string bytes, std::string canonical) {
  WireCase c = wire<M>(name, fill, std::move(bytes));
  c.canonical = std::move(canonical);
  return c;
}

// Each instantiated test is named after its case, so names must be unique within a suite and made
// of characters gtest allows in test names.
std::string caseName(const ::testing::TestParamInfo<WireCase>& p) { return p.param.name; }

class ConditionWireTest : public ::testing::TestWithParam<WireCase> {};

// A fresh message is built per run. Equal wire and canonical bytes go to expectExactWire.
// Otherwise expectParsesTo receives the message, the peer's bytes and the canonical bytes.
TEST_P(ConditionWireTest, MatchesTheWire) {
  std::unique_ptr<Message> built = GetParam().build();
  if (GetParam().wire == GetParam().canonical)
    vesk_test::expectExactWire(*built, GetParam().wire);
  else
    vesk_test::expectParsesTo(*built, GetParam().wire, GetParam().canonical);
}

// Keys follow (field << 3) | wire type. For example, rating is field 10 and length-delimited, so
// its key is (10 << 3) | 2 = 82 = 0x52.
INSTANTIATE_TEST_SUITE_P(
    SearchCondition, ConditionWireTest,
    ::testing::Values(
        wire<sdb::SearchCondition>("Default", [](sdb::SearchCondition&) {}, ""),
        // A rating that is set is sent even when it compares with 0.
        wire<sdb::SearchCondition>("RatingSetToZeroEqualTo",
                                   [](sdb::SearchCondition& m) {
                                     // mutable_rating gives the sub-message presence, so it is
                                     // sent as 0x52 0x00. Inside, rating 0 and EQUAL_TO (number 0)
                                     // are both defaults and are left out, which makes the length
                                     // 0.
                                     auto* r = m.mutable_rating();
                                     r->set_rating(0);
                                     r->set_comparison_operator(
                                         sdb::SearchCondition::INT_OPERATOR_EQUAL_TO);
                                   },
                                   wireBytes({0x52, 0x00})),
        // Declared as 14 before 13; the wire follows the numbers.
        wire<sdb::SearchCondition>("WriteProtectedBeforeExcludeAdditionalType",
                                   [](sdb::SearchCondition& m) {
                                     // exclude_additional_type is filled first, yet the expected
                                     // bytes put write_protected (field 13, key 0x6A) ahead of it
                                     // (field 14, key 0x72).
                                     m.add_exclude_additional_type("x");
                                     m.mutable_write_protected();
                                   },
                                   wireBytes({0x6A, 0x00, 0x72, 0x01, 'x'})),
        wire<sdb::SearchCondition>("ThreeDataTypesPacked",
                                   [](sdb::SearchCondition& m) {
                                     // Packed repeated enum: one key 0x0A (field 1,
                                     // length-delimited), length 3, then the numbers 1, 4 and 19
                                     // (0x13), each one byte long.
                                     m.add_data_type(sdb::DATA_TYPE_SAMPLE);
                                     m.add_data_type(sdb::DATA_TYPE_PROGRAM);
                                     m.add_data_type(sdb::DATA_TYPE_WAVE_TABLE);
                                   },
                                   wireBytes({0x0A, 0x03, 0x01, 0x04, 0x13})),
        wire<sdb::SearchCondition>("ColorsPacked",
                                   [](sdb::SearchCondition& m) {
                                     m.add_color(5);
                                     // 300 takes two varint bytes. The low seven bits are 44,
                                     // written with the continuation bit as 0xAC, and 300 >> 7 = 2
                                     // follows. Together with 5, the packed length is 3.
                                     m.add_color(300);
                                   },
                                   wireBytes({0x42, 0x03, 0x05, 0xAC, 0x02})),
        // Unsigned: the largest colour and rating take five bytes, not ten.
        wire<sdb::SearchCondition>("UnsignedColorAndRating",
                                   [](sdb::SearchCondition& m) {
                                     // Both fields are unsigned, so 0xFFFFFFFF encodes in five
                                     // bytes ending in 0x0F. The rating sits under inner key 0x08,
                                     // so the rating payload is 1 + 5 = 6 bytes (0x06).
                                     m.add_color(0xFFFFFFFFu);
                                     m.mutable_rating()->set_rating(0xFFFFFFFFu);
                                   },
                                   wireBytes({0x42, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x52, 0x06,
                                              0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})),
        wire<sdb::SearchCondition>(
            "EveryField",
            [](sdb::SearchCondition& m) {
              // Every field is set once. The expected bytes then run through fields 1 to 14 in
              // number order, even though 14 is declared before 13.
              m.add_data_type(sdb::DATA_TYPE_PROGRAM);
              m.set_genre("g");
              auto* instrument = m.add_instrument();
              instrument->set_main_category("M");
              instrument->set_sub_category("S");
              auto* group = m.add_tag_group();
              group->add_tag("a");
              group->add_tag("b");
              // COLUMN_NAME is number 3 in the Column table of the record tests, hence 0x28 0x03:
              // field 5, varint.
              m.set_column_to_search(sdb::COLUMN_NAME);
              m.set_keyword_search_option(sdb::SearchCondition::KEYWORD_SEARCH_OPTION_STARTS_WITH);
              m.set_keyword("k");
              m.add_color(7);
              m.add_collection_name("c");
              m.mutable_rating()->set_rating(3);
              // GREATER_THAN_OR_EQUAL_TO is number 4 in the IntOperator table below, which gives
              // 0x10 0x04 inside the rating bytes.
              m.mutable_rating()->set_comparison_operator(
                  sdb::SearchCondition::INT_OPERATOR_GREATER_THAN_OR_EQUAL_TO);
              m.set_product("p");
              m.add_additional_type("t");
              // write_protected true and NOT_EQUAL_TO (number 1) give 0x08 0x01 0x10 0x01 inside
              // field 13.
              m.mutable_write_protected()->set_write_protected(true);
              m.mutable_write_protected()->set_comparison_operator(
                  sdb::SearchCondition::INT_OPERATOR_NOT_EQUAL_TO);
              m.add_exclude_additional_type("x");
            },
            wireBytes({0x0A, 0x01, 0x04,                                      // data_type
                       0x12, 0x01, 'g',                                       // genre
                       0x1A, 0x06, 0x0A, 0x01, 'M', 0x12, 0x01, 'S',          // instrument
                       0x22, 0x06, 0x0A, 0x01, 'a', 0x0A, 0x01, 'b',          // tag_group
                       0x28, 0x03,                                            // column_to_search
                       0x30, 0x01,                                            // keyword option
                       0x3A, 0x01, 'k',                                       // keyword
                       0x42, 0x01, 0x07,                                      // color
                       0x4A, 0x01, 'c',                                       // collection_name
                       0x52, 0x04, 0x08, 0x03, 0x10, 0x04,                    // rating
                       0x5A, 0x01, 'p',                                       // product
                       0x62, 0x01, 't',                                       // additional_type
                       0x6A, 0x04, 0x08, 0x01, 0x10, 0x01,                    // write_protected
                       0x72, 0x01, 'x'})),                                    // exclude
        peerForm<sdb::SearchCondition>("UnpackedDataTypes",
                                       [](sdb::SearchCondition& m) {
                                         // Here each data type comes under its own varint key 0x08
                                         // (field 1). After parsing, the message must write the
                                         // packed bytes of ThreeDataTypesPacked.
                                         m.add_data_type(sdb::DATA_TYPE_SAMPLE);
                                         m.add_data_type(sdb::DATA_TYPE_PROGRAM);
                                         m.add_data_type(sdb::DATA_TYPE_WAVE_TABLE);
                                       },
                                       wireBytes({0x08, 0x01, 0x08, 0x04, 0x08, 0x13}),
                                       wireBytes({0x0A, 0x03, 0x01, 0x04, 0x13})),
        peerForm<sdb::SearchCondition>("UnpackedColors",
                                       [](sdb::SearchCondition& m) {
                                         // Same idea for colors: 0x40 is field 8 as a varint, and
                                         // each value has its own key. They are written back as
                                         // one packed run under 0x42.
                                         m.add_color(5);
                                         m.add_color(300);
                                       },
                                       wireBytes({0x40, 0x05, 0x40, 0xAC, 0x02}),
                                       wireBytes({0x42, 0x03, 0x05, 0xAC, 0x02}))),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    SortCondition, ConditionWireTest,
    ::testing::Values(
        wire<sdb::SortCondition>("Default", [](sdb::SortCondition&) {}, ""),
        // An all-default key still counts as one key.
        wire<sdb::SortCondition>("OneDefaultKey",
                                 [](sdb::SortCondition& m) { m.add_sort_key_order(); },
                                 wireBytes({0x0A, 0x00})),
        wire<sdb::SortCondition>("NameAscendingThenCreated",
                                 [](sdb::SortCondition& m) {
                                   // First key: KEY_NAME 1 and ORDER_ASCENDING 1 give 0x08 0x01
                                   // 0x10 0x01. The second entry sets only KEY_CREATED_TIME 6. Its
                                   // order stays ORDER_DEFAULT 0 and is omitted, so that entry is
                                   // just 0x08 0x06.
                                   auto* first = m.add_sort_key_order();
                                   first->set_key(sdb::SortCondition::KEY_NAME);
                                   first->set_order(sdb::SortCondition::ORDER_ASCENDING);
                                   m.add_sort_key_order()->set_key(
                                       sdb::SortCondition::KEY_CREATED_TIME);
                                 },
                                 wireBytes({0x0A, 0x04, 0x08, 0x01, 0x10, 0x01, 0x0A, 0x02, 0x08,
                                            0x06}))),
    caseName);

// ---------------------------------------------------------------------------

using EnumTable = std::vector<std::pair<const char*, int>>;

// Values are compared by position, so a table must list names and numbers in declaration order.
// The count is asserted first, so values[i] is never read past the table's end.
void expectEnum(const EnumDescriptor* type, const EnumTable& values) {
  ASSERT_NE(type, nullptr);
  // Each failure then carries the enum's full name, which tells the four tables apart.
  SCOPED_TRACE(type->full_name());
  ASSERT_EQ(type->value_count(), static_cast<int>(values.size()));
  for (int i = 0; i < type->value_count(); ++i) {
    EXPECT_EQ(type->value(i)->name(), values[i].first);
    EXPECT_EQ(type->value(i)->number(), values[i].second) << values[i].first;
  }
}

// These are the numbers sent on the wire, including those that conditions carry. Renumbering a
// value changes what a peer reads.
TEST(SoundDatabaseConditionEnums, NumbersOnTheWire) {
  expectEnum(sdb::SearchCondition::KeywordSearchOption_descriptor(),
             {{"KEYWORD_SEARCH_OPTION_CONTAINS", 0},
              {"KEYWORD_SEARCH_OPTION_STARTS_WITH", 1},
              {"KEYWORD_SEARCH_OPTION_ENDS_WITH", 2},
              {"KEYWORD_SEARCH_OPTION_MATCHES_EXACTLY", 3}});
  expectEnum(sdb::SearchCondition::IntOperator_descriptor(),
             {{"INT_OPERATOR_EQUAL_TO", 0},
              {"INT_OPERATOR_NOT_EQUAL_TO", 1},
              {"INT_OPERATOR_GREATER_THAN", 2},
              {"INT_OPERATOR_LESS_THAN", 3},
              {"INT_OPERATOR_GREATER_THAN_OR_EQUAL_TO", 4},
              {"INT_OPERATOR_LESS_THAN_OR_EQUAL_TO", 5}});
  expectEnum(sdb::SortCondition::Key_descriptor(),
             {{"KEY_DATA_TYPE", 0},
              {"KEY_NAME", 1},
              {"KEY_INSTRUMENT_CATEGORY", 2},
              {"KEY_AUTHOR", 3},
              {"KEY_SONG_TITLE", 4},
              {"KEY_SONG_ARTIST", 5},
              {"KEY_CREATED_TIME", 6},
              {"KEY_LAST_MODIFIED_TIME", 7},
              {"KEY_LAST_ACCESSED_TIME", 8},
              {"KEY_TOTAL_PLAY_TIME", 9},
              {"KEY_RATING", 10},
              {"KEY_COLLECTION_AND_INDEX", 11},
              {"KEY_COLOR", 12},
              {"KEY_BANK_AND_PROGRAM", 13},
              {"KEY_PRODUCT", 14},
              {"KEY_ADDITIONAL_TYPE", 15},
              {"KEY_WRITE_PROTECTED", 16}});
  expectEnum(sdb::SortCondition::Order_descriptor(),
             {{"ORDER_DEFAULT", 0}, {"ORDER_ASCENDING", 1}, {"ORDER_DESCENDING", 2}});
}

TEST(SoundDatabaseConditionDescriptors, ImportsAndDeclarationOrder) {
  const std::vector<std::string> imports = {"Database/SoundDatabase.proto"};
  // Both condition files must import only the shared vocabulary file, and nothing else.
  EXPECT_EQ(vesk_test::importsOf("Database/SoundDatabaseSearchCondition.proto"), imports);
  EXPECT_EQ(vesk_test::importsOf("Database/SoundDatabaseSortCondition.proto"), imports);

  // 14 is declared ahead of 13.
  const Descriptor* search = sdb::SearchCondition::descriptor();
  std::vector<int> numbers;
  // field(i) walks declaration order, not number order, so the vector records how the fields are
  // declared.
  for (int i = 0; i < search->field_count(); ++i) numbers.push_back(search->field(i)->number());
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 13}));

  // The instrument list uses the shared category pair, not a type of its own.
  EXPECT_EQ(search->FindFieldByName("instrument")->message_type()->full_name(),
            "VeskProtocolMessage.SoundDatabase.Instrument");
}

}  // namespace
