// Fixtures of the recognition tests: the synthesised speech files (raw
// 32-bit float mono at 16 kHz, made by tests/asr/make_test_speech.sh) and
// the scripted Whisper model (tools/make_test_whisper_model.cpp), both
// generated into the build tree.
#pragma once

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace talvane::testing {

inline constexpr const char* kScriptedText = "привет мир это проверка";

inline std::vector<float> read_speech(const std::string& name) {
  auto bytes = fs::read_file(std::string(TALVANE_TEST_SPEECH_DIR) + "/" + name + ".f32");
  if (!bytes) return {};
  std::vector<float> samples(bytes->size() / sizeof(float));
  std::memcpy(samples.data(), bytes->data(), samples.size() * sizeof(float));
  return samples;
}

// The lines of a captured log that start with `prefix` (whisper.cpp and
// ggml write their own lines to the same stream).
inline std::string lines_starting_with(const std::string& log, const std::string& prefix) {
  std::istringstream in(log);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) out += line + "\n";
  return out;
}

}  // namespace talvane::testing
