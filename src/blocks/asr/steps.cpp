/*
 * Holds the computations around a recognition run, which keep no state between calls. Speech
 * segments become sample ranges, the ranges are cut out with padding and joined into one buffer,
 * and after decoding the segments with enough confidence are joined into the final text. Failure
 * codes are turned into names for the error message.
 */
#include "blocks/asr/steps.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lib/log.h"
#include "platform/text.h"

namespace talvane {
namespace {

// Segment times are in hundredths of a second: at 16 kHz, 12.5 becomes sample 2000.
constexpr float kSamplesPerCentisecond = 160.0f;
constexpr std::size_t kSpeechPadSamples = 800;  // 50 ms on each side
constexpr float kMinConfidence = 0.35f;
constexpr std::size_t kLoggedConfidences = 10;

// Rounds half away from zero; negatives and NaN become 0, values past the
// type's range its largest value.
std::size_t to_sample_index(float centiseconds) {
  float v = std::round(centiseconds * kSamplesPerCentisecond);
  // Written as a negation because each comparison with NaN is false.
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

// The text without White_Space code points at its end.
std::string_view trim_end(std::string_view s) {
  std::size_t keep = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t cp = text::next_code_point(s, pos);
    if (!text::is_white_space(cp)) keep = pos;
  }
  return s.substr(0, keep);
}

float mean_probability(const std::vector<float>& probs) {
  // A segment without tokens counts as fully confident, so it is kept.
  if (probs.empty()) return 1.0f;
  float sum = 0.0f;
  for (float p : probs) sum += p;
  return sum / static_cast<float>(probs.size());
}

}  // namespace

std::vector<SampleRange> ranges_from_vad_segments(std::span<const VadSegment> segments, std::size_t n) {
  std::vector<SampleRange> ranges;
  for (const auto& segment : segments) {
    std::size_t start = to_sample_index(segment.t0);
    std::size_t end = to_sample_index(segment.t1);
    if (end <= start) continue;
    ranges.push_back({std::min(start, n), std::min(end, n)});
  }
  // The result is never empty. From {0, 0} gather_speech takes at most the 800 padding samples,
  // 0.05 s.
  if (ranges.empty()) ranges.push_back({0, 0});
  return ranges;
}

std::vector<float> gather_speech(std::span<const float> samples, std::span<const SampleRange> ranges) {
  const std::size_t n = samples.size();
  std::vector<float> speech;
  for (const auto& range : ranges) {
    // Comparing before subtracting keeps the unsigned values from wrapping. With 5500 samples, the
    // range 1000 to 5000 becomes 200 to 5500.
    std::size_t from = range.start > kSpeechPadSamples ? range.start - kSpeechPadSamples : 0;
    std::size_t end = std::min(range.end, n);
    std::size_t to = n - end > kSpeechPadSamples ? end + kSpeechPadSamples : n;
    // A range that starts far past the end has `from` beyond `to` and adds nothing.
    if (to > from) speech.insert(speech.end(), samples.begin() + from, samples.begin() + to);
  }
  return speech;
}

FilteredText filter_segments(std::span<const DecodedSegment> segments) {
  FilteredText out;
  std::vector<float> kept;
  std::string joined;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    float confidence = mean_probability(segments[i].token_probs);
    if (confidence < kMinConfidence) {
      logf("asr", "сегмент {} отброшен (уверенность {:.2f})", i, confidence);
      ++out.dropped_segments;
      continue;
    }
    kept.push_back(confidence);
    // Invalid UTF-8 is replaced per segment, before trim_end reads code points.
    std::string segment_text = text::from_utf8_lossy(segments[i].text.value_or(""));
    joined += trim_end(segment_text);
    joined += ' ';
  }
  if (!kept.empty()) {
    std::string list;
    for (std::size_t i = 0; i < kept.size() && i < kLoggedConfidences; ++i) {
      if (i) list += ' ';
      list += fmt::format("{:.2f}", kept[i]);
    }
    logf("asr", "уверенность сегментов: {}", list);
  }
  out.text = std::string(text::trim(joined));
  return out;
}

std::string inference_failure_name(int code) {
  switch (code) {
    case -1: return "UnableToCalculateSpectrogram";
    case 7: return "FailedToEncode";
    case 8: return "FailedToDecode";
    default: return fmt::format("GenericError({})", code);
  }
}

}  // namespace talvane
