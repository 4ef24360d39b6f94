# herald: the publisher's check of a signed message feed (src/bin/herald.cpp),
# with the same built-in publisher key as the application.
add_executable(herald ${CMAKE_SOURCE_DIR}/src/bin/herald.cpp)
target_link_libraries(herald PRIVATE talvane_core)
