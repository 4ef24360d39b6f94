# Skins: the unit tests run the varnish program (tests/unit/varnish_program_test.cpp).
add_dependencies(talvane_tests varnish)
