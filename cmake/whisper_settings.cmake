# How whisper.cpp and its ggml are configured: the same portable settings
# for the application's build (cmake/deps/whisper.cmake) and for the bare
# whisper.cpp build the benchmarks compare against (tools/bare_whisper).
#
# ggml is built for portable AVX2 (a native build dies on other CPUs and
# under valgrind) and without OpenMP (its thread pool spun many times
# slower on these machines than ggml's own). Nothing here depends on the
# processor of the machine that builds.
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

# The libraries whisper.cpp's tree defines.
set(TALVANE_WHISPER_TARGETS ggml ggml-base ggml-cpu whisper)
