# ONNX Runtime (CPU), fetched by scripts/deps/fetch-onnxruntime.sh. Only its
# headers are used at build time: the library (libonnxruntime.so.1) is loaded
# when the punctuation model first needs it (src/platform/onnx_runtime.cpp),
# found through the programs' run path.
set(TALVANE_ORT_DIR ${TALVANE_THIRD_PARTY}/onnxruntime)
set(TALVANE_ORT_LIBRARY ${TALVANE_ORT_DIR}/lib/libonnxruntime.so.1)
if(NOT EXISTS ${TALVANE_ORT_LIBRARY} OR NOT EXISTS ${TALVANE_ORT_DIR}/include/onnxruntime_c_api.h)
  message(FATAL_ERROR "ONNX Runtime is missing from ${TALVANE_ORT_DIR}: run scripts/bootstrap.sh")
endif()

add_library(talvane_onnxruntime INTERFACE IMPORTED GLOBAL)
set_target_properties(talvane_onnxruntime PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TALVANE_ORT_DIR}/include)
list(APPEND TALVANE_CORE_LIBS talvane_onnxruntime ${CMAKE_DL_LIBS})

# In the build tree the runtime lies beside the programs, where they look for
# the libraries they load on first need (src/platform/program_library.cpp).
file(COPY ${TALVANE_ORT_LIBRARY} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
