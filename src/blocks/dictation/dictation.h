// The dictation: the toggle that starts and stops a recording, the task
// that finishes it (recognition, trigger-word profile, punctuation model or
// language-model service, paste), the temporary Enter and Escape keys of a
// running recording, and its cancelling.
//
// Every start opens a new dictation with its own generation number. The
// cancel flag, the pill's polish override and the pill hiding of a
// finishing task belong to the dictation they were made for, so a task
// still finishing an older dictation never acts on a newer recording, and
// a cancel of the newer one never drops the older one's text.
//
// Everything the dictation reaches outside itself comes through
// DictationDesk, so tests run it with fakes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blocks/capture/capture.h"
#include "blocks/pipeline_events.h"
#include "blocks/polish/outcome.h"
#include "blocks/asr/stream.h"
#include "lib/config.h"
#include "platform/event_sink.h"
#include "platform/global_shortcuts.h"

namespace talvane {

inline constexpr std::chrono::milliseconds kToggleDebounce{400};

// The capture operations the toggle uses.
struct CaptureControl {
  std::function<std::expected<bool, std::string>(bool stream_mode, EventSink& events)> start;
  std::function<std::optional<std::vector<float>>()> stop;
  std::function<bool()> is_recording;
  std::function<double()> recording_seconds;
  std::function<std::optional<std::pair<SegmentSender, SegmentReceiver>>()> take_segment_channel;
  std::function<std::vector<float>()> take_stream_tail;
};

// The process-wide capture.
CaptureControl process_capture();

struct DictationDesk {
  // Must outlive every recording and finishing task (the application's).
  EventSink* events = nullptr;
  std::function<Config()> load_config;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<bool()> file_job_running;
  std::function<void()> show_pill;
  std::function<void()> hide_pill;
  CaptureControl capture;
  Recognizer recognizer;
  std::function<std::optional<std::string>()> api_key;
  // The language-model service (polish_text) and the punctuation model.
  std::function<PolishOutcome(const Config&, const std::string& api_key, std::string_view text,
                              const std::optional<std::string>& style)>
      polish;
  std::function<PolishOutcome(std::string_view text)> restore_punctuation;
  // Whether the paste keystroke may be posted.
  std::function<bool()> may_post_keys;
  // Hands the text to the main thread (clipboard, then the keystroke when
  // asked) and returns at once; the error is the hand-over's.
  std::function<std::expected<void, std::string>(std::string text, bool keystroke)> paste;
  // Runs a finishing task off the calling thread, not awaited.
  std::function<void(std::function<void()>)> spawn_task;
  // Runs the temporary keys' (un)registering on a detached thread.
  std::function<void(std::function<void()>)> spawn_detached;
  GlobalShortcuts* shortcuts = nullptr;
  // The handlers the temporary keys are registered with.
  std::function<void(KeyState)> on_enter_key;
  std::function<void(KeyState)> on_escape_key;
};

class Dictation {
 public:
  // Starts or stops a dictation (main thread). Presses within 400 ms of the
  // last accepted one are ignored.
  void toggle(const DictationDesk& desk);
  // Throws the running recording away; also stops the current dictation's
  // finishing task before its paste.
  void cancel(const DictationDesk& desk);

  // Key handlers: a press of Enter stops a running recording, a press of
  // Escape cancels it; otherwise nothing.
  void on_enter_key(const DictationDesk& desk, KeyState state);
  void on_escape_key(const DictationDesk& desk, KeyState state);

  // Registers Enter and Escape for the current recording as `config` allows,
  // on a detached thread; returns at once.
  void spawn_temporary_keys(const DictationDesk& desk, const Config& config);
  // Releases them once the recording has ended, whichever runs first.
  void release_temporary_keys(const DictationDesk& desk);

  // cmd_toggle_pill_polish: flips polishing for the current dictation and
  // returns the new state; nothing is saved.
  bool toggle_pill_polish(const DictationDesk& desk);

  // The pill's switch for the current dictation, when set.
  std::optional<bool> read_polish_override() const;

  // The dictation a finishing task works for.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  std::optional<bool> read_polish_override(std::uint64_t generation) const;
  // The dictation's own override; `since_stop` once a newer dictation has
  // replaced it (what it held when its recording stopped).
  std::optional<bool> polish_override_of(std::uint64_t generation, std::optional<bool> since_stop) const;
  void clear_polish_override(std::uint64_t generation);
  // Hides the pill unless a newer dictation has started since.
  void hide_pill_for(const DictationDesk& desk, std::uint64_t generation) const;

 private:
  struct Override {
    std::optional<bool> value;
    std::uint64_t generation = 0;
  };

  bool debounce_accepts(const DictationDesk& desk);
  void start(const DictationDesk& desk, const Config& config);
  void stop(const DictationDesk& desk, const Config& config);
  void register_temporary_keys(const DictationDesk& desk, std::uint64_t generation, bool enter, bool escape);
  void unregister_temporary_keys(const DictationDesk& desk, std::uint64_t generation);
  void drop_temporary_keys(const DictationDesk& desk);

  std::mutex last_toggle_lock_;
  std::optional<std::chrono::steady_clock::time_point> last_toggle_;

  std::atomic<std::uint64_t> generation_{0};
  // The current dictation's cancel flag; each start makes a new one.
  mutable std::mutex cancel_lock_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);

  mutable std::mutex override_lock_;
  Override override_;

  std::mutex session_lock_;
  std::optional<DictationSession> session_;

  // The temporary keys: registering and unregistering never overlap;
  // `keys_owner_` is the dictation whose keys are in place.
  std::mutex keys_lock_;
  std::uint64_t keys_owner_ = 0;
  std::atomic<bool> temp_keys_active_{false};
  // The last dictation whose recording has ended (stop or cancel).
  std::atomic<std::uint64_t> keys_ended_{0};
};

// The application's dictation.
Dictation& dictation();

// What a finishing task works with: copies of the desk and the snapshot
// the stopping press loaded, and its own dictation's number and cancel flag.
struct FinishRun {
  DictationDesk desk;
  Config config;
  std::uint64_t generation = 0;
  std::shared_ptr<const std::atomic<bool>> cancelled;
  // The pill's switch when the recording stopped.
  std::optional<bool> polish_override;
  Dictation* dictation = nullptr;
};

// After a one-shot recording (leading near-silence already removed).
void finish_dictation(const FinishRun& run, std::vector<float> recording);
// After a streaming recording: the worker's texts, or the whole recording.
void finish_streaming_dictation(const FinishRun& run, DictationSession session, double tail_seconds,
                                std::vector<float> recording);

}  // namespace talvane
