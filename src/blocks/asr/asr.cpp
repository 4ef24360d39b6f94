/*
 * Converts audio to 16 kHz and passes the free functions on to the single SpeechModels behind
 * speech_models(), so their callers share the same loaded models. acquire_speech_model or
 * prewarm_speech_model has to fill the slot before transcribe can use it.
 */
#include "blocks/asr/asr.h"

#include <cmath>

#include "lib/log.h"

namespace talvane {

std::vector<float> resample_to_16k(std::span<const float> samples, double rate) {
  if (samples.empty()) return {};
  if (std::abs(rate - 16000.0) < 1.0) return {samples.begin(), samples.end()};

  const double ratio = 16000.0 / rate;
  const std::size_t n = samples.size();
  const auto out_len = static_cast<std::size_t>(std::round(ratio * static_cast<double>(n)));
  std::vector<float> out(out_len);
  for (std::size_t i = 0; i < out_len; ++i) {
    // Position of output sample i in the input: from 44,100 Hz, 441 samples become 160, and sample
    // 1 lies at 2.75625, between samples 2 and 3 with f about 0.756.
    double p = static_cast<double>(i) / ratio;
    // Both indices stop at the last sample. From 8,000 Hz, 4 samples become 8; the last lies at
    // 3.5, so i0 and i1 are both 3 and that sample is held.
    auto i0 = std::min(static_cast<std::size_t>(std::floor(p)), n - 1);
    std::size_t i1 = std::min(i0 + 1, n - 1);
    auto f = static_cast<float>(p - static_cast<double>(i0));
    out[i] = (1.0f - f) * samples[i0] + f * samples[i1];
  }
  return out;
}

// Never destroyed: a preload or recognition thread may still use the models
// while the process exits.
SpeechModels& speech_models() {
  static auto* models = new SpeechModels();
  return *models;
}

std::expected<void, std::string> acquire_speech_model(const std::string& manual_path, bool use_gpu) {
  return speech_models().acquire(manual_path, use_gpu);
}

std::expected<RecognitionResult, std::string> transcribe(std::span<const float> samples, const std::string& language,
                                                         const std::optional<std::string>& initial_prompt,
                                                         const ProgressSink& progress,
                                                         const std::atomic<bool>* cancel) {
  return speech_models().transcribe(samples, language, initial_prompt, progress, cancel);
}

std::optional<std::string> loaded_model_path() { return speech_models().loaded_path(); }

bool is_model_loaded() { return speech_models().is_loaded(); }

void start_processor_load_window() { speech_models().start_load_window(); }

void prewarm_speech_model(const std::string& manual_path, bool use_gpu) {
  if (auto acquired = acquire_speech_model(manual_path, use_gpu); !acquired) log_line("prewarm", acquired.error());
}

bool cmd_asr_loaded() { return is_model_loaded(); }

}  // namespace talvane
