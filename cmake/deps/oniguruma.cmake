# oniguruma: the regular expressions of tokenizer.json patterns.
pkg_check_modules(ONIGURUMA REQUIRED IMPORTED_TARGET oniguruma)
list(APPEND TALVANE_CORE_LIBS PkgConfig::ONIGURUMA)
