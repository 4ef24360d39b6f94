# The bare whisper.cpp build of tools/bare_whisper as an external project:
# its own CMake project with CMAKE_BUILD_TYPE=Release, so its flags are
# whisper.cpp's and not ours, and the benchmarks' ratios show a regression
# of ours. TALVANE_BARE_WHISPER is the program's path. Its inner build runs
# TALVANE_BARE_WHISPER_JOBS compile jobs beside the outer build's. Its own
# output (whisper.cpp's, with its own compiler warnings) goes to log files in
# its stamp directory and is printed only when a step fails.
include(ExternalProject)

set(TALVANE_BARE_WHISPER_JOBS 2 CACHE STRING "Compile jobs of the bare whisper.cpp build")
set(TALVANE_BARE_WHISPER_DIR ${CMAKE_BINARY_DIR}/bare_whisper)
set(TALVANE_BARE_WHISPER ${TALVANE_BARE_WHISPER_DIR}/bin/bare_whisper)

set(_talvane_bare_args
  -DCMAKE_BUILD_TYPE=Release
  -DTALVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
  -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
if(CMAKE_C_COMPILER_LAUNCHER)
  list(APPEND _talvane_bare_args -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER})
endif()
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(APPEND _talvane_bare_args -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

ExternalProject_Add(bare_whisper
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/bare_whisper
  BINARY_DIR ${TALVANE_BARE_WHISPER_DIR}
  CMAKE_ARGS ${_talvane_bare_args}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${TALVANE_BARE_WHISPER_JOBS}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${TALVANE_BARE_WHISPER}
  INSTALL_COMMAND ""
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON
  EXCLUDE_FROM_ALL ON)
