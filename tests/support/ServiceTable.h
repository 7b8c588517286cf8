// Checks a service of a generated schema file against a table of its methods.
// The position of a method is its index on the wire, so order matters.
#pragma once

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk_test {

struct ServiceMethod {
  int index;
  const char* name;
  const char* request;   // full name
  const char* response;  // full name
};

inline void expectOnlyService(const char* fileName, const char* serviceFullName,
                              const std::vector<ServiceMethod>& methods) {
  const google::protobuf::FileDescriptor* file =
      google::protobuf::DescriptorPool::generated_pool()->FindFileByName(fileName);
  ASSERT_NE(file, nullptr) << fileName;
  // Stubs take the file's first service, so it has to be the only one.
  ASSERT_EQ(file->service_count(), 1);
  const google::protobuf::ServiceDescriptor* service = file->service(0);
  EXPECT_EQ(service->full_name(), serviceFullName);
  ASSERT_EQ(service->method_count(), static_cast<int>(methods.size()));
  for (const ServiceMethod& m : methods) {
    SCOPED_TRACE(m.name);
    ASSERT_LT(m.index, service->method_count());
    const google::protobuf::MethodDescriptor* method = service->method(m.index);
    EXPECT_EQ(method->index(), m.index);
    EXPECT_EQ(method->name(), m.name);
    EXPECT_EQ(method->input_type()->full_name(), m.request);
    EXPECT_EQ(method->output_type()->full_name(), m.response);
    EXPECT_FALSE(method->client_streaming());
    EXPECT_FALSE(method->server_streaming());
  }
}

inline std::vector<std::string> importsOf(const char* fileName) {
  std::vector<std::string> names;
  const google::protobuf::FileDescriptor* file =
      google::protobuf::DescriptorPool::generated_pool()->FindFileByName(fileName);
  if (file == nullptr) return names;
  for (int i = 0; i < file->dependency_count(); ++i) names.push_back(file->dependency(i)->name());
  return names;
}

}  // namespace vesk_test
