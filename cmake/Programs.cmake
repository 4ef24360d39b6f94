# The deliverables: the desktop application and the command-line programs.
add_executable(talvane ${CMAKE_SOURCE_DIR}/src/bin/talvane.cpp)
target_link_libraries(talvane PRIVATE talvane_core)
