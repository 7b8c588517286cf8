// The client service: method indexes on the wire, its messages, and the
// encodings the instrument sees from the connect sequence.
#include "FieldTable.h"
#include "ServiceTable.h"
#include "WireBytes.h"

#include "API/Message/ClientMessages.pb.h"

#include <gtest/gtest.h>

namespace {

using namespace VeskProtocolMessage;
using vesk_test::wireBytes;

// The schema helpers look up messages and services by this proto file path.
constexpr const char* kFile = "API/Message/ClientMessages.proto";

TEST(ClientServiceSchema, MethodIndexesAndTypes) {
  // Fixes each method's index, name, request and response type. Quit, Checkpoint and SetDateTime
  // use types without the Client prefix.
  vesk_test::expectOnlyService(
      kFile, "VeskProtocolMessage.ClientService",
      {
          {0, "IdentifyServer", "VeskProtocolMessage.ClientIdentifyServerRequest",
           "VeskProtocolMessage.ClientIdentifyServerResponse"},
          {1, "Add", "VeskProtocolMessage.ClientAddRequest", "VeskProtocolMessage.ClientAddResponse"},
          {2, "Remove", "VeskProtocolMessage.ClientRemoveRequest", "VeskProtocolMessage.ClientRemoveResponse"},
          {3, "SetDateTime", "VeskProtocolMessage.SetDateTimeRequest", "VeskProtocolMessage.SetDateTimeResponse"},
          {4, "Ping", "VeskProtocolMessage.ClientPingRequest", "VeskProtocolMessage.ClientPingResponse"},
          {5, "Quit", "VeskProtocolMessage.ServerQuitRequest", "VeskProtocolMessage.ServerQuitResponse"},
          {6, "Checkpoint", "VeskProtocolMessage.CheckpointRequest", "VeskProtocolMessage.CheckpointResponse"},
      });
  // The client file depends on QueryResult.proto alone.
  EXPECT_EQ(vesk_test::importsOf(kFile), std::vector<std::string>{"API/Message/QueryResult.proto"});
}

TEST(ClientServiceSchema, MessagesInDeclarationOrder) {
  // Lists each message's fields in declaration order as number, name and type. A deprecated field
  // is marked after its type.
  vesk_test::expectMessageTable(
      kFile,
      {
          {"ClientIdentifyServerRequest", ""},
          // Numbers out of order, and the minor version deprecated: as the
          // instrument's schema has them.
          {"ClientIdentifyServerResponse",
           "1 result QueryResult; 2 api_name string; 4 api_version int32; "
           "5 api_version_minor int32 deprecated; 3 product_name_code string; 6 product_name string; "
           "7 product_version string; 8 unique_system_id string; 9 system_architecture string; "
           "10 product_model_name string"},
          {"ClientAddRequest", "1 client_name string; 2 client_version string"},
          {"ClientAddResponse",
           "1 result QueryResult; 2 client_id int32; 4 rejection_reason string; 3 synth_is_unavailable bool"},
          {"ClientRemoveRequest", "1 client_id int32"},
          {"ClientRemoveResponse", "1 result QueryResult"},
          {"ClientPingRequest", "1 client_id int32"},
          {"ClientPingResponse", ""},
          {"ServerQuitRequest", ""},
          {"ServerQuitResponse", "1 result QueryResult"},
          {"CheckpointRequest", ""},
          {"CheckpointResponse", "1 result QueryResult; 2 checkpoint_id uint32"},
          {"SetDateTimeRequest",
           "1 year uint32; 2 month uint32; 3 day uint32; 4 hour uint32; 5 minute uint32; 6 second uint32"},
          {"SetDateTimeResponse", "1 result QueryResult"},
      },
      true);
}

TEST(ClientServiceWire, RemoveWithClientIdZeroIsEmpty) {
  ClientRemoveRequest request;
  request.set_client_id(0);
  // A client_id of 0 is the default and is not written, so removing client 0 sends an empty body.
  vesk_test::expectExactWire(request, "");
}

TEST(ClientServiceWire, AddRequestAndResponse) {
  ClientAddRequest request;
  request.set_client_name("Vesk System Updater");
  request.set_client_version("1.0.7");
  // Field 1 (0x0A) with length 19 for the name, then field 2 (0x12) with length 5 for the version.
  vesk_test::expectExactWire(request, wireBytes({0x0A, 19}) + "Vesk System Updater" + wireBytes({0x12, 5}) + "1.0.7");

  // Fields are written by number, not by declaration order.
  ClientAddResponse response;
  response.set_client_id(3);
  response.set_rejection_reason("r");
  response.set_synth_is_unavailable(true);
  // client_id is field 2 (0x10 0x03), synth_is_unavailable field 3 (0x18 0x01), and
  // rejection_reason field 4 (0x22), even though they are declared as 2, 4, 3.
  vesk_test::expectExactWire(response, wireBytes({0x10, 0x03, 0x18, 0x01, 0x22, 0x01, 'r'}));
}

TEST(ClientServiceWire, IdentifyServerResponseFieldNumbers) {
  ClientIdentifyServerResponse response;
  // RESULT_NO_OBJECT is written as 1 (0x08 0x01).
  response.set_result(RESULT_NO_OBJECT);
  response.set_api_name("A");
  response.set_product_name_code("C");
  response.set_api_version(1);
  response.set_product_name("N");
  response.set_product_version("V");
  response.set_unique_system_id("U");
  response.set_system_architecture("cm3");
  response.set_product_model_name("M");
  // product_name_code (field 3, 0x1A) comes before api_version (field 4, 0x20). Field 5, the
  // deprecated minor version, is unset and absent, so the bytes jump to product_name at field 6
  // (0x32).
  vesk_test::expectExactWire(
      response, wireBytes({0x08, 0x01, 0x12, 0x01, 'A', 0x1A, 0x01, 'C', 0x20, 0x01, 0x32, 0x01, 'N', 0x3A,
                           0x01, 'V', 0x42, 0x01, 'U', 0x4A, 0x03, 'c', 'm', '3', 0x52, 0x01, 'M'}));
}

TEST(ClientServiceWire, SetDateTimeLeavesJanuaryAndMidnightOut) {
  // 1 January 2024 00:00:00 UTC: month 0 (January counts from 0), hour,
  // minute and second 0 are all left out.
  SetDateTimeRequest request;
  request.set_year(2024);
  request.set_month(0);
  request.set_day(1);
  // 2024 is 0x7E8: the low seven bits 0x68 with the continuation bit give 0xE8, and the rest give
  // 0x0F. Month 0 is left out, and day is field 3 (0x18 0x01).
  vesk_test::expectExactWire(request, wireBytes({0x08, 0xE8, 0x0F, 0x18, 0x01}));

  SetDateTimeRequest lastSecond;
  lastSecond.set_year(2023);
  lastSecond.set_month(11);
  lastSecond.set_day(31);
  lastSecond.set_hour(23);
  lastSecond.set_minute(59);
  lastSecond.set_second(59);
  // 2023 encodes as 0xE7 0x0F. Then 11, 31, 23 and 59 fit in one byte each: 0x0B, 0x1F, 0x17 and
  // 0x3B.
  vesk_test::expectExactWire(lastSecond,
                             wireBytes({0x08, 0xE7, 0x0F, 0x10, 0x0B, 0x18, 0x1F, 0x20, 0x17, 0x28, 0x3B, 0x30, 0x3B}));
}

TEST(ClientServiceWire, CheckpointResponseCarriesFullUint32) {
  CheckpointResponse response;
  response.set_checkpoint_id(0xFFFFFFFFu);
  // 32 set bits need five varint bytes: four 0xFF groups of seven bits, then 0x0F for the top
  // four.
  vesk_test::expectExactWire(response, wireBytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
}

}  // namespace
