# How whisper.cpp and its ggml are configured: the same portable settings
# for the application's build (cmake/deps/whisper.cmake) and for the bare
# whisper.cpp build the benchmarks compare against (tools/bare_whisper).
#
# ggml's processor kernels are built once per x86-64 level, from the
# baseline (x64: SSE2 only) through SSE4.2, AVX, AVX2 and the AVX-512 and
# AMX families, each as a library libggml-cpu-<level>.so. At start the
# program loads the best one the processor can run (asr/backends.cpp), so
# every x86-64 processor gets recognition with its fastest kernels, and
# nothing here depends on the processor of the machine that builds (a
# native build would die on other processors). ggml loads those libraries
# only as shared objects, so whisper.cpp and ggml are shared libraries too.
# No OpenMP: its thread pool spun many times slower on these machines than
# ggml's own.
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_SHARED_LIBS ON)
set(WHISPER_BUILD_TESTS OFF)
set(WHISPER_BUILD_EXAMPLES OFF)
set(WHISPER_BUILD_SERVER OFF)
set(WHISPER_ALL_WARNINGS OFF)
set(WHISPER_CURL OFF)
set(WHISPER_SDL2 OFF)
set(GGML_NATIVE OFF)
set(GGML_BACKEND_DL ON)
set(GGML_CPU_ALL_VARIANTS ON)
set(GGML_OPENMP OFF)
set(GGML_BLAS OFF)
set(GGML_CCACHE OFF)
set(GGML_ALL_WARNINGS OFF)

# The processor-kernel libraries of the ggml tree added from
# `whisper_dir`, into `out_var`.
function(talvane_ggml_cpu_variants whisper_dir out_var)
  get_property(targets DIRECTORY ${whisper_dir}/ggml/src PROPERTY BUILDSYSTEM_TARGETS)
  set(variants "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target MATCHES "^ggml-cpu-" AND type STREQUAL "MODULE_LIBRARY")
      list(APPEND variants ${target})
    endif()
  endforeach()
  if(NOT variants)
    message(FATAL_ERROR "ggml in ${whisper_dir} defines no processor-kernel libraries")
  endif()
  set(${out_var} ${variants} PARENT_SCOPE)
endfunction()
