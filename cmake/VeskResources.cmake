# The updater's embedded resources, built into the static library
# vesk_updater_resources with the lookup table BinaryData::getNamedResource:
#   Roboto-Regular.ttf      Debian's fonts-roboto, as it is
#   NotoSansJP-Regular.ttf  the Japanese face of Debian's fonts-noto-cjk
#                           collection, cut down by python3-fonttools
#   *.png                   drawn by vesk-draw-resource-images at build time
#   ja-JP.txt               the Japanese translation table, in the source tree
#
# juce_add_binary_data cannot take files made at build time (it checks that
# they exist at configure time and its juceaide step depends only on the list
# of names), so this runs the same juceaide step with real dependencies.

set(vesk_res_src ${CMAKE_SOURCE_DIR}/Products/Common/Applications/SystemUtilities/SystemUpdater/Resources)
set(vesk_res_out ${CMAKE_BINARY_DIR}/resources/SystemUpdater)

find_file(VESK_ROBOTO_REGULAR Roboto-Regular.ttf
          PATHS /usr/share/fonts/truetype/roboto
          PATH_SUFFIXES unhinted/RobotoTTF unhinted hinted NO_DEFAULT_PATH REQUIRED)
find_file(VESK_ROBOTO_MEDIUM Roboto-Medium.ttf
          PATHS /usr/share/fonts/truetype/roboto
          PATH_SUFFIXES unhinted/RobotoTTF unhinted hinted NO_DEFAULT_PATH REQUIRED)
find_file(VESK_NOTO_CJK_COLLECTION NotoSansCJK-Regular.ttc
          PATHS /usr/share/fonts/opentype/noto NO_DEFAULT_PATH REQUIRED)

# Debian's fonttools lives in the system Python, which may not be the first
# python3 on the PATH.
if(NOT VESK_FONTTOOLS_PYTHON)
  find_program(vesk_path_python3 python3)
  foreach(candidate /usr/bin/python3 ${vesk_path_python3})
    if(EXISTS "${candidate}")
      execute_process(COMMAND ${candidate} -c "import fontTools.subset"
                      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
      if(rc EQUAL 0)
        set(VESK_FONTTOOLS_PYTHON ${candidate} CACHE FILEPATH "python3 with fontTools")
        break()
      endif()
    endif()
  endforeach()
  if(NOT VESK_FONTTOOLS_PYTHON)
    message(FATAL_ERROR "No python3 with fontTools: install python3-fonttools (scripts/install-deps.sh)")
  endif()
endif()

add_custom_command(
  OUTPUT ${vesk_res_out}/NotoSansJP-Regular.ttf
  COMMAND ${VESK_FONTTOOLS_PYTHON} ${vesk_res_src}/ExtractJapaneseFont.py
          ${VESK_NOTO_CJK_COLLECTION} ${vesk_res_out}/NotoSansJP-Regular.ttf ${vesk_res_src}/ja-JP.txt
  DEPENDS ${vesk_res_src}/ExtractJapaneseFont.py ${VESK_NOTO_CJK_COLLECTION} ${vesk_res_src}/ja-JP.txt
  COMMENT "Extracting the Japanese face of Noto Sans CJK"
  VERBATIM)

add_executable(vesk-draw-resource-images ${vesk_res_src}/DrawResourceImages.cpp)
target_link_libraries(vesk-draw-resource-images PRIVATE vesk_juce)
vesk_warnings(vesk-draw-resource-images)

set(vesk_res_images
    ${vesk_res_out}/iconArrowDown.png ${vesk_res_out}/VeskLogo-small.png
    ${vesk_res_out}/VeskSystemUpdater.png ${vesk_res_out}/vesk-usb-system-updater-icon.png)
add_custom_command(
  OUTPUT ${vesk_res_images}
  COMMAND vesk-draw-resource-images ${vesk_res_out} ${VESK_ROBOTO_MEDIUM}
  DEPENDS vesk-draw-resource-images ${VESK_ROBOTO_MEDIUM}
  COMMENT "Drawing the updater's images"
  VERBATIM)

# The same files and order as the resource table in BinaryData.cpp.
set(vesk_res_files
    ${vesk_res_out}/NotoSansJP-Regular.ttf ${VESK_ROBOTO_REGULAR}
    ${vesk_res_out}/iconArrowDown.png ${vesk_res_out}/VeskLogo-small.png
    ${vesk_res_src}/ja-JP.txt ${vesk_res_out}/vesk-usb-system-updater-icon.png
    ${vesk_res_out}/VeskSystemUpdater.png)

set(vesk_res_generated ${CMAKE_BINARY_DIR}/resources/SystemUpdaterBytes)
set(vesk_res_sources "")
list(LENGTH vesk_res_files vesk_res_count)
foreach(i RANGE 1 ${vesk_res_count})
  list(APPEND vesk_res_sources ${vesk_res_generated}/BinaryData${i}.cpp)
endforeach()
list(JOIN vesk_res_files "\n" vesk_res_list)
# Rewritten only when it changes, so a re-run of CMake embeds nothing anew.
file(CONFIGURE OUTPUT ${vesk_res_generated}/input_file_list CONTENT "${vesk_res_list}\n" @ONLY)

add_custom_command(
  OUTPUT ${vesk_res_sources} ${vesk_res_generated}/VeskResourceBytes.h
  COMMAND juce::juceaide binarydata VeskResourceBytes VeskResourceBytes.h
          ${vesk_res_generated} ${vesk_res_generated}/input_file_list
  DEPENDS ${vesk_res_files} ${vesk_res_generated}/input_file_list
  COMMENT "Embedding the updater's resources"
  VERBATIM)

add_library(vesk_updater_resources STATIC ${vesk_res_sources} ${vesk_res_src}/BinaryData.cpp)
target_include_directories(vesk_updater_resources PRIVATE ${vesk_res_generated} ${CMAKE_SOURCE_DIR})
vesk_warnings(vesk_updater_resources)
# juceaide's own output is not ours to keep warning-free.
set_source_files_properties(${vesk_res_sources} PROPERTIES COMPILE_OPTIONS -w)
