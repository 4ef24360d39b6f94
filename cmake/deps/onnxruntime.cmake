# ONNX Runtime (CPU), fetched by scripts/deps/fetch-onnxruntime.sh. The
# library ships only as libonnxruntime.so.1 (no unversioned link), so it is
# linked by its full path; programs and tests find it at run time through
# their RPATH.
set(TALVANE_ORT_DIR ${TALVANE_THIRD_PARTY}/onnxruntime)
set(TALVANE_ORT_LIBRARY ${TALVANE_ORT_DIR}/lib/libonnxruntime.so.1)
if(NOT EXISTS ${TALVANE_ORT_LIBRARY} OR NOT EXISTS ${TALVANE_ORT_DIR}/include/onnxruntime_c_api.h)
  message(FATAL_ERROR "ONNX Runtime is missing from ${TALVANE_ORT_DIR}: run scripts/bootstrap.sh")
endif()

add_library(talvane_onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(talvane_onnxruntime PROPERTIES
  IMPORTED_LOCATION ${TALVANE_ORT_LIBRARY}
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${TALVANE_ORT_DIR}/include)
list(APPEND TALVANE_CORE_LIBS talvane_onnxruntime)

# Every program of the build tree finds the runtime where bootstrap put it.
list(APPEND CMAKE_BUILD_RPATH ${TALVANE_ORT_DIR}/lib)
