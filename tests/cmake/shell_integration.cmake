# The desktop shell under a virtual display: the real talvane started with a
# temporary HOME inside Xvfb, with xcompmgr and a private session bus.
add_executable(x11_close_window ${CMAKE_CURRENT_SOURCE_DIR}/integration/x11_close_window.cpp)
target_link_libraries(x11_close_window PRIVATE PkgConfig::X11)
add_executable(x11_hold_key ${CMAKE_CURRENT_SOURCE_DIR}/integration/x11_hold_key.cpp)
target_link_libraries(x11_hold_key PRIVATE talvane_core)

add_test(NAME shell_integration
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/shell_integration.sh
                 $<TARGET_FILE:talvane> $<TARGET_FILE:x11_close_window> $<TARGET_FILE:x11_hold_key>)
# 77: the machine offers no private process namespace or display to run in.
set_tests_properties(shell_integration PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
