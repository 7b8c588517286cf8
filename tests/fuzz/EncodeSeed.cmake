# Turns one seed written in protobuf text format into the binary message a
# fuzz target reads. The seed names its schema file and message in its header:
#   # proto-file: Parameter/Value.proto
#   # proto-message: VeskProtocolMessage.Value
# Run as: cmake -DPROTOC=... -DIMPORT_ROOT=... -DINPUT=... -DOUTPUT=... -P EncodeSeed.cmake
file(READ "${INPUT}" text)
string(REGEX MATCH "# proto-file: ([^\n]+)" found_file "${text}")
set(proto_file "${CMAKE_MATCH_1}")
string(REGEX MATCH "# proto-message: ([A-Za-z0-9_.]+)" found_message "${text}")
set(proto_message "${CMAKE_MATCH_1}")
if(NOT found_file OR NOT found_message)
  message(FATAL_ERROR "${INPUT}: the header names no proto-file and proto-message")
endif()
execute_process(COMMAND "${PROTOC}" "--encode=${proto_message}" -I "${IMPORT_ROOT}" "${proto_file}"
                INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}" ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${INPUT}: ${errors}")
endif()
