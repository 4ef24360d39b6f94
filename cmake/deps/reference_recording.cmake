# The benchmark's reference recording (assets/reference.wav, made by
# tools/make_reference_wav.sh), compiled into the program.
talvane_embed(${TALVANE_GENERATED_DIR}/reference_recording.cpp embedded_reference_recording
  ${CMAKE_SOURCE_DIR}/assets ${CMAKE_SOURCE_DIR}/assets/reference.wav)
add_library(talvane_reference_recording STATIC ${TALVANE_GENERATED_DIR}/reference_recording.cpp)
target_include_directories(talvane_reference_recording PRIVATE ${CMAKE_SOURCE_DIR}/src)
list(APPEND TALVANE_CORE_LIBS talvane_reference_recording)
