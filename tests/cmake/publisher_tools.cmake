# The publisher's tools notary and herald, run as the publisher runs them
# (varnish too, for the table of hostile inputs all three share),
# and notary's signatures checked with PyNaCl (Debian python3-nacl).
add_executable(talvane_publisher_tools_tests ${CMAKE_CURRENT_SOURCE_DIR}/tools/publisher_tools_test.cpp)
target_include_directories(talvane_publisher_tools_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(talvane_publisher_tools_tests PRIVATE talvane_core talvane_loopback GTest::gtest GTest::gtest_main)
target_compile_definitions(talvane_publisher_tools_tests PRIVATE
  TALVANE_NOTARY_PROGRAM="$<TARGET_FILE:notary>"
  TALVANE_HERALD_PROGRAM="$<TARGET_FILE:herald>"
  TALVANE_VARNISH_PROGRAM="$<TARGET_FILE:varnish>")
add_dependencies(talvane_publisher_tools_tests notary herald varnish)
gtest_discover_tests(talvane_publisher_tools_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)

add_test(NAME notary_signatures_verify_with_pynacl
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tools/notary_nacl_check.py $<TARGET_FILE:notary>)
