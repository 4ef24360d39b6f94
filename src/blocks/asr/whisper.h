// The fixed whisper.cpp parameters of the speech model and of every
// recognition run, shared by the recognition code and the benchmarks
// (tools/bare_whisper builds against this header and whisper.h alone).
#pragma once

#include <whisper.h>

namespace talvane {

// Context parameters for loading a speech model.
inline whisper_context_params speech_context_params(bool use_gpu) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = use_gpu;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_n_top = -1;
  params.dtw_aheads = {0, nullptr};
  params.dtw_mem_size = 128u * 1024 * 1024;
  return params;
}

// Greedy decoding with the program's thresholds. `language` and
// `initial_prompt` (may be null) must outlive the run.
inline whisper_full_params decoding_params(int n_threads, const char* language, const char* initial_prompt) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 0;
  params.language = language;
  params.translate = false;
  params.n_threads = n_threads;
  params.suppress_nst = true;
  params.no_speech_thold = 0.6f;
  params.entropy_thold = 2.4f;
  params.logprob_thold = -0.7f;
  if (initial_prompt) params.initial_prompt = initial_prompt;
  return params;
}

// The number of online logical processors; 4 when it cannot be read.
int online_processors();

// How many threads a recognition run gives whisper.cpp on a quiet machine:
// the online logical processors, one left for the capture, audio-server and
// desktop threads from 4 up (quiet_decoding_threads of
// asr/decoding_threads.h).
int decoding_threads();

}  // namespace talvane
