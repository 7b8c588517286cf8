// Helpers for tests that pin protocol messages to exact bytes on the wire.
#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

namespace vesk_test {

// Bytes written as numbers, so that golden data reads like a hex dump.
inline std::string wireBytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

inline std::string hexBytes(const std::string& data) {
  std::string out;
  char buf[4];
  for (unsigned char c : data) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

// The message serializes to exactly `expected`, and those bytes parse back
// into an equal message with every field known to the schema: a field with
// the wrong number would otherwise slip through as an unknown field.
inline void expectExactWire(const google::protobuf::Message& built, const std::string& expected) {
  EXPECT_EQ(hexBytes(built.SerializeAsString()), hexBytes(expected));

  std::unique_ptr<google::protobuf::Message> parsed(built.New());
  ASSERT_TRUE(parsed->ParseFromString(expected));
  EXPECT_EQ(parsed->GetReflection()->GetUnknownFields(*parsed).field_count(), 0);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(built, *parsed))
      << "parsed back: " << parsed->ShortDebugString();
}

// `wire` (for example a peer's unpacked form) parses into a message equal to
// `expected`, which then serializes in its canonical form `canonical`.
inline void expectParsesTo(const google::protobuf::Message& expected, const std::string& wire,
                           const std::string& canonical) {
  std::unique_ptr<google::protobuf::Message> parsed(expected.New());
  ASSERT_TRUE(parsed->ParseFromString(wire));
  EXPECT_EQ(parsed->GetReflection()->GetUnknownFields(*parsed).field_count(), 0);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(expected, *parsed))
      << "parsed: " << parsed->ShortDebugString();
  EXPECT_EQ(hexBytes(parsed->SerializeAsString()), hexBytes(canonical));
}

}  // namespace vesk_test
