# JUCE's module sources are compiled once into one static library shared by the
# application, its tests and the discovery front end. They get no project
# warnings; dependants see JUCE's include dirs and definitions.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

add_library(vesk_juce STATIC)
target_link_libraries(vesk_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_graphics juce::juce_gui_basics
  PUBLIC
    juce::pkgconfig_JUCE_CURL_LINUX_DEPS juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
target_compile_definitions(vesk_juce PUBLIC
  JUCE_WEB_BROWSER=0 JUCE_USE_CURL=1 JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_REPORT_APP_USAGE=0 JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 JUCE_STANDALONE_APPLICATION=1
  $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>)
target_compile_options(vesk_juce PRIVATE -w)
target_include_directories(vesk_juce SYSTEM INTERFACE
  $<TARGET_PROPERTY:vesk_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(vesk_juce INTERFACE
  $<TARGET_PROPERTY:vesk_juce,COMPILE_DEFINITIONS>)
