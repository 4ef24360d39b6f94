// bench: how fast the speech model that dictation would use recognises
// speech on this computer, and whether the language-model service answers.
//
//   bench          the reference recording, the verdict, the service check
//   bench FILE     one audio or video file: timing, factor, transcript
//
// Reads the application's config.json and model registry; writes nothing
// but vad.bin when it is missing. Results on standard output; a fatal error
// of the file mode is one line on standard error and exit status 1.
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "blocks/asr/asr.h"
#include "blocks/bench.h"
#include "blocks/file_transcribe.h"
#include "lib/config.h"
#include "platform/elapsed.h"
#include "platform/text.h"
#include "platform/wav.h"

namespace talvane {
namespace {

using Clock = std::chrono::steady_clock;

void out(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// One decimal; a value that is not a number prints as "NaN" and an infinite
// one as "inf" or "-inf", never as the C library's "-nan".
std::string one_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return fmt::format("{:.1f}", value);
}

int fail(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
  return 1;
}

int reference_mode(const Config& config, const std::string& model_path) {
  out(fmt::format("модель: {}", model_path));
  BenchResult result = run_reference_benchmark(config);
  out(fmt::format("audio: {:.1f}s", result.audio_seconds));
  if (result.model_load_ms) out(fmt::format("load: {:.1f}s", static_cast<double>(*result.model_load_ms) / 1000.0));
  if (result.infer_ms) out(fmt::format("infer: {:.1f}s", static_cast<double>(*result.infer_ms) / 1000.0));
  if (result.realtime_factor) out(fmt::format("RTF: {}x", one_decimal(*result.realtime_factor)));
  out(fmt::format("ram: {:.0f} MB", result.ram_used_mb));
  out(fmt::format("verdict: {}", result.verdict));
  out(fmt::format("transcript: {}", result.transcript));

  ApiProbe probe = probe_polish_api(config);
  if (probe.api_ms) {
    out(fmt::format("api: {:.1f}s ok={}", static_cast<double>(*probe.api_ms) / 1000.0,
                    probe.api_ok ? fmt::format("Some({})", *probe.api_ok) : std::string("None")));
  }
  if (probe.api_error) out(fmt::format("api_error: {}", *probe.api_error));
  return 0;
}

int file_mode(const Config& config, const std::string& model_path, const std::string& path) {
  std::vector<float> samples;
  double audio_seconds = 0;
  if (text::to_lower(path).ends_with(".wav")) {
    auto audio = wav::read_wav_channel(path, 0);
    if (!audio) return fail(fmt::format("не открыть {}: {}", path, audio.error()));
    const auto rate = audio->header.sample_rate;
    audio_seconds = audio->header.seconds();
    samples = resample_to_16k(audio->samples, rate);
    out(fmt::format("модель: {}", model_path));
    out(fmt::format("wav: {} ({:.1f}s, {} Hz)", path, audio_seconds, rate));
  } else {
    auto decoded = decode_media_file(path);
    if (!decoded) return fail(fmt::format("не удалось декодировать {}: {}", path, decoded.error()));
    audio_seconds = static_cast<double>(decoded->samples.size()) / decoded->sample_rate;
    samples = resample_to_16k(decoded->samples, decoded->sample_rate);
    out(fmt::format("модель: {}", model_path));
    out(fmt::format("media: {} ({:.1f}s, {} Hz → 16 kHz mono)", path, audio_seconds, decoded->sample_rate));
  }

  if (auto loaded = acquire_speech_model(config.whisper_model_path, config.use_gpu); !loaded)
    return fail(fmt::format("ошибка загрузки модели: {}", loaded.error()));
  const auto start = Clock::now();
  auto recognised = transcribe(samples, config.language);
  const auto wall_ms = elapsed_ms(start);
  if (!recognised) return fail(fmt::format("ошибка распознавания: {}", recognised.error()));

  const double factor = audio_seconds / (static_cast<double>(recognised->infer_ms) / 1000.0);
  out(fmt::format("infer: {:.1f}s RTF: {}x", static_cast<double>(wall_ms) / 1000.0, one_decimal(factor)));
  out(fmt::format("dropped: {}", recognised->dropped_segments));
  out(fmt::format("transcript: {}", recognised->text));
  return 0;
}

int run_bench_cli(int argc, char** argv) {
  // Recognition measures how busy the other processes keep the processors
  // from here on (reading the audio and loading the model).
  start_processor_load_window();
  const Config config = load_config();
  const std::string model_path = resolve_speech_model(config.whisper_model_path).path;
  if (argc < 2) return reference_mode(config, model_path);
  const std::string path = argv[1];
  if (!text::is_valid_utf8(path)) return fail(fmt::format("путь не в UTF-8: {}", text::from_utf8_lossy(path)));
  return file_mode(config, model_path, path);
}

}  // namespace
}  // namespace talvane

int main(int argc, char** argv) { return talvane::run_bench_cli(argc, argv); }
