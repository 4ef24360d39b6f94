# The fuzz build: clang 16 (Debian's clang-16 with libclang-rt-16-dev),
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
#
# Only the parsers of outside input are built, into talvane_fuzz_core, with
# libFuzzer's coverage and both sanitizers: the rest of the program (GTK,
# WebKitGTK, whisper.cpp, ONNX Runtime) is never fed outside bytes by a
# target and would only lengthen the build. A target whose parser lives in
# a file not listed here adds that file (and what it calls) to the list.
# Every tests/fuzz/<name>_fuzz.cpp becomes a program and a test (see
# tests/fuzz/CMakeLists.txt).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TALVANE_FUZZ needs clang: -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16")
endif()

include(${CMAKE_SOURCE_DIR}/cmake/BaseLibraries.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/deps/build_settings.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/deps/ffmpeg.cmake)
list(APPEND TALVANE_CORE_LIBS PkgConfig::TALVANE_FFMPEG)
include(${CMAKE_SOURCE_DIR}/cmake/deps/oniguruma.cmake)
# The built-in skin containers and their publisher key, for the skin readers.
include(${CMAKE_SOURCE_DIR}/cmake/deps/embedded_files.cmake)

file(GLOB TALVANE_FUZZ_TOKENIZER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/tokenizer*.cpp)
set(TALVANE_FUZZ_CORE_SOURCES
  ${TALVANE_FUZZ_TOKENIZER_SOURCES}
  ${CMAKE_SOURCE_DIR}/src/platform/json.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/text.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/fs.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/input_file.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/output_file.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/crypto.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/http_status.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/wav.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/minisign.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/update_feed.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/update_archive.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/processor_load.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/scheduler_groups.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/log_file.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/shell/page_message.cpp
  ${CMAKE_SOURCE_DIR}/src/lib/config.cpp
  ${CMAKE_SOURCE_DIR}/src/lib/events.cpp
  ${CMAKE_SOURCE_DIR}/src/lib/log.cpp
  ${CMAKE_SOURCE_DIR}/src/lib/paths.cpp
  ${CMAKE_SOURCE_DIR}/src/blocks/models/store.cpp
  ${CMAKE_SOURCE_DIR}/src/blocks/models/catalog.cpp
  ${CMAKE_SOURCE_DIR}/src/blocks/publisher/server_list_parse.cpp
  ${CMAKE_SOURCE_DIR}/src/blocks/skins/container.cpp
  ${CMAKE_SOURCE_DIR}/src/blocks/skins/css.cpp
  ${CMAKE_SOURCE_DIR}/src/blocks/skins/design.cpp
  ${CMAKE_SOURCE_DIR}/src/blocks/skins/publish.cpp
  ${CMAKE_SOURCE_DIR}/src/blocks/publisher/state_files.cpp
  ${CMAKE_SOURCE_DIR}/src/blocks/messages/messages.cpp
  ${CMAKE_SOURCE_DIR}/src/blocks/messages/feed_state.cpp
  ${CMAKE_SOURCE_DIR}/src/blocks/messages/inbox.cpp
  ${CMAKE_SOURCE_DIR}/src/blocks/model_notices/state.cpp
  ${CMAKE_SOURCE_DIR}/src/lib/panic.cpp
  ${CMAKE_SOURCE_DIR}/native/decode_audio.cpp)

# Debian's libstdc++ 12 declares std::expected only when __cpp_concepts
# reads 202002; clang 16 reports 201907 although it compiles everything
# <expected> needs.
set(TALVANE_FUZZ_CXX_FIXES -D__cpp_concepts=202002L -Wno-macro-redefined)
set(TALVANE_FUZZ_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
add_library(talvane_fuzz_core STATIC ${TALVANE_FUZZ_CORE_SOURCES})
target_include_directories(talvane_fuzz_core PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
target_compile_options(talvane_fuzz_core PUBLIC ${TALVANE_FUZZ_CXX_FIXES} ${TALVANE_FUZZ_SANITIZE}
  PRIVATE -fsanitize=fuzzer-no-link)
target_link_options(talvane_fuzz_core INTERFACE ${TALVANE_FUZZ_SANITIZE})
# The base libraries, the build settings, FFmpeg and oniguruma.
target_link_libraries(talvane_fuzz_core PUBLIC ${TALVANE_CORE_LIBS})

include(CTest)
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fuzz ${CMAKE_BINARY_DIR}/tests/fuzz)
