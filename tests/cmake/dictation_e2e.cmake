# The dictation end to end: the real talvane on a virtual display, a
# private PulseAudio whose pipe source speaks (espeak-ng), the scripted
# Whisper model (TALVANE_SCRIPTED_MODEL, from asr_models.cmake), and a GTK
# text entry that must receive the text. One-shot, streaming, and a
# recording cancelled with Escape.
add_executable(text_entry ${CMAKE_CURRENT_SOURCE_DIR}/integration/text_entry.cpp)
target_link_libraries(text_entry PRIVATE PkgConfig::GTK3)
set_target_properties(text_entry PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

add_test(NAME dictation_e2e
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/dictation_e2e.sh
                 $<TARGET_FILE:talvane> $<TARGET_FILE:text_entry> ${TALVANE_SCRIPTED_MODEL})
# 77: no private process namespace, display or sound server to run in.
set_tests_properties(dictation_e2e PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 RESOURCE_LOCK ggml_threads RUN_SERIAL TRUE)
