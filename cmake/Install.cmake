# `cmake --install build --prefix DIR` puts the application into a directory
# of its own, DIR/lib/talvane (TALVANE_PROGRAM_DIR): bin/ with the
# application, the command-line programs and ggml's processor-kernel
# libraries (loaded from the programs' directory), lib/ with ONNX Runtime,
# whisper.cpp's shared libraries and the FFmpeg decoder library, and the marker file .talvane-installation
# that lets the updater replace that directory whole. DIR/bin gets one
# relative link per program into it, so DIR may be a shared prefix such as
# ~/.local: an update touches nothing outside DIR/lib/talvane.
# tools/make_release.sh makes a release from that directory.
set(TALVANE_PROGRAM_DIR lib/talvane)
set(TALVANE_INSTALLED_PROGRAMS talvane bench varnish herald notary)
set_target_properties(${TALVANE_INSTALLED_PROGRAMS} ${TALVANE_GGML_CPU_VARIANTS} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
# The libraries only, no headers.
set_target_properties(${TALVANE_WHISPER_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN" PUBLIC_HEADER "")
install(TARGETS ${TALVANE_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${TALVANE_PROGRAM_DIR}/bin)
install(TARGETS ${TALVANE_GGML_CPU_VARIANTS} LIBRARY DESTINATION ${TALVANE_PROGRAM_DIR}/bin)
install(TARGETS ${TALVANE_WHISPER_LIBRARIES} LIBRARY DESTINATION ${TALVANE_PROGRAM_DIR}/lib NAMELINK_SKIP)
install(TARGETS talvane_media LIBRARY DESTINATION ${TALVANE_PROGRAM_DIR}/lib)
install(FILES ${TALVANE_ORT_LIBRARY} DESTINATION ${TALVANE_PROGRAM_DIR}/lib)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/install/talvane-installation DESTINATION ${TALVANE_PROGRAM_DIR}
        RENAME .talvane-installation)
foreach(program IN LISTS TALVANE_INSTALLED_PROGRAMS)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
    message(STATUS \"Installing: \${link} -> ../${TALVANE_PROGRAM_DIR}/bin/${program}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"../${TALVANE_PROGRAM_DIR}/bin/${program}\" \"\${link}\" SYMBOLIC)")
endforeach()
