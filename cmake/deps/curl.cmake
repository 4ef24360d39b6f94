# libcurl (OpenSSL flavour): the program's HTTP client.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
list(APPEND TALVANE_CORE_LIBS PkgConfig::CURL)
