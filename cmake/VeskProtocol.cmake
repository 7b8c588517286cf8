# Every .proto file in the schema folders becomes part of one library.
set(VESK_SCHEMA_DIRS API/Message API/Client Parameter Storage Database SubRate/Modulation
    Products/Common/MainLib library/rpcz)
set(VESK_PROTO_FILES "")
foreach(dir IN LISTS VESK_SCHEMA_DIRS)
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.proto)
  list(APPEND VESK_PROTO_FILES ${found})
endforeach()

set(VESK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${VESK_GENERATED_DIR})

add_library(vesk_protocol_messages STATIC ${VESK_PROTO_FILES})
target_link_libraries(vesk_protocol_messages PUBLIC protobuf::libprotobuf)
target_include_directories(vesk_protocol_messages PUBLIC ${VESK_GENERATED_DIR} ${Protobuf_INCLUDE_DIRS})
protobuf_generate(TARGET vesk_protocol_messages LANGUAGE cpp
                  IMPORT_DIRS ${CMAKE_SOURCE_DIR}
                  PROTOC_OUT_DIR ${VESK_GENERATED_DIR})

# Services are looked up by schema file name in the generated descriptor pool, so
# every schema file must be linked in, also those no code names directly.
add_library(vesk_protocol INTERFACE)
target_link_libraries(vesk_protocol INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vesk_protocol_messages>")
