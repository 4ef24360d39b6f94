// Speech recognition: 16 kHz mono float audio in, text out.
//
// Three things live here: the lookup of the speech model file
// (resolve_speech_model), the process-wide slots that keep one loaded
// Whisper model and the Silero voice-activity model in memory
// (acquire_speech_model, loaded_model_path, is_model_loaded), and one
// recognition run (transcribe): a voice-activity pass that cuts the input
// down to its speech, a whisper.cpp run with fixed decoding parameters and a
// confidence filter over the resulting segments.
//
// Locks: the speech-model lock is held for a whole load and a whole run (the
// one decoding state is shared, so runs are serialised); the voice-activity
// lock only for that model's load or pass; the two are never held together.
// loaded_model_path and is_model_loaded read a snapshot of the loaded path
// under a lock of their own, so the main thread never waits behind a
// recognition or a load.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "blocks/asr/steps.h"
#include "platform/processor_load.h"
#include "platform/scheduler_groups.h"

struct whisper_context;
struct whisper_state;
struct whisper_vad_context;

namespace talvane {

// Converts mono audio at `rate` Hz to 16,000 Hz by linear interpolation (no
// filtering, no clipping). Rates within 1 Hz of 16,000 are copied as they are.
std::vector<float> resample_to_16k(std::span<const float> samples, double rate);

// Where the speech model file was found, in lookup order.
enum class ModelSource { Manual, Managed, Bundle, Cache };

struct ResolvedModel {
  std::string path;                         // empty when nothing was found
  ModelSource source = ModelSource::Bundle;  // Bundle when nothing was found
};

struct RecognitionResult {
  std::uint64_t infer_ms = 0;       // the whisper.cpp run alone
  std::uint64_t model_load_ms = 0;  // of the model that ran (0 in the empty result)
  std::string text;                 // trimmed of white space at both ends
  std::uint32_t dropped_segments = 0;
  bool operator==(const RecognitionResult&) const = default;
};

// Receives whisper.cpp's progress, the percentage of the input processed.
using ProgressSink = std::function<void(int)>;

// The speech model file for recognition: the manual path, the active model
// of the registry, the model in the application bundle, the shared cache;
// the first that exists wins.
ResolvedModel resolve_speech_model(const std::string& manual_path);

// The directory the bundled model is looked up in: two levels above the
// running executable. None when the executable's path cannot be read.
std::optional<std::filesystem::path> bundle_contents_dir();

// The shortest span over which a run measures how busy other processes keep
// the processors (see SpeechModels::start_load_window).
inline constexpr std::chrono::milliseconds kMinLoadWindow{100};
// The oldest span start a run falls back to when the newest is younger than
// kMinLoadWindow: one from the end of a run just before.
inline constexpr std::chrono::seconds kMaxFallbackWindow{5};

// The two process-wide slots and the work done under their locks. The
// program uses the one instance behind the free functions below; tests and
// the benchmark may keep their own.
class SpeechModels {
 public:
  // `decoding_threads` 0 gives whisper.cpp the program's thread count for
  // each run (decoding_threads_for of asr/decoding_threads.h: the online
  // logical processors, one left spare from 4 up, fewer when the share the
  // scheduler gives this process beside busy processes is smaller); tests
  // running side by side pass a small number.
  explicit SpeechModels(int decoding_threads = 0) : decoding_threads_(decoding_threads) {}
  ~SpeechModels();
  SpeechModels(const SpeechModels&) = delete;
  SpeechModels& operator=(const SpeechModels&) = delete;

  std::expected<void, std::string> acquire(const std::string& manual_path, bool use_gpu);
  std::expected<RecognitionResult, std::string> transcribe(std::span<const float> samples,
                                                           const std::string& language,
                                                           const std::optional<std::string>& initial_prompt = {},
                                                           const ProgressSink& progress = {},
                                                           const std::atomic<bool>* cancel = nullptr);
  std::optional<std::string> loaded_path() const;
  bool is_loaded() const;

  // Loads the voice-activity model while none is loaded (writing vad.bin
  // first when needed); a failure is logged and recognition goes on
  // without it.
  void ensure_vad_model();
  bool has_vad_model();

  // The voice-activity pass: the speech ranges of 16 kHz samples; the whole
  // input when no voice-activity model is loaded or the pass fails; [0, 0)
  // when no speech is found.
  std::vector<SampleRange> find_speech(std::span<const float> samples);

  // Starts a span over which the next run measures which processes keep
  // processors busy, and how many: a recording's, a file job's or the in-app
  // benchmark's start. The end of every run starts one too, and the first
  // load when there is none. A run measures from the newest start at least
  // kMinLoadWindow old (from an older one at most kMaxFallbackWindow old
  // when the newest is younger, so a run right after another spans that
  // one; this process's own work, the children it reaped among it, never
  // counts, and the others' waits count as demand), and waits when none is
  // fit.
  void start_load_window();
  // The threads a run started now would give whisper.cpp (waiting out the
  // rest of the load window, as a run does).
  int decoding_threads_now() { return threads_for_run(); }
  // The threads the last run gave whisper.cpp; 0 before the first run.
  int last_decoding_threads() const;

 private:
  struct LoadedModel {
    whisper_context* context = nullptr;
    whisper_state* state = nullptr;
    std::uint64_t model_load_ms = 0;
    std::string path;
  };

  struct LoadMark {
    ProcessorTimes times;
    ProcessSnapshot processes;
    std::chrono::steady_clock::time_point at;
  };

  void replace_model(LoadedModel loaded);
  int threads_for_run();

  int decoding_threads_;

  // The two newest span starts, newest first; and the last run's threads.
  mutable std::mutex load_lock_;
  std::array<std::optional<LoadMark>, 2> load_marks_;
  int last_threads_ = 0;

  std::mutex vad_lock_;
  whisper_vad_context* vad_ = nullptr;

  std::mutex model_lock_;
  std::optional<LoadedModel> model_;

  mutable std::mutex snapshot_lock_;
  std::optional<std::string> loaded_path_snapshot_;
};

// The process-wide slots.
SpeechModels& speech_models();

// Makes sure the voice-activity model is loaded (best effort) and that the
// slot holds the model resolve_speech_model picks for the manual path.
// Callers pass the settings whisper_model_path and use_gpu.
std::expected<void, std::string> acquire_speech_model(const std::string& manual_path, bool use_gpu);

// One recognition run on 16 kHz mono samples with the loaded model; loads
// nothing. The cancel flag, when given, aborts the run once set.
std::expected<RecognitionResult, std::string> transcribe(std::span<const float> samples, const std::string& language,
                                                         const std::optional<std::string>& initial_prompt = {},
                                                         const ProgressSink& progress = {},
                                                         const std::atomic<bool>* cancel = nullptr);

std::optional<std::string> loaded_model_path();
bool is_model_loaded();

// SpeechModels::start_load_window of the process-wide slots.
void start_processor_load_window();

// Body of the start-up preload thread.
void prewarm_speech_model(const std::string& manual_path, bool use_gpu);

// Page command cmd_asr_loaded: whether a speech model is loaded.
bool cmd_asr_loaded();

}  // namespace talvane
