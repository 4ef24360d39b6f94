// The fixed whisper.cpp parameters of the speech model and of every
// recognition run, shared by the recognition code and its benchmark.
#pragma once

#include <whisper.h>

namespace talvane {

// Context parameters for loading a speech model.
whisper_context_params speech_context_params(bool use_gpu);

// Greedy decoding with the program's thresholds. `language` and
// `initial_prompt` (may be null) must outlive the run.
whisper_full_params decoding_params(int n_threads, const char* language, const char* initial_prompt);

// The number of online logical processors; 4 when it cannot be read.
int online_processors();

}  // namespace talvane
