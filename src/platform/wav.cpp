/*
 * Decodes WAV data to floats in two steps that share the stream's position. read_header() walks
 * the RIFF chunks, validates the format and stops right at the first sample byte; read_samples()
 * must then continue from there, with no other read between. It goes block by block and hands each
 * sample to sample_value(). The public readers differ in their source and in whether they take all
 * channels or one. The checks in read_format() are what allow the later code to divide by the
 * frame size and the sample rate.
 */
#include "platform/wav.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <spanstream>

#include <fmt/format.h>

#include "platform/fs.h"

namespace talvane::wav {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Assembles the value byte by byte, so the host's byte order does not matter: bytes 34 12 give
// 0x1234. Without the unsigned char casts, a byte of 0x80 or more could be sign-extended and spoil
// the upper bits.
std::uint16_t le16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}

std::uint32_t le32(const char* p) {
  return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}

// Every field of a format chunk lies in its first 40 bytes.
constexpr std::uint32_t kFormatBytesKept = 40;

// The bytes from the stream's position to its end; none when the stream
// cannot seek.
std::optional<std::uint64_t> bytes_left(std::istream& in) {
  const auto here = in.tellg();
  if (here < 0 || !in.seekg(0, std::ios::end)) {
    // A refused seek leaves the stream in a failed state, in which later reads would fail too. The
    // caller treats nullopt as "size unknown" and goes on reading.
    in.clear();
    return std::nullopt;
  }
  const auto end = in.tellg();
  in.seekg(here);
  if (end < here || !in) {
    in.clear();
    in.seekg(here);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(end - here);
}

bool read_exact(std::istream& in, char* out, std::size_t n) {
  in.read(out, static_cast<std::streamsize>(n));
  // Judged by the byte count; a short read also leaves the stream's fail state set.
  return static_cast<std::size_t>(in.gcount()) == n;
}

// sample_value() relies on this list of widths: its fallback branches take any other signed width
// as 32 bits and any other float width as 64.
std::expected<SampleKind, std::string> sample_kind(std::uint16_t format, std::uint16_t bits) {
  if (format == kFormatPcm) {
    if (bits == 8) return SampleKind::UnsignedInt;
    if (bits == 16 || bits == 24 || bits == 32) return SampleKind::SignedInt;
    return std::unexpected(fmt::format("PCM с {} бит на отсчёт не поддерживается", bits));
  }
  if (format == kFormatFloat) {
    if (bits == 32 || bits == 64) return SampleKind::Float;
    return std::unexpected(fmt::format("float с {} бит на отсчёт не поддерживается", bits));
  }
  return std::unexpected(fmt::format("формат WAV {} не поддерживается (нужен PCM или IEEE float)", format));
}

// Takes the format code at offset 0, channels at 2, sample rate at 4 and bits at 14, hence the
// minimum of 16 bytes. The byte rate and block size in between are ignored; the frame size is
// computed from bits and channels.
std::expected<Header, std::string> read_format(const std::string& chunk) {
  if (chunk.size() < 16) return std::unexpected(std::string("блок fmt короче 16 байт"));
  Header h;
  std::uint16_t format = le16(chunk.data());
  h.channels = le16(chunk.data() + 2);
  h.sample_rate = le32(chunk.data() + 4);
  h.bits_per_sample = le16(chunk.data() + 14);
  // The GUID starts at offset 24 and its first two bytes are needed, hence 26 bytes.
  if (format == kFormatExtensible) {
    // The sub-format GUID starts with the plain format code.
    if (chunk.size() < 26) return std::unexpected(std::string("блок fmt расширенного формата неполон"));
    format = le16(chunk.data() + 24);
  }
  auto kind = sample_kind(format, h.bits_per_sample);
  if (!kind) return std::unexpected(kind.error());
  h.kind = *kind;
  // frames() divides by the channel count and seconds() by the rate, so neither may be zero.
  if (h.channels == 0) return std::unexpected(std::string("в WAV-файле 0 каналов"));
  if (h.sample_rate == 0) return std::unexpected(std::string("частота дискретизации 0 Гц"));
  return h;
}

float sample_value(const char* p, const Header& h) {
  switch (h.kind) {
    // 0 becomes -1, 128 becomes 0 and 255 becomes about 0.992.
    case SampleKind::UnsignedInt: return (static_cast<float>(static_cast<unsigned char>(*p)) - 128.0f) / 128.0f;
    case SampleKind::SignedInt:
      switch (h.bits_per_sample) {
        case 16: return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
        case 24: {
          // Sign-extend through the top byte of a 32-bit word.
          auto v = static_cast<std::int32_t>(le32(p - 1) & 0xFFFFFF00u);
          // The word holds the sample times 256, so dividing by 2^31 equals dividing the sample by
          // 2^23: bytes 00 00 40 give 0x40000000, which is 0.5. The byte at p - 1 is masked out
          // but must be readable.
          return static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
        default: return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(p))) / 2147483648.0);
      }
    case SampleKind::Float:
      if (h.bits_per_sample == 32) {
        std::uint32_t bits = le32(p);
        float v;
        // Copies the bit pattern unchanged; values outside [-1, 1) are not clamped.
        std::memcpy(&v, &bits, sizeof v);
        return v;
      } else {
        std::uint64_t bits = static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return static_cast<float>(v);
      }
  }
  return 0.0f;
}

// Reads the whole frames that are there, up to the declared length; one
// channel, or all of them interleaved.
std::vector<float> read_samples(std::istream& in, const Header& h, std::optional<std::uint16_t> channel) {
  const std::size_t frame_bytes = static_cast<std::size_t>(h.bytes_per_sample()) * h.channels;
  // About 64 KiB per block: 16-bit stereo has 4-byte frames, so 16384 of them. A frame larger than
  // that, possible with very many channels, still gets a block of one.
  const std::size_t frames_per_block = std::max<std::size_t>(1, 65536 / frame_bytes);
  // One byte of room before the block: 24-bit samples are read as the top
  // three bytes of a 32-bit word.
  std::vector<char> buffer(frames_per_block * frame_bytes + 1);
  // Grows with the frames actually read, so a huge declared length costs no memory by itself.
  std::vector<float> out;
  std::uint64_t left = h.frames();
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, frames_per_block));
    in.read(buffer.data() + 1, static_cast<std::streamsize>(want * frame_bytes));
    // The division drops a frame cut in the middle: 10 bytes of 4-byte frames count as 2.
    std::size_t got = static_cast<std::size_t>(in.gcount()) / frame_bytes;
    for (std::size_t f = 0; f < got; ++f) {
      const char* frame = buffer.data() + 1 + f * frame_bytes;
      if (channel) {
        // `channel` is not checked here; read_wav_channel() compares it with the header first.
        out.push_back(sample_value(frame + *channel * h.bytes_per_sample(), h));
      } else {
        for (std::uint16_t c = 0; c < h.channels; ++c) out.push_back(sample_value(frame + c * h.bytes_per_sample(), h));
      }
    }
    if (got < want) break;
    left -= got;
  }
  return out;
}

}  // namespace

std::expected<Header, std::string> read_header(std::istream& in) {
  std::array<char, 12> riff{};
  if (!read_exact(in, riff.data(), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
      std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
    return std::unexpected(std::string("не WAV-файл: нет заголовка RIFF/WAVE"));

  std::optional<Header> header;
  for (;;) {
    std::array<char, 8> head{};
    if (!read_exact(in, head.data(), head.size())) {
      if (!header) return std::unexpected(std::string("в WAV-файле нет блока fmt"));
      return std::unexpected(std::string("в WAV-файле нет блока data"));
    }
    const std::uint32_t size = le32(head.data() + 4);
    if (std::memcmp(head.data(), "data", 4) == 0) {
      // The samples follow at once and the stream may not be seekable, so a format chunk placed
      // after the data is of no use.
      if (!header) return std::unexpected(std::string("в WAV-файле нет блока fmt перед данными"));
      header->data_bytes = size;
      return *header;
    }
    // A second format chunk falls through to the skipping below; the first one counts.
    if (std::memcmp(head.data(), "fmt ", 4) == 0 && !header) {
      // The chunk's size is the file's word: it is checked against what the
      // file holds, and only the bytes the format needs are kept.
      const std::string truncated = "блок fmt обрезан";
      if (auto left = bytes_left(in); left && size > *left) return std::unexpected(truncated);
      std::string chunk(std::min<std::uint32_t>(size, kFormatBytesKept), '\0');
      if (!read_exact(in, chunk.data(), chunk.size())) return std::unexpected(truncated);
      // A 60-byte chunk keeps 40 and skips 20; an 18-byte chunk is kept whole and skips none.
      const std::uint32_t rest = size - static_cast<std::uint32_t>(chunk.size());
      in.ignore(static_cast<std::streamsize>(rest));
      // ignore() does not fail at the end of the stream, so the count is what reveals a cut chunk.
      if (static_cast<std::uint64_t>(in.gcount()) != rest) return std::unexpected(truncated);
      auto parsed = read_format(chunk);
      if (!parsed) return std::unexpected(parsed.error());
      header = *parsed;
      if (size % 2) in.ignore(1);
      continue;
    }
    // Any other chunk (LIST, fact, …) is skipped, with its pad byte.
    in.ignore(static_cast<std::streamsize>(size) + (size % 2));
    if (!in) return std::unexpected(std::string("в WAV-файле нет блока data"));
  }
}

std::expected<Audio, std::string> read_wav(std::istream& in) {
  auto header = read_header(in);
  if (!header) return std::unexpected(header.error());
  return Audio{*header, read_samples(in, *header, std::nullopt)};
}

std::expected<Audio, std::string> read_wav(std::string_view bytes) {
  // Reads the caller's bytes in place; they need to live only for this call.
  std::ispanstream in(std::span<const char>(bytes.data(), bytes.size()));
  return read_wav(in);
}

std::expected<Audio, std::string> read_wav_channel(const std::filesystem::path& path, std::uint16_t channel) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fs::os_error_text(errno));
  auto header = read_header(in);
  if (!header) return std::unexpected(header.error());
  // Channels count from 0 in the code and from 1 in the message. The returned header keeps the
  // file's full channel count although the samples hold one channel.
  if (channel >= header->channels)
    return std::unexpected(fmt::format("в WAV-файле нет канала {}", static_cast<unsigned>(channel) + 1));
  return Audio{*header, read_samples(in, *header, channel)};
}

}  // namespace talvane::wav
