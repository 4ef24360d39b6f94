# The bench program run end to end with a temporary HOME (fixtures made at
# test time: WAV files by sox, an MP3 by ffmpeg, the scripted model of
# asr_models.cmake), and the reference benchmark on the scripted model.
talvane_ggml_tests(talvane_bench_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/bench/bench_program_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bench/reference_benchmark_test.cpp)
target_link_libraries(talvane_bench_tests PRIVATE talvane_loopback)
target_compile_definitions(talvane_bench_tests PRIVATE TALVANE_BENCH_PROGRAM="$<TARGET_FILE:bench>")
add_dependencies(talvane_bench_tests bench)
