// The publish channel's schema: the kind numbers of the envelope, the fields
// of every notification, and how an envelope reads when the instrument sends
// several kinds or repeated fields in either form.
#include "FieldTable.h"
#include "ServiceTable.h"
#include "WireBytes.h"

#include "API/Message/ServerMessages.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace VeskProtocolMessage;
using google::protobuf::FieldDescriptor;
using vesk_test::wireBytes;

// Registered name of the schema file; expectMessageTable and importsOf look the file up by this
// exact string, so it has to match the name the generated file was compiled under.
constexpr const char* kFile = "API/Message/ServerMessages.proto";

// One envelope kind: its field number inside the oneof, its field name, and the short name of the
// message it carries, which EnvelopeKinds prefixes with "VeskProtocolMessage." before comparing
// full names.
struct Kind {
  int number;
  const char* field;
  const char* message;
};

// The receive thread dispatches on these numbers.
const std::vector<Kind> kKinds = {
    {10, "server_quitting", "ServerQuitting"},
    {11, "server_ping", "ServerPing"},
    {20, "object_deleted", "NotifyObjectDeleted"},
    {21, "object_enablement_changed", "NotifyObjectEnablementChanged"},
    {22, "object_renamed", "NotifyObjectRenamed"},
    {40, "object_value_about_to_change", "NotifyObjectValueAboutToChange"},
    {41, "object_value_changed", "NotifyObjectValueChanged"},
    {42, "object_value_descriptor_reassigned", "NotifyObjectValueDescriptorReassigned"},
    {43, "object_info_changed", "NotifyObjectInfoChanged"},
    {44, "object_database_id_changed", "NotifyObjectDatabaseIdChanged"},
    {45, "object_recall_started", "NotifyObjectRecallStarted"},
    {46, "object_recall_completed", "NotifyObjectRecallCompleted"},
    {60, "object_child_changed", "NotifyObjectChildChanged"},
    {61, "object_child_added", "NotifyObjectChildAdded"},
    {62, "object_child_deleted", "NotifyObjectChildRemoved"},
    {64, "object_child_rearranged", "NotifyObjectChildRearranged"},
    {80, "parameter_descriptor_changed", "NotifyParameterDescriptorChanged"},
    {100, "undo_status_changed", "NotifyUndoStatusChanged"},
    {300, "sound_library_sound_added", "NotifySoundLibrarySoundAdded"},
    {301, "sound_library_sound_removed", "NotifySoundLibrarySoundRemoved"},
    {302, "sound_library_sound_changed", "NotifySoundLibrarySoundChanged"},
    {303, "sound_library_sample_collection_added", "NotifySoundLibrarySampleCollectionAdded"},
    {304, "sound_library_sample_collection_removed", "NotifySoundLibrarySampleCollectionRemoved"},
    {305, "sound_database_view_updated", "NotifySoundDatabaseViewUpdated"},
    {306, "sound_library_sample_collection_preload_changed", "NotifySoundLibrarySampleCollectionPreloadChanged"},
    {400, "performance_mixer_feedback", "NotifyPerformanceMixerFeedback"},
    {600, "checkpoint", "NotifyCheckpoint"},
    {601, "synth_running_changed", "NotifySynthRunningChanged"},
    {700, "panel_layer_selected", "NotifyPanelLayerSelectionChanged"},
};

// Checks the envelope's shape: field 1 object_id lies outside the oneof, server_message_type is
// the only oneof, and every other field belongs to it, matched against kKinds row by row.
TEST(ServerMessagesSchema, EnvelopeKinds) {
  const auto* envelope = ServerPublishMessage::descriptor();
  const auto* object_id = envelope->FindFieldByNumber(1);
  ASSERT_NE(object_id, nullptr);
  EXPECT_EQ(object_id->name(), "object_id");
  EXPECT_EQ(object_id->type(), FieldDescriptor::TYPE_INT64);
  // Because object_id is outside the oneof, switching to another kind clears only the previously
  // selected member and leaves object_id in place.
  EXPECT_EQ(object_id->containing_oneof(), nullptr);

  ASSERT_EQ(envelope->oneof_decl_count(), 1);
  const auto* oneof = envelope->oneof_decl(0);
  EXPECT_EQ(oneof->name(), "server_message_type");
  // oneof->field(i) follows declaration order, so kKinds must list the kinds in the order the
  // schema declares them, not merely hold the same set.
  ASSERT_EQ(oneof->field_count(), static_cast<int>(kKinds.size()));
  // The one extra field is object_id, so this rules out any field beyond object_id and the kinds.
  EXPECT_EQ(envelope->field_count(), static_cast<int>(kKinds.size()) + 1);

  for (size_t i = 0; i < kKinds.size(); ++i) {
    const Kind& k = kKinds[i];
    SCOPED_TRACE(k.field);
    const auto* field = oneof->field(static_cast<int>(i));
    EXPECT_EQ(field->number(), k.number);
    EXPECT_EQ(field->name(), k.field);
    ASSERT_EQ(field->type(), FieldDescriptor::TYPE_MESSAGE);
    EXPECT_EQ(field->message_type()->full_name(), std::string("VeskProtocolMessage.") + k.message);
  }
  // The case number is the kind's field number.
  EXPECT_EQ(static_cast<int>(ServerPublishMessage::kObjectChildDeleted), 62);
  EXPECT_EQ(static_cast<int>(ServerPublishMessage::kPanelLayerSelected), 700);
  // 63 lies in the middle of the child kinds but is none of them.
  EXPECT_EQ(envelope->FindFieldByNumber(63), nullptr);
}

// Builds the expected envelope row from kKinds, so a kind added there is checked here as well; the
// string starts "1 object_id int64; 10 server_quitting ServerQuitting; 11 server_ping ServerPing".
TEST(ServerMessagesSchema, NotificationMessages) {
  std::string envelope = "1 object_id int64";
  for (const Kind& k : kKinds)
    envelope += "; " + std::to_string(k.number) + " " + k.field + " " + k.message;

  // Each row names a message and its fields as "number name type", joined by "; ";
  // NotifyObjectChildAboutToChange is listed although no row of kKinds carries it, and
  // ServerPublishMessageHeader holds only the envelope's object_id.
  vesk_test::expectMessageTable(
      kFile,
      {
          {"ServerPublishMessageHeader", "1 object_id int64"},
          {"ServerQuitting", ""},
          {"ServerPing", ""},
          {"NotifyObjectDeleted", ""},
          {"NotifyObjectRenamed", "1 name string"},
          {"NotifyObjectValueAboutToChange", ""},
          {"NotifyObjectValueChanged", "1 value VeskProtocolMessage.Value; 2 value_as_text string"},
          {"NotifyObjectEnablementChanged", "1 enabled bool"},
          {"NotifyObjectValueDescriptorReassigned", "1 value_descriptor_id int64"},
          {"NotifyObjectInfoChanged", "1 info VeskProtocolMessage.ObjectInfo"},
          {"NotifyObjectDatabaseIdChanged",
           "1 uuid bytes; 2 row_id int64; 3 copied_from_uuid bytes; 4 copied_from_row_id int64; "
           "5 changed_during_write_or_recall bool"},
          {"NotifyObjectRecallStarted", ""},
          {"NotifyObjectRecallCompleted", ""},
          {"NotifyObjectChildAboutToChange", "1 child_index int32; 2 child_object_id int64"},
          {"NotifyObjectChildAdded", "1 start_index int32; 2 child_object_id repeated int64"},
          {"NotifyObjectChildRemoved", "1 start_index int32; 2 num_objects int32"},
          {"NotifyObjectChildRearranged", "1 index repeated int32"},
          {"NotifyObjectChildChanged", "1 child_index int32; 2 new_child_object_id int64; 3 old_child_object_id int64"},
          {"NotifyParameterDescriptorChanged", ""},
          {"NotifyUndoStatusChanged", "1 status VeskProtocolMessage.UndoStatus"},
          {"NotifySoundLibrarySoundAdded", "1 id_range repeated int64"},
          {"NotifySoundLibrarySoundRemoved", "1 id_range repeated int64"},
          {"NotifySoundLibrarySoundChanged", "1 id_range repeated int64"},
          {"NotifySoundLibrarySampleCollectionAdded", "1 name repeated string; 2 uuid repeated string"},
          {"NotifySoundLibrarySampleCollectionRemoved", "1 name repeated string; 2 uuid repeated string"},
          {"NotifySoundDatabaseViewUpdated", ""},
          {"NotifySoundLibrarySampleCollectionPreloadChanged", "1 uuid bytes; 2 preload bool"},
          {"NotifyPerformanceMixerFeedback", "1 feedback_object_id repeated int64"},
          {"NotifyCheckpoint", "1 checkpoint_id uint32"},
          {"NotifySynthRunningChanged", "1 running bool"},
          {"NotifyPanelLayerSelectionChanged", "1 layer_index uint32"},
          {"ServerPublishMessage", envelope.c_str()},
      },
      false);
}

// Each constants enum holds an unused zero and one real value; IsValid accepts only declared
// numbers, so 1000 and 16 pass while 1 does not. The imports are compared as a vector, so their
// order counts as well as their membership.
TEST(ServerMessagesSchema, ConstantsAndImports) {
  vesk_test::expectEnumValues(ServerConstants_descriptor(),
                              {{"UNUSED", 0}, {"SERVER_HEARTBEAT_INTERVAL_MS", 1000}});
  vesk_test::expectEnumValues(ServerPublishMessageHeader::Constants_descriptor(),
                              {{"SERVER_UNUSED", 0}, {"MAX_MESSAGE_SIZE_BYTES", 16}});
  EXPECT_TRUE(ServerConstants_IsValid(1000));
  EXPECT_FALSE(ServerConstants_IsValid(1));
  EXPECT_TRUE(ServerPublishMessageHeader::Constants_IsValid(16));
  EXPECT_FALSE(ServerPublishMessageHeader::Constants_IsValid(1));

  EXPECT_EQ(vesk_test::importsOf(kFile),
            (std::vector<std::string>{"API/Message/ObjectPath.proto", "API/Message/UndoStatus.proto",
                                      "Database/SoundDatabase.proto", "Database/SoundDatabaseRecord.proto",
                                      "Parameter/Value.proto", "Storage/ObjectInfo.proto"}));
}

// Trace: 0x08 0x05 is field 1 as a varint holding 5; 0x5A is (11 << 3) | 2, the length-delimited
// tag of server_ping, followed by length 0.
TEST(ServerMessagesWire, EnvelopeWritesObjectIdThenKindEvenWhenEmpty) {
  ServerPublishMessage ping;
  ping.set_object_id(5);
  // Selecting the empty kind is what puts 0x5A 0x00 on the wire; without this call only the
  // object_id would be written.
  ping.mutable_server_ping();
  vesk_test::expectExactWire(ping, wireBytes({0x08, 0x05, 0x5A, 0x00}));

  // Kind 600 needs a two-byte tag.
  ServerPublishMessage checkpoint;
  // 600 << 3 | 2 = 4802, whose varint is 0xC2 0x25 (66 with the continuation bit, then 37); the
  // body 0x08 0x07 is checkpoint_id 7. object_id stays 0 and is not written.
  checkpoint.mutable_checkpoint()->set_checkpoint_id(7);
  vesk_test::expectExactWire(checkpoint, wireBytes({0xC2, 0x25, 0x02, 0x08, 0x07}));
}

TEST(ServerMessagesWire, EmptyMessageHasNoKind) {
  ServerPublishMessage message;
  message.set_object_id(9);
  message.mutable_server_quitting();
  // ParseFromString clears the message before reading, so the earlier object_id 9 and quitting
  // kind are gone; an empty input is a valid, empty envelope.
  ASSERT_TRUE(message.ParseFromString(""));
  EXPECT_EQ(message.object_id(), 0);
  EXPECT_EQ(message.server_message_type_case(), ServerPublishMessage::SERVER_MESSAGE_TYPE_NOT_SET);
}

TEST(ServerMessagesWire, LastKindWins) {
  // object_value_changed (41) with a value, then object_info_changed (43).
  const std::string wire = wireBytes({0x08, 0x03, 0xCA, 0x02, 0x04, 0x0A, 0x02, 0x10, 0x02, 0xDA, 0x02, 0x00});
  ServerPublishMessage message;
  ASSERT_TRUE(message.ParseFromString(wire));
  EXPECT_EQ(message.object_id(), 3);
  // Reading a second oneof member discards the first, so only kind 43 remains, and its info stays
  // absent because its body had no bytes.
  EXPECT_EQ(message.server_message_type_case(), ServerPublishMessage::kObjectInfoChanged);
  EXPECT_FALSE(message.has_object_value_changed());
  EXPECT_FALSE(message.object_info_changed().has_info());
}

// 0xEA 0x03 is (61 << 3) | 2 = 490. When the same member arrives twice its bodies merge:
// start_index, a single value, takes the later 3, while the repeated child_object_id appends 5, 6
// and then 7.
TEST(ServerMessagesWire, RepeatedKindMergesIntoOneNotification) {
  // Two object_child_added (61): start 1 with children 5, 6; then start 3 with child 7.
  const std::string wire = wireBytes({0xEA, 0x03, 0x06, 0x08, 0x01, 0x12, 0x02, 0x05, 0x06,
                                      0xEA, 0x03, 0x05, 0x08, 0x03, 0x12, 0x01, 0x07});
  ServerPublishMessage message;
  ASSERT_TRUE(message.ParseFromString(wire));
  ASSERT_EQ(message.server_message_type_case(), ServerPublishMessage::kObjectChildAdded);
  EXPECT_EQ(message.object_child_added().start_index(), 3);
  EXPECT_EQ(std::vector<int64_t>(message.object_child_added().child_object_id().begin(),
                                 message.object_child_added().child_object_id().end()),
            (std::vector<int64_t>{5, 6, 7}));
}

// 0x0A 0x02 0x05 0x09 is field 1 packed, one length-delimited run of two varints. The unpacked
// form repeats tag 0x08 (field 1, varint) for each element, and a one-element packed run followed
// by an unpacked element also reads as [5, 9].
TEST(ServerMessagesWire, RepeatedNumbersArePackedAndAcceptedUnpacked) {
  NotifySoundLibrarySoundAdded added;
  added.add_id_range(5);
  added.add_id_range(9);
  vesk_test::expectExactWire(added, wireBytes({0x0A, 0x02, 0x05, 0x09}));
  vesk_test::expectParsesTo(added, wireBytes({0x08, 0x05, 0x08, 0x09}), wireBytes({0x0A, 0x02, 0x05, 0x09}));
  vesk_test::expectParsesTo(added, wireBytes({0x0A, 0x01, 0x05, 0x08, 0x09}),
                            wireBytes({0x0A, 0x02, 0x05, 0x09}));

  NotifyObjectChildRearranged rearranged;
  rearranged.add_index(1);
  rearranged.add_index(0);
  // Inside a packed list a zero element is still written, here the second index 0.
  vesk_test::expectExactWire(rearranged, wireBytes({0x0A, 0x02, 0x01, 0x00}));

  NotifyPerformanceMixerFeedback feedback;
  feedback.add_feedback_object_id(300);
  // 300 needs two varint bytes, 0xAC 0x02 (44 with the continuation bit, then 2), so the run
  // length is 2 although the list holds one id.
  vesk_test::expectExactWire(feedback, wireBytes({0x0A, 0x02, 0xAC, 0x02}));
}

// An int32 -1 is sign-extended to 64 bits before varint encoding: nine 0xFF bytes and a final
// 0x01. old_child_object_id stays 0 and is left out.
TEST(ServerMessagesWire, NegativeChildIndexTakesTenBytes) {
  NotifyObjectChildChanged changed;
  changed.set_child_index(-1);
  changed.set_new_child_object_id(2);
  vesk_test::expectExactWire(changed, wireBytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0x01, 0x10, 0x02}));
}

TEST(ServerMessagesWire, FieldsOfNestedTypes) {
  ServerPublishMessage valueChanged;
  valueChanged.set_object_id(1);
  auto* change = valueChanged.mutable_object_value_changed();
  // The value body 0x0A 0x02 0x10 0x01 writes int_value -1 as the single byte 0x01, the zigzag
  // form, instead of the ten bytes a plain int32 -1 takes.
  change->mutable_value()->set_int_value(-1);
  change->set_value_as_text("-1");
  vesk_test::expectExactWire(valueChanged,
                             wireBytes({0x08, 0x01, 0xCA, 0x02, 0x08, 0x0A, 0x02, 0x10, 0x01, 0x12, 0x02, '-', '1'}));

  ServerPublishMessage undo;
  undo.set_object_id(4);
  // 0xA2 0x06 is (100 << 3) | 2 = 802; inside it status is field 1 and can_undo is field 1 of the
  // status, giving 0x0A 0x02 0x08 0x01.
  undo.mutable_undo_status_changed()->mutable_status()->set_can_undo(true);
  vesk_test::expectExactWire(undo, wireBytes({0x08, 0x04, 0xA2, 0x06, 0x04, 0x0A, 0x02, 0x08, 0x01}));
}

}  // namespace
