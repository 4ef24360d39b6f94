# Fixtures of the recognition tests, made at build time into the build tree
# and never committed:
# - the scripted Whisper model (tools/make_test_whisper_model.cpp): decodes
#   "привет мир это проверка" for any audio; its path is TALVANE_SCRIPTED_MODEL;
# - test speech from espeak-ng and sox (tests/asr/make_test_speech.sh) in
#   TALVANE_TEST_SPEECH_DIR;
# - asr_lookup_probe, a program placed inside a bundle-like directory so the
#   model lookup's bundle step can be tested without touching the build's
#   own bundle directory.
#
# Tests that run whisper.cpp or the voice-activity model go into a test
# program made by talvane_ggml_tests() instead of talvane_tests: ggml's
# worker threads wait for each other by spinning, so several such tests
# side by side on a busy machine slow each other down a hundredfold. Their
# tests share one ctest resource lock and run one at a time.
add_executable(make_test_whisper_model ${CMAKE_SOURCE_DIR}/tools/make_test_whisper_model.cpp)
target_link_libraries(make_test_whisper_model PRIVATE ggml)
set_target_properties(make_test_whisper_model PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(TALVANE_TEST_MODELS_DIR ${CMAKE_BINARY_DIR}/test_models)
set(TALVANE_SCRIPTED_MODEL ${TALVANE_TEST_MODELS_DIR}/ggml-scripted.bin)
add_custom_command(
  OUTPUT ${TALVANE_SCRIPTED_MODEL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TALVANE_TEST_MODELS_DIR}
  COMMAND make_test_whisper_model scripted ${TALVANE_SCRIPTED_MODEL}
  DEPENDS make_test_whisper_model
  COMMENT "Generating the scripted test Whisper model"
  VERBATIM)

set(TALVANE_TEST_SPEECH_DIR ${CMAKE_BINARY_DIR}/test_speech)
set(TALVANE_TEST_SPEECH_FILES speech speech_padded noise tone bench_5s bench_30s)
list(TRANSFORM TALVANE_TEST_SPEECH_FILES PREPEND ${TALVANE_TEST_SPEECH_DIR}/)
list(TRANSFORM TALVANE_TEST_SPEECH_FILES APPEND .f32)
add_custom_command(
  OUTPUT ${TALVANE_TEST_SPEECH_FILES}
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/asr/make_test_speech.sh ${TALVANE_TEST_SPEECH_DIR}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/asr/make_test_speech.sh
  COMMENT "Synthesising test speech"
  VERBATIM)

add_custom_target(asr_test_fixtures ALL DEPENDS ${TALVANE_SCRIPTED_MODEL} ${TALVANE_TEST_SPEECH_FILES})
add_dependencies(talvane_tests asr_test_fixtures)

set(TALVANE_LOOKUP_PROBE_CONTENTS ${CMAKE_BINARY_DIR}/test_bundle/Contents)
add_executable(asr_lookup_probe ${CMAKE_CURRENT_SOURCE_DIR}/support/asr_lookup_probe.cpp)
target_link_libraries(asr_lookup_probe PRIVATE talvane_core)
set_target_properties(asr_lookup_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TALVANE_LOOKUP_PROBE_CONTENTS}/MacOS)
add_dependencies(talvane_tests asr_lookup_probe)

set(TALVANE_ASR_FIXTURE_DEFINITIONS
  TALVANE_SCRIPTED_MODEL="${TALVANE_SCRIPTED_MODEL}"
  TALVANE_TEST_SPEECH_DIR="${TALVANE_TEST_SPEECH_DIR}")
target_compile_definitions(talvane_tests PRIVATE
  ${TALVANE_ASR_FIXTURE_DEFINITIONS}
  TALVANE_LOOKUP_PROBE="${TALVANE_LOOKUP_PROBE_CONTENTS}/MacOS/asr_lookup_probe"
  TALVANE_LOOKUP_PROBE_CONTENTS="${TALVANE_LOOKUP_PROBE_CONTENTS}")

# talvane_ggml_tests(NAME SOURCES...): a GoogleTest program whose tests use
# whisper.cpp models; they see the fixtures above and run one at a time.
function(talvane_ggml_tests name)
  if(TALVANE_SANITIZE)
    return()  # whisper.cpp-heavy: the normal build runs them
  endif()
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE talvane_core GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${TALVANE_ASR_FIXTURE_DEFINITIONS}
    TALVANE_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  add_dependencies(${name} asr_test_fixtures)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120 RESOURCE_LOCK ggml_threads)
endfunction()

file(GLOB TALVANE_ASR_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/asr/*_test.cpp)
talvane_ggml_tests(talvane_asr_tests ${TALVANE_ASR_TEST_SOURCES})

# The recognition benchmark (not run by ctest): a bare Release-built
# whisper.cpp run (tools/bare_whisper) against transcribe on the
# "tiny"-sized scripted model and the generated speech. Run
# build/tools/bench_asr.
set(TALVANE_BENCH_MODEL ${TALVANE_TEST_MODELS_DIR}/ggml-tiny-scripted.bin)
add_custom_command(
  OUTPUT ${TALVANE_BENCH_MODEL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TALVANE_TEST_MODELS_DIR}
  COMMAND make_test_whisper_model tiny ${TALVANE_BENCH_MODEL}
  DEPENDS make_test_whisper_model
  COMMENT "Generating the tiny-sized scripted Whisper model"
  VERBATIM)
add_custom_target(bench_asr_fixtures ALL DEPENDS ${TALVANE_BENCH_MODEL} ${TALVANE_TEST_SPEECH_FILES})

include(${CMAKE_SOURCE_DIR}/cmake/bare_whisper.cmake)

# talvane_bench_tool(NAME SOURCE): a benchmark program in build/tools that
# runs on the "tiny"-sized model and the generated speech, beside the bare
# Release-built whisper.cpp program. It loads ggml's processor-kernel
# libraries from TALVANE_GGML_BACKEND_DIR (build/bin).
function(talvane_bench_tool name source)
  if(TALVANE_SANITIZE)
    return()  # benchmarks measure the normal build
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE talvane_core)
  target_compile_definitions(${name} PRIVATE
    TALVANE_BENCH_MODEL="${TALVANE_BENCH_MODEL}"
    TALVANE_TEST_SPEECH_DIR="${TALVANE_TEST_SPEECH_DIR}"
    TALVANE_BARE_WHISPER="${TALVANE_BARE_WHISPER}"
    TALVANE_GGML_BACKEND_DIR="${TALVANE_GGML_BACKEND_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  add_dependencies(${name} bench_asr_fixtures bare_whisper)
endfunction()
talvane_bench_tool(bench_asr ${CMAKE_SOURCE_DIR}/tools/bench_asr.cpp)
if(TARGET bench_asr)
  # --scenarios runs the bench program beside its own runs.
  target_compile_definitions(bench_asr PRIVATE TALVANE_BENCH_PROGRAM="$<TARGET_FILE:bench>")
  add_dependencies(bench_asr bench)
endif()
