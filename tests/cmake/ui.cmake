# The pages in ui/: helper scripts under node's own test runner, and page
# behaviour in Debian's Chromium driven by playwright-core (tests/ui, its
# packages installed by scripts/deps/fetch-ui-test-packages.sh). One test
# per file.
find_program(TALVANE_NODE node REQUIRED)
file(GLOB TALVANE_UI_UNIT_TESTS CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/ui/unit/*.test.js ${CMAKE_CURRENT_SOURCE_DIR}/ui/unit/*.test.mjs)
foreach(test_file IN LISTS TALVANE_UI_UNIT_TESTS)
  get_filename_component(name ${test_file} NAME_WE)
  add_test(NAME ui_unit_${name} COMMAND ${TALVANE_NODE} --test ${test_file})
  set_tests_properties(ui_unit_${name} PROPERTIES TIMEOUT 60)
endforeach()
# The pill's model test opens the page afresh some thousands of times.
set_tests_properties(ui_unit_pill_load_model PROPERTIES TIMEOUT 600)

file(GLOB TALVANE_UI_BROWSER_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/browser/*.test.mjs)
foreach(test_file IN LISTS TALVANE_UI_BROWSER_TESTS)
  get_filename_component(name ${test_file} NAME_WE)
  add_test(NAME ui_browser_${name} COMMAND ${TALVANE_NODE} --test --test-concurrency=1 ${test_file})
  set_tests_properties(ui_browser_${name} PROPERTIES TIMEOUT 600 RESOURCE_LOCK ui_browser)
endforeach()

# The pages in the real WebKitGTK windows under Xvfb (tests/ui/engine/*.sh,
# given the talvane binary); 77: no private namespace or display here.
file(GLOB TALVANE_UI_ENGINE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/engine/*.sh)
foreach(test_file IN LISTS TALVANE_UI_ENGINE_TESTS)
  get_filename_component(name ${test_file} NAME_WE)
  add_test(NAME ui_engine_${name} COMMAND bash ${test_file} $<TARGET_FILE:talvane>)
  set_tests_properties(ui_engine_${name} PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
endforeach()
# Its largest calls take the web process a minute or more on a busy machine.
set_tests_properties(ui_engine_page_messages PROPERTIES TIMEOUT 480)
