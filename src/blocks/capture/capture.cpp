/*
 * Records the default microphone into a shared buffer and, in streaming mode, also cuts that audio
 * into segments for a worker. A start prepares the watchdog, channel and segmenter, then opens a
 * stream whose callback stores samples, feeds the segmenter, sends paced levels and acts on the
 * watchdog's decision. A decision to reopen runs on a detached thread that replaces the stream
 * inside the slot while the buffer stays. A stop empties the slot first, drops the stream, then
 * resamples what was gathered. Recording numbers and stream serials let late callbacks and threads
 * be recognised as belonging to something already replaced.
 */
#include "blocks/capture/capture.h"

#include <chrono>

#include "blocks/asr/asr.h"
#include "blocks/pipeline_events.h"
#include "lib/events.h"
#include "lib/log.h"
#include "lib/panic.h"

namespace talvane {
namespace {

// Maps -32768 to exactly -1.0 and 32767 to just under 1.0.
constexpr float kI16Scale = 1.0f / 32768.0f;  // 2^-15

std::expected<void, std::string> send_level(EventSink& events, float level) {
  return emit_text(events, "rec-level", rec_level_payload(level));
}

}  // namespace

CaptureClock system_capture_clock() {
  return {
      [] { return std::chrono::steady_clock::now(); },
      []() -> std::optional<std::uint64_t> {
        auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        // A negative count cast to unsigned would become an enormous time.
        if (since_epoch.count() < 0) return std::nullopt;
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
      },
  };
}

Capture::Capture(std::shared_ptr<audio::AudioHost> host, CaptureClock clock)
    : host_(std::move(host)), clock_(std::move(clock)) {}

Capture::~Capture() {
  (void)stop();
  // Reopening threads are detached and use this object's members, so the count must reach zero
  // before those members go. The stop above emptied the slot, so a reopening still under way finds
  // no recording and ends.
  std::unique_lock guard(threads_lock_);
  threads_done_.wait(guard, [&] { return reopen_threads_ == 0; });
}

std::expected<audio::InputConfig, std::string> Capture::default_config(audio::InputDevice& device) {
  auto config = device.default_input_config();
  if (!config) return std::unexpected("конфиг входа: " + audio::debug_name(config.error()));
  return *config;
}

std::expected<bool, std::string> Capture::start(bool stream_mode, EventSink& events) {
  // Held until the slot is filled: a second start waits and then returns false, and an end
  // reported from another thread for the new stream waits in stream_ended until its serial can be
  // compared.
  std::lock_guard slot_guard(slot_lock_);
  if (slot_) return false;
  auto device = host_->default_input_device();
  if (!device) return std::unexpected(std::string("нет устройства ввода"));
  logf("capture", "устройство ввода: {}", audio::debug_device_name(device->name()));
  auto config = default_config(*device);
  if (!config) return std::unexpected(config.error());

  auto buffer = std::make_shared<Buffer>();
  // The watch, channel and segmenter are made ready before the stream opens, because its callback
  // may run as soon as play is called.
  const std::uint64_t recording = watch_.reset(clock_.monotonic());
  {
    std::lock_guard guard(start_time_lock_);
    start_ms_ = clock_.wall_ms();
  }
  {
    std::lock_guard guard(channel_lock_);
    sender_.reset();
    receiver_.reset();
    // Outside streaming mode both ends stay empty, and an empty sender is how the callback and
    // stop know there is nothing to segment.
    if (stream_mode) {
      auto [sender, receiver] = make_channel<std::vector<float>>();
      sender_.emplace(std::move(sender));
      receiver_.emplace(std::move(receiver));
    }
  }
  segmenter_.reset();
  {
    std::lock_guard guard(tail_lock_);
    tail_.reset();
  }

  // Only ever counts up, so a serial from an earlier recording's stream cannot match a later one.
  const std::uint64_t serial = ++stream_serial_;
  auto stream = build_input_stream(*device, *config, buffer, events, recording, serial);
  if (!stream) {
    // No recording exists: its start time and segment channel go too.
    {
      std::lock_guard guard(start_time_lock_);
      start_ms_.reset();
    }
    std::lock_guard guard(channel_lock_);
    sender_.reset();
    receiver_.reset();
    return std::unexpected(stream.error());
  }
  slot_ = Slot{std::move(buffer), std::move(*stream), config->sample_rate, recording, serial};
  return true;
}

// Opens a stream that is already playing when returned. Both sample formats end up as
// first-channel floats at the device rate in the given buffer, so a reopened stream simply appends
// to what the previous one left.
std::expected<std::unique_ptr<audio::InputStream>, std::string> Capture::build_input_stream(
    audio::InputDevice& device, const audio::InputConfig& config, std::shared_ptr<Buffer> buffer, EventSink& events,
    std::uint64_t recording, std::uint64_t serial) {
  // The interval starts at opening, so a stream's first level event comes 80 ms later at the
  // earliest.
  auto pacer = std::make_shared<LevelPacer>(clock_.monotonic());
  // Zero channels is read as mono; a step of 0 would keep the loops below from ending.
  const std::size_t channels = config.channels == 0 ? 1 : config.channels;
  const double rate = config.sample_rate;
  audio::DataCallback data;
  if (config.format == audio::SampleFormat::F32) {
    data = audio::F32Callback([this, buffer, pacer, channels, rate, &events](std::span<const float> interleaved) {
      std::lock_guard guard(buffer->lock);
      // Here `recording` is the sample vector, not the recording number of the same name outside
      // the lambda.
      auto& recording = buffer->samples;
      const std::size_t from = recording.size();
      // Takes the first value of each frame: with 2 channels, indexes 0, 2, 4 and so on, so 960
      // values add 480 samples.
      for (std::size_t i = 0; i < interleaved.size(); i += channels) recording.push_back(interleaved[i]);
      // The span points into the vector, so it is valid only while the buffer lock keeps others
      // from growing it.
      feed_stream_segmenter(std::span<const float>(recording).subspan(from), rate);
      // The level and the watchdog see every channel.
      monitor_input_level(events, interleaved, *pacer);
    });
  } else if (config.format == audio::SampleFormat::I16) {
    data = audio::I16Callback([this, buffer, pacer, channels, rate, &events](std::span<const std::int16_t> interleaved) {
      std::vector<float> first;
      // The extra place covers an incomplete last frame: 5 values in 2 channels give indexes 0, 2
      // and 4, which is 5 / 2 + 1 = 3 samples.
      first.reserve(interleaved.size() / channels + 1);
      for (std::size_t i = 0; i < interleaved.size(); i += channels)
        first.push_back(static_cast<float>(interleaved[i]) * kI16Scale);
      std::lock_guard guard(buffer->lock);
      feed_stream_segmenter(first, rate);
      // On this path the level is measured on the converted first channel alone.
      monitor_input_level(events, first, *pacer);
      buffer->samples.insert(buffer->samples.end(), first.begin(), first.end());
    });
  } else {
    return std::unexpected("неподдерживаемый формат входа: " + config.format_name);
  }
  auto on_error = [](const std::string& text) { logf("capture", "поток: {}", text); };
  // A stream that stops calling back would leave the recording silently
  // short: it is reopened like a silent one.
  auto on_end = [this, &events, recording, serial](const std::string& text) {
    stream_ended(events, recording, serial, text);
  };
  auto stream = device.build_input_stream(config, std::move(data), on_error, on_end);
  if (!stream) return std::unexpected(stream.error());
  if (auto played = (*stream)->play(); !played) return std::unexpected(played.error());
  return std::move(*stream);
}

void Capture::stream_ended(EventSink& events, std::uint64_t recording, std::uint64_t serial,
                           const std::string& text) {
  {
    // Only the recording's current stream matters; one already replaced
    // or dropped does not.
    std::lock_guard guard(slot_lock_);
    if (!slot_ || slot_->recording != recording || slot_->stream_serial != serial) return;
    logf("capture", "поток: {}", text);
  }
  // Runs after the slot lock is released. A new recording may begin in between; the watch compares
  // the number itself and then decides nothing.
  follow_decision(events, watch_.stream_ended(recording), false);
}

// Returns a copy, so the caller can send without holding the channel lock and a stop can clear the
// member meanwhile.
std::optional<SegmentSender> Capture::current_sender() {
  std::lock_guard guard(channel_lock_);
  return sender_;
}

void Capture::feed_stream_segmenter(std::span<const float> samples, double rate) {
  auto sender = current_sender();
  // No sender means no streaming or a stop already begun. Samples skipped here are not counted as
  // cut, so they still reach the tail through take_uncut.
  if (!sender || samples.empty()) return;
  auto segment = segmenter_.feed(samples, rate);
  if (!segment) return;
  // A true result from send is the failure case. The segment is then missing from the stream but
  // remains in the full recording.
  if (sender->send(resample_to_16k(*segment, rate))) log_line("capture", "воркер стриминга недоступен — сегмент потерян");
}

void Capture::monitor_input_level(EventSink& events, std::span<const float> samples, LevelPacer& pacer) {
  const float level = buffer_level(samples);
  // Comes before check, so a buffer with signal has switched the watchdog off by the time check
  // looks at it.
  if (watch_.note_level(level)) log_line("capture", "рестарт помог, звук пошёл");
  std::lock_guard guard(pacer.lock());
  const MonotonicTime now = clock_.monotonic();
  if (pacer.due(now)) (void)send_level(events, level);

  follow_decision(events, watch_.check(level, now), true);
}

// Carries out what the watch decided. `silent_stream` only selects the log lines: true from the
// level check, false when the stream ended by itself.
void Capture::follow_decision(EventSink& events, const SilenceWatch::Decision& decision, bool silent_stream) {
  switch (decision.step) {
    case SilenceWatch::Step::None:
      return;
    case SilenceWatch::Step::GiveUp:
      log_line("capture", "рестарты не помогли");
      if (silent_stream) log_line("capture", "с начала записи тишина — микрофон не даёт сигнала");
      (void)emit_rec_hint(events);
      return;
    case SilenceWatch::Step::Reopen:
      if (silent_stream) logf("capture", "нулевой поток — рестарт стрима №{}", decision.restart);
      spawn_reopening(events, decision.restart, decision.recording);
      return;
  }
}

void Capture::spawn_reopening(EventSink& events, std::uint32_t restart, std::uint64_t recording) {
  {
    std::lock_guard guard(threads_lock_);
    // Counted before the thread exists; counting inside it would let the destructor see zero and
    // finish first.
    ++reopen_threads_;
  }
  auto release = [this] {
    std::lock_guard guard(threads_lock_);
    // Notifies with the lock held, so the destructor cannot leave its wait and destroy the
    // condition variable during the call.
    if (--reopen_threads_ == 0) threads_done_.notify_all();
  };
  auto finished = [this, &events, recording, release] {
    // The new stream may have died while this thread still ran.
    if (watch_.end_reopening(recording)) follow_decision(events, watch_.stream_ended(recording), false);
    // Last on purpose: the follow-up above may spawn another reopening, and the count then goes 1,
    // 2, 1 without touching zero in between.
    release();
  };
  try {
    spawn_thread("capture-reopen", [this, &events, finished, recording] {
      // Its destructor runs the closing step after reopen_capture_stream returns, whichever way
      // that method ended.
      struct Done {
        decltype(finished) f;
        ~Done() { f(); }
      } done{finished};
      reopen_capture_stream(events, recording);
    }).detach();
  } catch (const std::exception& e) {
    // Without a thread nothing would ever clear the reopening flag: the
    // watchdog gives up as after a failed reopening.
    logf("capture", "рестарт №{} не удался: {}", restart, e.what());
    watch_.give_up(recording);
    (void)watch_.end_reopening(recording);
    // No thread exists to give back the count taken above.
    release();
    (void)emit_rec_hint(events);
  }
}

void Capture::reopen_capture_stream(EventSink& events, std::uint64_t recording) {
  // A reopening left over from a recording that has ended does nothing.
  const auto n = watch_.begin_restart(recording);
  if (!n) return;
  enum class Outcome { Reopened, RecordingEnded };
  auto reopen = [&]() -> std::expected<Outcome, std::string> {
    // The old stream goes first: with no stream open the audio library
    // looks at the devices afresh, so a microphone plugged in since the
    // start is found. Dropping it waits for its callback, which never
    // takes the slot lock.
    std::unique_ptr<audio::InputStream> old;
    {
      std::lock_guard guard(slot_lock_);
      if (!slot_ || slot_->recording != recording) return Outcome::RecordingEnded;
      // Only the stream leaves the slot. The recording still counts as running and keeps its
      // buffer.
      old = std::move(slot_->stream);
    }
    old.reset();
    auto device = host_->default_input_device();
    if (!device) return std::unexpected(std::string("нет устройства ввода"));
    auto config = default_config(*device);
    if (!config) return std::unexpected(config.error());
    std::lock_guard guard(slot_lock_);
    // Checked again because a stop, or a stop and a new start, may have run while the lock was
    // free.
    if (!slot_ || slot_->recording != recording) return Outcome::RecordingEnded;
    // The buffer holds audio at the rate the recording started with; a
    // device that now runs at another rate is opened at the original one,
    // so one buffer never mixes two rates.
    config->sample_rate = slot_->device_rate;
    const std::uint64_t serial = ++stream_serial_;
    auto stream = build_input_stream(*device, *config, slot_->buffer, events, recording, serial);
    // The slot now has a buffer but no stream: the recording stays open, and a stop still returns
    // the audio gathered before.
    if (!stream) return std::unexpected(stream.error());
    slot_->stream = std::move(*stream);
    slot_->stream_serial = serial;
    // Logged before the new stream's own news can be.
    logf("capture", "поток переоткрыт (рестарт №{})", *n);
    return Outcome::Reopened;
  };
  auto outcome = reopen();
  if (!outcome) {
    logf("capture", "рестарт №{} не удался: {}", *n, outcome.error());
    // With the flag set, the watch does not add a GiveUp of its own for the same failure.
    watch_.give_up(recording);
    (void)emit_rec_hint(events);
  } else if (*outcome == Outcome::Reopened) {
    watch_.reopened(recording);
  }
  // The thread's end clears the reopening flag.
}

std::optional<std::vector<float>> Capture::stop() {
  std::optional<Slot> slot;
  {
    std::lock_guard guard(slot_lock_);
    if (!slot_) return std::nullopt;
    // Emptying the slot ends the recording for everyone at once: a second stop returns none, and a
    // reopening finds nothing to refill.
    slot.swap(slot_);
  }
  bool streaming = false;
  {
    std::lock_guard guard(channel_lock_);
    streaming = sender_.has_value();
    // Cleared before the stream is dropped, so callbacks that look for the sender from here on
    // leave their audio for the tail.
    sender_.reset();
  }
  // Dropping the stream waits for a running callback; no lock is held here.
  if (slot->stream) slot->stream.reset();
  std::vector<float> samples;
  {
    std::lock_guard guard(slot->buffer->lock);
    samples = slot->buffer->samples;
  }
  const double rate = slot->device_rate;
  if (streaming) {
    // The callback has finished, so the buffer and the cut count agree. With 480000 samples at 48
    // kHz and 192000 already cut, the tail is the last 288000, or 6 s.
    auto tail = resample_to_16k(segmenter_.take_uncut(samples), rate);
    std::lock_guard guard(tail_lock_);
    tail_ = std::move(tail);
  }
  {
    std::lock_guard guard(start_time_lock_);
    start_ms_.reset();
  }
  return resample_to_16k(samples, rate);
}

bool Capture::is_recording() const {
  std::lock_guard guard(slot_lock_);
  return slot_.has_value();
}

double Capture::recording_seconds() const {
  std::lock_guard guard(slot_lock_);
  if (!slot_ || slot_->device_rate == 0) return 0.0;
  // Lock order is slot, then buffer. For example, 72000 samples at 48 kHz read as 1.5 s.
  std::lock_guard buffer_guard(slot_->buffer->lock);
  return static_cast<double>(slot_->buffer->samples.size()) / slot_->device_rate;
}

std::optional<std::uint64_t> Capture::recording_start_ms() const {
  std::lock_guard guard(start_time_lock_);
  return start_ms_;
}

std::optional<std::pair<SegmentSender, SegmentReceiver>> Capture::take_segment_channel() {
  std::lock_guard guard(channel_lock_);
  if (!receiver_) return std::nullopt;
  // A receiver without a sender is left by a stop that came first; it is discarded instead of
  // handed out.
  if (!sender_) {
    receiver_.reset();
    return std::nullopt;
  }
  // The sender is copied, since the callback goes on using the member; the receiver is moved,
  // which makes a second call return none.
  std::pair<SegmentSender, SegmentReceiver> ends{*sender_, std::move(*receiver_)};
  receiver_.reset();
  return ends;
}

std::vector<float> Capture::take_stream_tail() {
  std::lock_guard guard(tail_lock_);
  std::vector<float> tail = tail_.value_or(std::vector<float>{});
  // Cleared on reading, so the same tail is not handed out twice.
  tail_.reset();
  return tail;
}

Capture& capture() {
  // Never destroyed: a recording may still run while the process exits.
  static Capture* instance = new Capture(audio::system_audio_host());
  return *instance;
}

std::expected<bool, std::string> start_capture(bool stream_mode, EventSink& events) {
  // The recognition after this recording gives whisper.cpp the processors
  // that stayed free while it ran.
  start_processor_load_window();
  return capture().start(stream_mode, events);
}
std::optional<std::vector<float>> stop_capture() { return capture().stop(); }
bool is_recording() { return capture().is_recording(); }
double recording_seconds() { return capture().recording_seconds(); }
std::optional<std::uint64_t> recording_start_ms() { return capture().recording_start_ms(); }
std::optional<std::pair<SegmentSender, SegmentReceiver>> take_segment_channel() {
  return capture().take_segment_channel();
}
std::vector<float> take_stream_tail() { return capture().take_stream_tail(); }

}  // namespace talvane
