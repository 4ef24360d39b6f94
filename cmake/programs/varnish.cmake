# varnish: the skin publisher's keys, checks, signing and verification of
# .kskin containers (src/bin/varnish.cpp), on the application's own reader.
add_executable(varnish ${CMAKE_SOURCE_DIR}/src/bin/varnish.cpp)
target_link_libraries(varnish PRIVATE talvane_core)
