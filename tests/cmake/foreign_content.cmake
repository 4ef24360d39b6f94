# The windows keep foreign content out: the real talvane on a virtual
# display, a loopback web server that logs every request, navigations,
# frames, objects, a meta refresh and a link dropped from link_source (a GTK
# drag source) with xdotool.
add_executable(link_source ${CMAKE_CURRENT_SOURCE_DIR}/integration/link_source.cpp)
target_link_libraries(link_source PRIVATE PkgConfig::GTK3)
set_target_properties(link_source PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

add_test(NAME foreign_content_e2e
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/foreign_content_e2e.sh
                 $<TARGET_FILE:talvane> $<TARGET_FILE:link_source>)
# 77: no private process namespace or display to run in.
set_tests_properties(foreign_content_e2e PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)

# Each page keeps its policy when its content filter cannot be stored: the
# real talvane with the filter's store blocked (a file in its place, a
# read-only cache folder mounted over it) and a loopback server.
add_test(NAME page_policy_e2e
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/page_policy_e2e.sh $<TARGET_FILE:talvane>)
set_tests_properties(page_policy_e2e PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
