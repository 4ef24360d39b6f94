# Benchmark of the strict JSON reader against the bare library
# (tools/json_bench.cpp); run by hand, never by ctest.
add_executable(json_bench ${CMAKE_SOURCE_DIR}/tools/json_bench.cpp)
target_link_libraries(json_bench PRIVATE talvane_core)
