# `cmake --install build --prefix DIR` fills DIR with the installed
# application: bin/ with the application, the command-line programs and
# ggml's processor-kernel libraries (loaded from the programs' directory),
# lib/ with ONNX Runtime and whisper.cpp's shared libraries, and the marker
# file .talvane-installation that lets the updater replace DIR whole
# (tools/make_release.sh makes a release from such a directory). Use a
# directory of its own: an update replaces all of it.
set(TALVANE_INSTALLED_PROGRAMS talvane bench varnish herald notary)
set_target_properties(${TALVANE_INSTALLED_PROGRAMS} ${TALVANE_GGML_CPU_VARIANTS} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
# The libraries only, no headers.
set_target_properties(${TALVANE_WHISPER_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN" PUBLIC_HEADER "")
install(TARGETS ${TALVANE_INSTALLED_PROGRAMS} RUNTIME DESTINATION bin)
install(TARGETS ${TALVANE_GGML_CPU_VARIANTS} LIBRARY DESTINATION bin)
install(TARGETS ${TALVANE_WHISPER_LIBRARIES} LIBRARY DESTINATION lib NAMELINK_SKIP)
install(FILES ${TALVANE_ORT_LIBRARY} DESTINATION lib)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/install/talvane-installation DESTINATION . RENAME .talvane-installation)
