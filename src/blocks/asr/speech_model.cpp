// The speech-model slot: loading a Whisper model and one recognition run.
#include <chrono>
#include <climits>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "blocks/asr/asr.h"
#include "blocks/asr/backends.h"
#include "blocks/asr/decoding_threads.h"
#include "blocks/asr/log.h"
#include "blocks/asr/whisper.h"
#include "lib/log.h"
#include "platform/elapsed.h"

namespace talvane {
namespace {

constexpr double kSampleRate = 16000.0;
constexpr double kMinSpeechSeconds = 0.3;
constexpr double kVadReportAboveSeconds = 1.0;

std::string source_label(const ResolvedModel& model) {
  switch (model.source) {
    case ModelSource::Manual: return fmt::format("конфиг ({})", model.path);
    case ModelSource::Managed: {
      std::string name = std::filesystem::path(model.path).filename().string();
      // A path that ends in a slash has no file name, so the whole path is shown.
      return fmt::format("App Support ({})", name.empty() ? model.path : name);
    }
    case ModelSource::Bundle: return "бандл";
    case ModelSource::Cache: return "кэш mirl-echo";
  }
  return "";
}

// Decimal gigabytes, for the log line only: 1,600,000,000 bytes show as 1.6G. A file that cannot
// be read counts as 0 and does not stop the load.
double size_in_gigabytes(const std::string& path) {
  struct stat st{};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return 0.0;
  return static_cast<double>(st.st_size) / 1'000'000'000.0;
}

// whisper.cpp takes C strings: a NUL inside the text would silently cut it,
// so NULs are dropped.
std::string without_nul(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\0') out += c;
  return out;
}

// `sink` is the address of the ProgressSink given to transcribe, which sets this callback only
// when the sink is not empty, so the call needs no check here.
void forward_progress(whisper_context*, whisper_state*, int progress, void* sink) {
  (*static_cast<const ProgressSink*>(sink))(progress);
}

bool read_cancel_flag(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); }

}  // namespace

int online_processors() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when the count is unknown; 4 stands in for it.
  return n > 0 ? static_cast<int>(std::min<long>(n, INT_MAX)) : 4;
}

int decoding_threads() { return quiet_decoding_threads(online_processors()); }

// Marks the moment from which a later run measures the load. load_marks_[0] is the newest mark and
// [1] the one before it. Both readings are taken before load_lock_, so nobody waits on them.
void SpeechModels::start_load_window() {
  auto times = read_processor_times();
  auto processes = read_process_snapshot();
  std::lock_guard guard(load_lock_);
  load_marks_[1] = std::move(load_marks_[0]);
  // The move above leaves slot 0 holding a moved-from mark, so it has to be overwritten or reset.
  // An empty slot 0 sends threads_for_run to the quiet count and makes acquire start a new window.
  if (times)
    load_marks_[0] = LoadMark{*times, std::move(processes), std::chrono::steady_clock::now()};
  else
    load_marks_[0].reset();
}

int SpeechModels::last_decoding_threads() const {
  std::lock_guard guard(load_lock_);
  return last_threads_;
}

// Called with the model lock held, right before the run.
int SpeechModels::threads_for_run() {
  // A positive decoding_threads_ fixes the count: nothing is measured and nothing is waited for.
  if (decoding_threads_ > 0) return decoding_threads_;
  const int online = online_processors();
  std::optional<LoadMark> mark;
  std::chrono::nanoseconds wait{0};
  {
    std::lock_guard guard(load_lock_);
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::chrono::nanoseconds> ages;
    for (const auto& candidate : load_marks_) {
      // Stopping at the first empty slot keeps the positions in `ages` equal to those in
      // load_marks_, which start->index relies on below.
      if (!candidate) break;
      ages.push_back(now - candidate->at);
    }
    if (auto start = load_span_start(ages, kMinLoadWindow, kMaxFallbackWindow)) {
      // Copied, so that the sleep and the readings below run without load_lock_ and the marks may
      // change meanwhile.
      mark = load_marks_[start->index];
      wait = start->wait;
    }
  }
  if (!mark) return quiet_decoding_threads(online);  // the counters cannot be read
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
  auto now = read_processor_times();
  auto processes = read_process_snapshot();
  // Taken after the sleep and the second readings, so it covers the whole span between the mark
  // and now.
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - mark->at;
  if (!now) return quiet_decoding_threads(online);
  return decoding_threads_for(read_processor_contest(mark->processes, processes, seconds.count(),
                                                     processors_busy_elsewhere(mark->times, *now, online), online));
}

SpeechModels::~SpeechModels() {
  if (model_) {
    whisper_free_state(model_->state);
    whisper_free(model_->context);
  }
  if (vad_) whisper_vad_free(vad_);
}

// Reads a copy of the path under its own lock. model_lock_ is held for the whole of a run, so
// taking it here would block the caller until the run ended.
std::optional<std::string> SpeechModels::loaded_path() const {
  std::lock_guard guard(snapshot_lock_);
  return loaded_path_snapshot_;
}

bool SpeechModels::is_loaded() const {
  std::lock_guard guard(snapshot_lock_);
  return loaded_path_snapshot_.has_value();
}

// Called with the model lock held.
void SpeechModels::replace_model(LoadedModel loaded) {
  if (model_) {
    whisper_free_state(model_->state);
    whisper_free(model_->context);
  }
  // Copied before the move below empties `loaded`; the snapshot must change together with model_,
  // or loaded_path and is_loaded would report the old model.
  std::string path = loaded.path;
  model_ = std::move(loaded);
  std::lock_guard guard(snapshot_lock_);
  loaded_path_snapshot_ = std::move(path);
}

std::expected<void, std::string> SpeechModels::acquire(const std::string& manual_path, bool use_gpu) {
  bool no_window;
  {
    std::lock_guard guard(load_lock_);
    no_window = !load_marks_[0];
  }
  // Started before the slow load, so that the first run already has a mark to measure from.
  if (no_window) start_load_window();
  ensure_vad_model();

  ResolvedModel resolved = resolve_speech_model(manual_path);
  if (resolved.path.empty())
    return std::unexpected(
        "модель не найдена: укажите путь в настройках или положите ggml-large-v3-turbo.bin в кэш mirl-echo");

  std::lock_guard guard(model_lock_);
  if (model_ && model_->path == resolved.path) return {};

  logf("asr", "модель: {} ({:.1f}G)", source_label(resolved), size_in_gigabytes(resolved.path));

  auto started = std::chrono::steady_clock::now();
  // The C string handed to whisper.cpp would end at the NUL and name another file.
  if (auto nul = resolved.path.find('\0'); nul != std::string::npos)
    return std::unexpected(fmt::format("загрузка модели {}: NullByteInString {{ idx: {} }}", resolved.path, nul));
  route_whisper_log();
  if (!load_recognition_backends()) return std::unexpected(fmt::format("загрузка модели {}: InitError", resolved.path));
  // The new context and state are both built before replace_model frees the old pair, so a failed
  // load leaves the previous model in use. Until then both models are in memory.
  whisper_context* context =
      whisper_init_from_file_with_params_no_state(resolved.path.c_str(), speech_context_params(use_gpu));
  if (!context) return std::unexpected(fmt::format("загрузка модели {}: InitError", resolved.path));
  whisper_state* state = whisper_init_state(context);
  if (!state) {
    // Nothing owns the context yet, so it must be freed here.
    whisper_free(context);
    return std::unexpected("создание состояния: InitError");
  }
  replace_model({context, state, elapsed_ms(started), resolved.path});
  return {};
}

// Finds the speech, joins it into one buffer, runs the model on that buffer and filters the
// decoded segments. The model lock is taken only after the speech is gathered and is then held to
// the end, because the segments are read out of the shared state.
std::expected<RecognitionResult, std::string> SpeechModels::transcribe(std::span<const float> samples,
                                                                      const std::string& language,
                                                                      const std::optional<std::string>& initial_prompt,
                                                                      const ProgressSink& progress,
                                                                      const std::atomic<bool>* cancel) {
  std::vector<SampleRange> ranges = find_speech(samples);
  std::vector<float> speech = gather_speech(samples, ranges);
  double speech_seconds = static_cast<double>(speech.size()) / kSampleRate;
  double total_seconds = static_cast<double>(samples.size()) / kSampleRate;
  if (total_seconds > kVadReportAboveSeconds)
    logf("asr", "VAD: речь {:.1f}с из {:.1f}с ({} фрагм.)", speech_seconds, total_seconds, ranges.size());
  // The length includes the padding gather_speech adds. At 16 kHz the limit is 4800 samples: 4799
  // give an empty result, even with no model loaded, and 4800 go on.
  if (speech_seconds < kMinSpeechSeconds) return RecognitionResult{};

  std::lock_guard guard(model_lock_);
  if (!model_) return std::unexpected("модель не загружена");

  // `params` keeps bare pointers into these strings, so both must live until
  // whisper_full_with_state returns.
  const std::string language_text = without_nul(language);
  const std::optional<std::string> prompt_text =
      initial_prompt ? std::optional(without_nul(*initial_prompt)) : std::nullopt;

  const int threads = threads_for_run();
  whisper_full_params params =
      decoding_params(threads, language_text.c_str(), prompt_text ? prompt_text->c_str() : nullptr);
  if (progress) {
    params.progress_callback = forward_progress;
    // The library takes a plain void pointer; forward_progress restores the const.
    params.progress_callback_user_data = const_cast<ProgressSink*>(&progress);
  }
  if (cancel) {
    params.abort_callback = read_cancel_flag;
    params.abort_callback_user_data = const_cast<std::atomic<bool>*>(cancel);
  }

  // Started after threads_for_run, so a wait for the load measurement is not counted in infer_ms.
  auto started = std::chrono::steady_clock::now();
  // The library takes the count as an int, so a longer buffer is cut at INT_MAX samples, about 37
  // hours.
  int count = static_cast<int>(std::min<std::size_t>(speech.size(), INT_MAX));
  int rc = whisper_full_with_state(model_->context, model_->state, params, speech.data(), count);
  // Opens the next window after failed and cancelled runs too, before rc is looked at. It takes
  // load_lock_ itself, so it stays outside the block below.
  start_load_window();
  {
    std::lock_guard guard(load_lock_);
    last_threads_ = threads;
  }
  if (rc != 0) {
    // A stopped run also comes back as a non-zero code, and the flag tells it from a real failure.
    // A run that finished before the flag was noticed keeps its result.
    if (cancel && cancel->load()) return std::unexpected("отменено пользователем");
    return std::unexpected("инференс: " + inference_failure_name(rc));
  }
  std::uint64_t infer_ms = elapsed_ms(started);

  std::vector<DecodedSegment> segments(static_cast<std::size_t>(whisper_full_n_segments_from_state(model_->state)));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    int index = static_cast<int>(i);
    // Without text the field stays unset, and filter_segments reads it as an empty string.
    if (const char* text = whisper_full_get_segment_text_from_state(model_->state, index))
      segments[i].text = std::string(text);
    int tokens = whisper_full_n_tokens_from_state(model_->state, index);
    for (int j = 0; j < tokens; ++j)
      segments[i].token_probs.push_back(whisper_full_get_token_p_from_state(model_->state, index, j));
  }
  FilteredText filtered = filter_segments(segments);
  return RecognitionResult{infer_ms, model_->model_load_ms, std::move(filtered.text), filtered.dropped_segments};
}

}  // namespace talvane
