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

  if (auto audio = wav::read_wav(text)) {
    const auto& h = audio->header;
    fuzz::require(h.channels > 0 && h.sample_rate > 0);
    fuzz::require(audio->samples.size() % h.channels == 0);
    fuzz::require(audio->samples.size() / h.channels <= h.frames());
    fuzz::require(audio->samples.size() * h.bytes_per_sample() <= size);
  }

  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("talvane-wav-fuzz-" + std::to_string(getpid()) + ".wav");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  (void)wav::read_wav_channel(path, 1);
  return 0;
}
