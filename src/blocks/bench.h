// The benchmark: recognition of the reference recording carried inside the
// program, timed against its length, the process's resident memory, and a
// check that the language-model service answers. The settings page's
// benchmark card and the bench program share all of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "blocks/asr/recogniser.h"
#include "lib/config.h"
#include "platform/json.h"

namespace talvane {

struct BenchResult {
  double audio_seconds = 0;
  std::optional<std::uint64_t> model_load_ms;
  std::optional<std::uint64_t> infer_ms;
  std::optional<double> realtime_factor;
  double ram_used_mb = 0;
  std::string transcript;
  std::optional<std::uint64_t> api_ms;
  std::optional<bool> api_ok;
  std::optional<std::string> api_error;
  std::string verdict;
  std::string recommendation;
  bool operator==(const BenchResult&) const = default;
};

// Every key, in field order; null for an absent value and for a factor that
// is not finite.
json::Ordered to_json(const BenchResult& result);

// The result of the service check.
struct ApiProbe {
  std::optional<std::uint64_t> api_ms;
  std::optional<bool> api_ok;
  std::optional<std::string> api_error;
  bool operator==(const ApiProbe&) const = default;
};

// Asks the service of `config` (base_url, api_key as stored) for its model
// list. No key: no request, only the error "API-ключ не задан".
ApiProbe probe_polish_api(const Config& config);

// The verdict and the advice for a realtime factor (K with one decimal).
std::string bench_verdict(double factor);
std::string bench_recommendation(double factor);

// The reference recording: 16 kHz mono 16-bit WAV bytes.
std::string_view reference_recording();

// Resident memory of this process in MiB; 0 when it cannot be read.
double resident_memory_mb();

// Measures `wav` (the reference recording by default) with the speech
// model of `config` (whisper_model_path, use_gpu, language). Never fails:
// a failure is the verdict. The api_* fields stay absent.
BenchResult run_reference_benchmark(const Config& config, const Recogniser& recogniser = process_recogniser(),
                                    std::string_view wav = reference_recording());

// Body of the page command: a fresh settings snapshot, the measurement,
// then the service check.
BenchResult cmd_run_benchmark();

}  // namespace talvane
