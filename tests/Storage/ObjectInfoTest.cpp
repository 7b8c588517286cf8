// The stored-object record: its thirty field numbers and their wire types.
#include "FieldTable.h"
#include "ServiceTable.h"
#include "WireBytes.h"

#include "Storage/ObjectInfo.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using VeskProtocolMessage::ObjectInfo;
using vesk_test::wireBytes;

// Field numbers run from 1 to 30 without a gap; the three time fields are fixed64, written as
// eight bytes whatever their value.
TEST(ObjectInfoSchema, Fields) {
  vesk_test::expectMessageTable(
      "Storage/ObjectInfo.proto",
      {{"ObjectInfo",
        "1 uuid bytes; 2 name string; 3 original_file_path string; 4 genre repeated string; "
        "5 instrument_main_category repeated string; 6 instrument_sub_category repeated string; "
        "7 author string; 8 song_title repeated string; 9 song_artist repeated string; "
        "10 created_unix_time fixed64; 11 last_modified_unix_time fixed64; 12 last_accessed_unix_time fixed64; "
        "13 total_play_second uint32; 14 tag repeated string; 15 rating uint32; 16 collection_name string; "
        "17 index_in_collection uint32; 18 pcm_memory_size uint32; 19 system_memory_size uint32; "
        "20 color_ahsv uint32; 21 note string; 22 reference_uuid repeated bytes; 23 is_in_program_bank bool; "
        "24 bank_and_program uint32; 25 product string; 26 additional_type repeated string; "
        "27 write_protected bool; 28 product_version_major uint32; 29 product_version_minor uint32; "
        "30 product_version_patch uint32"}},
      true);
  // Version has the single value 0, and the file imports nothing.
  vesk_test::expectEnumValues(ObjectInfo::Version_descriptor(), {{"CURRENT_VERSION", 0}});
  EXPECT_TRUE(vesk_test::importsOf("Storage/ObjectInfo.proto").empty());
}

// One encoding case: fill sets fields on a fresh ObjectInfo, and wire is its exact expected
// serialization.
struct InfoCase {
  const char* what;
  void (*fill)(ObjectInfo&);
  std::string wire;
};

TEST(ObjectInfoWire, Encodings) {
  // A tag is field<<3 | wire type, written as a varint. Field 10 as fixed64 gives 0x51. Field 27
  // gives 216, which needs two bytes, 0xD8 0x01, as does every field from 16 on; field 30 gives
  // 0xF0 0x01. The colour 0xFFFFFFFF takes five varint bytes.
  const InfoCase cases[] = {
      {"empty", [](ObjectInfo&) {}, ""},
      {"created time is fixed 8 bytes", [](ObjectInfo& i) { i.set_created_unix_time(1); },
       wireBytes({0x51, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
      {"fields from 16 on take two tag bytes", [](ObjectInfo& i) { i.set_write_protected(true); },
       wireBytes({0xD8, 0x01, 0x01})},
      {"last field", [](ObjectInfo& i) { i.set_product_version_patch(3); }, wireBytes({0xF0, 0x01, 0x03})},
      {"repeated texts keep their order",
       [](ObjectInfo& i) {
         // Repeated strings are written with one tag each (0x72, field 14), in the order added
         // rather than sorted.
         i.add_tag("b");
         i.add_tag("a");
       },
       wireBytes({0x72, 0x01, 'b', 0x72, 0x01, 'a'})},
      {"reference uuids are raw bytes",
       [](ObjectInfo& i) { i.add_reference_uuid(std::string(16, '\xAB')); },
       wireBytes({0xB2, 0x01, 0x10}) + std::string(16, '\xAB')},
      {"colour is a plain 32-bit number", [](ObjectInfo& i) { i.set_color_ahsv(0xFFFFFFFFu); },
       wireBytes({0xA0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
  };
  // SCOPED_TRACE labels any failure with the case text, and each case starts from a new ObjectInfo
  // so no field carries over.
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectInfo info;
    c.fill(info);
    vesk_test::expectExactWire(info, c.wire);
  }
}

}  // namespace
