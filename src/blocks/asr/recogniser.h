// The two recognition calls that file transcription and the benchmark
// make, as values, so that their tests can run without a speech model.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "blocks/asr/asr.h"

namespace talvane {

struct Recogniser {
  // acquire_speech_model: the configured path and the GPU switch.
  std::function<std::expected<void, std::string>(const std::string& model_path, bool use_gpu)> acquire;
  // transcribe without an initial prompt; the sink and the flag may be empty.
  std::function<std::expected<RecognitionResult, std::string>(std::span<const float> samples,
                                                              const std::string& language,
                                                              const ProgressSink& progress,
                                                              const std::atomic<bool>* cancel)>
      transcribe;
};

// The process-wide speech-model slots.
inline Recogniser process_recogniser() {
  return Recogniser{
      [](const std::string& path, bool use_gpu) { return acquire_speech_model(path, use_gpu); },
      [](std::span<const float> samples, const std::string& language, const ProgressSink& progress,
         const std::atomic<bool>* cancel) { return transcribe(samples, language, std::nullopt, progress, cancel); },
  };
}

}  // namespace talvane
