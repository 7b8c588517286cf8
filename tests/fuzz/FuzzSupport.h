// Helpers shared by the client library's fuzz targets.
#pragma once

#include <google/protobuf/stubs/logging.h>

#include <cstdio>
#include <cstdlib>

namespace FuzzSupport
{

// A broken invariant: report it and stop, so that libFuzzer keeps the input.
[[noreturn]] inline void fail (const char* target, const char* what)
{
    std::fprintf (stderr, "%s: %s\n", target, what);
    std::abort();
}

// Inputs that do not parse are the common case; protobuf's own complaint
// about each (invalid UTF-8 in a text field) would drown the fuzzer's output.
inline void quietProtobuf()
{
    google::protobuf::SetLogHandler (nullptr);
}

} // namespace FuzzSupport
