/*
 * Turns delivered audio buffers into a level, a paced level event, decisions about a stream that
 * went silent or ended, and segments cut at pauses. The watch works as a protocol: reset numbers
 * the recording, check or stream_ended may return Reopen and mark a reopening as running, and the
 * caller must then go through begin_restart, reopened or give_up, and end_reopening. Until
 * end_reopening or the next reset clears that mark, no further reopening is decided. The watch and
 * the segmenter lock themselves, while the pacer relies on its caller holding its lock.
 */
#include "blocks/capture/signal.h"

#include <utility>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/json.h"

namespace talvane {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLevelInterval{80};
constexpr milliseconds kGracePeriod{2500};
// Compared with <, so a run of exactly 1501 ms already counts as silent.
constexpr milliseconds kSilentRun{1501};
// Per recording, shared by silent and ended streams.
constexpr std::uint32_t kMaxRestarts = 2;

constexpr double kLongestSegmentS = 12.0;
constexpr double kPauseSegmentS = 3.5;
constexpr double kPauseS = 0.6;

// Time from `since` to `now`; a clock that went backwards gives zero.
std::chrono::nanoseconds elapsed(MonotonicTime since, MonotonicTime now) {
  return now < since ? std::chrono::nanoseconds{0} : now - since;
}

}  // namespace

float buffer_level(std::span<const float> samples) {
  float sum = 0.0f;
  for (float x : samples) sum += x * x;
  // An empty buffer divides by 1 and gives 0. Samples 0.3 and -0.4 give sqrt(0.25 / 2), about
  // 0.354.
  const float n = static_cast<float>(samples.empty() ? 1 : samples.size());
  return std::sqrt(sum / n);
}

// The scale is full from level 0.05 upward; 0.025 gives 0.5.
std::string rec_level_payload(float level) {
  // fmax/fmin pass over NaN, so a NaN level reads as 0.
  const float value = std::fmin(std::fmax(level * 20.0f, 0.0f), 1.0f);
  if (!std::isfinite(value)) return "null";
  // The single-precision value's shortest digits, written in JSON's form.
  char digits[32];
  // Widening the float 0.1 directly to double would print 0.10000000149011612; going through its
  // shortest digits keeps 0.1.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  return json::format_float(std::strtod(std::string(digits, end).c_str(), nullptr));
}

// A refused call leaves the instant alone, so frequent calls do not delay the next event. Calls at
// 50, 90, 160 and 170 ms after opening pass at 90 and 170.
bool LevelPacer::due(MonotonicTime now) {
  if (elapsed(emitted_at_, now) < kLevelInterval) return false;
  emitted_at_ = now;
  return true;
}

std::uint64_t SilenceWatch::reset(MonotonicTime now) {
  std::lock_guard guard(lock_);
  // The new number makes calls from an earlier recording's reopening thread miss, so they cannot
  // clear the flags set below.
  ++recording_;
  gave_up_ = false;
  zero_since_.reset();
  had_signal_ = false;
  grace_start_ = now;
  restarts_ = 0;
  reopening_ = false;
  end_pending_ = false;
  return recording_;
}

bool SilenceWatch::note_level(float level) {
  // Written as a negation so that NaN is refused too.
  if (!(level > kSignalLevel)) return false;
  std::lock_guard guard(lock_);
  const bool helped = !had_signal_ && restarts_ != 0;
  had_signal_ = true;
  zero_since_.reset();
  gave_up_ = false;
  return helped;
}

SilenceWatch::Decision SilenceWatch::check(float level, MonotonicTime now) {
  std::lock_guard guard(lock_);
  // Once the microphone has given signal the watchdog is off for the rest
  // of the recording.
  if (had_signal_) return {};
  // A level such as 0.002 is neither signal nor silence: it breaks the silent run but leaves the
  // watchdog on.
  if (level >= kNearZeroLevel) {
    zero_since_.reset();
    gave_up_ = false;
    return {};
  }
  // The grace period covers the first 2.5 s of the recording only, not the
  // time after a reopening.
  const bool in_grace = grace_start_ && elapsed(*grace_start_, now) < kGracePeriod;
  // The run is timed during the grace period too, so a stream silent from its first buffer is
  // acted on at about 2.5 s, not 4 s.
  if (!zero_since_) zero_since_ = now;
  if (in_grace) return {};
  if (elapsed(*zero_since_, now) < kSilentRun) return {};
  if (gave_up_) return {};
  // While a reopening runs the old stream still delivers; its silence
  // belongs to the stream being replaced and decides nothing.
  if (reopening_) return {};
  if (restarts_ >= kMaxRestarts) {
    gave_up_ = true;
    return {Step::GiveUp, 0, recording_};
  }
  // Set at the decision, so the next silent buffer cannot ask for a second reopening before the
  // thread starts.
  reopening_ = true;
  return {Step::Reopen, restarts_ + 1, recording_};
}

SilenceWatch::Decision SilenceWatch::stream_ended(std::uint64_t recording) {
  std::lock_guard guard(lock_);
  if (recording != recording_) return {};
  if (reopening_) {
    end_pending_ = true;
    return {};
  }
  if (restarts_ >= kMaxRestarts) {
    if (gave_up_) return {};
    gave_up_ = true;
    return {Step::GiveUp, 0, recording_};
  }
  reopening_ = true;
  return {Step::Reopen, restarts_ + 1, recording_};
}

std::optional<std::uint32_t> SilenceWatch::begin_restart(std::uint64_t recording) {
  std::lock_guard guard(lock_);
  if (recording != recording_) return std::nullopt;
  return ++restarts_;
}

void SilenceWatch::reopened(std::uint64_t recording) {
  std::lock_guard guard(lock_);
  if (recording != recording_) return;
  // Gives the new stream a full silent run of its own before it is judged.
  zero_since_.reset();
  gave_up_ = false;
}

void SilenceWatch::give_up(std::uint64_t recording) {
  std::lock_guard guard(lock_);
  if (recording == recording_) gave_up_ = true;
}

bool SilenceWatch::end_reopening(std::uint64_t recording) {
  std::lock_guard guard(lock_);
  if (recording != recording_) return false;
  // Lowered before the caller asks stream_ended again; otherwise that end would be put off once
  // more.
  reopening_ = false;
  return std::exchange(end_pending_, false);
}

std::uint32_t SilenceWatch::restarts() const {
  std::lock_guard guard(lock_);
  return restarts_;
}

void StreamSegmenter::reset() {
  std::lock_guard guard(lock_);
  silence_run_s_ = 0;
  pending_.clear();
  consumed_ = 0;
}

std::optional<std::vector<float>> StreamSegmenter::feed(std::span<const float> samples, double device_rate) {
  if (samples.empty()) return std::nullopt;
  const float level = buffer_level(samples);
  std::lock_guard guard(lock_);
  if (level < kSignalLevel) {
    silence_run_s_ += static_cast<double>(samples.size()) / device_rate;
  } else {
    silence_run_s_ = 0;
  }
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  const double pending_s = static_cast<double>(pending_.size()) / device_rate;
  // With quiet from 3.2 s the cut comes at 3.8 s, once the pause is long enough; with quiet from
  // 2.0 s it waits until 3.5 s are pending.
  if (!(pending_s >= kLongestSegmentS || (pending_s >= kPauseSegmentS && silence_run_s_ >= kPauseS)))
    return std::nullopt;
  std::vector<float> segment;
  segment.swap(pending_);
  // Counted in device-rate samples, the unit take_uncut needs.
  consumed_ += segment.size();
  silence_run_s_ = 0;
  return segment;
}

std::vector<float> StreamSegmenter::take_uncut(std::span<const float> recording) {
  std::lock_guard guard(lock_);
  // Segments are cut without gaps from the start of the recording, so the first consumed_ samples
  // are those already handed out. The minimum keeps the iterator within a shorter recording.
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(recording.size(), consumed_));
  consumed_ = 0;
  pending_.clear();
  return {recording.begin() + static_cast<std::ptrdiff_t>(k), recording.end()};
}

}  // namespace talvane
