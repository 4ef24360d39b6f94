// The voice-activity model: vad.bin in the data directory, its slot, and
// the pass that finds the speech in an input.
#include <climits>
#include <limits>

#include <sys/stat.h>

#include <whisper.h>

#include "blocks/asr/asr.h"
#include "blocks/asr/backends.h"
#include "blocks/asr/log.h"
#include "blocks/asr/vad_model.h"
#include "lib/log.h"
#include "lib/paths.h"
#include "platform/fs.h"

namespace talvane {
namespace {

// Writes the carried model over vad.bin unless vad.bin is already a file
// of the carried model's size (its content is not compared).
std::expected<std::filesystem::path, std::string> prepare_vad_file() {
  auto dir = config_base_dir();
  if (!dir) return std::unexpected("нет config-каталога");
  if (auto made = fs::create_dirs(*dir); !made) return std::unexpected(made.error());

  auto path = *dir / "vad.bin";
  auto model = embedded_vad_model();
  struct stat st{};
  bool keep = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == model.size();
  if (!keep) {
    std::string_view bytes(reinterpret_cast<const char*>(model.data()), model.size());
    if (auto written = fs::replace_file(path, bytes); !written)
      return std::unexpected(written.error().os_message);
  }
  return path;
}

std::expected<whisper_vad_context*, std::string> load_vad_model() {
  auto path = prepare_vad_file();
  if (!path) return std::unexpected(path.error());
  route_whisper_log();
  if (!load_recognition_backends()) return std::unexpected("VAD-контекст: NullPointer");
  whisper_vad_context_params params = whisper_vad_default_context_params();
  // One thread: the pass computes a tiny graph for every 32 ms of audio,
  // and with more threads each of those waits for all of them to be
  // scheduled; on a busy machine that made the pass many times slower.
  params.n_threads = 1;
  params.use_gpu = false;
  params.gpu_device = 0;
  whisper_vad_context* context = whisper_vad_init_from_file_with_params(path->c_str(), params);
  if (!context) return std::unexpected("VAD-контекст: NullPointer");
  return context;
}

whisper_vad_params speech_detection_params() {
  whisper_vad_params params = whisper_vad_default_params();
  params.threshold = 0.5f;
  params.min_speech_duration_ms = 250;
  params.min_silence_duration_ms = 100;
  params.max_speech_duration_s = std::numeric_limits<float>::max();
  params.speech_pad_ms = 30;
  params.samples_overlap = 0.1f;
  return params;
}

}  // namespace

void SpeechModels::ensure_vad_model() {
  std::lock_guard guard(vad_lock_);
  if (vad_) return;
  auto loaded = load_vad_model();
  if (!loaded) {
    logf("asr", "VAD недоступен: {} — распознавание без фильтра речи", loaded.error());
    return;
  }
  vad_ = *loaded;
}

bool SpeechModels::has_vad_model() {
  std::lock_guard guard(vad_lock_);
  return vad_ != nullptr;
}

std::vector<SampleRange> SpeechModels::find_speech(std::span<const float> samples) {
  const std::size_t n = samples.size();
  std::lock_guard guard(vad_lock_);
  if (!vad_) return {{0, n}};

  int count = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
  whisper_vad_segments* found = whisper_vad_segments_from_samples(vad_, speech_detection_params(), samples.data(), count);
  if (!found) {
    log_line("asr", "VAD ошибка: NullPointer — пропускаю фильтрацию речи");
    return {{0, n}};
  }
  std::vector<VadSegment> segments(static_cast<std::size_t>(whisper_vad_segments_n_segments(found)));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    segments[i].t0 = whisper_vad_segments_get_segment_t0(found, static_cast<int>(i));
    segments[i].t1 = whisper_vad_segments_get_segment_t1(found, static_cast<int>(i));
  }
  whisper_vad_free_segments(found);
  return ranges_from_vad_segments(segments, n);
}

}  // namespace talvane
