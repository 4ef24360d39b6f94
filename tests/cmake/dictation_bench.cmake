# The dictation latency benchmark (not run by ctest): second hotkey press to
# paste keystroke, one-shot and streaming, against a bare whisper.cpp run,
# on the "tiny"-sized scripted model and the generated speech of
# asr_models.cmake. Run build/tools/bench_dictation.
talvane_bench_tool(bench_dictation ${CMAKE_SOURCE_DIR}/tools/bench_dictation.cpp)
