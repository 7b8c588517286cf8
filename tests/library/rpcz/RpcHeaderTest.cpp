// The transport's own header schema: what a request header looks like on the
// wire and the status and error numbers shared with the instrument.
#include "FieldTable.h"
#include "ServiceTable.h"
#include "WireBytes.h"

#include "library/rpcz/rpcz.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rpcz::rpc_request_header;
using rpcz::rpc_response_header;
using vesk_test::hexBytes;
using vesk_test::wireBytes;

TEST(RpcHeaderSchema, MessagesAndEnumsAsTheInstrumentExpects) {
  // Fields are listed as number, name and type; the numbers are what go on the wire.
  vesk_test::expectMessageTable(
      "library/rpcz/rpcz.proto",
      {
          {"rpc_request_header", "1 event_id int64; 2 deadline int32; 3 service string; 4 method string"},
          {"rpc_response_header",
           "1 status rpc_response_header.status_code; 2 application_error int32; 3 error string"},
      },
      true);
  // The schema stands alone and pulls in no other proto file.
  EXPECT_TRUE(vesk_test::importsOf("library/rpcz/rpcz.proto").empty());

  // These numbers are sent on the wire, so they must match the instrument's values exactly.
  vesk_test::expectEnumValues(rpc_response_header::status_code_descriptor(),
                              {{"OK", 0},
                               {"INACTIVE", 1},
                               {"ACTIVE", 2},
                               {"CANCELLED", 3},
                               {"APPLICATION_ERROR", 4},
                               {"DEADLINE_EXCEEDED", 5},
                               {"TERMINATED", 6}});
  // The error codes are negative, and -4 is the code the reply tests expect for any reply that
  // does not parse.
  vesk_test::expectEnumValues(rpc_response_header::application_error_code_descriptor(),
                              {{"NO_ERROR", 0},
                               {"INVALID_HEADER", -1},
                               {"NO_SUCH_SERVICE", -2},
                               {"NO_SUCH_METHOD", -3},
                               {"INVALID_MESSAGE", -4},
                               {"METHOD_NOT_IMPLEMENTED", -5}});
}

TEST(RpcHeaderWire, RequestHeaderCarriesOnlyServiceAndMethod) {
  rpc_request_header header;
  header.set_service("ClientService");
  header.set_method("IdentifyServer");
  // event_id and deadline stay 0 and so are left out.
  vesk_test::expectExactWire(header, wireBytes({0x1A, 13}) + "ClientService" + wireBytes({0x22, 14}) +
                                         "IdentifyServer");
}

TEST(RpcHeaderWire, ResponseHeaderWithNegativeApplicationError) {
  rpc_response_header header;
  header.set_status(rpc_response_header::APPLICATION_ERROR);
  // NO_SUCH_METHOD is -3, a negative value stored in the int32 field.
  header.set_application_error(rpc_response_header::NO_SUCH_METHOD);
  header.set_error("x");
  // A negative int32 is sign-extended to a ten-byte varint.
  vesk_test::expectExactWire(header, wireBytes({0x08, 0x04, 0x10, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0x01, 0x1A, 0x01, 'x'}));
}

TEST(RpcHeaderWire, EmptyResponseHeaderReadsAsOk) {
  rpc_response_header header;
  header.set_status(rpc_response_header::DEADLINE_EXCEEDED);
  // ParseFromString clears the message first, so the DEADLINE_EXCEEDED set above falls back to the
  // default values.
  ASSERT_TRUE(header.ParseFromString(""));
  EXPECT_EQ(header.status(), rpc_response_header::OK);
  EXPECT_EQ(header.application_error(), 0);
  EXPECT_TRUE(header.error().empty());
  // A default header serializes to zero bytes, so an empty header frame and an OK header look the
  // same on the wire.
  EXPECT_EQ(hexBytes(rpc_response_header().SerializeAsString()), "");
}

}  // namespace
