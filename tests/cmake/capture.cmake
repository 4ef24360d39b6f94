# Capture and streaming recognition.
# - Recognition through the scripted Whisper model (after asr_models.cmake,
#   which defines talvane_ggml_tests).
# - The PortAudio path against a real sound server: a private PulseAudio
#   with a pipe source as its default source, reached through ALSA's pulse
#   plugin (tests/capture/capture_pulse.sh drives capture_pulse_probe).
talvane_ggml_tests(talvane_stream_asr_tests ${CMAKE_CURRENT_SOURCE_DIR}/capture/stream_asr_model_test.cpp)

add_executable(capture_pulse_probe ${CMAKE_CURRENT_SOURCE_DIR}/capture/capture_pulse_probe.cpp)
target_link_libraries(capture_pulse_probe PRIVATE talvane_core)
set_target_properties(capture_pulse_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
add_test(NAME capture_pulse
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/capture/capture_pulse.sh $<TARGET_FILE:capture_pulse_probe>)
# Real time: run alone, so the rest of the suite cannot starve the feeder or
# the sound server.
set_tests_properties(capture_pulse PROPERTIES TIMEOUT 90 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
