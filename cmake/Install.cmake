# `cmake --install build --prefix DIR` fills DIR with the installed
# application: bin/ with the application and the command-line programs,
# lib/ with ONNX Runtime, and the marker file .talvane-installation that lets
# the updater replace DIR whole (tools/make_release.sh makes a release from
# such a directory). Use a directory of its own: an update replaces all of it.
set(TALVANE_INSTALLED_PROGRAMS talvane bench varnish herald notary)
set_target_properties(${TALVANE_INSTALLED_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS ${TALVANE_INSTALLED_PROGRAMS} RUNTIME DESTINATION bin)
install(FILES ${TALVANE_ORT_LIBRARY} DESTINATION lib)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/install/talvane-installation DESTINATION . RENAME .talvane-installation)
