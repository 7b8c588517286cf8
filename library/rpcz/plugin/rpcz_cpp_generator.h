#pragma once

#include <google/protobuf/compiler/code_generator.h>

#include <string>

namespace rpcz {

// Writes the client stubs of every service of a schema file: NAME.rpcz.h and
// NAME.rpcz.cc next to protoc's NAME.pb.h. Files without a service get none.
class rpcz_cpp_generator : public google::protobuf::compiler::CodeGenerator {
 public:
  bool Generate(const google::protobuf::FileDescriptor* file, const std::string& parameter,
                google::protobuf::compiler::GeneratorContext* context, std::string* error) const override;

  uint64_t GetSupportedFeatures() const override { return FEATURE_PROTO3_OPTIONAL; }
};

}  // namespace rpcz
