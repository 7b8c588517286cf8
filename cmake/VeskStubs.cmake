# Service stubs: every schema file that declares a service gets NAME.rpcz.h and
# NAME.rpcz.cc next to its generated messages, written at build time by the
# project's own protoc plugin (library/rpcz/plugin). Sets VESK_STUB_SOURCES.
# Needs VESK_PROTO_FILES and VESK_GENERATED_DIR (cmake/VeskProtocol.cmake).

if(Protobuf_PROTOC_LIBRARY)
  set(VESK_PROTOC_LIBRARY ${Protobuf_PROTOC_LIBRARY})
else()
  find_library(VESK_PROTOC_LIBRARY NAMES protoc REQUIRED)
endif()

add_executable(protoc-gen-rpcz
  ${CMAKE_SOURCE_DIR}/library/rpcz/plugin/protoc_gen_rpcz.cpp
  ${CMAKE_SOURCE_DIR}/library/rpcz/plugin/rpcz_cpp_generator.cpp)
target_link_libraries(protoc-gen-rpcz PRIVATE ${VESK_PROTOC_LIBRARY} protobuf::libprotobuf Threads::Threads)
target_include_directories(protoc-gen-rpcz PRIVATE ${Protobuf_INCLUDE_DIRS})
vesk_warnings(protoc-gen-rpcz)
# A build tool: no sanitizer or fuzzer instrumentation, whatever the variant.
target_compile_options(protoc-gen-rpcz PRIVATE -fno-sanitize=all)
target_link_options(protoc-gen-rpcz PRIVATE -fno-sanitize=all)

set(VESK_STUB_SOURCES "")
foreach(proto IN LISTS VESK_PROTO_FILES)
  file(STRINGS ${proto} services REGEX "^[ \t]*service[ \t]+[A-Za-z_]")
  if(NOT services)
    continue()
  endif()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${proto})
  string(REGEX REPLACE "\\.proto$" "" base ${rel})
  set(header ${VESK_GENERATED_DIR}/${base}.rpcz.h)
  set(source ${VESK_GENERATED_DIR}/${base}.rpcz.cc)
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${Protobuf_PROTOC_EXECUTABLE}
            --plugin=protoc-gen-rpcz=$<TARGET_FILE:protoc-gen-rpcz>
            --rpcz_out=${VESK_GENERATED_DIR}
            -I${CMAKE_SOURCE_DIR}
            ${rel}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    # Imports are parsed too, so any schema change may matter.
    DEPENDS ${VESK_PROTO_FILES} protoc-gen-rpcz
    COMMENT "Generating service stubs for ${rel}"
    VERBATIM)
  list(APPEND VESK_STUB_SOURCES ${header} ${source})
endforeach()
