# Benchmark of the punctuation model's own work (tools/pcs_bench.cpp); run by
# hand, never by ctest.
add_executable(pcs_bench ${CMAKE_SOURCE_DIR}/tools/pcs_bench.cpp)
target_link_libraries(pcs_bench PRIVATE talvane_core)
target_compile_definitions(pcs_bench PRIVATE TALVANE_PCS_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/pcs")
