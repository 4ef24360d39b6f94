// What the capture callback works out from each delivered buffer, without
// touching the device: the level, the paced level event, the silent-stream
// watchdog and the streaming segmenter. Times are passed in, so all of it
// runs under an injected clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace talvane {

using MonotonicTime = std::chrono::steady_clock::time_point;

// Above this level a buffer is signal (watchdog) and not quiet (segmenter).
inline constexpr float kSignalLevel = 0.004f;
// Below this level a buffer is near-zero for the watchdog.
inline constexpr float kNearZeroLevel = 0.0005f;

// √(Σ x² / max(n, 1)) in 32-bit float.
float buffer_level(std::span<const float> samples);

// The rec-level payload: min(max(level × 20, 0), 1) as a JSON number in its
// shortest single-precision form ("0.5", "1.0"); null when not finite.
std::string rec_level_payload(float level);

// One per opened stream: at most one rec-level event per 80 ms.
class LevelPacer {
 public:
  explicit LevelPacer(MonotonicTime built) : emitted_at_(built) {}
  // True (and the instant moves to `now`) when 80 ms have passed.
  bool due(MonotonicTime now);
  // Held while the level is sent and the watchdog consulted.
  std::mutex& lock() { return lock_; }

 private:
  std::mutex lock_;
  MonotonicTime emitted_at_;
};

// The silent-stream watchdog of one recording. Each call takes the watch's
// own short lock; none is held across work.
class SilenceWatch {
 public:
  enum class Step { None, Reopen, GiveUp };
  struct Decision {
    Step step = Step::None;
    std::uint32_t restart = 0;    // the number of the reopening to begin
    std::uint64_t recording = 0;  // the recording it belongs to
  };

  // At the start of a recording: nothing seen, grace period from `now`.
  // Returns the new recording's number; the reopening calls below act only
  // for that number, so a reopening left over from an ended recording
  // changes nothing of the next one.
  std::uint64_t reset(MonotonicTime now);

  // The level part: a level above kSignalLevel marks the recording as
  // having had signal. True when this is the first signal after a
  // reopening (the caller logs that the restart helped).
  bool note_level(float level);

  // The watchdog part, after the level was sent.
  Decision check(float level, MonotonicTime now);

  // The stream stopped delivering on its own: reopen it (whether or not
  // there was signal), within the same limit of reopenings. While a
  // reopening runs the end is kept for end_reopening.
  Decision stream_ended(std::uint64_t recording);

  // The reopening thread: counts the reopening and returns its number;
  // none when `recording` is no longer the current one.
  std::optional<std::uint32_t> begin_restart(std::uint64_t recording);
  void reopened(std::uint64_t recording);
  void give_up(std::uint64_t recording);
  // True when the stream ended while the reopening ran: the caller asks
  // stream_ended again.
  bool end_reopening(std::uint64_t recording);

  std::uint32_t restarts() const;

 private:
  mutable std::mutex lock_;
  std::uint64_t recording_ = 0;
  bool had_signal_ = false;
  std::optional<MonotonicTime> zero_since_;
  std::optional<MonotonicTime> grace_start_;
  std::uint32_t restarts_ = 0;
  bool reopening_ = false;
  bool end_pending_ = false;
  bool gave_up_ = false;
};

// Streaming mode: gathers first-channel audio at the device rate and cuts
// it into segments at pauses.
class StreamSegmenter {
 public:
  void reset();
  // Adds one buffer; returns the whole pending audio (at the device rate)
  // when it is time to cut: at 12.0 s, or at 3.5 s after 0.6 s of quiet.
  std::optional<std::vector<float>> feed(std::span<const float> samples, double device_rate);
  // At stop: the part of the recording not yet sent as segments; the state
  // is emptied.
  std::vector<float> take_uncut(std::span<const float> recording);

 private:
  std::mutex lock_;
  double silence_run_s_ = 0;
  std::vector<float> pending_;
  std::uint64_t consumed_ = 0;
};

}  // namespace talvane
