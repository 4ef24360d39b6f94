# The pill in the real talvane on a virtual display: a dictation read
# through the page probe, a drag with xdotool and the stored position
# (text_entry from dictation_e2e.cmake, the scripted model from
# asr_models.cmake).
add_test(NAME pill_e2e
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/pill_e2e.sh
                 $<TARGET_FILE:talvane> $<TARGET_FILE:text_entry> ${TALVANE_SCRIPTED_MODEL})
# 77: no private process namespace, display or sound server to run in.
set_tests_properties(pill_e2e PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77 RESOURCE_LOCK ggml_threads)
