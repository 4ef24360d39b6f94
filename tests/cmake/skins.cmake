# Skins: the unit tests run the varnish program (tests/unit/varnish_program_test.cpp).
add_dependencies(talvane_tests varnish)

# Both real windows take the chosen skin at page load, and keep a new choice
# over a restart (tests/integration/skins_e2e.sh, on a virtual display).
add_test(NAME skins_e2e COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/skins_e2e.sh $<TARGET_FILE:talvane>)
set_tests_properties(skins_e2e PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
