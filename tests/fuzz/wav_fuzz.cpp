// The WAV reader, from memory and from a file (one channel).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "platform/wav.h"

using namespace talvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);

  auto audio = wav::read_wav(text);
  if (!audio) return 0;
  const auto& h = audio->header;
  fuzz::require(h.channels > 0 && h.sample_rate > 0);
  fuzz::require(audio->samples.size() % h.channels == 0);
  fuzz::require(audio->samples.size() / h.channels <= h.frames());
  fuzz::require(audio->samples.size() * h.bytes_per_sample() <= size);

  // A file whose header reads is also read from disk, one channel: the
  // same samples as every channels'th one of the interleaved read.
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("talvane-wav-fuzz-" + std::to_string(getpid()) + ".wav");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const std::uint16_t channel = h.channels - 1;
  auto one = wav::read_wav_channel(path, channel);
  fuzz::require(one.has_value());
  fuzz::require(one->samples.size() * h.channels == audio->samples.size());
  for (std::size_t i = 0; i < one->samples.size(); ++i) {
    const float a = one->samples[i], b = audio->samples[i * h.channels + channel];
    fuzz::require(a == b || (a != a && b != b));  // NaN stays NaN
  }
  return 0;
}
