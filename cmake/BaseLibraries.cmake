# The libraries every part of the program uses (JSON, formatting, crypto,
# Unicode, threads): the start of TALVANE_CORE_LIBS. The fuzz build uses
# them too.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# The update archive (tar.gz).
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)

set(TALVANE_CORE_LIBS
  nlohmann_json::nlohmann_json
  fmt::fmt
  PkgConfig::SODIUM
  PkgConfig::UTF8PROC
  PkgConfig::ARCHIVE
  PkgConfig::ZLIB
  Threads::Threads
  ${CMAKE_DL_LIBS})
