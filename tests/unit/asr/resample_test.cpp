/*
 * Pins the conversion of samples to 16 kHz: output length, interpolation between neighbours, and
 * input near 16 kHz coming back unchanged. Most inputs are ramps whose values equal their indices,
 * so an output value shows which input position it came from.
 */
#include <gtest/gtest.h>

#include "blocks/asr/asr.h"

namespace talvane {
namespace {

std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

TEST(Resample, OutputLengthAndSamples) {
  struct Case {
    const char* name;
    std::vector<float> input;
    double rate;
    std::vector<float> expected;
  };
  // At 8 kHz each output moves half an input sample: positions 0, 0.5, 1 and 1.5 give 0, 0.5, 1
  // and 1, the last one held because nothing follows index 1.
  const Case cases[] = {
      {"empty", {}, 48000.0, {}},
      {"8 kHz pair doubles with the last sample held", {0.0f, 1.0f}, 8000.0, {0.0f, 0.5f, 1.0f, 1.0f}},
      {"single sample at 8 kHz", {0.25f}, 8000.0, {0.25f, 0.25f}},
  };
  for (const auto& c : cases) EXPECT_EQ(resample_to_16k(c.input, c.rate), c.expected) << c.name;
}

TEST(Resample, DecimationPicksEveryThirdSampleAt48k) {
  auto input = ramp(48000);
  auto out = resample_to_16k(input, 48000.0);
  ASSERT_EQ(out.size(), 16000u);
  for (std::size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], input[3 * k]) << k;
}

TEST(Resample, LengthsForCommonRates) {
  struct Case {
    std::size_t n;
    double rate;
    std::size_t expected;
  };
  // Five samples at 32 kHz make 2.5 output samples and the length is 3, so the fraction is not cut
  // off.
  const Case cases[] = {{44100, 44100.0, 16000}, {22050, 22050.0, 16000}, {3, 48000.0, 1}, {5, 32000.0, 3}};
  for (const auto& c : cases) EXPECT_EQ(resample_to_16k(ramp(c.n), c.rate).size(), c.expected) << c.rate;
}

TEST(Resample, RatesWithinOneHertzAreCopiedExactly) {
  auto input = ramp(1000);
  for (double rate : {16000.0, 16000.5, 15999.2}) EXPECT_EQ(resample_to_16k(input, rate), input) << rate;
  // 15999.0 is exactly 1 Hz away and is resampled, so the limit is exclusive. The size check keeps
  // an empty output from passing the next line.
  EXPECT_NE(resample_to_16k(input, 15999.0).size(), 0u);
  EXPECT_NE(resample_to_16k(input, 15999.0), input);
}

TEST(Resample, NeverReadsPastTheLastSample) {
  // Upsampling stretches the ramp; every output stays within the input's
  // range.
  for (double rate : {8000.0, 11025.0, 12000.0, 15000.0}) {
    auto input = ramp(37);
    auto out = resample_to_16k(input, rate);
    for (float v : out) {
      ASSERT_GE(v, 0.0f);
      ASSERT_LE(v, 36.0f);
    }
  }
}

}  // namespace
}  // namespace talvane
