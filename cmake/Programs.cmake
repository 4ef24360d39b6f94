# The deliverables: the desktop application here; each command-line program
# has its own file in cmake/programs/.
add_executable(talvane ${CMAKE_SOURCE_DIR}/src/bin/talvane.cpp)
target_link_libraries(talvane PRIVATE talvane_core)

file(GLOB TALVANE_PROGRAM_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/programs/*.cmake)
list(SORT TALVANE_PROGRAM_FILES)
foreach(program_file IN LISTS TALVANE_PROGRAM_FILES)
  include(${program_file})
endforeach()
