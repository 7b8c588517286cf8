// Checks generated message descriptors against field tables written the way
// the protocol documents them: "number name [repeated] type [deprecated]"
// entries separated by ";", in declaration order, for example
//   "1 result QueryResult; 2 file_node repeated GetFileListResponse.FileNode".
// Message and enum types may be named by any dotted suffix of their full name.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vesk_test {

struct MessageFields {
  const char* message;  // relative to the file's package, e.g. "GetFileListResponse.FileNode"
  const char* fields;
};

namespace detail {

struct FieldEntry {
  int number = 0;
  std::string name;
  bool repeated = false;
  std::string type;
  bool deprecated = false;
  std::string text;
};

inline std::vector<FieldEntry> parseFieldTable(const std::string& table) {
  std::vector<FieldEntry> entries;
  std::stringstream all(table);
  std::string item;
  while (std::getline(all, item, ';')) {
    std::stringstream words(item);
    std::vector<std::string> w;
    std::string word;
    while (words >> word) w.push_back(word);
    if (w.empty()) continue;
    FieldEntry e;
    e.text = item;
    size_t i = 0;
    e.number = std::stoi(w.at(i++));
    e.name = w.at(i++);
    if (w.at(i) == "repeated") {
      e.repeated = true;
      ++i;
    }
    e.type = w.at(i++);
    if (i < w.size() && w[i] == "deprecated") {
      e.deprecated = true;
      ++i;
    }
    EXPECT_EQ(i, w.size()) << "malformed table entry: " << item;
    entries.push_back(e);
  }
  return entries;
}

inline std::string typeOf(const google::protobuf::FieldDescriptor* f) {
  using google::protobuf::FieldDescriptor;
  if (f->type() == FieldDescriptor::TYPE_MESSAGE) return f->message_type()->full_name();
  if (f->type() == FieldDescriptor::TYPE_ENUM) return f->enum_type()->full_name();
  return f->type_name();
}

inline bool typeMatches(const std::string& actual, const std::string& wanted) {
  if (actual == wanted) return true;
  return actual.size() > wanted.size() &&
         actual.compare(actual.size() - wanted.size(), wanted.size(), wanted) == 0 &&
         actual[actual.size() - wanted.size() - 1] == '.';
}

inline void collectMessages(const google::protobuf::Descriptor* d, std::set<std::string>& out) {
  out.insert(d->full_name());
  for (int i = 0; i < d->nested_type_count(); ++i) collectMessages(d->nested_type(i), out);
}

}  // namespace detail

// The fields of `message`: numbers, names, labels, types and declaration order,
// with no field beyond the table and no field option but the listed ones.
inline void expectFields(const google::protobuf::Descriptor* message, const char* table) {
  const std::vector<detail::FieldEntry> entries = detail::parseFieldTable(table);
  SCOPED_TRACE(message->full_name());
  EXPECT_EQ(message->field_count(), static_cast<int>(entries.size()));
  for (size_t i = 0; i < entries.size() && static_cast<int>(i) < message->field_count(); ++i) {
    const detail::FieldEntry& e = entries[i];
    const google::protobuf::FieldDescriptor* f = message->field(static_cast<int>(i));
    SCOPED_TRACE(e.text);
    EXPECT_EQ(f->number(), e.number);
    EXPECT_EQ(f->name(), e.name);
    EXPECT_EQ(f->is_repeated(), e.repeated);
    EXPECT_TRUE(detail::typeMatches(detail::typeOf(f), e.type)) << "actual type " << detail::typeOf(f);
    EXPECT_EQ(f->options().deprecated(), e.deprecated);
    google::protobuf::FieldOptions expected;
    if (e.deprecated) expected.set_deprecated(true);
    EXPECT_EQ(f->options().SerializeAsString(), expected.SerializeAsString())
        << "unexpected field option: " << f->options().ShortDebugString();
  }
}

// Every message of the file, nested ones included, is in `rows` and matches
// its row. With `declarationOrder`, the rows also give the order in which the
// file declares its top-level messages and each message its nested ones.
inline void expectMessageTable(const char* fileName, const std::vector<MessageFields>& rows,
                               bool declarationOrder) {
  const google::protobuf::DescriptorPool* pool = google::protobuf::DescriptorPool::generated_pool();
  const google::protobuf::FileDescriptor* file = pool->FindFileByName(fileName);
  ASSERT_NE(file, nullptr) << fileName;

  std::set<std::string> declared;
  for (int i = 0; i < file->message_type_count(); ++i)
    detail::collectMessages(file->message_type(i), declared);

  std::set<std::string> listed;
  std::vector<std::string> topLevel;
  for (const MessageFields& row : rows) {
    const std::string fullName = file->package() + "." + row.message;
    listed.insert(fullName);
    const google::protobuf::Descriptor* d = pool->FindMessageTypeByName(fullName);
    if (d == nullptr) {
      ADD_FAILURE() << "message not found: " << fullName;
      continue;
    }
    EXPECT_EQ(d->file(), file) << fullName;
    expectFields(d, row.fields);
    if (d->containing_type() == nullptr) {
      topLevel.push_back(d->name());
    } else if (declarationOrder) {
      // Nested rows follow their parent's nested list in order.
      const google::protobuf::Descriptor* parent = d->containing_type();
      int before = 0;
      for (const MessageFields& other : rows) {
        if (&other == &row) break;
        const auto* o = pool->FindMessageTypeByName(file->package() + "." + other.message);
        if (o != nullptr && o->containing_type() == parent) ++before;
      }
      EXPECT_EQ(d->index(), before) << fullName << " declared out of order";
    }
  }
  EXPECT_EQ(declared, listed) << fileName << ": messages differ from the table";

  if (declarationOrder) {
    std::vector<std::string> fileOrder;
    for (int i = 0; i < file->message_type_count(); ++i) fileOrder.push_back(file->message_type(i)->name());
    EXPECT_EQ(fileOrder, topLevel) << fileName << ": top-level declaration order";
  }
}

struct EnumValue {
  const char* name;
  int number;
};

// The enum declares exactly these values, in this order.
inline void expectEnumValues(const google::protobuf::EnumDescriptor* e,
                             const std::vector<EnumValue>& values) {
  ASSERT_NE(e, nullptr);
  SCOPED_TRACE(e->full_name());
  ASSERT_EQ(e->value_count(), static_cast<int>(values.size()));
  for (int i = 0; i < e->value_count(); ++i) {
    EXPECT_EQ(e->value(i)->name(), values[i].name);
    EXPECT_EQ(e->value(i)->number(), values[i].number) << values[i].name;
  }
}

}  // namespace vesk_test
