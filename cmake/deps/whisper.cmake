# whisper.cpp with its ggml, built from the pinned source tree that
# scripts/deps/fetch-whisper.sh puts into third_party/whisper.cpp, with the
# portable settings of cmake/whisper_settings.cmake.
include(${CMAKE_SOURCE_DIR}/cmake/whisper_settings.cmake)

set(TALVANE_WHISPER_DIR ${TALVANE_THIRD_PARTY}/whisper.cpp)
if(NOT EXISTS ${TALVANE_WHISPER_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "whisper.cpp is missing in ${TALVANE_WHISPER_DIR}: run scripts/bootstrap.sh")
endif()
add_subdirectory(${TALVANE_WHISPER_DIR} ${CMAKE_BINARY_DIR}/third_party/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
# Nothing else of the build is shared.
set(BUILD_SHARED_LIBS OFF)

# The shared libraries whisper.cpp's tree defines, and the processor-kernel
# libraries. whisper.cpp writes them all into build/bin beside the programs,
# where the programs load the kernels from; build-tree tools elsewhere name
# that directory through TALVANE_GGML_BACKEND_DIR.
set(TALVANE_WHISPER_LIBRARIES whisper ggml ggml-base)
talvane_ggml_cpu_variants(${TALVANE_WHISPER_DIR} TALVANE_GGML_CPU_VARIANTS)
list(GET TALVANE_GGML_CPU_VARIANTS 0 _talvane_first_variant)
get_target_property(TALVANE_GGML_BACKEND_DIR ${_talvane_first_variant} LIBRARY_OUTPUT_DIRECTORY)
if(NOT TALVANE_GGML_BACKEND_DIR STREQUAL CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  message(FATAL_ERROR "ggml's kernel libraries go to ${TALVANE_GGML_BACKEND_DIR}, not beside the programs in ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endif()

# Recognition runs at full optimisation whatever the project's build type:
# -O3, as whisper.cpp's own Release build compiles it (RelWithDebInfo would
# give -O2 and a quarter slower recognition). Target options come after the
# build type's flags, so -O3 wins and the debug information stays.
# tools/bench_asr shows a regression here as a ratio against the bare
# Release build of the same source.
foreach(target IN LISTS TALVANE_WHISPER_LIBRARIES TALVANE_GGML_CPU_VARIANTS)
  target_compile_options(${target} PRIVATE -O3)
endforeach()
# At -O3 GCC 12 sees a write past an array in the repacking code's unrolled
# loops that no run reaches; silence that one warning in those libraries.
foreach(target IN LISTS TALVANE_GGML_CPU_VARIANTS)
  target_compile_options(${target} PRIVATE -Wno-stringop-overflow)
endforeach()

list(APPEND TALVANE_CORE_LIBS whisper)
