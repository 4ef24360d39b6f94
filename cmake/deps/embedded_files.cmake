# The web pages of ui/, the icons of icons/ and the skin publisher's key with
# the built-in skin containers of assets/skins/, compiled into the program
# (the pages are served from this table; nothing is read from disk).
set(TALVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(GLOB TALVANE_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
file(GLOB TALVANE_ICON_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/icons/*.png)
file(GLOB TALVANE_SKIN_FILES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/assets/skins/publisher.pub ${CMAKE_SOURCE_DIR}/assets/skins/*.kskin)

function(talvane_embed output function root)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DFUNCTION=${function} -DROOT=${root}
            "-DFILES=${ARGN}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding ${function}"
    VERBATIM)
endfunction()

talvane_embed(${TALVANE_GENERATED_DIR}/ui_pages.cpp embedded_ui_files ${CMAKE_SOURCE_DIR}/ui ${TALVANE_UI_FILES})
talvane_embed(${TALVANE_GENERATED_DIR}/icons.cpp embedded_icons ${CMAKE_SOURCE_DIR}/icons ${TALVANE_ICON_FILES})
talvane_embed(${TALVANE_GENERATED_DIR}/skins.cpp embedded_skin_files ${CMAKE_SOURCE_DIR}/assets/skins
  ${TALVANE_SKIN_FILES})

add_library(talvane_embedded STATIC
  ${TALVANE_GENERATED_DIR}/ui_pages.cpp ${TALVANE_GENERATED_DIR}/icons.cpp ${TALVANE_GENERATED_DIR}/skins.cpp)
target_include_directories(talvane_embedded PRIVATE ${CMAKE_SOURCE_DIR}/src)
list(APPEND TALVANE_CORE_LIBS talvane_embedded)
