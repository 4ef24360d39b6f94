# Libraries the application links. The base set is here; every further
# dependency has its own file in cmake/deps/ that brings it in and appends
# its targets to TALVANE_CORE_LIBS.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

set(TALVANE_CORE_LIBS
  nlohmann_json::nlohmann_json
  fmt::fmt
  PkgConfig::SODIUM
  PkgConfig::UTF8PROC
  Threads::Threads
  ${CMAKE_DL_LIBS})

file(GLOB TALVANE_DEP_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/deps/*.cmake)
list(SORT TALVANE_DEP_FILES)
foreach(dep_file IN LISTS TALVANE_DEP_FILES)
  include(${dep_file})
endforeach()
