/*
 * Checks the steps on either side of the decoder. Voice segments become sample ranges, the ranges
 * are widened and copied into one speech buffer, decoded segments are filtered by confidence and
 * joined into text, and failure codes become names. Ranges are half-open and count samples at 16
 * kHz.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "blocks/asr/steps.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::LogCapture;

TEST(VadRanges, SegmentsBecomeSampleRanges) {
  struct Case {
    const char* name;
    std::vector<VadSegment> segments;
    std::size_t n;
    std::vector<SampleRange> expected;
  };
  // One centisecond is 160 samples, so 10 to 20 gives 1600 to 3200, and 0.01 to 0.1 gives 1.6 and
  // 16, rounded to 2 and 16. When no usable segment is left, the result is still one range, the
  // empty [0, 0), and not an empty list.
  const Case cases[] = {
      {"centiseconds to samples", {{10.0f, 20.0f}}, 16000, {{1600, 3200}}},
      {"rounds to the nearest sample", {{0.01f, 0.1f}}, 16000, {{2, 16}}},
      {"negative start becomes 0", {{-3.0f, 5.0f}}, 16000, {{0, 800}}},
      {"empty and reversed segments are skipped", {{5.0f, 5.0f}, {9.0f, 4.0f}, {1.0f, 2.0f}}, 16000, {{160, 320}}},
      {"ends clamped to the input", {{50.0f, 200.0f}}, 16000, {{8000, 16000}}},
      {"no segment gives [0, 0)", {}, 16000, {{0, 0}}},
      {"only skipped segments give [0, 0)", {{3.0f, 1.0f}}, 16000, {{0, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ranges_from_vad_segments(c.segments, c.n), c.expected) << c.name;
}

// Each value equals its index, so a sample in the gathered buffer tells where in the input it came
// from.
std::vector<float> numbered(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

TEST(SpeechBuffer, RangesWidenedByFiftyMillisecondsWithinTheInput) {
  auto samples = numbered(20000);
  struct Case {
    const char* name;
    std::vector<SampleRange> ranges;
    std::size_t expected_size;
    float first;
  };
  // Fifty milliseconds are 800 samples. For 500 to 5000 the start would be -300 and stops at 0
  // while the end becomes 5800; for 19500 to 20000 the start becomes 18700 and the end stays,
  // leaving 1300 samples. The empty range [0, 0) widens to the first 800.
  const Case cases[] = {
      {"segment at 500 starts at 0", {{500, 5000}}, 5800, 0.0f},
      {"middle segment widened both ways", {{5000, 6000}}, 2600, 4200.0f},
      {"segment near the end stops at the end", {{19500, 20000}}, 1300, 18700.0f},
      {"no speech keeps the first 800 samples", {{0, 0}}, 800, 0.0f},
      {"whole input", {{0, 20000}}, 20000, 0.0f},
  };
  for (const auto& c : cases) {
    auto speech = gather_speech(samples, c.ranges);
    ASSERT_EQ(speech.size(), c.expected_size) << c.name;
    EXPECT_EQ(speech.front(), c.first) << c.name;
  }
}

TEST(SpeechBuffer, OverlappingWidenedRangesRepeatTheSharedSamples) {
  auto samples = numbered(20000);
  // 1,000 samples apart: the widened ranges share 600 samples.
  auto speech = gather_speech(samples, std::vector<SampleRange>{{2000, 3000}, {4000, 5000}});
  // The ranges widen to 1200..3800 and 3200..5800, 2,600 samples each. They are copied one after
  // the other without merging, so the buffer steps back from 3799 to 3200 at index 2600.
  ASSERT_EQ(speech.size(), 2600u + 2600u);
  EXPECT_EQ(speech[2599], 3799.0f);
  EXPECT_EQ(speech[2600], 3200.0f);
}

TEST(SpeechBuffer, EmptyInputGivesNothing) {
  // Widening would ask for 800 samples, but the range is clamped to an input of length zero.
  EXPECT_TRUE(gather_speech({}, std::vector<SampleRange>{{0, 0}}).empty());
}

DecodedSegment segment(std::string text, std::vector<float> probs) { return {std::move(text), std::move(probs)}; }

TEST(ConfidenceFilter, DropsSegmentsBelowThreshold) {
  struct Case {
    const char* name;
    std::vector<DecodedSegment> segments;
    std::string text;
    std::uint32_t dropped;
  };
  // The threshold is inclusive. In the mean row 0.1 and 0.6 average 0.35 and stay, while 0.2 and
  // 0.3 average 0.25 and go. Leading spaces are removed too, and the no-break space counts as
  // white space.
  const Case cases[] = {
      {"exactly 0.35 passes", {segment(" да", {0.35f})}, "да", 0},
      {"0.3499 is dropped", {segment(" нет", {0.3499f})}, "", 1},
      {"mean over tokens", {segment(" а", {0.1f, 0.6f}), segment(" б", {0.2f, 0.3f})}, "а", 1},
      {"no tokens counts as 1.0", {segment(" пусто", {})}, "пусто", 0},
      {"trailing white space removed, one space between",
       {segment(" один\u00a0\n", {0.9f}), segment("два  ", {0.9f})},
       "один два",
       0},
      {"missing text counts as empty", {DecodedSegment{std::nullopt, {0.9f}}, segment(" три", {0.9f})}, "три", 0},
      {"invalid UTF-8 replaced", {segment(" a\xff", {0.9f})}, "a\xef\xbf\xbd", 0},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto out = filter_segments(c.segments);
    EXPECT_EQ(out.text, c.text) << c.name;
    EXPECT_EQ(out.dropped_segments, c.dropped) << c.name;
  }
}

TEST(ConfidenceFilter, LogsDropsAndFirstTenConfidences) {
  std::vector<DecodedSegment> segments{segment(" x", {0.2f, 0.3f})};
  // Twelve kept segments run from 0.50 to 0.61, but the log line stops after ten, at 0.59. The
  // dropped segment gets its own line with its index and mean, and is left out of the list.
  for (int i = 0; i < 12; ++i) segments.push_back(segment(" y", {0.5f + 0.01f * static_cast<float>(i)}));
  LogCapture log;
  filter_segments(segments);
  EXPECT_EQ(log.text(),
            "[asr] сегмент 0 отброшен (уверенность 0.25)\n"
            "[asr] уверенность сегментов: 0.50 0.51 0.52 0.53 0.54 0.55 0.56 0.57 0.58 0.59\n");
}

TEST(ConfidenceFilter, NothingKeptLogsNoConfidenceLine) {
  LogCapture log;
  filter_segments(std::vector<DecodedSegment>{});
  EXPECT_EQ(log.text(), "");
}

TEST(InferenceFailure, NamesByReturnCode) {
  struct Case {
    int code;
    const char* name;
  };
  // Codes without a name of their own, such as -6 and 3, keep their number and sign inside
  // GenericError.
  const Case cases[] = {{-1, "UnableToCalculateSpectrogram"},
                        {7, "FailedToEncode"},
                        {8, "FailedToDecode"},
                        {-6, "GenericError(-6)"},
                        {3, "GenericError(3)"}};
  for (const auto& c : cases) EXPECT_EQ(inference_failure_name(c.code), c.name) << c.code;
}

}  // namespace
}  // namespace talvane
