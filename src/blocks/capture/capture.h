// Microphone capture for one dictation: the default input device with its
// own default configuration, the first channel of every frame kept at the
// device rate, the input level sent to the pill (rec-level), a watchdog
// that reopens a stream delivering only silence and finally sends
// rec-hint, and in streaming mode segments cut at pauses and sent, at
// 16 kHz, to the streaming recogniser.
//
// Threads: start, stop and the queries run on the thread that handles the
// hotkey or command; the data callback on the audio system's thread; a
// reopening on a short-lived thread of its own. The callback never takes
// the slot lock, and stop releases the slot lock before the stream is
// dropped (which waits for a running callback), so the callback never
// waits on a thread that is waiting for it. The callback sends events
// through the EventSink, whose implementations hand the event off without
// blocking.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blocks/capture/signal.h"
#include "lib/channel.h"
#include "platform/audio_input.h"
#include "platform/event_sink.h"

namespace talvane {

// Segments of 16 kHz mono audio from capture to the streaming worker.
using SegmentSender = ChannelSender<std::vector<float>>;
using SegmentReceiver = ChannelReceiver<std::vector<float>>;

struct CaptureClock {
  std::function<MonotonicTime()> monotonic;
  // Milliseconds since the Unix epoch; none before the epoch.
  std::function<std::optional<std::uint64_t>()> wall_ms;
};

CaptureClock system_capture_clock();

class Capture {
 public:
  explicit Capture(std::shared_ptr<audio::AudioHost> host, CaptureClock clock = system_capture_clock());
  // Stops a running recording and waits for reopening threads.
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // True: a new recording started; false: one was already running; or the
  // error text. `events` receives rec-level and rec-hint and must outlive
  // the recording.
  std::expected<bool, std::string> start(bool stream_mode, EventSink& events);
  // The whole recording at 16 kHz mono; none when nothing was recording.
  // In streaming mode the part not yet cut into segments is kept as the
  // tail.
  std::optional<std::vector<float>> stop();

  bool is_recording() const;
  // Buffered samples / device rate; 0 while idle.
  double recording_seconds() const;
  // Set by a start, cleared by a stop and by a start that failed.
  std::optional<std::uint64_t> recording_start_ms() const;

  // The receiving end with a sending end of the segment channel; once per
  // recording.
  std::optional<std::pair<SegmentSender, SegmentReceiver>> take_segment_channel();
  // The tail stored by the last streaming stop (empty when none).
  std::vector<float> take_stream_tail();

 private:
  struct Buffer {
    std::mutex lock;
    std::vector<float> samples;
  };
  struct Slot {
    std::shared_ptr<Buffer> buffer;
    std::unique_ptr<audio::InputStream> stream;
    std::uint32_t device_rate = 0;
    std::uint64_t recording = 0;  // the silence watch's number for it
    std::uint64_t stream_serial = 0;
  };

  std::expected<std::unique_ptr<audio::InputStream>, std::string> build_input_stream(
      audio::InputDevice& device, const audio::InputConfig& config, std::shared_ptr<Buffer> buffer,
      EventSink& events, std::uint64_t recording, std::uint64_t serial);
  void stream_ended(EventSink& events, std::uint64_t recording, std::uint64_t serial, const std::string& text);
  std::expected<audio::InputConfig, std::string> default_config(audio::InputDevice& device);
  void feed_stream_segmenter(std::span<const float> samples, double rate);
  void monitor_input_level(EventSink& events, std::span<const float> samples, LevelPacer& pacer);
  void follow_decision(EventSink& events, const SilenceWatch::Decision& decision, bool silent_stream);
  void spawn_reopening(EventSink& events, std::uint32_t restart, std::uint64_t recording);
  void reopen_capture_stream(EventSink& events, std::uint64_t recording);
  std::optional<SegmentSender> current_sender();

  std::shared_ptr<audio::AudioHost> host_;
  CaptureClock clock_;

  mutable std::mutex slot_lock_;
  std::optional<Slot> slot_;
  std::uint64_t stream_serial_ = 0;  // under slot_lock_

  mutable std::mutex start_time_lock_;
  std::optional<std::uint64_t> start_ms_;

  SilenceWatch watch_;
  StreamSegmenter segmenter_;

  std::mutex channel_lock_;
  std::optional<SegmentSender> sender_;
  std::optional<SegmentReceiver> receiver_;

  std::mutex tail_lock_;
  std::optional<std::vector<float>> tail_;

  std::mutex threads_lock_;
  std::condition_variable threads_done_;
  int reopen_threads_ = 0;
};

// The process-wide capture on the system's sound service.
Capture& capture();

std::expected<bool, std::string> start_capture(bool stream_mode, EventSink& events);
std::optional<std::vector<float>> stop_capture();
bool is_recording();
double recording_seconds();
std::optional<std::uint64_t> recording_start_ms();
std::optional<std::pair<SegmentSender, SegmentReceiver>> take_segment_channel();
std::vector<float> take_stream_tail();

}  // namespace talvane
