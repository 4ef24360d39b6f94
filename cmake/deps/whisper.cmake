# whisper.cpp with its ggml, built from the pinned source tree that
# scripts/deps/fetch-whisper.sh puts into third_party/whisper.cpp.
#
# ggml is built for portable AVX2 (a native build dies on other CPUs and
# under valgrind) and without OpenMP (its thread pool spun many times
# slower on these machines than ggml's own).
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_SHARED_LIBS OFF)
set(WHISPER_BUILD_TESTS OFF)
set(WHISPER_BUILD_EXAMPLES OFF)
set(WHISPER_BUILD_SERVER OFF)
set(WHISPER_ALL_WARNINGS OFF)
set(WHISPER_CURL OFF)
set(WHISPER_SDL2 OFF)
set(GGML_NATIVE OFF)
set(GGML_OPENMP OFF)
set(GGML_BLAS OFF)
set(GGML_CCACHE OFF)
set(GGML_ALL_WARNINGS OFF)
set(GGML_AVX ON)
set(GGML_AVX2 ON)
set(GGML_FMA ON)
set(GGML_F16C ON)
set(GGML_BMI2 ON)

set(TALVANE_WHISPER_DIR ${TALVANE_THIRD_PARTY}/whisper.cpp)
if(NOT EXISTS ${TALVANE_WHISPER_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "whisper.cpp is missing in ${TALVANE_WHISPER_DIR}: run scripts/bootstrap.sh")
endif()
add_subdirectory(${TALVANE_WHISPER_DIR} ${CMAKE_BINARY_DIR}/third_party/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)

list(APPEND TALVANE_CORE_LIBS whisper)
