# bench on the x86-64 baseline processor, emulated by qemu-user
# (tests/bench/baseline_cpu.sh): the scripted model of asr_models.cmake
# transcribes the test phrase with the kernels this processor can run.
add_test(NAME bench_baseline_cpu
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/bench/baseline_cpu.sh
                 $<TARGET_FILE:bench> ${TALVANE_SCRIPTED_MODEL} ${TALVANE_TEST_SPEECH_DIR})
set_tests_properties(bench_baseline_cpu PROPERTIES TIMEOUT 600)
