// The steps of one recognition run that need no model: turning the
// voice-activity segments into the speech buffer, the confidence filter over
// the decoded segments and the names of whisper.cpp's failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace talvane {

// Samples [start, end) of the 16 kHz input.
struct SampleRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const SampleRange&) const = default;
};

// One speech segment as whisper.cpp reports it: start and end in
// centiseconds.
struct VadSegment {
  float t0 = 0;
  float t1 = 0;
};

// Segments to sample ranges over an input of n samples: 160 samples per
// centisecond, rounded half away from zero, negatives to 0, empty segments
// skipped, ends clamped to n. No range left gives the single range [0, 0).
std::vector<SampleRange> ranges_from_vad_segments(std::span<const VadSegment> segments, std::size_t n);

// The speech buffer: each range widened by 50 ms (800 samples) on both
// sides within the input, appended in order. Overlapping widened ranges are
// not merged: the shared samples appear twice.
std::vector<float> gather_speech(std::span<const float> samples, std::span<const SampleRange> ranges);

// A decoded segment: its text as whisper.cpp gives it (none counts as
// empty; invalid UTF-8 is replaced) and its tokens' probabilities.
struct DecodedSegment {
  std::optional<std::string> text;
  std::vector<float> token_probs;
};

struct FilteredText {
  std::string text;  // trimmed of white space at both ends
  std::uint32_t dropped_segments = 0;
};

// Segments whose mean token probability is below 0.35 are dropped (a
// segment without tokens counts as 1.0); logs each drop and the first ten
// kept confidences.
FilteredText filter_segments(std::span<const DecodedSegment> segments);

// The failure name for a non-zero return of whisper_full_with_state.
std::string inference_failure_name(int code);

}  // namespace talvane
