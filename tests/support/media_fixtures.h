// Small audio and video files made at test time: 16-bit PCM WAV files
// written here byte by byte, everything else by the ffmpeg command line
// (generated tones and test pictures, nothing downloaded).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace talvane::testing {

// Little-endian fields of a RIFF file.
inline void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xffff));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}

// A canonical 16-bit PCM WAV file of interleaved samples.
inline std::string wav_bytes(std::uint32_t rate, std::uint16_t channels, const std::vector<std::int16_t>& interleaved) {
  std::uint32_t data = static_cast<std::uint32_t>(interleaved.size() * 2);
  std::string out = "RIFF";
  put32(out, 36 + data);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, channels);
  put32(out, rate);
  put32(out, rate * channels * 2);
  put16(out, static_cast<std::uint16_t>(channels * 2));
  put16(out, 16);
  out += "data";
  put32(out, data);
  for (std::int16_t v : interleaved) put16(out, static_cast<std::uint16_t>(v));
  return out;
}

// Runs the ffmpeg command line quietly with `args`; true when it succeeded.
inline bool ffmpeg(const std::string& args) {
  std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -y " + args + " </dev/null";
  return std::system(command.c_str()) == 0;
}

}  // namespace talvane::testing
