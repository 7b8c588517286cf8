// The undo status travels in undo replies and in publish notifications.
#include "FieldTable.h"
#include "ServiceTable.h"
#include "WireBytes.h"

#include "API/Message/UndoStatus.pb.h"

#include <gtest/gtest.h>

namespace {

using VeskProtocolMessage::UndoStatus;
using vesk_test::wireBytes;

TEST(UndoStatusSchema, Fields) {
  vesk_test::expectMessageTable("API/Message/UndoStatus.proto",
                                {{"UndoStatus",
                                  "1 can_undo bool; 2 can_redo bool; 3 undo_description string; "
                                  "4 redo_description string; 5 is_dirty bool"}},
                                true);
  // UndoStatus must stay free of imports, since other message files import it.
  EXPECT_TRUE(vesk_test::importsOf("API/Message/UndoStatus.proto").empty());
}

TEST(UndoStatusWire, Encodings) {
  UndoStatus nothing;
  nothing.set_can_undo(false);
  nothing.set_undo_description("");
  // A false bool and an empty string are both defaults, so nothing is written.
  vesk_test::expectExactWire(nothing, "");

  UndoStatus status;
  status.set_can_undo(true);
  status.set_can_redo(true);
  status.set_undo_description("u");
  status.set_redo_description("r");
  status.set_is_dirty(true);
  // Fields come out in number order, and each tag is the field number shifted left by three: 0x08,
  // 0x10, 0x28 for varints and 0x1A, 0x22 for the strings.
  vesk_test::expectExactWire(status,
                             wireBytes({0x08, 0x01, 0x10, 0x01, 0x1A, 0x01, 'u', 0x22, 0x01, 'r', 0x28, 0x01}));
}

}  // namespace
