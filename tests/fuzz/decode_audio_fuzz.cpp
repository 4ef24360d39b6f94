// The native audio decoder on small media files. The decoder takes a path,
// so each input is written to a file of this process first; its first byte
// picks the file's extension, which FFmpeg weighs when it guesses the
// format. Each input costs a file and a format probe, so the test run tries
// fewer new inputs (fuzz-ci-runs: 2000).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "native/media_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr const char* kExtensions[] = {".wav", ".mp3", ".flac", ".ogg", ".opus", ".m4a", ".mp4",
                                                ".mkv", ".webm", ".aac", ".aiff", ".avi", ".ts",   ".m3u8",
                                                ".ffconcat", ".txt"};
  if (size == 0) return 0;
  const char* extension = kExtensions[data[0] % std::size(kExtensions)];
  // One directory per process, removed when the process ends.
  static const struct ScratchDir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("talvane-decode-fuzz-" + std::to_string(getpid()));
    ScratchDir() { std::filesystem::create_directories(path); }
    ~ScratchDir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } scratch;
  const auto& dir = scratch.path;
  const auto path = dir / (std::string("input") + extension);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }

  DecodedAudio* audio = talvane_media_decode_audio(path.c_str());
  if (audio) {
    talvane::fuzz::require((audio->error == nullptr) == (audio->samples != nullptr));
    if (audio->samples) talvane::fuzz::require(audio->count > 0 && audio->sample_rate > 0);
  }
  talvane_media_decode_free(audio);
  std::filesystem::remove(path);
  return 0;
}
