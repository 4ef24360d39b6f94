/*
 * Times one recognition of a WAV recording against the recording's length and turns the ratio into
 * a verdict and advice for the user. cmd_run_benchmark loads the settings once, runs the
 * measurement, then asks the language-model service for its model list and merges both outcomes
 * into one BenchResult. Failures end up as text in that result, which to_json writes out with null
 * for absent values.
 */
#include "blocks/bench.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <span>

#include <fmt/format.h>
#include <unistd.h>

#include "blocks/polish/polish.h"
#include "lib/embedded_files.h"
#include "platform/elapsed.h"
#include "platform/wav.h"

namespace talvane {

// Generated at build time from assets/reference.wav (cmake/deps/reference_recording.cmake).
std::span<const EmbeddedFile> embedded_reference_recording();

namespace {

using Clock = std::chrono::steady_clock;

json::Ordered optional_json(const auto& value) {
  // Tests presence, not truth: an optional holding false or 0 is written as that value, not as
  // null.
  return value ? json::Ordered(*value) : json::Ordered(nullptr);
}

}  // namespace

json::Ordered to_json(const BenchResult& r) {
  json::Ordered o = json::Ordered::object();
  o["audio_seconds"] = r.audio_seconds;
  o["model_load_ms"] = optional_json(r.model_load_ms);
  o["infer_ms"] = optional_json(r.infer_ms);
  o["realtime_factor"] = json::float_or_null(r.realtime_factor);
  o["ram_used_mb"] = r.ram_used_mb;
  o["transcript"] = r.transcript;
  o["api_ms"] = optional_json(r.api_ms);
  o["api_ok"] = optional_json(r.api_ok);
  o["api_error"] = optional_json(r.api_error);
  o["verdict"] = r.verdict;
  o["recommendation"] = r.recommendation;
  return o;
}

// The stored key goes only to the stored address: both come from the one
// snapshot, as key_for_service would pair them.
ApiProbe probe_polish_api(const Config& config) {
  // api_ms and api_ok stay absent here, which tells a request that was not made from one that
  // failed.
  if (config.api_key.empty()) return {.api_error = "API-ключ не задан"};
  const std::string key = config.api_key;
  const auto start = Clock::now();
  auto models = list_llm_models(config.base_url, key, kServiceTimeout);
  // The time is taken for failed requests too, so api_ms is set even when api_ok is false.
  ApiProbe probe{.api_ms = elapsed_ms(start), .api_ok = models.has_value()};
  if (!models) probe.api_error = models.error();
  return probe;
}

std::string bench_verdict(double k) {
  // The factor is compared unrounded but printed with one decimal: 2.96 prints as 3.0 and still
  // gets the second text.
  if (k >= 3.0) return fmt::format("Отлично: {:.1f}× быстрее реального времени — диктовка будет мгновенной", k);
  if (k >= 1.5) return fmt::format("Хорошо: {:.1f}× быстрее реального времени — комфортно", k);
  if (k >= 1.0) return fmt::format("На грани: {:.1f}× — задержка будет заметной", k);
  return fmt::format("Медленно: {:.1f}× — система не успевает за речью", k);
}

std::string bench_recommendation(double k) {
  if (k >= 1.5) return "Система подходит: можно оставить текущую модель";
  return "Возьмите модель меньше (ggml-small / ggml-base) или используйте облачное распознавание";
}

std::string_view reference_recording() {
  auto files = embedded_reference_recording();
  return files.empty() ? std::string_view() : files.front().bytes;
}

double resident_memory_mb() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return 0;
  // statm counts in pages: 51,200 resident pages of 4,096 bytes come to 200 MiB.
  return static_cast<double>(resident * static_cast<std::uint64_t>(page)) / 1024.0 / 1024.0;
}

BenchResult run_reference_benchmark(const Config& config, const Recogniser& recogniser, std::string_view wav) {
  BenchResult result;
  auto audio = wav::read_wav(wav);
  if (!audio) {
    result.verdict = fmt::format("Встроенный эталон повреждён: {}", audio.error());
    return result;
  }
  // Set before the model is loaded, so a later failure still reports the length.
  result.audio_seconds = audio->header.seconds();

  if (auto loaded = recogniser.acquire(config.whisper_model_path, config.use_gpu); !loaded) {
    result.verdict = fmt::format("Ошибка загрузки модели: {}", loaded.error());
    result.recommendation = "Укажите в настройках путь к GGML-модели (например ggml-large-v3-turbo.bin)";
    return result;
  }
  auto recognised = recogniser.transcribe(audio->samples, config.language, {}, nullptr);
  if (!recognised) {
    result.verdict = fmt::format("Ошибка распознавания: {}", recognised.error());
    return result;
  }
  // Audio length over inference time; model_load_ms does not enter. 12 s recognised in 4,000 ms
  // gives 3.0, and an infer_ms of 0 gives an infinite factor for audio of non-zero length, which
  // to_json writes as null.
  const double k = result.audio_seconds / (static_cast<double>(recognised->infer_ms) / 1000.0);
  result.model_load_ms = recognised->model_load_ms;
  result.infer_ms = recognised->infer_ms;
  result.realtime_factor = k;
  result.ram_used_mb = resident_memory_mb();
  result.transcript = recognised->text;
  result.verdict = bench_verdict(k);
  result.recommendation = bench_recommendation(k);
  return result;
}

BenchResult cmd_run_benchmark() {
  // Recognition measures the other processes from here on, not from the
  // end of the last run, which may lie minutes back.
  start_processor_load_window();
  const Config config = load_config();
  BenchResult result = run_reference_benchmark(config);
  // Runs even when the recognition failed, and uses the same settings snapshot as the measurement.
  ApiProbe probe = probe_polish_api(config);
  result.api_ms = probe.api_ms;
  result.api_ok = probe.api_ok;
  result.api_error = probe.api_error;
  return result;
}

}  // namespace talvane
