/*
 * Drives a dictation from the key press to the task that finishes it. An accepted toggle starts or
 * stops depending on whether the capture is recording: a start raises the generation, installs a
 * new cancel flag and, when streaming, stores a worker session; a stop gathers these into a run
 * and spawns the finishing task. The generation ties the polish override and the pill to one
 * dictation, so late work from an earlier one leaves the current one alone. The toggle time,
 * cancel flag, override and session have separate locks.
 */
#include "blocks/dictation/dictation.h"

#include <algorithm>
#include <cmath>

#include "lib/log.h"
#include "platform/text.h"

namespace talvane {
namespace {

constexpr float kLeadingSilence = 0.0001f;

void send(const DictationDesk& desk, DictationEvent event) {
  if (desk.events) (void)emit_dictation(*desk.events, std::move(event));
}

void send_error(const DictationDesk& desk, std::string text) {
  send(desk, DictationEvent{.stage = "error", .error = std::move(text)});
}

// Drops the samples before the first one of magnitude 0.0001 or more.
void drop_leading_silence(std::vector<float>& recording) {
  auto first = std::find_if(recording.begin(), recording.end(),
                            [](float x) { return std::fabs(x) >= kLeadingSilence; });
  // With no sample loud enough the whole recording is erased; stop checks for signal first.
  recording.erase(recording.begin(), first);
}

}  // namespace

// The entries forward to the process-wide capture, so copies of the control act on the same
// recording.
CaptureControl process_capture() {
  CaptureControl control;
  control.start = [](bool stream_mode, EventSink& events) { return start_capture(stream_mode, events); };
  control.stop = [] { return stop_capture(); };
  control.is_recording = [] { return is_recording(); };
  control.recording_seconds = [] { return recording_seconds(); };
  control.take_segment_channel = [] { return take_segment_channel(); };
  control.take_stream_tail = [] { return take_stream_tail(); };
  return control;
}

Dictation& dictation() {
  static Dictation instance;
  return instance;
}

bool Dictation::debounce_accepts(const DictationDesk& desk) {
  std::lock_guard guard(last_toggle_lock_);
  const auto now = desk.now();
  if (last_toggle_) {
    // After a clock step backwards, toggles are refused until the time passes the last accepted
    // one.
    if (now < *last_toggle_) return false;
    if (now - *last_toggle_ < kToggleDebounce) return false;
  }
  // Moved by accepted toggles only, so a stream of refused ones does not extend the wait.
  last_toggle_ = desk.now();
  return true;
}

void Dictation::toggle(const DictationDesk& desk) {
  if (!debounce_accepts(desk)) return;
  const Config config = desk.load_config();
  if (desk.capture.is_recording()) stop(desk, config);
  else start(desk, config);
}

void Dictation::start(const DictationDesk& desk, const Config& config) {
  // Checked before the generation changes, so a refused start leaves an earlier dictation's
  // unfinished work valid.
  if (desk.file_job_running()) {
    log_line("dictation", "старт записи отклонён: идёт расшифровка файла");
    send_error(desk, "Идёт расшифровка файла — дождитесь или отмените");
    return;
  }
  // Each start makes its own flag. Tasks of an earlier dictation keep theirs, so cancelling this
  // one does not reach them.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t generation = 0;
  {
    // Both locks are taken together, so a reader holding the override lock cannot see the new
    // generation with the old override.
    std::scoped_lock guard(cancel_lock_, override_lock_);
    generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
    cancelled_ = cancelled;
    override_ = Override{std::nullopt, generation};
  }
  desk.show_pill();

  auto started = desk.capture.start(config.stream_asr, *desk.events);
  if (!started) {
    desk.hide_pill();
    send_error(desk, started.error());
    return;
  }
  // False means a recording was already running, so no second worker is spawned for it.
  if (*started && config.stream_asr) {
    if (auto ends = desk.capture.take_segment_channel()) {
      DictationSession session = spawn_stream_worker(
          std::move(ends->second),
          StreamWorkerArgs{config.whisper_model_path, config.language, config.use_gpu, desk.events, cancelled,
                           desk.recognizer});
      // The session keeps a sending end so that stop can add the tail after the capture has
      // dropped its own.
      session.sender = std::move(ends->first);
      std::lock_guard guard(session_lock_);
      session_.reset();
      session_ = std::move(session);
    }
  }
  // Reads the override again, so a press on the pill since the generation was raised is reflected.
  send(desk, DictationEvent{.stage = "started",
                            .polish = read_polish_override(generation).value_or(config.polish_enabled),
                            .file_button = config.file_transcribe_button});
  spawn_temporary_keys(desk, config);
}

void Dictation::stop(const DictationDesk& desk, const Config& config) {
  release_temporary_keys(desk);
  // Taken before the capture stops, so the task stays bound to this dictation even if another
  // starts before it finishes.
  FinishRun run{desk, config, generation(), nullptr, read_polish_override(), this};
  {
    std::lock_guard guard(cancel_lock_);
    run.cancelled = cancelled_;
  }

  // Both endings without a usable recording hide the pill.
  auto usable = [&](std::optional<std::vector<float>>& recording) {
    if (!recording) {
      desk.hide_pill();
      send_error(desk, "пустая запись");
      return false;
    }
    if (!has_signal(*recording)) {
      desk.hide_pill();
      send_error(desk, "микрофон молчит — запись без сигнала");
      return false;
    }
    drop_leading_silence(*recording);
    return true;
  };

  std::unique_lock session_guard(session_lock_);
  std::optional<DictationSession> session = std::move(session_);
  // A moved-from optional still holds a value; without the reset, the next stop would take it for
  // a live session.
  session_.reset();
  if (!session) {
    session_guard.unlock();
    auto recording = desk.capture.stop();
    if (!usable(recording)) return;
    desk.spawn_task([run, recording = std::move(*recording)]() mutable { finish_dictation(run, std::move(recording)); });
    return;
  }

  // Streaming: the slot stays locked until the task is spawned, so a
  // cancel arriving meanwhile waits and then finds it empty.
  auto recording = desk.capture.stop();
  if (!usable(recording)) return;
  std::vector<float> tail = desk.capture.take_stream_tail();
  if (auto sender = std::move(session->sender)) {
    // Emptied for the same reason. The local sender ends with this block, so the session goes to
    // the task without a sending end.
    session->sender.reset();
    if (!tail.empty()) (void)sender->send(tail);
  }
  // The tail is already at 16 kHz: 24000 samples are 1.5 s.
  const double tail_seconds = static_cast<double>(tail.size()) / 16000.0;
  // Behind a shared pointer the session need not be copied when the closure is.
  auto shared = std::make_shared<DictationSession>(std::move(*session));
  desk.spawn_task([run, shared, tail_seconds, recording = std::move(*recording)]() mutable {
    finish_streaming_dictation(run, std::move(*shared), tail_seconds, std::move(recording));
  });
}

void Dictation::cancel(const DictationDesk& desk) {
  release_temporary_keys(desk);
  {
    std::lock_guard guard(cancel_lock_);
    // Raised before the session and the recording are dropped, since the stream worker and the
    // finishing run share this flag.
    cancelled_->store(true, std::memory_order_release);
  }
  clear_polish_override(generation());
  // Read before the capture stops, because an idle capture reports 0.
  double seconds = desk.capture.recording_seconds();
  // The negated test also turns NaN into 0.
  if (!(seconds > 0)) seconds = 0;
  desk.hide_pill();
  {
    std::lock_guard guard(session_lock_);
    session_.reset();
  }
  (void)desk.capture.stop();
  logf("dictation", "отмена пользователем ({} с записи выброшено)", text::whole_number(seconds));
}

void Dictation::on_enter_key(const DictationDesk& desk, KeyState state) {
  // Goes through toggle, so the debounce applies to Enter; Escape below cancels without it.
  if (state == KeyState::Pressed && desk.capture.is_recording()) toggle(desk);
}

void Dictation::on_escape_key(const DictationDesk& desk, KeyState state) {
  if (state == KeyState::Pressed && desk.capture.is_recording()) cancel(desk);
}

bool Dictation::toggle_pill_polish(const DictationDesk& desk) {
  // Held from read to write, so two quick presses flip the value twice.
  std::lock_guard guard(override_lock_);
  const Config config = desk.load_config();
  const std::uint64_t current = generation();
  // A value left by an earlier generation counts as none. With polish on in the config, the first
  // press gives false and the second true.
  const std::optional<bool> held = override_.generation == current ? override_.value : std::nullopt;
  const bool polish = !held.value_or(config.polish_enabled);
  override_ = Override{polish, current};
  return polish;
}

std::optional<bool> Dictation::read_polish_override() const { return read_polish_override(generation()); }

std::optional<bool> Dictation::read_polish_override(std::uint64_t generation) const {
  std::lock_guard guard(override_lock_);
  return override_.generation == generation ? override_.value : std::nullopt;
}

std::optional<bool> Dictation::polish_override_of(std::uint64_t generation, std::optional<bool> since_stop) const {
  std::lock_guard guard(override_lock_);
  // `since_stop` is used only once a newer dictation has taken over the override. Within the same
  // generation a cleared override returns none.
  return override_.generation == generation ? override_.value : since_stop;
}

void Dictation::clear_polish_override(std::uint64_t generation) {
  std::lock_guard guard(override_lock_);
  if (override_.generation == generation) override_.value.reset();
}

void Dictation::hide_pill_for(const DictationDesk& desk, std::uint64_t generation) const {
  // A finishing task that outlived its dictation must not hide the pill of the next one.
  if (this->generation() == generation) desk.hide_pill();
}

}  // namespace talvane
