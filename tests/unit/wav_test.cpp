/*
 * Checks the WAV reader on files assembled byte by byte. wav_file() builds most of them from a
 * format code, channel count, sample width and data; a few are put together by hand where the
 * header itself must be wrong. The bytes go to read_wav() directly, or through a temporary file to
 * read_wav_channel(), and the tests compare samples, header values or the exact error text. The
 * last test reads in a forked child with limited address space, so a huge allocation would fail
 * there and not in the test program.
 */
#include "platform/wav.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/media_fixtures.h"

namespace talvane::wav {
namespace {

using testing::put16;
using testing::put32;

// A WAV file around `data`; `extensible` wraps the format code in the
// extensible format chunk; `extra` goes between the fmt and data chunks.
std::string wav_file(std::uint16_t format, std::uint16_t channels, std::uint16_t bits, const std::string& data,
                     bool extensible = false, const std::string& extra = "", std::uint32_t declared = 0) {
  std::string fmt;
  put16(fmt, extensible ? 0xFFFE : format);
  put16(fmt, channels);
  put32(fmt, 16000);
  // Bytes per second, then bytes per frame: 16-bit stereo gives 16000 * 2 * 16 / 8 = 64000 and 4.
  put32(fmt, 16000u * channels * bits / 8);
  put16(fmt, static_cast<std::uint16_t>(channels * bits / 8));
  put16(fmt, bits);
  if (extensible) {
    // Size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and a 16-byte
    // subformat, whose first 2 bytes are the real format code. The whole chunk grows from 16 to 40
    // bytes.
    put16(fmt, 22);
    put16(fmt, bits);
    put32(fmt, 3);  // channel mask
    put16(fmt, format);
    // The explicit length is needed because the text contains zero bytes; without it the string
    // would end at the first one.
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string body = "WAVEfmt ";
  put32(body, static_cast<std::uint32_t>(fmt.size()));
  body += fmt + extra + "data";
  // A non-zero `declared` replaces the true length, which lets a test announce more data than the
  // file holds.
  put32(body, declared ? declared : static_cast<std::uint32_t>(data.size()));
  body += data;
  std::string out = "RIFF";
  // The RIFF size counts what follows the size field, starting with "WAVE".
  put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Copies the value in the machine's own byte order, which matches WAV's on a little-endian host.
std::string float_bytes(float v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

std::string double_bytes(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}

struct FormatCase {
  const char* name;
  std::uint16_t format;
  std::uint16_t bits;
  std::string data;
  std::vector<float> expected;
  bool extensible = false;
};

TEST(WavReader, EverySampleFormatReadsToTheSameScale) {
  // Integer samples are divided by half their range: in s16, 0x4000 is 16384 / 32768 = 0.5. 8-bit
  // samples are unsigned with zero at 0x80, so 0xC0 gives (192 - 128) / 128 = 0.5 and 0xFF stops
  // at 127/128. Float samples pass through unscaled.
  const std::vector<FormatCase> cases = {
      {"u8", 1, 8, bytes({0x80, 0x00, 0xC0, 0xFF}), {0.0f, -1.0f, 0.5f, 127.0f / 128.0f}},
      {"s16", 1, 16, bytes({0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0xFF, 0xFF}), {0.0f, -1.0f, 0.5f, -1.0f / 32768.0f}},
      {"s24", 1, 24, bytes({0x00, 0x00, 0x80, 0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF}), {-1.0f, 0.5f, -1.0f / 8388608.0f}},
      {"s32", 1, 32, bytes({0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40}), {-1.0f, 0.5f}},
      {"f32", 3, 32, float_bytes(0.25f) + float_bytes(-0.75f), {0.25f, -0.75f}},
      {"f64", 3, 64, double_bytes(0.125) + double_bytes(-0.5), {0.125f, -0.5f}},
      {"extensible s16", 1, 16, bytes({0x00, 0x40}), {0.5f}, true},
      {"extensible f32", 3, 32, float_bytes(0.25f), {0.25f}, true},
  };
  for (const auto& c : cases) {
    auto audio = read_wav(wav_file(c.format, 1, c.bits, c.data, c.extensible));
    ASSERT_TRUE(audio.has_value()) << c.name << ": " << audio.error();
    // Must be fatal, since the loop below indexes the samples by the expected count.
    ASSERT_EQ(audio->samples.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_FLOAT_EQ(audio->samples[i], c.expected[i]) << c.name << " sample " << i;
  }
}

TEST(WavReader, UnreadableHeadersFailWithAReason) {
  const struct {
    const char* name;
    std::string file;
    std::string error;
  } cases[] = {
      {"not RIFF", "RIFX" + std::string(40, '\0'), "не WAV-файл: нет заголовка RIFF/WAVE"},
      {"too short", "RIFF", "не WAV-файл: нет заголовка RIFF/WAVE"},
      {"A-law", wav_file(6, 1, 8, "ab"), "формат WAV 6 не поддерживается (нужен PCM или IEEE float)"},
      {"12-bit PCM", wav_file(1, 1, 12, "ab"), "PCM с 12 бит на отсчёт не поддерживается"},
      {"16-bit float", wav_file(3, 1, 16, "ab"), "float с 16 бит на отсчёт не поддерживается"},
      {"no channels", wav_file(1, 0, 16, "ab"), "в WAV-файле 0 каналов"},
  };
  for (const auto& c : cases) {
    auto audio = read_wav(c.file);
    ASSERT_FALSE(audio.has_value()) << c.name;
    EXPECT_EQ(audio.error(), c.error) << c.name;
  }
  // Data before any format chunk, and a file that ends before its data.
  std::string data_first = "RIFF" + std::string(4, '\0') + "WAVEdata" + std::string(4, '\0');
  EXPECT_EQ(read_wav(data_first).error(), "в WAV-файле нет блока fmt перед данными");
  std::string no_data = wav_file(1, 1, 16, "");
  // With empty data the last 8 bytes are the data chunk's name and length, so cutting them leaves
  // a file that ends right after fmt.
  no_data.resize(no_data.size() - 8);
  EXPECT_EQ(read_wav(no_data).error(), "в WAV-файле нет блока data");
}

TEST(WavReader, OtherChunksAreSkippedWithTheirPadByte) {
  std::string list = "LIST";
  // The length counts the five bytes of "INFOx" but not the pad. A reader that skipped only five
  // would start the next chunk name at the zero byte and miss "data".
  put32(list, 5);
  list += "INFOx";
  list.push_back('\0');  // pad to even
  auto audio = read_wav(wav_file(1, 1, 16, bytes({0x00, 0x40}), false, list));
  ASSERT_TRUE(audio.has_value()) << audio.error();
  EXPECT_EQ(audio->samples, std::vector<float>{0.5f});
}

TEST(WavReader, ACutShortDataChunkKeepsItsWholeFramesAndDeclaredLength) {
  // Declares four stereo frames, holds two and a half.
  auto file = wav_file(1, 2, 16, bytes({0, 0x40, 0, 0xC0, 0, 0x20, 0, 0xE0, 0, 0x10}), false, "", 16);
  auto audio = read_wav(file);
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(audio->header.frames(), 4u);
  EXPECT_DOUBLE_EQ(audio->header.seconds(), 4.0 / 16000.0);
  EXPECT_EQ(audio->samples, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f}));
}

TEST(WavReader, OneChannelOfAFileOnDisk) {
  // A writable array, because mkstemp replaces the X characters with the name it chose.
  char tmpl[] = "/tmp/talvane-wav-XXXXXX";
  int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  // Two frames of three channels: 0.5, -0.5, 0.25 and then 0.125, 0.0625, 0.03125. Channel 0 is
  // therefore 0.5, 0.125 and channel 2 is 0.25, 0.03125.
  auto file = wav_file(1, 3, 16, bytes({0, 0x40, 0, 0xC0, 0, 0x20, 0, 0x10, 0, 0x08, 0, 0x04}));
  ASSERT_EQ(::write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  ::close(fd);
  auto first = read_wav_channel(tmpl, 0);
  auto third = read_wav_channel(tmpl, 2);
  ASSERT_TRUE(first && third);
  EXPECT_EQ(first->samples, (std::vector<float>{0.5f, 0.125f}));
  EXPECT_EQ(third->samples, (std::vector<float>{0.25f, 0.03125f}));
  // Channels are indexed from 0 but the message counts from 1, so index 3 is reported as channel
  // 4.
  EXPECT_EQ(read_wav_channel(tmpl, 3).error(), "в WAV-файле нет канала 4");
  ::unlink(tmpl);
  EXPECT_EQ(read_wav_channel(tmpl, 0).error(), "No such file or directory (os error 2)");
}

// Runs `read` in a child process whose address space has only `room` bytes
// more than it maps at the start; the child's exit code: 0 when `read`
// returned `expected_error`, 1 for another result, 2 when it threw (for
// example std::bad_alloc) and 3 when it died otherwise.
template <class Read>
int exit_code_with_little_memory(std::uint64_t room, Read read, const std::string& expected_error) {
  pid_t child = ::fork();
  if (child == 0) {
    std::uint64_t pages = 0;
    // The first number in statm is the process's total mapped size in pages, hence the
    // multiplication by the page size below.
    std::ifstream("/proc/self/statm") >> pages;
    auto limit = static_cast<rlim_t>(pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + room);
    rlimit cap{limit, limit};
    ::setrlimit(RLIMIT_AS, &cap);
    try {
      auto audio = read();
      // _Exit ends the child at once, without exit handlers or buffered output, so the copied
      // gtest state never reports a second time.
      std::_Exit(!audio && audio.error() == expected_error ? 0 : 1);
    } catch (...) {
      std::_Exit(2);
    }
  }
  int status = 0;
  // -1 means the fork or the wait failed, which keeps it apart from the child's own codes 0 to 3.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// A format chunk that declares 4 GiB in a small file is refused as cut
// short, without allocating what it declares: the reader runs with only
// 256 MiB of room for its allocations.
TEST(WavReader, AFormatChunkLargerThanTheFileIsRefusedBeforeAnyAllocation) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
#endif
  // Built by hand, because wav_file() always writes the true size of the format chunk.
  std::string fmt;
  put16(fmt, 1);
  put16(fmt, 1);
  put32(fmt, 16000);
  put32(fmt, 32000);
  put16(fmt, 2);
  put16(fmt, 16);
  std::string file = "RIFF";
  put32(file, 0xFFFFFFF0u);
  file += "WAVEfmt ";
  // Declares 16 bytes less than 4 GiB, while the format chunk really holds 16 bytes.
  put32(file, 0xFFFFFFF0u);
  file += fmt + "data";
  put32(file, 4);
  file += bytes({0, 0x40, 0, 0x20});
  const std::string path = ::testing::TempDir() + "huge-fmt.wav";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the child opens it.
  std::ofstream(path, std::ios::binary) << file;

  // 256u << 20 is 256 MiB. A reader that reserved the declared size would exceed it and give 2
  // through std::bad_alloc, not 0. The second check repeats this for the path that reads from
  // disk.
  EXPECT_EQ(exit_code_with_little_memory(256u << 20, [&] { return read_wav(file); }, "блок fmt обрезан"), 0)
      << "from memory";
  EXPECT_EQ(exit_code_with_little_memory(256u << 20, [&] { return read_wav_channel(path, 0); }, "блок fmt обрезан"),
            0)
      << "from disk";
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace talvane::wav
