// The file-system service: method indexes, its messages in file order, and
// the exact bytes of the requests an update sends.
#include "FieldTable.h"
#include "ServiceTable.h"
#include "WireBytes.h"

#include "API/Message/FileSystemMessages.pb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace VeskProtocolMessage;
using vesk_test::wireBytes;

// The schema helpers resolve this proto file by its path.
constexpr const char* kFile = "API/Message/FileSystemMessages.proto";

TEST(FileSystemServiceSchema, MethodIndexesAndTypes) {
  // GetExternalRootPath and GetRootPath share their types: only the method
  // name in the request header tells them apart.
  vesk_test::expectOnlyService(
      kFile, "VeskProtocolMessage.FileSystemService",
      {
          {0, "GetExternalRootPath", "VeskProtocolMessage.GetRootPathRequest", "VeskProtocolMessage.GetRootPathResponse"},
          {1, "GetRootPath", "VeskProtocolMessage.GetRootPathRequest", "VeskProtocolMessage.GetRootPathResponse"},
          {2, "GetFileList", "VeskProtocolMessage.GetFileListRequest", "VeskProtocolMessage.GetFileListResponse"},
          {3, "Synchronize", "VeskProtocolMessage.SynchronizeRequest", "VeskProtocolMessage.SynchronizeResponse"},
          {4, "WriteGlobalSettings", "VeskProtocolMessage.WriteGlobalSettingsRequest",
           "VeskProtocolMessage.WriteGlobalSettingsResponse"},
          {5, "WriteFile", "VeskProtocolMessage.WriteFileRequest", "VeskProtocolMessage.WriteFileResponse"},
          {6, "ReadFile", "VeskProtocolMessage.ReadFileRequest", "VeskProtocolMessage.ReadFileResponse"},
          {7, "DeleteFile", "VeskProtocolMessage.DeleteFileRequest", "VeskProtocolMessage.DeleteFileResponse"},
          {8, "StartSystemUpdate", "VeskProtocolMessage.StartSystemUpdateRequest",
           "VeskProtocolMessage.StartSystemUpdateResponse"},
          {9, "GetCalibrationData", "VeskProtocolMessage.GetCalibrationDataRequest",
           "VeskProtocolMessage.GetCalibrationDataResponse"},
          {10, "SetCalibrationData", "VeskProtocolMessage.SetCalibrationDataRequest",
           "VeskProtocolMessage.SetCalibrationDataResponse"},
          {11, "GetAvailableUserStorageSpace", "VeskProtocolMessage.GetAvailableUserStorageSpaceRequest",
           "VeskProtocolMessage.GetAvailableUserStorageSpaceResponse"},
          {12, "GetFolderSize", "VeskProtocolMessage.GetFolderSizeRequest", "VeskProtocolMessage.GetFolderSizeResponse"},
          {13, "GetFileSize", "VeskProtocolMessage.GetFileSizeRequest", "VeskProtocolMessage.GetFileSizeResponse"},
      });
  // The file-system file depends on QueryResult.proto alone.
  EXPECT_EQ(vesk_test::importsOf(kFile), std::vector<std::string>{"API/Message/QueryResult.proto"});
}

TEST(FileSystemServiceSchema, MessagesInDeclarationOrder) {
  // FileNode is nested and recursive, and it declares field 4 before field 3. The wire tests below
  // rely on that order.
  vesk_test::expectMessageTable(
      kFile,
      {
          {"GetRootPathRequest", ""},
          {"GetRootPathResponse", "1 result QueryResult; 2 root_path string"},
          {"GetFileListRequest", "1 folder_path string; 2 recurse_directories bool"},
          {"GetFileListResponse", "1 result QueryResult; 2 file_node repeated GetFileListResponse.FileNode"},
          {"GetFileListResponse.FileNode",
           "1 name string; 2 is_folder bool; 4 size_bytes int64; 3 child_node repeated GetFileListResponse.FileNode"},
          {"SynchronizeRequest", ""},
          {"SynchronizeResponse", "1 result QueryResult"},
          {"WriteGlobalSettingsRequest", ""},
          {"WriteGlobalSettingsResponse", "1 result QueryResult"},
          {"WriteFileRequest",
           "1 file_path string; 2 file_offset_bytes uint64; 3 buffer bytes; 4 override_path_safety_checks string"},
          {"WriteFileResponse", "1 result QueryResult"},
          {"ReadFileRequest", "1 file_path string; 2 file_offset_bytes uint64; 3 read_bytes uint64"},
          {"ReadFileResponse", "1 result QueryResult; 2 buffer bytes"},
          {"DeleteFileRequest", "1 file_path string; 2 recursive bool; 3 override_path_safety_checks string"},
          {"DeleteFileResponse", "1 result QueryResult"},
          {"StartSystemUpdateRequest", "1 updater_path string"},
          {"StartSystemUpdateResponse", "1 result QueryResult; 2 result_string string"},
          {"GetCalibrationDataRequest", ""},
          {"GetCalibrationDataResponse", "1 result QueryResult; 2 calibration_data bytes"},
          {"SetCalibrationDataRequest", "1 calibration_data bytes"},
          {"SetCalibrationDataResponse", "1 result QueryResult"},
          {"GetAvailableUserStorageSpaceRequest", "1 device_index int32"},
          {"GetAvailableUserStorageSpaceResponse", "1 result QueryResult; 2 available_space_bytes uint64"},
          {"GetFolderSizeRequest", "1 folder_path string; 2 recurse bool"},
          {"GetFolderSizeResponse", "1 result QueryResult; 2 used_bytes uint64"},
          {"GetFileSizeRequest", "1 file_path string"},
          {"GetFileSizeResponse", "1 result QueryResult; 2 used_bytes uint64"},
      },
      true);
}

// One WriteFile case: a label for the trace, the offset and override text to set, and the exact
// bytes expected.
struct WriteCase {
  const char* what;
  uint64_t offset;
  const char* override_text;
  std::string wire;
};

TEST(FileSystemServiceWire, WriteFileChunks) {
  // Field 1 (0x0A) holding "/a", and field 3 (0x1A) holding "xy". These fragments are shared by
  // every case.
  const std::string path = wireBytes({0x0A, 0x02, '/', 'a'});
  const std::string buffer = wireBytes({0x1A, 0x02, 'x', 'y'});
  // 131072 is 2^17, which needs three varint bytes: 0x80 0x80 0x08. 2^63 needs ten: nine 0x80
  // bytes and a final 0x01. An empty override, like offset 0, is not written.
  const WriteCase cases[] = {
      {"first chunk: no offset field", 0, "", path + buffer},
      {"second chunk at 131072", 131072, "", path + wireBytes({0x10, 0x80, 0x80, 0x08}) + buffer},
      {"override is field 4", 0, "t", path + buffer + wireBytes({0x22, 0x01, 't'})},
      {"offset of 2^63 stays unsigned", uint64_t{1} << 63, "",
       path + wireBytes({0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}) + buffer},
  };
  // Only the offset and the override change between cases. Fields always appear in number order 1,
  // 2, 3, 4.
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileRequest request;
    request.set_file_path("/a");
    request.set_file_offset_bytes(c.offset);
    request.set_buffer("xy");
    request.set_override_path_safety_checks(c.override_text);
    vesk_test::expectExactWire(request, c.wire);
  }
}

TEST(FileSystemServiceWire, DeleteFile) {
  DeleteFileRequest plain;
  plain.set_file_path("/a");
  // Without the flag and the override, only the path is written.
  vesk_test::expectExactWire(plain, wireBytes({0x0A, 0x02, '/', 'a'}));

  DeleteFileRequest recursive;
  recursive.set_file_path("/a");
  recursive.set_recursive(true);
  // recursive is field 2, written as 0x10 0x01.
  vesk_test::expectExactWire(recursive, wireBytes({0x0A, 0x02, '/', 'a', 0x10, 0x01}));

  // The override is field 3 here, not 4 as in WriteFileRequest.
  DeleteFileRequest overridden;
  overridden.set_file_path("/a");
  overridden.set_override_path_safety_checks("t");
  vesk_test::expectExactWire(overridden, wireBytes({0x0A, 0x02, '/', 'a', 0x1A, 0x01, 't'}));
}

TEST(FileSystemServiceWire, FileNodesAreWrittenByFieldNumber) {
  // A folder d (size 0) holding a file f of 5 bytes: child_node (3) comes
  // before size_bytes (4) on the wire although it is declared after it.
  GetFileListResponse response;
  response.set_result(RESULT_OK);
  auto* folder = response.add_file_node();
  folder->set_name("d");
  folder->set_is_folder(true);
  auto* file = folder->add_child_node();
  file->set_name("f");
  file->set_size_bytes(5);
  // The outer node is field 2 (0x12) with length 12. Inside it are the name, is_folder (0x10 0x01)
  // and the child (0x1A, length 5: name f and size 5 as 0x20 0x05). The folder's size 0 is left
  // out.
  vesk_test::expectExactWire(response, wireBytes({0x12, 0x0C, 0x0A, 0x01, 'd', 0x10, 0x01, 0x1A, 0x05, 0x0A,
                                                  0x01, 'f', 0x20, 0x05}));

  GetFileListResponse_FileNode sized;
  sized.set_name("d");
  sized.set_size_bytes(7);
  sized.add_child_node()->set_name("f");
  // A set size 7 still follows the child: 0x1A comes before 0x20.
  vesk_test::expectExactWire(sized, wireBytes({0x0A, 0x01, 'd', 0x1A, 0x03, 0x0A, 0x01, 'f', 0x20, 0x07}));
}

TEST(FileSystemServiceWire, DeepNodeTreeAndNegativeSizeSurvive) {
  GetFileListResponse response;
  auto* node = response.add_file_node();
  node->set_name("level0");
  // Builds the chain level0 to level6. level0 to level5 get sizes -1 to -6, and the last node gets
  // INT64_MAX.
  for (int depth = 1; depth <= 6; ++depth) {
    node->set_is_folder(true);
    node->set_size_bytes(-depth);
    node = node->add_child_node();
    node->set_name("level" + std::to_string(depth));
  }
  node->set_size_bytes(INT64_MAX);
  const std::string wire = response.SerializeAsString();
  GetFileListResponse parsed;
  ASSERT_TRUE(parsed.ParseFromString(wire));
  // The round trip must reproduce the exact bytes. The lookup goes level0, then level1, then
  // level2, which was given -3.
  EXPECT_EQ(parsed.SerializeAsString(), wire);
  EXPECT_EQ(parsed.file_node(0).child_node(0).child_node(0).size_bytes(), -3);

  GetFileListResponse_FileNode minusOne;
  minusOne.set_size_bytes(-1);
  // int64 is not zigzag-encoded, so -1 takes ten bytes: nine 0xFF bytes, then 0x01.
  vesk_test::expectExactWire(minusOne,
                             wireBytes({0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
}

TEST(FileSystemServiceWire, RootPathRequestsAreIdentical) {
  // Both root-path methods send the same field-less request.
  vesk_test::expectExactWire(GetRootPathRequest(), "");
}

TEST(FileSystemServiceWire, EmptyReplyReadsAsOkWithZero) {
  GetAvailableUserStorageSpaceResponse response;
  response.set_available_space_bytes(99);
  // Parsing clears the message first, so the earlier 99 is gone.
  ASSERT_TRUE(response.ParseFromString(""));
  // An empty reply reads as RESULT_OK, so RESULT_OK is the enum's zero value.
  EXPECT_EQ(response.result(), RESULT_OK);
  EXPECT_EQ(response.available_space_bytes(), 0u);
}

TEST(FileSystemServiceWire, UpdateRequests) {
  GetAvailableUserStorageSpaceRequest device0;
  device0.set_device_index(0);
  // Device index 0 is the default, so this request is empty.
  vesk_test::expectExactWire(device0, "");

  StartSystemUpdateRequest start;
  start.set_updater_path("/Updater/CurrentUpdater");
  // The length byte 23 is the length of the updater path.
  vesk_test::expectExactWire(start, wireBytes({0x0A, 23}) + "/Updater/CurrentUpdater");

  StartSystemUpdateResponse started;
  started.set_result(RESULT_GENERIC_FAILURE);
  started.set_result_string("no");
  // RESULT_GENERIC_FAILURE is written as 7, followed by the text as field 2.
  vesk_test::expectExactWire(started, wireBytes({0x08, 0x07, 0x12, 0x02, 'n', 'o'}));

  // File contents are bytes: anything goes, also what is not UTF-8.
  ReadFileResponse read;
  read.set_buffer(wireBytes({0xFF, 0x00, 0xC3}));
  // The buffer is field 2, with length 3, copied unchanged.
  vesk_test::expectExactWire(read, wireBytes({0x12, 0x03, 0xFF, 0x00, 0xC3}));
}

}  // namespace
