// The sound-database vocabulary and its record: the column and data-type
// numbers travel in requests, search and sort conditions.
#include "FieldTable.h"
#include "ServiceTable.h"
#include "WireBytes.h"

#include "Database/SoundDatabase.pb.h"
#include "Database/SoundDatabaseRecord.pb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace VeskProtocolMessage::SoundDatabase;
using vesk_test::wireBytes;

TEST(SoundDatabaseSchema, Columns) {
  // The table must match every Column value with its number, COLUMN_ID 0 through
  // COLUMN_WRITE_PROTECTED 28. Column_IsValid is then probed at both edges.
  vesk_test::expectEnumValues(Column_descriptor(), {
                                                       {"COLUMN_ID", 0},
                                                       {"COLUMN_UUID", 1},
                                                       {"COLUMN_DATA_TYPE", 2},
                                                       {"COLUMN_NAME", 3},
                                                       {"COLUMN_FILE_PATH", 4},
                                                       {"COLUMN_REFERENCE_UUID", 5},
                                                       {"COLUMN_GENRE", 6},
                                                       {"COLUMN_INSTRUMENT_MAIN_CATEGORY", 7},
                                                       {"COLUMN_INSTRUMENT_SUB_CATEGORY", 8},
                                                       {"COLUMN_AUTHOR", 9},
                                                       {"COLUMN_SONG_TITLE", 10},
                                                       {"COLUMN_SONG_ARTIST", 11},
                                                       {"COLUMN_CREATED_DATE_TIME", 12},
                                                       {"COLUMN_LAST_MODIFIED_DATE_TIME", 13},
                                                       {"COLUMN_LAST_ACCESSED_DATE_TIME", 14},
                                                       {"COLUMN_TOTAL_PLAY_TIME", 15},
                                                       {"COLUMN_TAG", 16},
                                                       {"COLUMN_RATING", 17},
                                                       {"COLUMN_COLLECTION_NAME", 18},
                                                       {"COLUMN_INDEX_IN_COLLECTION", 19},
                                                       {"COLUMN_PCM_MEMORY_SIZE", 20},
                                                       {"COLUMN_SYSTEM_MEMORY_SIZE", 21},
                                                       {"COLUMN_COLOR", 22},
                                                       {"COLUMN_NOTE", 23},
                                                       {"COLUMN_IS_IN_PROGRAM_BANK", 24},
                                                       {"COLUMN_BANK_AND_PROGRAM", 25},
                                                       {"COLUMN_PRODUCT", 26},
                                                       {"COLUMN_ADDITIONAL_TYPE", 27},
                                                       {"COLUMN_WRITE_PROTECTED", 28},
                                                   });
  // 28 is the highest number, so 29 is outside the enum. So is -1, since the values start at 0.
  EXPECT_TRUE(Column_IsValid(28));
  EXPECT_FALSE(Column_IsValid(29));
  EXPECT_FALSE(Column_IsValid(-1));
}

TEST(SoundDatabaseSchema, DataTypes) {
  // DataType numbers appear in the condition wire bytes: PROGRAM 4 as 0x04, and SAMPLE 1 and
  // WAVE_TABLE 19 in the packed lists.
  vesk_test::expectEnumValues(DataType_descriptor(), {
                                                         {"DATA_TYPE_UNKNOWN", 0},
                                                         {"DATA_TYPE_SAMPLE", 1},
                                                         {"DATA_TYPE_MULTISAMPLE", 2},
                                                         {"DATA_TYPE_MULTISAMPLE_SET", 3},
                                                         {"DATA_TYPE_PROGRAM", 4},
                                                         {"DATA_TYPE_PERFORMANCE", 5},
                                                         {"DATA_TYPE_ARPEGGIO_PATTERN", 6},
                                                         {"DATA_TYPE_PIANO_TYPE", 7},
                                                         {"DATA_TYPE_SCALE", 8},
                                                         {"DATA_TYPE_WAVE_SEQUENCER", 9},
                                                         {"DATA_TYPE_STEP_SEQUENCER", 10},
                                                         {"DATA_TYPE_CLASSIC_VECTOR_EG", 11},
                                                         {"DATA_TYPE_EFFECT", 12},
                                                         {"DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL", 13},
                                                         {"DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE", 14},
                                                         {"DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE", 15},
                                                         {"DATA_TYPE_SOUND_LIST", 16},
                                                         {"DATA_TYPE_MULTI_LANE_STEP_SEQUENCER", 17},
                                                         {"DATA_TYPE_ZEMBA_PHYSICS", 18},
                                                         {"DATA_TYPE_WAVE_TABLE", 19},
                                                     });
  // 19 is the highest data type, so 20 must be rejected.
  EXPECT_TRUE(DataType_IsValid(19));
  EXPECT_FALSE(DataType_IsValid(20));
}

TEST(SoundDatabaseSchema, MessagesAndImports) {
  // Each message is given as "number name type" entries joined by "; ". Nested and enum types are
  // written with their full names, as the Record row shows.
  vesk_test::expectMessageTable("Database/SoundDatabase.proto",
                                {
                                    {"Instrument", "1 main_category string; 2 sub_category string"},
                                    {"Song", "1 title string; 2 artist string"},
                                },
                                true);
  // Record ties the pieces together: the id, a DataType, an ObjectInfo from another file, and a
  // repeated list of reference ids.
  vesk_test::expectMessageTable(
      "Database/SoundDatabaseRecord.proto",
      {{"Record",
        "1 id int64; 2 data_type VeskProtocolMessage.SoundDatabase.DataType; "
        "3 info VeskProtocolMessage.ObjectInfo; 4 reference_id repeated int64"}},
      true);
  // The vocabulary file imports nothing. The record imports it and ObjectInfo's file, in that
  // order.
  EXPECT_TRUE(vesk_test::importsOf("Database/SoundDatabase.proto").empty());
  EXPECT_EQ(vesk_test::importsOf("Database/SoundDatabaseRecord.proto"),
            (std::vector<std::string>{"Database/SoundDatabase.proto", "Storage/ObjectInfo.proto"}));
}

TEST(SoundDatabaseRecordWire, RecordWithoutInfo) {
  Record record;
  record.set_id(1);
  record.set_data_type(DATA_TYPE_PROGRAM);
  // Reading the absent info gives an empty record and does not create one.
  EXPECT_TRUE(record.info().name().empty());
  EXPECT_EQ(record.info().created_unix_time(), 0u);
  // The reads above leave info absent. So only id (0x08 0x01) and data_type PROGRAM (0x10 0x04)
  // are written.
  EXPECT_FALSE(record.has_info());
  vesk_test::expectExactWire(record, wireBytes({0x08, 0x01, 0x10, 0x04}));

  // An empty info that is present is still written.
  record.mutable_info();
  // Key 0x1A is field 3, length-delimited, with length 0. It is appended after the first two
  // fields.
  vesk_test::expectExactWire(record, wireBytes({0x08, 0x01, 0x10, 0x04, 0x1A, 0x00}));
}

TEST(SoundDatabaseRecordWire, ReferenceIdsPackedAndUnpacked) {
  Record record;
  record.add_reference_id(1);
  record.add_reference_id(2);
  // Packed form: key 0x22 (field 4, length-delimited), length 2, then the values 1 and 2.
  const std::string packed = wireBytes({0x22, 0x02, 0x01, 0x02});
  vesk_test::expectExactWire(record, packed);
  // Unpacked form: each value has its own varint key 0x20. It must parse to the same list and
  // write back packed.
  vesk_test::expectParsesTo(record, wireBytes({0x20, 0x01, 0x20, 0x02}), packed);
  // Mixed form: a packed run holding 1, then an unpacked 2. Both are appended in order, so the
  // list is 1, 2 and is written back as one packed run.
  vesk_test::expectParsesTo(record, wireBytes({0x22, 0x01, 0x01, 0x20, 0x02}), packed);
}

TEST(SoundDatabaseRecordWire, InfoIsNested) {
  Record record;
  // The 16-byte uuid sits under inner key 0x0A with length 0x10. That makes the info payload 2 +
  // 16 = 18, written as length 0x12 under key 0x1A.
  record.mutable_info()->set_uuid(std::string(16, '\x11'));
  vesk_test::expectExactWire(record, wireBytes({0x1A, 0x12, 0x0A, 0x10}) + std::string(16, '\x11'));

  Instrument instrument;
  instrument.set_main_category("Keys");
  instrument.set_sub_category("EP");
  // Field 1 "Keys" takes length 4 under 0x0A, and field 2 "EP" takes length 2 under 0x12.
  vesk_test::expectExactWire(instrument, wireBytes({0x0A, 0x04, 'K', 'e', 'y', 's', 0x12, 0x02, 'E', 'P'}));
}

}  // namespace
