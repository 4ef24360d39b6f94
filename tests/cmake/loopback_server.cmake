# The scriptable loopback HTTP server (support/loopback_server.h), for every
# test that talks HTTP. Header-only asio; linked into the unit-test binary.
add_library(talvane_loopback STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/loopback_server.cpp)
target_include_directories(talvane_loopback PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(talvane_loopback PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(talvane_loopback PUBLIC talvane_core Threads::Threads)
target_link_libraries(talvane_tests PRIVATE talvane_loopback)
