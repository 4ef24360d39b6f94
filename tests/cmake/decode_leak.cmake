# The decoder releases everything it allocates and reads no memory it does
# not own: in the sanitizer build a small program decodes a few generated
# files; LeakSanitizer fails it on any leak at exit, AddressSanitizer on any
# bad access.
if(NOT TALVANE_SANITIZE MATCHES "address")
  return()
endif()
add_executable(decode_once ${CMAKE_CURRENT_SOURCE_DIR}/tools/decode_once.cpp)
target_link_libraries(decode_once PRIVATE talvane_core)
add_test(NAME decode_audio_leaks
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/decode_leak_check.sh $<TARGET_FILE:decode_once>)
set_tests_properties(decode_audio_leaks PROPERTIES TIMEOUT 180)
