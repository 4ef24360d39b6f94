# The dictation latency benchmark (not run by ctest): second hotkey press to
# paste keystroke, one-shot and streaming, against a bare whisper.cpp run,
# on the "tiny"-sized scripted model and the generated speech of
# asr_models.cmake; and the first press to the first captured sample
# against the bare PortAudio start (tools/bare_portaudio.cpp). Run
# build/tools/bench_dictation.
if(NOT TALVANE_SANITIZE)
  add_executable(bare_portaudio ${CMAKE_SOURCE_DIR}/tools/bare_portaudio.cpp)
  target_link_libraries(bare_portaudio PRIVATE PkgConfig::TALVANE_AUDIO)
  set_target_properties(bare_portaudio PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endif()
talvane_bench_tool(bench_dictation ${CMAKE_SOURCE_DIR}/tools/bench_dictation.cpp)
if(TARGET bench_dictation)
  target_compile_definitions(bench_dictation PRIVATE TALVANE_BARE_PORTAUDIO="$<TARGET_FILE:bare_portaudio>")
  add_dependencies(bench_dictation bare_portaudio)
endif()

# The bare WebKitGTK application that tools/app_memory.sh measures beside
# the application (tools/bare_webview.cpp).
if(NOT TALVANE_SANITIZE)
  add_executable(bare_webview ${CMAKE_SOURCE_DIR}/tools/bare_webview.cpp)
  target_link_libraries(bare_webview PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
  set_target_properties(bare_webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endif()
