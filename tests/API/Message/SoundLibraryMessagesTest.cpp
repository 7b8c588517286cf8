// Sound-library messages and SoundLibraryService: exact wire bytes the
// instrument relies on, and the descriptor facts that fix message and method
// indices.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "API/Message/SoundLibraryMessages.pb.h"
#include "ServiceTable.h"
#include "WireBytes.h"

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vpm = VeskProtocolMessage;
namespace sdb = VeskProtocolMessage::SoundDatabase;
using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using vesk_test::wireBytes;

namespace {

// Registered name of the schema file; soundLibraryFile and the vesk_test helpers look it up by
// this exact string.
const char kFile[] = "API/Message/SoundLibraryMessages.proto";

// Returns null when no file of that name is registered in the generated pool, which the callers
// turn into a failed ASSERT rather than a crash.
const FileDescriptor* soundLibraryFile() {
  return DescriptorPool::generated_pool()->FindFileByName(kFile);
}

// One serialization case: a test name, a factory that builds a fresh message, and the exact bytes
// that message must produce.
struct WireCase {
  // Becomes the gtest parameter name through caseName, so it may hold only letters, digits and
  // underscores, and it must differ from every other name in the same vector.
  std::string name;
  // A factory rather than a stored message, so each run gets its own object and one vector can
  // hold messages of different types behind Message.
  std::function<std::unique_ptr<Message>()> build;
  std::string wire;
};

// gtest prints a failing parameter through this overload, so the report shows the case name
// instead of the raw bytes of the struct.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

// Wraps a typed fill function into a WireCase; M must be named explicitly because a lambda's type
// cannot deduce it, after which a captureless lambda converts to the void (*)(M&) pointer.
template <typename M>
WireCase wire(const char* name, void (*fill)(M&), std::string bytes) {
  return {name,
          [fill] {
            auto m = std::make_unique<M>();
            fill(*m);
            // The unique_ptr<M> converts to unique_ptr<Message> because each message type used
            // here derives from Message.
            return std::unique_ptr<Message>(std::move(m));
          },
          std::move(bytes)};
}

// Supplies the suffix of each instantiated test, giving names such as
// ViewsLookupsAndFileImport/SoundLibraryWireTest.SerializesToExactBytesAndBack/CreateViewDefault.
std::string caseName(const ::testing::TestParamInfo<WireCase>& p) { return p.param.name; }

// The UUID 00010203-0405-0607-0809-0a0b0c0d0e0f in its 16-byte binary form.
std::string sequentialUuid() {
  // Built byte by byte because the first byte is 0, at which a C string would end; the result
  // holds the 16 bytes 0 through 15.
  std::string u;
  for (int i = 0; i < 16; ++i) u.push_back(static_cast<char>(i));
  return u;
}

// ---------------------------------------------------------------------------
// Requests and responses as the client builds them or the instrument sends
// them: each serializes to exactly these bytes and parses back unchanged.

class SoundLibraryWireTest : public ::testing::TestWithParam<WireCase> {};

// Each case builds its message once and hands it, with its bytes, to expectExactWire.
TEST_P(SoundLibraryWireTest, SerializesToExactBytesAndBack) {
  std::unique_ptr<Message> built = GetParam().build();
  vesk_test::expectExactWire(*built, GetParam().wire);
}

// Cases for views, lookups and file import. In each byte list a tag byte is (field << 3) | wire
// type, so 0x12 is field 2 length-delimited and 0x20 is field 4 varint; a submessage that has been
// set goes out even when empty, as 0x12 0x00.
const std::vector<WireCase> kViewAndLookupCases = {
    // Both conditions are always set, so an empty view still sends them.
    wire<vpm::CreateViewRequest>("CreateViewDefault",
                                 [](vpm::CreateViewRequest& m) {
                                   // Only the mutable_ calls mark the conditions as set; they
                                   // become fields 2 and 3 (0x12, 0x1A), each with length 0.
                                   m.mutable_sort_condition();
                                   m.mutable_search_condition();
                                 },
                                 wireBytes({0x12, 0x00, 0x1A, 0x00})),
    wire<vpm::CreateViewRequest>("CreateViewNameAndRatingColumns",
                                 [](vpm::CreateViewRequest& m) {
                                   // read_column is packed under field 1: 0x0A 0x02, then
                                   // COLUMN_NAME as 3 and COLUMN_RATING as 17 (0x11).
                                   m.add_read_column(sdb::COLUMN_NAME);
                                   m.add_read_column(sdb::COLUMN_RATING);
                                   m.mutable_sort_condition();
                                   m.mutable_search_condition();
                                 },
                                 wireBytes({0x0A, 0x02, 0x03, 0x11, 0x12, 0x00, 0x1A, 0x00})),
    // A negative enum in a packed list takes ten bytes.
    wire<vpm::CreateViewRequest>("CreateViewColumnMinusOne",
                                 [](vpm::CreateViewRequest& m) {
                                   // The cast yields an enum holding -1; the run's length byte is
                                   // itself 0x0A, the ten bytes of that one element.
                                   m.add_read_column(static_cast<sdb::Column>(-1));
                                   m.mutable_sort_condition();
                                   m.mutable_search_condition();
                                 },
                                 wireBytes({0x0A, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0x01, 0x12, 0x00, 0x1A, 0x00})),
    wire<vpm::CreateViewRequest>("CreateViewWithSoundList",
                                 [](vpm::CreateViewRequest& m) {
                                   m.mutable_sort_condition();
                                   m.mutable_search_condition();
                                   // Set last here, and also written last only because 4 is the
                                   // highest number; 0x20 0xAC 0x02 is field 4 holding 300.
                                   m.set_sound_list_object_id(300);
                                 },
                                 wireBytes({0x12, 0x00, 0x1A, 0x00, 0x20, 0xAC, 0x02})),
    wire<vpm::CreateViewResponse>("CreateViewResponse",
                                  [](vpm::CreateViewResponse& m) { m.set_view_id(9); },
                                  wireBytes({0x10, 0x09})),
    wire<vpm::DeleteViewRequest>("DeleteView5",
                                 [](vpm::DeleteViewRequest& m) { m.set_view_id(5); },
                                 wireBytes({0x08, 0x05})),
    wire<vpm::DeleteViewRequest>("DeleteView0",
                                 [](vpm::DeleteViewRequest& m) { m.set_view_id(0); }, ""),
    wire<vpm::SetSortConditionRequest>(
        "SetSortConditionRatingDescending",
        [](vpm::SetSortConditionRequest& m) {
          // 0x08 0x02 is view_id 2; the sort condition body 0x0A 0x04 holds one sort_key_order
          // entry whose key 10 (0x0A) and order 2 are KEY_RATING and ORDER_DESCENDING.
          m.set_view_id(2);
          auto* key = m.mutable_sort_condition()->add_sort_key_order();
          key->set_key(sdb::SortCondition::KEY_RATING);
          key->set_order(sdb::SortCondition::ORDER_DESCENDING);
        },
        wireBytes({0x08, 0x02, 0x12, 0x06, 0x0A, 0x04, 0x08, 0x0A, 0x10, 0x02})),
    wire<vpm::SetSearchConditionRequest>("SetSearchConditionEmpty",
                                         [](vpm::SetSearchConditionRequest& m) {
                                           m.set_view_id(2);
                                           // The empty search condition still goes out as 0x12
                                           // 0x00, since it has been set.
                                           m.mutable_search_condition();
                                         },
                                         wireBytes({0x08, 0x02, 0x12, 0x00})),
    // The single row 300 travels as the range 300..301.
    wire<vpm::GetIndexOfRowIDRequest>("GetIndexOfRowIDView7Row300",
                                      [](vpm::GetIndexOfRowIDRequest& m) {
                                        // row_id is field 2, packed: 0x12 0x04, then 300 as 0xAC
                                        // 0x02 and 301 as 0xAD 0x02.
                                        m.set_view_id(7);
                                        m.add_row_id(300);
                                        m.add_row_id(301);
                                      },
                                      wireBytes({0x08, 0x07, 0x12, 0x04, 0xAC, 0x02, 0xAD, 0x02})),
    wire<vpm::ReadRecordsRequest>("ReadRecordsView1Offset0Limit50",
                                  [](vpm::ReadRecordsRequest& m) {
                                    m.set_view_id(1);
                                    // offset 0 is omitted, so the bytes jump from view_id (0x08)
                                    // to limit (0x18, field 3), where 50 is 0x32.
                                    m.set_offset(0);
                                    m.set_limit(50);
                                  },
                                  wireBytes({0x08, 0x01, 0x18, 0x32})),
    wire<vpm::CountResultsResponse>("CountResultsOkZero",
                                    [](vpm::CountResultsResponse& m) {
                                      // Both values are zero, RESULT_OK being 0, so nothing is
                                      // written and the expected bytes are empty.
                                      m.set_result(vpm::RESULT_OK);
                                      m.set_count(0);
                                    },
                                    ""),
    wire<vpm::CountResultsResponse>("CountResultsNoObject",
                                    [](vpm::CountResultsResponse& m) {
                                      // RESULT_NO_OBJECT is 1, giving 0x08 0x01.
                                      m.set_result(vpm::RESULT_NO_OBJECT);
                                    },
                                    wireBytes({0x08, 0x01})),
    wire<vpm::GetStorageSizeResponse>("GetStorageSizeOk",
                                      [](vpm::GetStorageSizeResponse& m) {
                                        // total_size_bytes is field 2; 1024 encodes as 0x80 0x08,
                                        // low seven bits 0 with the continuation bit, then 8.
                                        m.set_total_size_bytes(1024);
                                      },
                                      wireBytes({0x10, 0x80, 0x08})),
    wire<vpm::GetIndexOfRowIDResponse>("GetIndexOfRowIDNegativeIndex",
                                       [](vpm::GetIndexOfRowIDResponse& m) { m.add_index(-1); },
                                       wireBytes({0x12, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0x01})),
    wire<vpm::GetRowIdsForUuidsRequest>("GetRowIdsForUuidsTwo",
                                        [](vpm::GetRowIdsForUuidsRequest& m) {
                                          // uuid is repeated bytes, so each element gets its own
                                          // 0x0A tag and length: 16 for the sequential UUID and 0
                                          // for the empty one, which is still written.
                                          m.add_uuid(sequentialUuid());
                                          m.add_uuid("");
                                        },
                                        wireBytes({0x0A, 0x10}) + sequentialUuid() +
                                            wireBytes({0x0A, 0x00})),
    // Declared as 1..5, 9, 10, 8; on the wire 8 comes before 9.
    wire<vpm::ImportFileResponse>("ImportFileResponseField8Before9",
                                  [](vpm::ImportFileResponse& m) {
                                    // Set before the record, yet field 8 (0x42, length-delimited)
                                    // goes out before field 9 (0x48, varint), because
                                    // serialization follows field numbers, not declaration or call
                                    // order.
                                    m.set_num_object_infos_updated(2);
                                    m.add_imported_record();
                                  },
                                  wireBytes({0x42, 0x00, 0x48, 0x02})),
    wire<vpm::ImportFileRequest>("ImportFileRequestFlags",
                                 [](vpm::ImportFileRequest& m) {
                                   // Tags 0x0A, 0x10, 0x20 and 0x28 are fields 1, 2, 4 and 5;
                                   // field 3 is unset and absent.
                                   m.set_path("/a");
                                   m.set_make_unique(true);
                                   m.set_dry_run(true);
                                   m.set_ignore_rating(true);
                                 },
                                 wireBytes({0x0A, 0x02, '/', 'a', 0x10, 0x01, 0x20, 0x01, 0x28,
                                            0x01})),
    wire<vpm::ImportedRecord>("ImportedRecordAllFields",
                              [](vpm::ImportedRecord& m) {
                                // Covers fields 1 through 8 in number order: file_difference
                                // (field 4) goes packed as 0x22 0x02 0x01 0x00 and keeps its false
                                // element, while the single bools 0x28, 0x30 and 0x38 are fields 5
                                // to 7.
                                m.set_uuid(std::string(1, '\x7F'));
                                m.set_row_id(2);
                                m.add_file("f");
                                m.add_file_difference(true);
                                m.add_file_difference(false);
                                m.set_has_variation(true);
                                m.set_is_updated(true);
                                m.set_already_existed(true);
                                m.set_name("n");
                              },
                              wireBytes({0x0A, 0x01, 0x7F, 0x10, 0x02, 0x1A, 0x01, 'f', 0x22,
                                         0x02, 0x01, 0x00, 0x28, 0x01, 0x30, 0x01, 0x38, 0x01,
                                         0x42, 0x01, 'n'})),
};

// Cases for single-record reads, export buffers and edits; several use id ranges in which each
// pair [start, end) is half-open, so [5, 8) means rows 5, 6 and 7.
const std::vector<WireCase> kBufferExportEditCases = {
    // A oneof member is sent once selected, even as zero or empty.
    wire<vpm::ReadRecordRequest>("ReadRecordRowId0",
                                 [](vpm::ReadRecordRequest& m) { m.set_row_id(0); },
                                 wireBytes({0x08, 0x00})),
    wire<vpm::ReadRecordRequest>("ReadRecordEmptyUuid",
                                 [](vpm::ReadRecordRequest& m) { m.set_uuid(""); },
                                 wireBytes({0x12, 0x00})),
    wire<vpm::ReadRecordRequest>("ReadRecordNothingSelected", [](vpm::ReadRecordRequest&) {}, ""),
    wire<vpm::ReadRecordRequest>("ReadRecordUuidReplacesRowId",
                                 [](vpm::ReadRecordRequest& m) {
                                   // row_id and uuid share a oneof, so setting uuid clears row_id
                                   // and only 0x12 0x10 plus the 16 bytes go out.
                                   m.set_row_id(5);
                                   m.set_uuid(sequentialUuid());
                                 },
                                 wireBytes({0x12, 0x10}) + sequentialUuid()),
    wire<vpm::ReadRecordResponse>("ReadRecordResponseEmptyRecord",
                                  [](vpm::ReadRecordResponse& m) { m.mutable_record(); },
                                  wireBytes({0x12, 0x00})),
    wire<vpm::ExportToBufferRequest>("ExportToBufferRows5And300",
                                     [](vpm::ExportToBufferRequest& m) {
                                       // exclude_rating false is omitted; the packed row ids take
                                       // three bytes, 0x05 and then 0xAC 0x02.
                                       m.add_row_id(5);
                                       m.add_row_id(300);
                                       m.set_exclude_rating(false);
                                     },
                                     wireBytes({0x0A, 0x03, 0x05, 0xAC, 0x02})),
    // An empty element of a repeated bytes field is still written.
    wire<vpm::ExportToBufferResponse>("ExportToBufferResponseEmptyBuffer",
                                      [](vpm::ExportToBufferResponse& m) {
                                        // buffer is field 2 (0x12); each element carries its own
                                        // tag and length.
                                        m.add_buffer("");
                                        m.add_buffer("x");
                                      },
                                      wireBytes({0x12, 0x00, 0x12, 0x01, 'x'})),
    // The set {10, 11, 12, 20} as half-open ranges.
    wire<vpm::DeleteSoundRequest>("DeleteSoundSparseSet",
                                  [](vpm::DeleteSoundRequest& m) {
                                    // The pairs [10, 13) and [20, 21) give rows 10, 11, 12 and 20.
                                    for (int64_t v : {10, 13, 20, 21}) m.add_id_range(v);
                                  },
                                  wireBytes({0x0A, 0x04, 0x0A, 0x0D, 0x14, 0x15})),
    wire<vpm::ReadMultipleRecordsRequest>("ReadMultipleRecordsRows5To7",
                                          [](vpm::ReadMultipleRecordsRequest& m) {
                                            m.add_row_id(5);
                                            m.add_row_id(8);
                                          },
                                          wireBytes({0x0A, 0x02, 0x05, 0x08})),
    wire<vpm::UpdateMetadataRequest>("UpdateMetadataEmptyExampleRecord",
                                     [](vpm::UpdateMetadataRequest& m) {
                                       // [1, 2) selects row 1; column_to_update holds COLUMN_NAME
                                       // (3) packed under 0x12, and the empty example record is
                                       // still written as 0x1A 0x00.
                                       m.add_id_range(1);
                                       m.add_id_range(2);
                                       m.add_column_to_update(sdb::COLUMN_NAME);
                                       m.mutable_example_record();
                                     },
                                     wireBytes({0x0A, 0x02, 0x01, 0x02, 0x12, 0x01, 0x03, 0x1A,
                                                0x00})),
    // Declared as 1..7, 12, 13, 11; on the wire 11 comes before 12 and 13.
    wire<vpm::ImportFolderResponse>("ImportFolderResponseFieldOrder",
                                    [](vpm::ImportFolderResponse& m) {
                                      // 0x3A is field 7 (skipped_file), then 0x5A field 11
                                      // (imported_record), 0x60 field 12 and 0x68 field 13, so
                                      // number order wins over declaration order.
                                      m.add_skipped_file("a");
                                      m.add_imported_record();
                                      m.set_num_object_infos_updated(1);
                                      m.set_num_pcm_bank_files_imported(2);
                                    },
                                    wireBytes({0x3A, 0x01, 'a', 0x5A, 0x00, 0x60, 0x01, 0x68,
                                               0x02})),
    wire<vpm::GetExampleRecordRequest>("GetExampleRecordColumns1And3",
                                       [](vpm::GetExampleRecordRequest& m) {
                                         // column is field 2, packed: COLUMN_UUID is 1 and
                                         // COLUMN_NAME is 3.
                                         m.add_column(sdb::COLUMN_UUID);
                                         m.add_column(sdb::COLUMN_NAME);
                                       },
                                       wireBytes({0x12, 0x02, 0x01, 0x03})),
    wire<vpm::RebuildDatabaseRequest>("RebuildDatabaseRequest", [](vpm::RebuildDatabaseRequest&) {},
                                      ""),
    wire<vpm::ImportFromBufferRequest>("ImportFromBufferDryRun",
                                       [](vpm::ImportFromBufferRequest& m) {
                                         // Built with an explicit length of 2 so the leading zero
                                         // byte stays in the string; dry_run is field 3 (0x18).
                                         m.add_buffer(std::string("\x00\x01", 2));
                                         m.set_dry_run(true);
                                       },
                                       wireBytes({0x0A, 0x02, 0x00, 0x01, 0x18, 0x01})),
    wire<vpm::ExportLibraryRequest>("ExportLibraryRequest",
                                    [](vpm::ExportLibraryRequest& m) {
                                      // row_id_sparse_set is packed under field 1; folder_path is
                                      // field 2 and write_object_info_only field 3.
                                      m.add_row_id_sparse_set(1);
                                      m.add_row_id_sparse_set(2);
                                      m.set_folder_path("/d");
                                      m.set_write_object_info_only(true);
                                    },
                                    wireBytes({0x0A, 0x02, 0x01, 0x02, 0x12, 0x02, '/', 'd', 0x18,
                                               0x01})),
    wire<vpm::AddTagRequest>("AddTagRequest",
                             [](vpm::AddTagRequest& m) {
                               m.add_id_range(4);
                               m.add_id_range(5);
                               // The empty tag still goes out as 0x12 0x00, since elements of a
                               // repeated string are written even when empty.
                               m.add_tag("t");
                               m.add_tag("");
                             },
                             wireBytes({0x0A, 0x02, 0x04, 0x05, 0x12, 0x01, 't', 0x12, 0x00})),
    wire<vpm::DeleteAllSoundsForTypeRequest>("DeleteAllSoundsForTypeProgram",
                                             [](vpm::DeleteAllSoundsForTypeRequest& m) {
                                               // DATA_TYPE_PROGRAM is 4 and DATA_TYPE_WAVE_TABLE 19
                                               // (0x13), packed under field 1.
                                               m.add_data_type(sdb::DATA_TYPE_PROGRAM);
                                               m.add_data_type(sdb::DATA_TYPE_WAVE_TABLE);
                                             },
                                             wireBytes({0x0A, 0x02, 0x04, 0x13})),
};

// Cases for duplication, sample collections and conversion tasks; an empty expected string means
// every field either holds its zero value or is unset.
const std::vector<WireCase> kCollectionAndConversionCases = {
    wire<vpm::GetAllSampleCollectionInfoRequest>("GetAllSampleCollectionInfoRequest",
                                                 [](vpm::GetAllSampleCollectionInfoRequest&) {}, ""),
    wire<vpm::GetTotalPelorinDataSizeRequest>("GetTotalPelorinDataSizeRequest",
                                              [](vpm::GetTotalPelorinDataSizeRequest&) {}, ""),
    wire<vpm::PerformSoundConversionTasksRequest>(
        "PerformSoundConversionGeneral",
        [](vpm::PerformSoundConversionTasksRequest& m) {
          // GENERAL_CONVERSION is 0, so the request is empty on the wire, while REPAIR_CONVERSION
          // in the next case is 3.
          m.set_type(vpm::PerformSoundConversionTasksRequest::GENERAL_CONVERSION);
        },
        ""),
    wire<vpm::PerformSoundConversionTasksRequest>(
        "PerformSoundConversionRepair",
        [](vpm::PerformSoundConversionTasksRequest& m) {
          m.set_type(vpm::PerformSoundConversionTasksRequest::REPAIR_CONVERSION);
        },
        wireBytes({0x08, 0x03})),
    wire<vpm::DuplicateSoundRequest>("DuplicateSoundRows5And300Rename",
                                     [](vpm::DuplicateSoundRequest& m) {
                                       m.add_source_id(5);
                                       m.add_source_id(300);
                                       // should_rename is field 2; the false
                                       // should_clear_write_protect is left out.
                                       m.set_should_rename(true);
                                       m.set_should_clear_write_protect(false);
                                     },
                                     wireBytes({0x0A, 0x03, 0x05, 0xAC, 0x02, 0x10, 0x01})),
    wire<vpm::UpdateProgramInPerformanceRequest>("UpdateProgramInPerformanceRow300Backup",
                                                 [](vpm::UpdateProgramInPerformanceRequest& m) {
                                                   // [300, 301) names row 300 alone; make_backup is
                                                   // field 2.
                                                   m.add_id_range(300);
                                                   m.add_id_range(301);
                                                   m.set_make_backup(true);
                                                 },
                                                 wireBytes({0x0A, 0x04, 0xAC, 0x02, 0xAD, 0x02,
                                                            0x10, 0x01})),
    wire<vpm::GetUniqueStringValuesRequest>("GetUniqueStringValuesNameProgram",
                                            [](vpm::GetUniqueStringValuesRequest& m) {
                                              // column is field 1 and data_type field 2:
                                              // COLUMN_NAME is 3 and DATA_TYPE_PROGRAM is 4.
                                              m.set_column(sdb::COLUMN_NAME);
                                              m.set_data_type(sdb::DATA_TYPE_PROGRAM);
                                            },
                                            wireBytes({0x08, 0x03, 0x10, 0x04})),
    wire<vpm::GetUniqueStringValuesRequest>("GetUniqueStringValuesIdProgram",
                                            [](vpm::GetUniqueStringValuesRequest& m) {
                                              // COLUMN_ID is 0, so the column field vanishes and
                                              // only data_type's 0x10 0x04 remains.
                                              m.set_column(sdb::COLUMN_ID);
                                              m.set_data_type(sdb::DATA_TYPE_PROGRAM);
                                            },
                                            wireBytes({0x10, 0x04})),
    wire<vpm::SetSampleCollectionPreloadRequest>("SetSampleCollectionPreloadOff",
                                                 [](vpm::SetSampleCollectionPreloadRequest& m) {
                                                   // preload false is omitted, leaving only the 16-byte
                                                   // UUID under field 1.
                                                   m.set_collection_uuid(sequentialUuid());
                                                 },
                                                 wireBytes({0x0A, 0x10}) + sequentialUuid()),
    wire<vpm::SetSampleCollectionPreloadRequest>("SetSampleCollectionPreloadOn",
                                                 [](vpm::SetSampleCollectionPreloadRequest& m) {
                                                   m.set_collection_uuid(sequentialUuid());
                                                   m.set_preload(true);
                                                 },
                                                 wireBytes({0x0A, 0x10}) + sequentialUuid() +
                                                     wireBytes({0x10, 0x01})),
    wire<vpm::SetSampleCollectionPreloadResponse>(
        "SetSampleCollectionPreloadResponseOk",
        [](vpm::SetSampleCollectionPreloadResponse& m) { m.set_result(vpm::RESULT_OK); }, ""),
    wire<vpm::GetCollectionMultiSampleListRequest>("GetCollectionMultiSampleListAThenB",
                                                   [](vpm::GetCollectionMultiSampleListRequest& m) {
                                                     // Repeated strings keep their order on the wire: A
                                                     // then B, each under its own 0x0A tag.
                                                     m.add_from_bank_name("A");
                                                     m.add_from_bank_name("B");
                                                   },
                                                   wireBytes({0x0A, 0x01, 'A', 0x0A, 0x01, 'B'})),
    wire<vpm::GetTotalPelorinDataSizeResponse>("GetTotalPelorinDataSize1024",
                                               [](vpm::GetTotalPelorinDataSizeResponse& m) {
                                                 m.set_size_bytes(1024);
                                               },
                                               wireBytes({0x10, 0x80, 0x08})),
    wire<vpm::PerformSoundConversionTasksResponse>(
        "PerformSoundConversionTasksRows10And11",
        [](vpm::PerformSoundConversionTasksResponse& m) {
          // [10, 12) names rows 10 and 11, packed under field 2 (0x12).
          m.add_id_range(10);
          m.add_id_range(12);
        },
        wireBytes({0x12, 0x02, 0x0A, 0x0C})),
    wire<vpm::GetAllSampleCollectionInfoResponse>(
        "GetAllSampleCollectionInfoOneCollection",
        [](vpm::GetAllSampleCollectionInfoResponse& m) {
          // The entry body of 10 bytes holds name (field 1), preload (field 3), storage_size_bytes
          // 5 (field 4) and ram_size_bytes 300 (field 5, 0xAC 0x02); field 2 is unset.
          auto* info = m.add_collection_info();
          info->set_name("A");
          info->set_preload(true);
          info->set_storage_size_bytes(5);
          info->set_ram_size_bytes(300);
        },
        wireBytes({0x12, 0x0A, 0x0A, 0x01, 'A', 0x18, 0x01, 0x20, 0x05, 0x28, 0xAC, 0x02})),
    wire<vpm::UpdateProgramInPerformanceResponse>(
        "UpdateProgramInPerformanceNoObjectOneRecord",
        [](vpm::UpdateProgramInPerformanceResponse& m) {
          // result 1 comes first; the record body of 10 bytes holds rows 7 and 8 as fields 1 and 2
          // and the two names as fields 3 and 4.
          m.set_result(vpm::RESULT_NO_OBJECT);
          auto* r = m.add_record();
          r->set_performance_row_id(7);
          r->set_backup_row_id(8);
          r->add_old_program_name("a");
          r->add_new_program_name("b");
        },
        wireBytes({0x08, 0x01, 0x12, 0x0A, 0x08, 0x07, 0x10, 0x08, 0x1A, 0x01, 'a', 0x22, 0x01,
                   'b'})),
    wire<vpm::GetMultiSampleRemapTableRequest>(
        "GetMultiSampleRemapTableRequest",
        [](vpm::GetMultiSampleRemapTableRequest& m) {
          // The source entry (field 1, 6 bytes) holds uuid 0x01 and name "m"; target_bank_name is
          // field 2.
          auto* s = m.add_source_uuid_name();
          s->set_uuid(std::string(1, '\x01'));
          s->set_name("m");
          m.add_target_bank_name("B");
        },
        wireBytes({0x0A, 0x06, 0x0A, 0x01, 0x01, 0x12, 0x01, 'm', 0x12, 0x01, 'B'})),
    wire<vpm::GetMultiSampleRemapTableResponse>(
        "GetMultiSampleRemapTableResponse",
        [](vpm::GetMultiSampleRemapTableResponse& m) {
          // result_log is field 2, so field 1 stays unset and absent; the remap entry holds
          // from_uuid as field 1 and to_uuid as field 2.
          m.set_result_log("L");
          auto* r = m.add_remap_uuid();
          r->set_from_uuid(std::string(1, '\x01'));
          r->set_to_uuid(std::string(1, '\x02'));
        },
        wireBytes({0x12, 0x01, 'L', 0x1A, 0x06, 0x0A, 0x01, 0x01, 0x12, 0x01, 0x02})),
    wire<vpm::RemapMultiSampleReferencesResponse>(
        "RemapMultiSampleReferencesFailureWithCount",
        [](vpm::RemapMultiSampleReferencesResponse& m) {
          // RESULT_GENERIC_FAILURE is 7 (0x08 0x07); result_log and the count 3 follow as fields 2
          // and 3.
          m.set_result(vpm::RESULT_GENERIC_FAILURE);
          m.set_result_log("L");
          m.set_num_multi_sample_references_changed(3);
        },
        wireBytes({0x08, 0x07, 0x12, 0x01, 'L', 0x18, 0x03})),
    wire<vpm::GetInstrumentsResponse>("GetInstrumentsTwoMainOneSub",
                                      [](vpm::GetInstrumentsResponse& m) {
                                        // main_category is field 2 with one tag per element,
                                        // sub_category field 3, and num_presets 12 is field 4
                                        // (0x20 0x0C).
                                        m.add_main_category("K");
                                        m.add_main_category("P");
                                        m.add_sub_category("S");
                                        m.set_num_presets(12);
                                      },
                                      wireBytes({0x12, 0x01, 'K', 0x12, 0x01, 'P', 0x1A, 0x01,
                                                 'S', 0x20, 0x0C})),
    wire<vpm::DuplicateSoundResponse>("DuplicateSoundResponse",
                                      [](vpm::DuplicateSoundResponse& m) {
                                        // result_id and failed_id are packed under fields 2 and 3
                                        // with one element each; result_uuid is field 4, repeated
                                        // bytes.
                                        m.add_result_id(9);
                                        m.add_failed_id(5);
                                        m.add_result_uuid(sequentialUuid());
                                      },
                                      wireBytes({0x12, 0x01, 0x09, 0x1A, 0x01, 0x05, 0x22, 0x10}) +
                                          sequentialUuid()),
    wire<vpm::GenerateReportRequest>("GenerateReportNegativeType",
                                     [](vpm::GenerateReportRequest& m) { m.set_report_type(-1); },
                                     wireBytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0x01})),
};

// Each vector becomes its own instantiation, so case names need to be unique only within one
// vector; gtest rejects a duplicate there.
INSTANTIATE_TEST_SUITE_P(ViewsLookupsAndFileImport, SoundLibraryWireTest,
                         ::testing::ValuesIn(kViewAndLookupCases), caseName);
INSTANTIATE_TEST_SUITE_P(BuffersExportAndEditing, SoundLibraryWireTest,
                         ::testing::ValuesIn(kBufferExportEditCases), caseName);
INSTANTIATE_TEST_SUITE_P(DuplicationCollectionsAndConversions, SoundLibraryWireTest,
                         ::testing::ValuesIn(kCollectionAndConversionCases), caseName);

// ---------------------------------------------------------------------------
// Forms a peer may send that differ from what this side writes: unpacked list
// elements, and a oneof given twice.

struct ParseCase {
  // Shown in failure reports through PrintTo and used as the parameter name through parseCaseName.
  std::string name;
  // Builds the message the peer's bytes must read as.
  std::function<std::unique_ptr<Message>()> expected;
  std::string wire;
  // The bytes this side writes for the expected message, packed or with a single oneof member.
  std::string canonical;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

template <typename M>
ParseCase parse(const char* name, void (*fill)(M&), std::string wire, std::string canonical) {
  return {name,
          [fill] {
            auto m = std::make_unique<M>();
            fill(*m);
            return std::unique_ptr<Message>(std::move(m));
          },
          std::move(wire), std::move(canonical)};
}

std::string parseCaseName(const ::testing::TestParamInfo<ParseCase>& p) { return p.param.name; }

class SoundLibraryParseTest : public ::testing::TestWithParam<ParseCase> {};

// Passes the expected message, the peer's bytes and the canonical bytes to expectParsesTo.
TEST_P(SoundLibraryParseTest, ParsesToTheExpectedMessage) {
  std::unique_ptr<Message> expected = GetParam().expected();
  vesk_test::expectParsesTo(*expected, GetParam().wire, GetParam().canonical);
}

INSTANTIATE_TEST_SUITE_P(
    PeerForms, SoundLibraryParseTest,
    ::testing::Values(
        // Of two oneof members the one read last wins.
        parse<vpm::ReadRecordRequest>("ReadRecordRowIdThenUuid",
                                      [](vpm::ReadRecordRequest& m) { m.set_uuid(""); },
                                      wireBytes({0x08, 0x05, 0x12, 0x00}),
                                      wireBytes({0x12, 0x00})),
        parse<vpm::ReadRecordRequest>("ReadRecordUuidThenRowId",
                                      [](vpm::ReadRecordRequest& m) { m.set_row_id(5); },
                                      wireBytes({0x12, 0x00, 0x08, 0x05}),
                                      wireBytes({0x08, 0x05})),
        parse<vpm::ExportToBufferRequest>("ExportToBufferUnpackedRowIds",
                                          [](vpm::ExportToBufferRequest& m) {
                                            // The peer's 0x08 tags are field 1 as plain varints, 5
                                            // and 300; they read as the same list as the packed
                                            // run 0x0A 0x03.
                                            m.add_row_id(5);
                                            m.add_row_id(300);
                                          },
                                          wireBytes({0x08, 0x05, 0x08, 0xAC, 0x02}),
                                          wireBytes({0x0A, 0x03, 0x05, 0xAC, 0x02})),
        parse<vpm::GetRowIDOfIndexRequest>("GetRowIDOfIndexUnpackedIndices",
                                           [](vpm::GetRowIDOfIndexRequest& m) {
                                             // 0x10 is field 2 as a varint, repeated once per
                                             // index; the canonical form packs them as 0x12 0x02
                                             // 0x03 0x07.
                                             m.set_view_id(1);
                                             m.add_index(3);
                                             m.add_index(7);
                                           },
                                           wireBytes({0x08, 0x01, 0x10, 0x03, 0x10, 0x07}),
                                           wireBytes({0x08, 0x01, 0x12, 0x02, 0x03, 0x07})),
        // Packed and unpacked runs of one field append in the order read.
        parse<vpm::GetIndexOfRowIDRequest>("GetIndexOfRowIDMixedForms",
                                           [](vpm::GetIndexOfRowIDRequest& m) {
                                             // The packed run [300, 301] comes first and the
                                             // unpacked 0x10 0x07 appends 7 after it; written
                                             // back, all three share one run of 5 bytes.
                                             m.add_row_id(300);
                                             m.add_row_id(301);
                                             m.add_row_id(7);
                                           },
                                           wireBytes({0x12, 0x04, 0xAC, 0x02, 0xAD, 0x02, 0x10,
                                                      0x07}),
                                           wireBytes({0x12, 0x05, 0xAC, 0x02, 0xAD, 0x02, 0x07})),
        parse<vpm::ImportedRecord>("ImportedRecordUnpackedFlags",
                                   [](vpm::ImportedRecord& m) {
                                     // 0x20 is field 4 as a varint; both bools, the false one
                                     // included, land in the list.
                                     m.add_file_difference(true);
                                     m.add_file_difference(false);
                                   },
                                   wireBytes({0x20, 0x01, 0x20, 0x00}),
                                   wireBytes({0x22, 0x02, 0x01, 0x00})),
        // A response without a result field reads as RESULT_OK.
        parse<vpm::CountResultsResponse>("CountResultsNoObjectHasNoCount",
                                         [](vpm::CountResultsResponse& m) {
                                           // The body holds only result 1; count is absent and
                                           // reads as 0, so wire and canonical bytes agree.
                                           m.set_result(vpm::RESULT_NO_OBJECT);
                                         },
                                         wireBytes({0x08, 0x01}), wireBytes({0x08, 0x01}))),
    parseCaseName);

// ParseFromString clears m before each read, so the second parse starts from an empty message
// rather than from the uuid left by the first.
TEST(SoundLibraryMessages, ReadRecordOneofReportsTheMemberReadLast) {
  vpm::ReadRecordRequest m;
  ASSERT_TRUE(m.ParseFromString(wireBytes({0x08, 0x05, 0x12, 0x00})));
  EXPECT_EQ(m.id_type_case(), vpm::ReadRecordRequest::kUuid);
  // With uuid selected, has_row_id is false and row_id() returns the default 0, not the 5 read
  // first.
  EXPECT_FALSE(m.has_row_id());
  EXPECT_EQ(m.row_id(), 0);

  ASSERT_TRUE(m.ParseFromString(wireBytes({0x12, 0x00, 0x08, 0x05})));
  EXPECT_EQ(m.id_type_case(), vpm::ReadRecordRequest::kRowId);
  EXPECT_EQ(m.row_id(), 5);
}

// ---------------------------------------------------------------------------
// Descriptor facts: indices of messages and methods come from declaration
// order, which a peer generated from the same schema relies on.

TEST(SoundLibraryDescriptor, ImportsInOrder) {
  // Vector equality checks order, so the imports must come back in exactly this sequence.
  const std::vector<std::string> expected = {
      "API/Message/QueryResult.proto",
      "Database/SoundDatabase.proto",
      "Database/SoundDatabaseRecord.proto",
      "Database/SoundDatabaseSearchCondition.proto",
      "Database/SoundDatabaseSortCondition.proto",
      "Storage/ObjectInfo.proto",
  };
  EXPECT_EQ(vesk_test::importsOf(kFile), expected);
}

TEST(SoundLibraryDescriptor, MessagesInFileOrder) {
  // Names in declaration order; the 28 and 62 markers give the one-based position of the next
  // name, so ImportFromBufferRequest sits at index 27 and DuplicateSoundRequest at index 61.
  const char* const expected[] = {
      "CreateViewRequest", "CreateViewResponse", "DeleteViewRequest", "DeleteViewResponse",
      "SetReadColumnsRequest", "SetReadColumnsResponse", "SetSortConditionRequest",
      "SetSortConditionResponse", "SetSearchConditionRequest", "SetSearchConditionResponse",
      "CountResultsRequest", "CountResultsResponse", "ReadRecordsRequest", "ReadRecordsResponse",
      "GetStorageSizeRequest", "GetStorageSizeResponse", "GetIndexOfRowIDRequest",
      "GetIndexOfRowIDResponse", "GetRowIDOfIndexRequest", "GetRowIDOfIndexResponse",
      "GetRowIDVectorOfIndexRequest", "GetRowIDVectorOfIndexResponse", "GetRowIdsForUuidsRequest",
      "GetRowIdsForUuidsResponse", "ImportedRecord", "ImportFileRequest", "ImportFileResponse",
      // 28
      "ImportFromBufferRequest", "ImportFromBufferResponse", "UpdateObjectInfoRequest",
      "UpdateObjectInfoResponse", "ImportFolderRequest", "ImportFolderResponse",
      "ExportAllRequest", "ExportAllResponse", "ExportLibraryRequest", "ExportLibraryResponse",
      "ExportSoundListRequest", "ExportSoundListResponse", "ExportSoundListBundleRequest",
      "ExportSoundListBundleResponse", "ExportToBufferRequest", "ExportToBufferResponse",
      "RebuildDatabaseRequest", "RebuildDatabaseResponse", "ReadRecordRequest",
      "ReadRecordResponse", "ReadMultipleRecordsRequest", "ReadMultipleRecordsResponse",
      "GetExampleRecordRequest", "GetExampleRecordResponse", "UpdateMetadataRequest",
      "UpdateMetadataResponse", "AddTagRequest", "AddTagResponse", "RemoveTagRequest",
      "RemoveTagResponse", "DeleteSoundRequest", "DeleteSoundResponse",
      "DeleteAllSoundsForTypeRequest", "DeleteAllSoundsForTypeResponse",
      // 62
      "DuplicateSoundRequest", "DuplicateSoundResponse", "GetIdsMatchingDataTypesRequest",
      "GetIdsMatchingDataTypesResponse", "GetUniqueStringValuesRequest",
      "GetUniqueStringValuesResponse", "RemapUuid", "UuidName", "GetMultiSampleRemapTableRequest",
      "GetMultiSampleRemapTableResponse", "RemapMultiSampleReferencesRequest",
      "RemapMultiSampleReferencesResponse", "GetCollectionMultiSampleListRequest",
      "GetCollectionMultiSampleListResponse", "GetSampleCollectionUuidRequest",
      "GetSampleCollectionUuidResponse", "GetAllSampleCollectionInfoRequest",
      "GetAllSampleCollectionInfoResponse", "GetTotalPelorinDataSizeRequest",
      "GetTotalPelorinDataSizeResponse", "SetSampleCollectionPreloadRequest",
      "SetSampleCollectionPreloadResponse", "GetCollectionNamesRequest",
      "GetCollectionNamesResponse", "GetInstrumentsRequest", "GetInstrumentsResponse",
      "UpdateProgramInPerformanceRequest", "UpdateProgramInPerformanceResponse",
      "PerformSoundConversionTasksRequest", "PerformSoundConversionTasksResponse",
      "GenerateReportRequest", "GenerateReportResponse",
  };
  const FileDescriptor* file = soundLibraryFile();
  ASSERT_NE(file, nullptr);
  // Checking the count first keeps the loop below from reading past the end of expected.
  ASSERT_EQ(file->message_type_count(), static_cast<int>(std::size(expected)));
  for (int i = 0; i < file->message_type_count(); ++i)
    EXPECT_EQ(file->message_type(i)->name(), expected[i]) << "message index " << i;
}

// Declared out of number order: the declaration order is part of the
// descriptor even though the wire follows the numbers.
TEST(SoundLibraryDescriptor, FieldsDeclaredOutOfNumberOrder) {
  // Field numbers listed in declaration order, which d->field(i) follows.
  const struct {
    const char* message;
    std::vector<int> numbers;
  } cases[] = {
      {"VeskProtocolMessage.ImportFileResponse", {1, 2, 3, 4, 5, 9, 10, 8}},
      {"VeskProtocolMessage.ImportFolderResponse", {1, 2, 3, 4, 5, 6, 7, 12, 13, 11}},
  };
  for (const auto& c : cases) {
    // The lookup takes the package-qualified name; null means the type is not in the generated
    // pool.
    const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(c.message);
    ASSERT_NE(d, nullptr) << c.message;
    std::vector<int> numbers;
    for (int i = 0; i < d->field_count(); ++i) numbers.push_back(d->field(i)->number());
    EXPECT_EQ(numbers, c.numbers) << c.message;
  }
}

// The file holds exactly two nested messages, one nested enum and one oneof,
// and every repeated scalar goes out packed.
TEST(SoundLibraryDescriptor, NestedItemsOneofAndPackedLists) {
  const FileDescriptor* file = soundLibraryFile();
  ASSERT_NE(file, nullptr);
  std::vector<std::string> nestedMessages, nestedEnums, oneofs;
  // Only top-level messages are walked, so a type nested two levels deep is not collected.
  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor* d = file->message_type(i);
    for (int n = 0; n < d->nested_type_count(); ++n)
      nestedMessages.push_back(d->nested_type(n)->full_name());
    for (int e = 0; e < d->enum_type_count(); ++e)
      nestedEnums.push_back(d->enum_type(e)->full_name());
    for (int o = 0; o < d->oneof_decl_count(); ++o) {
      const auto* oneof = d->oneof_decl(o);
      // Each entry reads "full.oneof.name: field field", so a oneof gaining or losing a member
      // changes the string.
      std::string entry = oneof->full_name() + ":";
      for (int f = 0; f < oneof->field_count(); ++f) entry += " " + oneof->field(f)->name();
      oneofs.push_back(entry);
    }
    for (int f = 0; f < d->field_count(); ++f) {
      const FieldDescriptor* field = d->field(f);
      // Only repeated scalars and enums are checked, since strings, bytes and messages cannot be
      // packed; a repeated number declared unpacked fails here with its full name.
      if (field->is_repeated() && field->cpp_type() != FieldDescriptor::CPPTYPE_STRING &&
          field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
        EXPECT_TRUE(field->is_packed()) << field->full_name();
      }
    }
  }
  // Collected in the file order of the outer messages and then nested order, so adding a nested
  // type anywhere changes this list.
  EXPECT_EQ(nestedMessages,
            (std::vector<std::string>{
                "VeskProtocolMessage.GetAllSampleCollectionInfoResponse.CollectionInfo",
                "VeskProtocolMessage.UpdateProgramInPerformanceResponse.Record"}));
  EXPECT_EQ(nestedEnums, std::vector<std::string>{
                             "VeskProtocolMessage.PerformSoundConversionTasksRequest.Type"});
  EXPECT_EQ(oneofs,
            std::vector<std::string>{"VeskProtocolMessage.ReadRecordRequest.id_type: row_id uuid"});
}

// Each value is looked up by name, so a renamed value fails the lookup and a renumbered one fails
// the number check.
TEST(SoundLibraryDescriptor, ConversionTaskTypeNumbers) {
  const struct {
    const char* name;
    int number;
  } values[] = {
      {"GENERAL_CONVERSION", 0},
      {"CREATE_DERIVED_OBJECTS", 1},
      {"UPDATE_DERIVED_OBJECTS", 2},
      {"REPAIR_CONVERSION", 3},
  };
  const auto* type = vpm::PerformSoundConversionTasksRequest::Type_descriptor();
  // The count check rules out values beyond the four named here, which the name lookups alone
  // would not catch.
  ASSERT_EQ(type->value_count(), static_cast<int>(std::size(values)));
  for (const auto& v : values) {
    const auto* value = type->FindValueByName(v.name);
    ASSERT_NE(value, nullptr) << v.name;
    EXPECT_EQ(value->number(), v.number) << v.name;
  }
  // IsValid accepts exactly the declared numbers, so 3 passes and 4 fails.
  EXPECT_TRUE(vpm::PerformSoundConversionTasksRequest::Type_IsValid(3));
  EXPECT_FALSE(vpm::PerformSoundConversionTasksRequest::Type_IsValid(4));
}

TEST(SoundLibraryDescriptor, ServiceMethodsInWireOrder) {
  // Mentioning a message keeps the generated file linked in.
  (void)vpm::CreateViewRequest::descriptor();
  using M = vesk_test::ServiceMethod;
  // Each row gives the method's index, name, request and response type; method order differs from
  // message order, e.g. GetCollectionMultiSampleList is method 10 while its messages are declared
  // after RemapMultiSampleReferencesResponse.
  const std::vector<M> methods = {
      {0, "CreateView", "VeskProtocolMessage.CreateViewRequest",
       "VeskProtocolMessage.CreateViewResponse"},
      {1, "DeleteView", "VeskProtocolMessage.DeleteViewRequest",
       "VeskProtocolMessage.DeleteViewResponse"},
      {2, "SetReadColumns", "VeskProtocolMessage.SetReadColumnsRequest",
       "VeskProtocolMessage.SetReadColumnsResponse"},
      {3, "SetSortCondition", "VeskProtocolMessage.SetSortConditionRequest",
       "VeskProtocolMessage.SetSortConditionResponse"},
      {4, "SetSearchCondition", "VeskProtocolMessage.SetSearchConditionRequest",
       "VeskProtocolMessage.SetSearchConditionResponse"},
      {5, "CountResults", "VeskProtocolMessage.CountResultsRequest",
       "VeskProtocolMessage.CountResultsResponse"},
      {6, "ReadRecords", "VeskProtocolMessage.ReadRecordsRequest",
       "VeskProtocolMessage.ReadRecordsResponse"},
      {7, "GetIndexOfRowID", "VeskProtocolMessage.GetIndexOfRowIDRequest",
       "VeskProtocolMessage.GetIndexOfRowIDResponse"},
      {8, "GetRowIDOfIndex", "VeskProtocolMessage.GetRowIDOfIndexRequest",
       "VeskProtocolMessage.GetRowIDOfIndexResponse"},
      {9, "GetRowIDVectorOfIndex", "VeskProtocolMessage.GetRowIDVectorOfIndexRequest",
       "VeskProtocolMessage.GetRowIDVectorOfIndexResponse"},
      {10, "GetCollectionMultiSampleList", "VeskProtocolMessage.GetCollectionMultiSampleListRequest",
       "VeskProtocolMessage.GetCollectionMultiSampleListResponse"},
      {11, "GetRowIdsForUuids", "VeskProtocolMessage.GetRowIdsForUuidsRequest",
       "VeskProtocolMessage.GetRowIdsForUuidsResponse"},
      {12, "GetStorageSize", "VeskProtocolMessage.GetStorageSizeRequest",
       "VeskProtocolMessage.GetStorageSizeResponse"},
      {13, "GetMultiSampleRemapTable", "VeskProtocolMessage.GetMultiSampleRemapTableRequest",
       "VeskProtocolMessage.GetMultiSampleRemapTableResponse"},
      {14, "RemapMultiSampleReferences", "VeskProtocolMessage.RemapMultiSampleReferencesRequest",
       "VeskProtocolMessage.RemapMultiSampleReferencesResponse"},
      {15, "ImportFile", "VeskProtocolMessage.ImportFileRequest",
       "VeskProtocolMessage.ImportFileResponse"},
      {16, "ImportFolder", "VeskProtocolMessage.ImportFolderRequest",
       "VeskProtocolMessage.ImportFolderResponse"},
      {17, "ImportFromBuffer", "VeskProtocolMessage.ImportFromBufferRequest",
       "VeskProtocolMessage.ImportFromBufferResponse"},
      {18, "UpdateObjectInfo", "VeskProtocolMessage.UpdateObjectInfoRequest",
       "VeskProtocolMessage.UpdateObjectInfoResponse"},
      {19, "ExportAll", "VeskProtocolMessage.ExportAllRequest",
       "VeskProtocolMessage.ExportAllResponse"},
      {20, "ExportLibrary", "VeskProtocolMessage.ExportLibraryRequest",
       "VeskProtocolMessage.ExportLibraryResponse"},
      {21, "ExportSoundList", "VeskProtocolMessage.ExportSoundListRequest",
       "VeskProtocolMessage.ExportSoundListResponse"},
      {22, "ExportSoundListBundle", "VeskProtocolMessage.ExportSoundListBundleRequest",
       "VeskProtocolMessage.ExportSoundListBundleResponse"},
      {23, "ExportToBuffer", "VeskProtocolMessage.ExportToBufferRequest",
       "VeskProtocolMessage.ExportToBufferResponse"},
      {24, "RebuildDatabase", "VeskProtocolMessage.RebuildDatabaseRequest",
       "VeskProtocolMessage.RebuildDatabaseResponse"},
      {25, "ReadRecord", "VeskProtocolMessage.ReadRecordRequest",
       "VeskProtocolMessage.ReadRecordResponse"},
      {26, "ReadMultipleRecords", "VeskProtocolMessage.ReadMultipleRecordsRequest",
       "VeskProtocolMessage.ReadMultipleRecordsResponse"},
      {27, "GetExampleRecord", "VeskProtocolMessage.GetExampleRecordRequest",
       "VeskProtocolMessage.GetExampleRecordResponse"},
      {28, "UpdateMetadata", "VeskProtocolMessage.UpdateMetadataRequest",
       "VeskProtocolMessage.UpdateMetadataResponse"},
      {29, "AddTag", "VeskProtocolMessage.AddTagRequest", "VeskProtocolMessage.AddTagResponse"},
      {30, "RemoveTag", "VeskProtocolMessage.RemoveTagRequest",
       "VeskProtocolMessage.RemoveTagResponse"},
      {31, "DeleteSound", "VeskProtocolMessage.DeleteSoundRequest",
       "VeskProtocolMessage.DeleteSoundResponse"},
      {32, "DeleteAllSoundsForType", "VeskProtocolMessage.DeleteAllSoundsForTypeRequest",
       "VeskProtocolMessage.DeleteAllSoundsForTypeResponse"},
      {33, "DuplicateSound", "VeskProtocolMessage.DuplicateSoundRequest",
       "VeskProtocolMessage.DuplicateSoundResponse"},
      {34, "GetUniqueStringValues", "VeskProtocolMessage.GetUniqueStringValuesRequest",
       "VeskProtocolMessage.GetUniqueStringValuesResponse"},
      {35, "GetIdsMatchingDataTypes", "VeskProtocolMessage.GetIdsMatchingDataTypesRequest",
       "VeskProtocolMessage.GetIdsMatchingDataTypesResponse"},
      {36, "GetSampleCollectionUuid", "VeskProtocolMessage.GetSampleCollectionUuidRequest",
       "VeskProtocolMessage.GetSampleCollectionUuidResponse"},
      {37, "GetCollectionNames", "VeskProtocolMessage.GetCollectionNamesRequest",
       "VeskProtocolMessage.GetCollectionNamesResponse"},
      {38, "GetAllSampleCollectionInfo", "VeskProtocolMessage.GetAllSampleCollectionInfoRequest",
       "VeskProtocolMessage.GetAllSampleCollectionInfoResponse"},
      {39, "GetInstruments", "VeskProtocolMessage.GetInstrumentsRequest",
       "VeskProtocolMessage.GetInstrumentsResponse"},
      {40, "GetTotalPelorinDataSize", "VeskProtocolMessage.GetTotalPelorinDataSizeRequest",
       "VeskProtocolMessage.GetTotalPelorinDataSizeResponse"},
      {41, "SetSampleCollectionPreload", "VeskProtocolMessage.SetSampleCollectionPreloadRequest",
       "VeskProtocolMessage.SetSampleCollectionPreloadResponse"},
      {42, "UpdateProgramInPerformance", "VeskProtocolMessage.UpdateProgramInPerformanceRequest",
       "VeskProtocolMessage.UpdateProgramInPerformanceResponse"},
      {43, "PerformSoundConversionTasks", "VeskProtocolMessage.PerformSoundConversionTasksRequest",
       "VeskProtocolMessage.PerformSoundConversionTasksResponse"},
      {44, "GenerateReport", "VeskProtocolMessage.GenerateReportRequest",
       "VeskProtocolMessage.GenerateReportResponse"},
  };
  // Compares SoundLibraryService in kFile against these rows, index by index.
  vesk_test::expectOnlyService(kFile, "VeskProtocolMessage.SoundLibraryService", methods);
}

}  // namespace
