# The decoder releases everything it allocates: a small program decodes a
# few generated files under valgrind.
add_executable(decode_once ${CMAKE_CURRENT_SOURCE_DIR}/tools/decode_once.cpp)
target_link_libraries(decode_once PRIVATE talvane_core)
add_test(NAME decode_audio_leaks
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/decode_leak_check.sh $<TARGET_FILE:decode_once>)
set_tests_properties(decode_audio_leaks PROPERTIES TIMEOUT 180)
