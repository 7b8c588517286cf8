// The frames on the wire: what a request looks like, and how every shape of
// reply is matched to its call and read.
#include "AsyncCall.h"
#include "RawRouterPeer.h"
#include "TransportFixture.h"

#include "API/Message/ClientMessages.pb.h"
#include "library/rpcz/rpc_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using VeskProtocolMessage::ClientIdentifyServerRequest;
using VeskProtocolMessage::ClientIdentifyServerResponse;
using vesk_test::AsyncCall;
using vesk_test::RawRequest;
using vesk_test::responseHeader;
namespace status = rpcz::status;

typedef rpcz::rpc_response_header header;

// Builds the serialized body of an identify reply; the product name is the marker each test reads
// back to tell which reply completed a call, such as "after" for the follow-up reply in dropped
// rows.
std::string identityPayload(const std::string& productName) {
  ClientIdentifyServerResponse response;
  response.set_api_name("Lumerant Development");
  response.set_product_name(productName);
  return response.SerializeAsString();
}

// Empty subclass so these tests get their own suite name; stub_, peer_, app_ and nextRequest()
// come from TransportFixture.
class RequestFrames : public vesk_test::TransportFixture {};

TEST_F(RequestFrames, FourFramesLastEmptyForAFieldlessMessage) {
  AsyncCall<VeskProtocolMessage::ClientPingResponse> call(1000);
  stub_->Ping(VeskProtocolMessage::ClientPingRequest(), &call.response, &call.rpc, call.done());
  const RawRequest request = nextRequest();
  // A request is four frames: an empty delimiter, the eight-byte id frame, the header and the
  // payload.
  ASSERT_EQ(request.frames.size(), 4u);
  EXPECT_EQ(request.frames[0], "");
  // Eight bytes is the id length that the reply table's nine- and five-byte rows are measured
  // against.
  EXPECT_EQ(request.frames[1].size(), 8u);
  // Only fields 3 (service) and 4 (method): no event id, no deadline.
  EXPECT_EQ(request.frames[2], std::string("\x1A\x0D") + "ClientService" + "\x22\x04" + "Ping");
  // A ping request with no fields serializes to zero bytes, so the payload frame is sent empty
  // rather than left out.
  EXPECT_EQ(request.frames[3], "");
  // An empty reply body is enough, because the ping response is then parsed from no bytes.
  peer_.replyOk(request, "");
  ASSERT_TRUE(call.waitDone());
  EXPECT_EQ(call.rpc.get_status(), status::OK);
}

TEST_F(RequestFrames, RequestBytesAreTheSerializedMessage) {
  VeskProtocolMessage::ClientAddRequest add;
  add.set_client_name("Vesk System Updater");
  add.set_client_version("1.0.7");
  AsyncCall<VeskProtocolMessage::ClientAddResponse> call(1000);
  stub_->Add(add, &call.response, &call.rpc, call.done());
  const RawRequest request = nextRequest();
  EXPECT_EQ(request.header().service(), "ClientService");
  EXPECT_EQ(request.header().method(), "Add");
  // The payload frame must equal the request's own serialization byte for byte.
  EXPECT_EQ(request.payload(), add.SerializeAsString());
  peer_.replyOk(request, "");
  ASSERT_TRUE(call.waitDone());
}

TEST_F(RequestFrames, TwoChannelsToOneEndpointAreTwoConnections) {
  VeskProtocolMessage::ClientService_Stub second(app_->create_rpc_channel(peer_.endpoint()), true);
  AsyncCall<VeskProtocolMessage::ClientPingResponse> first(1000), other(1000);
  stub_->Ping(VeskProtocolMessage::ClientPingRequest(), &first.response, &first.rpc, first.done());
  const RawRequest a = nextRequest();
  second.Ping(VeskProtocolMessage::ClientPingRequest(), &other.response, &other.rpc, other.done());
  const RawRequest b = nextRequest();
  // Different router identities mean the peer sees two separate connections, and the event ids
  // differ across channels too.
  EXPECT_NE(a.identity, b.identity);
  EXPECT_NE(a.eventId(), b.eventId());
  // Each request is answered on its own identity, and both calls must then finish.
  peer_.replyOk(a, "");
  peer_.replyOk(b, "");
  ASSERT_TRUE(first.waitDone());
  ASSERT_TRUE(other.waitDone());
}

TEST_F(RequestFrames, ByteFormCopiesTheReplyUnchanged) {
  rpcz::rpc call;
  call.set_deadline_ms(2000);
  std::string reply;
  // The explicit length of 11 keeps the leading zero byte, which a plain literal would treat as
  // the end of the string.
  const std::string raw("\x00\x01\xFF payload", 11);
  // The byte form sends the payload as given and writes the reply bytes into reply without
  // parsing. With no done closure, call.wait() is what waits for the end.
  stub_->channel()->call_method_bytes("ClientService", "Ping", std::string("\x08\x05", 2), &reply, &call, nullptr);
  const RawRequest request = nextRequest();
  EXPECT_EQ(request.header().method(), "Ping");
  EXPECT_EQ(request.payload(), std::string("\x08\x05", 2));
  peer_.replyOk(request, raw);
  call.wait();
  EXPECT_EQ(call.get_status(), status::OK);
  // The reply matches the peer's bytes exactly, zero and 0xFF included, so nothing was parsed or
  // re-encoded.
  EXPECT_EQ(reply, raw);
}

// One row of the reply table: the frames the peer sends back (made from the
// request's id frame), and what the call must end with. A dropped reply
// leaves the call pending; the test then sends a good reply, which must be
// the one that completes it.
struct ReplyCase {
  // Also used as the gtest case name through caseName.
  const char* name;
  // Built from the request's id frame, so a row can reuse, cut or alter the id.
  std::function<std::vector<std::string>(const std::string& id)> frames;
  // True when this reply must not complete the call; the test then sends a good reply whose
  // product name is "after".
  bool dropped;
  // Expected status, application error code and error message once the call has ended.
  rpcz::status_code status;
  int32_t code;
  const char* text;
  const char* productName;  // read from the response on OK
};

// Each row of kReplyCases runs the test below once.
class ReplyMatching : public vesk_test::TransportFixture, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyMatching, EndsTheCallAsTheTableSays) {
  const ReplyCase& c = GetParam();
  AsyncCall<ClientIdentifyServerResponse> call(5000);
  stub_->IdentifyServer(ClientIdentifyServerRequest(), &call.response, &call.rpc, call.done());
  const RawRequest request = nextRequest();
  // The rows model their replies on this four-frame request shape.
  ASSERT_EQ(request.frames.size(), 4u);

  // The row's frames go out on the request's own identity, so only the frame contents decide
  // whether the reply matches.
  peer_.send(request.identity, c.frames(request.idFrame()));
  if (c.dropped) {
    // If a reply that should be dropped wrongly matched the call, the call would finish within
    // this 100 ms window and carry "bad".
    EXPECT_FALSE(call.waitDone(std::chrono::milliseconds(100))) << "a dropped reply completed the call";
    // This good reply carries "after", the product name that the dropped rows expect.
    peer_.replyOk(request, identityPayload("after"));
  }
  ASSERT_TRUE(call.waitDone());
  EXPECT_EQ(call.rpc.get_status(), c.status);
  EXPECT_EQ(call.rpc.get_application_error_code(), c.code);
  EXPECT_EQ(call.rpc.get_error_message(), c.text);
  // The response is only read on OK; error rows leave productName empty and it is not checked.
  if (c.status == status::OK) {
    EXPECT_EQ(call.response.product_name(), c.productName);
  }
  // runs counts runs of the done closure; exactly one shows that the row's reply did not run it
  // twice.
  EXPECT_EQ(call.runs, 1);

  // The connection stays usable whatever came before.
  AsyncCall<ClientIdentifyServerResponse> next(5000);
  stub_->IdentifyServer(ClientIdentifyServerRequest(), &next.response, &next.rpc, next.done());
  const RawRequest again = nextRequest();
  // A second call on the same stub must still work after any malformed reply.
  peer_.replyOk(again, identityPayload("next"));
  ASSERT_TRUE(next.waitDone());
  EXPECT_EQ(next.response.product_name(), "next");
  // The earlier call's closure is still at one run after the follow-up call completes.
  EXPECT_EQ(call.runs, 1);
}

// Short form used inside the table rows.
std::string ok() { return vesk_test::okHeader(); }

const ReplyCase kReplyCases[] = {
    {"NonEmptyFirstFrame",
     [](const std::string& id) { return std::vector<std::string>{"x", id, ok(), identityPayload("bad")}; }, true,
     status::OK, 0, "", "after"},
    {"UnknownId",
     [](const std::string& id) {
       std::string other = id;
       // XOR with 0x55 changes the first byte, so the id keeps its length but no longer names the
       // pending call.
       other[0] = static_cast<char>(other[0] ^ 0x55);
       return std::vector<std::string>{"", other, ok(), identityPayload("bad")};
     },
     true, status::OK, 0, "", "after"},
    {"OnlyTheDelimiter", [](const std::string&) { return std::vector<std::string>{""}; }, true, status::OK, 0, "",
     "after"},
    {"NineByteIdMatchesOnItsFirstEight",
     [](const std::string& id) { return std::vector<std::string>{"", id + "Z", ok(), identityPayload("nine")}; },
     false, status::OK, 0, "", "nine"},
    {"FiveByteIdMatchesNothing",
     [](const std::string& id) { return std::vector<std::string>{"", id.substr(0, 5), ok(), identityPayload("bad")}; },
     true, status::OK, 0, "", "after"},
    {"ReplyEndsAfterTheId", [](const std::string& id) { return std::vector<std::string>{"", id}; }, false,
     status::APPLICATION_ERROR, -4, "", ""},
    {"HeaderDoesNotParse",
     [](const std::string& id) { return std::vector<std::string>{"", id, "\xFF\xFF\xFF", identityPayload("x")}; },
     false, status::APPLICATION_ERROR, -4, "", ""},
    {"HeaderErrorTextNotUtf8",
     [](const std::string& id) {
       // Going by the row name, the error text bytes are not valid UTF-8. The header then fails to
       // read and the call ends with -4 and no text, not with code 3.
       return std::vector<std::string>{"", id, responseHeader(header::APPLICATION_ERROR, 3, "\xC3\x28"), ""};
     },
     false, status::APPLICATION_ERROR, -4, "", ""},
    {"ErrorStatusPassesCodeAndTextAndPayloadIsNotRead",
     [](const std::string& id) {
       // The trailing payload would not parse, yet code 7 and "boom" come through, so an error
       // status means the payload frame is never parsed.
       return std::vector<std::string>{"", id, responseHeader(header::APPLICATION_ERROR, 7, "boom"), "\xFF\xFF"};
     },
     false, status::APPLICATION_ERROR, 7, "boom", ""},
    {"InstrumentStatusIsNotKept",
     [](const std::string& id) {
       // The header says DEADLINE_EXCEEDED, but the call ends as APPLICATION_ERROR with the
       // header's code and text: the header's status value is not copied over.
       return std::vector<std::string>{"", id, responseHeader(header::DEADLINE_EXCEEDED, -3, "no such method")};
     },
     false, status::APPLICATION_ERROR, -3, "no such method", ""},
    {"StatusOutsideTheEnum",
     [](const std::string& id) {
       // A hand-written header: per the row name, a status outside the enum still ends as
       // APPLICATION_ERROR, while code 2 and text "q" pass through.
       return std::vector<std::string>{"", id, std::string("\x08\x63\x10\x02\x1A\x01q", 7), ""};
     },
     false, status::APPLICATION_ERROR, 2, "q", ""},
    {"OkWithErrorFieldsSetSucceeds",
     [](const std::string& id) {
       // On OK the header's code 5 and text "ignored" are not copied, so the call ends with 0 and
       // "".
       return std::vector<std::string>{"", id, responseHeader(header::OK, 5, "ignored"), identityPayload("fine")};
     },
     false, status::OK, 0, "", "fine"},
    {"OkWithEmptyPayloadGivesDefaults",
     [](const std::string& id) { return std::vector<std::string>{"", id, ok(), ""}; }, false, status::OK, 0, "", ""},
    {"EmptyHeaderFrameReadsAsOk",
     [](const std::string& id) { return std::vector<std::string>{"", id, "", identityPayload("empty header")}; },
     false, status::OK, 0, "", "empty header"},
    {"PayloadDoesNotParse",
     [](const std::string& id) { return std::vector<std::string>{"", id, ok(), "\xFF\xFF\xFF"}; }, false,
     status::APPLICATION_ERROR, -4, "", ""},
    {"PayloadWithInvalidUtf8String",
     [](const std::string& id) {
       // Going by the row name, the payload holds a string that is not valid UTF-8. It is rejected
       // with -4, like any payload that does not parse.
       return std::vector<std::string>{"", id, ok(), std::string("\x32\x02\xC3\x28", 4)};
     },
     false, status::APPLICATION_ERROR, -4, "", ""},
    {"OkHeaderButNoPayloadFrame", [](const std::string& id) { return std::vector<std::string>{"", id, ok()}; },
     false, status::APPLICATION_ERROR, -4, "", ""},
    {"FramesAfterThePayloadAreIgnored",
     [](const std::string& id) {
       // Frames after the fourth are not read; only the payload frame is parsed.
       return std::vector<std::string>{"", id, ok(), identityPayload("extra"), "tail", "more"};
     },
     false, status::OK, 0, "", "extra"},
};

// The row name becomes the test name suffix, so each name must be unique and made only of letters,
// digits and underscores.
std::string caseName(const ::testing::TestParamInfo<ReplyCase>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(Table, ReplyMatching, ::testing::ValuesIn(kReplyCases), caseName);

class ReplyOrder : public vesk_test::TransportFixture {};

TEST_F(ReplyOrder, DuplicateReplyIsDropped) {
  AsyncCall<ClientIdentifyServerResponse> call(5000);
  stub_->IdentifyServer(ClientIdentifyServerRequest(), &call.response, &call.rpc, call.done());
  const RawRequest request = nextRequest();
  // Both replies carry the same id. The first completes the call, and the second must find no
  // pending call.
  peer_.replyOk(request, identityPayload("first"));
  peer_.replyOk(request, identityPayload("second"));
  ASSERT_TRUE(call.waitDone());
  EXPECT_EQ(call.response.product_name(), "first");

  // A later call must not be completed by the stale duplicate either.
  AsyncCall<ClientIdentifyServerResponse> next(5000);
  stub_->IdentifyServer(ClientIdentifyServerRequest(), &next.response, &next.rpc, next.done());
  const RawRequest again = nextRequest();
  // The new call has a new id, so the stale duplicate must leave it pending through the 100 ms
  // wait.
  EXPECT_FALSE(next.waitDone(std::chrono::milliseconds(100)));
  peer_.replyOk(again, identityPayload("third"));
  ASSERT_TRUE(next.waitDone());
  EXPECT_EQ(next.response.product_name(), "third");
  EXPECT_EQ(call.runs, 1);
  // The duplicate did not overwrite the first response with "second".
  EXPECT_EQ(call.response.product_name(), "first");
}

TEST_F(ReplyOrder, ReplyForAnExpiredCallIsDropped) {
  // The 50 here is short enough that the call ends with DEADLINE_EXCEEDED before any reply is
  // sent.
  AsyncCall<ClientIdentifyServerResponse> call(50);
  stub_->IdentifyServer(ClientIdentifyServerRequest(), &call.response, &call.rpc, call.done());
  const RawRequest request = nextRequest();
  ASSERT_TRUE(call.waitDone());
  EXPECT_EQ(call.rpc.get_status(), status::DEADLINE_EXCEEDED);
  // This late reply arrives after the call has already ended.
  peer_.replyOk(request, identityPayload("late"));

  AsyncCall<ClientIdentifyServerResponse> next(5000);
  stub_->IdentifyServer(ClientIdentifyServerRequest(), &next.response, &next.rpc, next.done());
  // The next call completing shows that the late reply left the connection working.
  peer_.replyOk(nextRequest(), identityPayload("next"));
  ASSERT_TRUE(next.waitDone());
  EXPECT_EQ(call.runs, 1);
  // The expired call is untouched: it keeps its status, code 0, an empty message and an empty
  // response, so "late" was never written.
  EXPECT_EQ(call.rpc.get_status(), status::DEADLINE_EXCEEDED);
  EXPECT_EQ(call.rpc.get_application_error_code(), 0);
  EXPECT_TRUE(call.rpc.get_error_message().empty());
  EXPECT_TRUE(call.response.product_name().empty());
}

TEST_F(ReplyOrder, RepliesInAnyOrderReachTheirOwnCalls) {
  const int count = 20;
  // unique_ptr keeps each AsyncCall at a fixed address while the vector grows, since the stub
  // holds pointers to its response and rpc.
  std::vector<std::unique_ptr<AsyncCall<ClientIdentifyServerResponse>>> calls;
  std::vector<RawRequest> requests;
  for (int i = 0; i < count; ++i) {
    calls.emplace_back(new AsyncCall<ClientIdentifyServerResponse>(5000));
    stub_->IdentifyServer(ClientIdentifyServerRequest(), &calls.back()->response, &calls.back()->rpc,
                          calls.back()->done());
    requests.push_back(nextRequest());
  }
  // All 20 requests are pending before the first reply goes out, and the replies arrive in reverse
  // order.
  for (int i = count - 1; i >= 0; --i) peer_.replyOk(requests[i], identityPayload("call " + std::to_string(i)));
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(calls[i]->waitDone());
    // Each product name carries its call's index, so a misrouted reply shows up as a wrong number.
    EXPECT_EQ(calls[i]->response.product_name(), "call " + std::to_string(i));
  }
}

TEST_F(ReplyOrder, AbsentResponseMessageCompletes) {
  rpcz::rpc call;
  call.set_deadline_ms(5000);
  // No response message and no closure: the reply is parsed into nothing, and only wait() shows
  // completion.
  stub_->IdentifyServer(ClientIdentifyServerRequest(), nullptr, &call, nullptr);
  peer_.replyOk(nextRequest(), identityPayload("ignored"));
  call.wait();
  EXPECT_EQ(call.get_status(), status::OK);
  call.wait();  // a second wait returns at once
}

}  // namespace
