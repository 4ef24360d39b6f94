// A reader of WAV files (RIFF/WAVE): integer PCM of 8 (unsigned), 16, 24
// and 32 bits, IEEE float of 32 and 64 bits, plain or in the extensible
// format chunk, any number of channels. Every sample comes out as a float
// in [-1, 1): 8-bit as (v - 128) / 128, the signed widths divided by 2^(bits-1),
// floats as they are.
//
// The header is read first; a file whose header cannot be read, or whose
// sample format is none of the above, is an error with a Russian text for
// the user. Samples missing at the end of a cut-short data chunk are not an
// error: the frames that are whole are read, the header's length still
// gives the duration.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::wav {

enum class SampleKind { UnsignedInt, SignedInt, Float };

struct Header {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  SampleKind kind = SampleKind::SignedInt;
  // The data chunk's length as the header declares it.
  std::uint64_t data_bytes = 0;

  std::uint32_t bytes_per_sample() const { return bits_per_sample / 8u; }
  // Whole frames the data chunk declares.
  std::uint64_t frames() const { return data_bytes / (static_cast<std::uint64_t>(bytes_per_sample()) * channels); }
  // frames() / sample_rate.
  double seconds() const { return static_cast<double>(frames()) / static_cast<double>(sample_rate); }
};

struct Audio {
  Header header;
  // Interleaved, or one channel only (read_wav's `channel`).
  std::vector<float> samples;
};

// Reads the header; `in` is left at the first byte of the samples.
std::expected<Header, std::string> read_header(std::istream& in);

// Every sample of the file, interleaved as stored.
std::expected<Audio, std::string> read_wav(std::istream& in);
std::expected<Audio, std::string> read_wav(std::string_view bytes);

// The samples of one channel (0 is the first) of a file on disk. An error
// names why the file could not be opened or read.
std::expected<Audio, std::string> read_wav_channel(const std::filesystem::path& path, std::uint16_t channel);

}  // namespace talvane::wav
