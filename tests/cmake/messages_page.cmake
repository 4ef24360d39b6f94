# The publisher's message in the real settings window: talvane built for a
# test publisher (integration/publisher_app.cpp: the key made by notary at
# test time, the loopback publisher of support/publisher_server.h, the feed
# loop's waits shortened) on a virtual display, read through the page probe.
add_executable(publisher_app ${CMAKE_CURRENT_SOURCE_DIR}/integration/publisher_app.cpp)
target_link_libraries(publisher_app PRIVATE talvane_core talvane_loopback)
set_target_properties(publisher_app PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

add_test(NAME messages_page_e2e
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/messages_page_e2e.sh
                 $<TARGET_FILE:publisher_app> $<TARGET_FILE:notary>)
# 77: no private process namespace or display to run in.
set_tests_properties(messages_page_e2e PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)

# The settings page loaded again in the middle of a model download that
# the same test publisher streams slowly.
add_test(NAME settings_download_reload
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/settings_download_reload.sh
                 $<TARGET_FILE:publisher_app> $<TARGET_FILE:notary>)
set_tests_properties(settings_download_reload PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
