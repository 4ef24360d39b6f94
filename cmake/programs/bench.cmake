# bench: recognition speed and the language-model service check from a
# terminal (src/bin/bench.cpp).
add_executable(bench ${CMAKE_SOURCE_DIR}/src/bin/bench.cpp)
target_link_libraries(bench PRIVATE talvane_core)
