# The whole update road in the real application on a virtual display: a
# `cmake --install` tree, releases made by tools/make_release.sh and served
# over HTTPS on 127.0.0.1 with a test certificate authority, check, download,
# verification, install and relaunch as the next version.
#
# The installed tree carries two builds of the application made here: the
# running version and the next one (1.99.0), both trusting an update key
# pair that minisign makes at build time (its secret half never leaves the
# build directory).
set(TALVANE_UPDATE_E2E_DIR ${CMAKE_CURRENT_BINARY_DIR}/update_e2e)
set(TALVANE_UPDATE_E2E_KEY_HEADER ${TALVANE_UPDATE_E2E_DIR}/update_key.h)
# Made now: the Makefile generator enters the working directory before the
# command's first step could make it.
file(MAKE_DIRECTORY ${TALVANE_UPDATE_E2E_DIR})
add_custom_command(
  OUTPUT ${TALVANE_UPDATE_E2E_KEY_HEADER} ${TALVANE_UPDATE_E2E_DIR}/update.key
  COMMAND minisign -G -f -W -p ${TALVANE_UPDATE_E2E_DIR}/update.pub -s ${TALVANE_UPDATE_E2E_DIR}/update.key > /dev/null
  COMMAND bash -c "printf '#define TALVANE_UPDATE_PUBKEY \"%s\"\\n' \"$(base64 -w0 update.pub)\" > update_key.h"
  WORKING_DIRECTORY ${TALVANE_UPDATE_E2E_DIR}
  COMMENT "Making the update test key pair"
  VERBATIM)
# One target owns the key pair: with the Makefile generator two programs
# listing it themselves would each make a pair of their own, at once.
add_custom_target(talvane_update_key DEPENDS ${TALVANE_UPDATE_E2E_KEY_HEADER})

foreach(variant IN ITEMS current next)
  if(variant STREQUAL "current")
    set(variant_version ${PROJECT_VERSION})
  else()
    set(variant_version 1.99.0)
  endif()
  add_executable(talvane_update_${variant}
    ${CMAKE_SOURCE_DIR}/src/bin/talvane.cpp ${CMAKE_SOURCE_DIR}/src/lib/app_context.cpp
    ${CMAKE_SOURCE_DIR}/src/blocks/models/catalog.cpp ${TALVANE_UPDATE_E2E_KEY_HEADER})
  target_link_libraries(talvane_update_${variant} PRIVATE talvane_core)
  add_dependencies(talvane_update_${variant} talvane_update_key)
  # The version and the update key of these two builds only.
  target_compile_options(talvane_update_${variant} PRIVATE
    -UTALVANE_APP_VERSION "-DTALVANE_APP_VERSION=\"${variant_version}\""
    -UTALVANE_UPDATE_PUBKEY -include ${TALVANE_UPDATE_E2E_KEY_HEADER})
endforeach()

add_test(NAME update_e2e
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/update_e2e.sh
                 ${CMAKE_BINARY_DIR} $<TARGET_FILE:talvane_update_current> $<TARGET_FILE:talvane_update_next>
                 ${TALVANE_UPDATE_E2E_DIR}/update.key)
# 77: no private process namespace or display to run in.
set_tests_properties(update_e2e PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
