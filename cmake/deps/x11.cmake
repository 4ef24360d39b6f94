# X11 (global keys, their grabs sent as checked XCB requests; XTest paste
# keystroke) and GTK 3 (the clipboard).
pkg_check_modules(TALVANE_X11 REQUIRED IMPORTED_TARGET x11 x11-xcb xcb xtst gtk+-3.0)
list(APPEND TALVANE_CORE_LIBS PkgConfig::TALVANE_X11)
