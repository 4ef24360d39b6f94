# Libraries the application links. The base set is in BaseLibraries.cmake; every further
# dependency has its own file in cmake/deps/ that brings it in and appends
# its targets to TALVANE_CORE_LIBS.
include(${CMAKE_SOURCE_DIR}/cmake/BaseLibraries.cmake)

file(GLOB TALVANE_DEP_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/deps/*.cmake)
list(SORT TALVANE_DEP_FILES)
foreach(dep_file IN LISTS TALVANE_DEP_FILES)
  include(${dep_file})
endforeach()
