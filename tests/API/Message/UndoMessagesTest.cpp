// UndoService and its messages: method indices and exact wire bytes.
#include <gtest/gtest.h>

#include "API/Message/UndoMessages.pb.h"
#include "ServiceTable.h"
#include "WireBytes.h"

#include <string>
#include <vector>

namespace vpm = VeskProtocolMessage;
using vesk_test::wireBytes;

namespace {

TEST(UndoDescriptor, ImportsInOrder) {
  (void)vpm::UndoRequest::descriptor();  // keeps the generated file linked in
  // The dependency list is compared as a vector, so both the order and the count of imports must
  // match exactly.
  EXPECT_EQ(vesk_test::importsOf("API/Message/UndoMessages.proto"),
            (std::vector<std::string>{"API/Message/QueryResult.proto",
                                      "API/Message/UndoStatus.proto"}));
}

// SetDirty comes last in the service although its messages are declared
// before those of ClearFutureTransactions.
TEST(UndoDescriptor, ServiceMethodsInWireOrder) {
  (void)vpm::UndoRequest::descriptor();
  using M = vesk_test::ServiceMethod;
  // The number in each entry is the method's position in the service, so SetDirty must stay at
  // index 6 even though its request and response messages are declared earlier.
  vesk_test::expectOnlyService(
      "API/Message/UndoMessages.proto", "VeskProtocolMessage.UndoService",
      {
          M{0, "ClearUndoHistory", "VeskProtocolMessage.ClearUndoHistoryRequest",
            "VeskProtocolMessage.ClearUndoHistoryResponse"},
          M{1, "GetStatus", "VeskProtocolMessage.GetStatusRequest",
            "VeskProtocolMessage.GetStatusResponse"},
          M{2, "BeginNewTransaction", "VeskProtocolMessage.BeginNewTransactionRequest",
            "VeskProtocolMessage.BeginNewTransactionResponse"},
          M{3, "Undo", "VeskProtocolMessage.UndoRequest", "VeskProtocolMessage.UndoResponse"},
          M{4, "Redo", "VeskProtocolMessage.RedoRequest", "VeskProtocolMessage.RedoResponse"},
          M{5, "ClearFutureTransactions", "VeskProtocolMessage.ClearFutureTransactionsRequest",
            "VeskProtocolMessage.ClearFutureTransactionsResponse"},
          M{6, "SetDirty", "VeskProtocolMessage.SetDirtyRequest",
            "VeskProtocolMessage.SetDirtyResponse"},
      });
}

TEST(UndoMessagesWire, RequestsCarryManagerIdAndFlags) {
  {
    SCOPED_TRACE("empty action name is not sent");
    vpm::BeginNewTransactionRequest m;
    m.set_undo_manager_id(7);
    m.set_action_name("");
    // An empty string is the proto3 default, so action_name is left out. Only tag 0x08 (field 1,
    // varint) and the value 7 remain.
    vesk_test::expectExactWire(m, wireBytes({0x08, 0x07}));
  }
  {
    SCOPED_TRACE("action name");
    vpm::BeginNewTransactionRequest m;
    m.set_undo_manager_id(7);
    m.set_action_name("Paste");
    // Tag 0x12 marks field 2 as length-delimited, followed by the length 5 and the five bytes of
    // "Paste".
    vesk_test::expectExactWire(m, wireBytes({0x08, 0x07, 0x12, 0x05, 'P', 'a', 's', 't', 'e'}));
  }
  {
    SCOPED_TRACE("undo of the current transaction only");
    vpm::UndoRequest m;
    m.set_undo_manager_id(3);
    m.set_current_transaction_only(true);
    // Tag 0x10 marks field 2 as a varint, and true is written as 1.
    vesk_test::expectExactWire(m, wireBytes({0x08, 0x03, 0x10, 0x01}));
  }
  {
    SCOPED_TRACE("full undo");
    vpm::UndoRequest m;
    m.set_undo_manager_id(3);
    m.set_current_transaction_only(false);
    // A false bool is the default, so it is left out entirely and only the manager id is written.
    vesk_test::expectExactWire(m, wireBytes({0x08, 0x03}));
  }
  {
    SCOPED_TRACE("negative manager id takes ten bytes");
    vpm::RedoRequest m;
    m.set_undo_manager_id(-1);
    // A negative id is sign-extended to 64 bits before varint encoding. That takes nine 0xFF bytes
    // plus a final 0x01, so eleven bytes in all with the tag.
    vesk_test::expectExactWire(m, wireBytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0x01}));
  }
  {
    SCOPED_TRACE("manager id 0 is not sent");
    vpm::SetDirtyRequest m;
    m.set_undo_manager_id(0);
    // With every field at its default value, the message serializes to zero bytes.
    vesk_test::expectExactWire(m, "");
  }
}

TEST(UndoMessagesWire, StatusReplyKeepsStatusPresence) {
  {
    SCOPED_TRACE("status with content");
    vpm::GetStatusResponse m;
    m.mutable_status()->set_can_undo(true);
    m.mutable_status()->set_undo_description("x");
    m.mutable_status()->set_is_dirty(true);
    // The status is field 2 (0x12) with length 7, made of 08 01 for can_undo, then 1A 01 'x' for
    // field 3, then 28 01 for field 5 (2+3+2 bytes).
    vesk_test::expectExactWire(m, wireBytes({0x12, 0x07, 0x08, 0x01, 0x1A, 0x01, 'x', 0x28, 0x01}));
  }
  {
    SCOPED_TRACE("an all-false status is present but empty");
    vpm::GetStatusResponse m;
    m.mutable_status();
    // Calling mutable_status() marks the submessage as present even with no content, so it is
    // still written as tag 0x12 with length 0.
    vesk_test::expectExactWire(m, wireBytes({0x12, 0x00}));
  }
  {
    SCOPED_TRACE("failure without status");
    vpm::GetStatusResponse m;
    m.set_result(vpm::RESULT_NO_OBJECT);
    // Only the result is written, as field 1 (0x08) followed by its enum value.
    vesk_test::expectExactWire(m, wireBytes({0x08, 0x01}));
    EXPECT_FALSE(m.has_status());
    // Reading an unset status gives an all-default message rather than failing, so callers must
    // use has_status() to tell it apart from an all-false reply.
    EXPECT_FALSE(m.status().can_undo());
    EXPECT_TRUE(m.status().undo_description().empty());
  }
}

}  // namespace
