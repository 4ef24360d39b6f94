# The desktop shell's real back end: GTK 3, WebKitGTK 4.1, the Ayatana tray
# indicator and libnotify, on X11.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
list(APPEND TALVANE_CORE_LIBS
  PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::APPINDICATOR PkgConfig::LIBNOTIFY PkgConfig::X11)
