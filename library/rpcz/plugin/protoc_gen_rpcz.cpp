// protoc plugin: protoc --plugin=protoc-gen-rpcz=PATH --rpcz_out=DIR FILE.proto
#include "rpcz_cpp_generator.h"

#include <google/protobuf/compiler/plugin.h>

int main(int argc, char* argv[]) {
  rpcz::rpcz_cpp_generator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
