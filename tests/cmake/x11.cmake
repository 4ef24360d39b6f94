# Tests against a real X server: each test program starts its own Xvfb on a
# free display number (tests/x11/x11_environment.cpp) and stops it at the end.
file(GLOB TALVANE_X11_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/x11/*.cpp)
add_executable(talvane_x11_tests ${TALVANE_X11_TEST_SOURCES})
target_include_directories(talvane_x11_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(talvane_x11_tests PRIVATE talvane_core GTest::gtest)
# Key events and pastes are timed: these run alone.
gtest_discover_tests(talvane_x11_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 60 RUN_SERIAL TRUE)
