/*
 * Runs talvane_decode_audio on files created by each test and checks the samples, rate and length,
 * or the error text. wav_bytes builds plain recordings, ffmpeg makes the compressed ones, and
 * flac_claiming forges a length in a header. A failed decode still returns an object, with its
 * error set, no samples, and count and rate at zero, so results are checked for null first and for
 * their error second. Decoded owns each result and releases it.
 */
#include "native/talvane_native.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/fs.h"
#include "support/media_fixtures.h"

namespace talvane {
namespace {

using testing::TempDir;

// Results come from the native library, so they go back through its own free function instead of
// delete. Results that carry an error are released the same way.
struct DecodedDeleter {
  void operator()(DecodedAudio* audio) const { talvane_decode_free(audio); }
};
using Decoded = std::unique_ptr<DecodedAudio, DecodedDeleter>;

Decoded decode(const std::string& path) { return Decoded(talvane_decode_audio(path.c_str())); }

std::string error_of(const Decoded& audio) { return audio && audio->error ? audio->error : "<none>"; }

// A FLAC file of one second whose header claims `claimed_samples` at 8 kHz:
// the total-samples field of STREAMINFO is the low 36 bits of bytes 18..25.
std::string flac_claiming(const TempDir& dir, std::uint64_t claimed_samples) {
  auto path = dir / "tone.flac";
  // On failure the path is empty, which the decoder answers with its own error, so the calling
  // test fails on the text or on its error check.
  if (!testing::ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 -c:a flac " + path.string()))
    return {};
  std::string bytes = fs::read_file(path).value_or("");
  // Byte 25 is the last one patched, so at least 26 bytes are needed, starting with the FLAC
  // marker.
  if (bytes.size() < 26 || bytes.compare(0, 4, "fLaC") != 0) return {};
  std::uint64_t word = 0;
  // Gathers the eight bytes into one number, the first byte highest, as FLAC stores them.
  for (int i = 18; i < 26; ++i) word = (word << 8) | static_cast<unsigned char>(bytes[i]);
  // The upper 28 bits hold the rate, channels and sample size and must survive; the claim has to
  // fit in the lower 36 bits. 8000 * 10801 is 86408000, far below that limit.
  word = (word & ~((std::uint64_t{1} << 36) - 1)) | claimed_samples;
  // Written back from the last byte to the first, since each step takes the lowest 8 bits. The
  // audio frames are untouched, so the file still holds one second of sound.
  for (int i = 25; i >= 18; --i, word >>= 8) bytes[i] = static_cast<char>(word & 0xff);
  auto patched = dir / "claimed.flac";
  testing::write_text(patched, bytes);
  return patched.string();
}

TEST(DecodeAudio, StereoWavIsMixedToTheMeanOfItsChannels) {
  TempDir dir;
  const int frames = 11025;
  std::vector<std::int16_t> interleaved;
  for (int i = 0; i < frames; ++i) {
    // The channels repeat after 100 and 37 frames and have opposite signs, so a dropped channel or
    // a shifted frame shows up. The extremes, 29700 and -25200, fit in 16 bits.
    interleaved.push_back(static_cast<std::int16_t>((i % 100) * 300));
    interleaved.push_back(static_cast<std::int16_t>(-(i % 37) * 700));
  }
  auto path = dir / "stereo.wav";
  testing::write_text(path, testing::wav_bytes(44100, 2, interleaved));

  auto audio = decode(path.string());
  ASSERT_TRUE(audio);
  ASSERT_EQ(audio->error, nullptr) << audio->error;
  EXPECT_EQ(audio->sample_rate, 44100u);
  ASSERT_EQ(audio->count, static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    // Samples are scaled by 32768 before averaging: frame 1 holds 300 and -700, giving -200 /
    // 32768, about -0.0061.
    float left = interleaved[2 * i] / 32768.0f, right = interleaved[2 * i + 1] / 32768.0f;
    ASSERT_FLOAT_EQ(audio->samples[i], (left + right) / 2.0f) << "frame " << i;
  }
}

TEST(DecodeAudio, CompressedFilesGiveTheirRateAndLength) {
  struct Case {
    const char* name;
    std::string ffmpeg_args;  // "{out}" is the file made
    std::uint32_t rate;
    size_t samples;  // within one codec frame of padding
  };
  // Three different rates show that the decoder reports the file's own rate instead of converting
  // to a fixed one. The film also has a picture track that must be passed over.
  const Case cases[] = {
      {"mono.mp3", "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 -c:a libmp3lame {out}", 22050, 22050},
      {"stereo.mp3", "-f lavfi -i sine=frequency=440:sample_rate=32000:duration=1 -ac 2 -c:a libmp3lame {out}", 32000,
       32000},
      {"movie.mp4",
       "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=sample_rate=48000:duration=1 "
       "-c:v mpeg4 -c:a aac -shortest {out}",
       48000, 48000},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto out = (dir / c.name).string();
    std::string args = c.ffmpeg_args;
    args.replace(args.find("{out}"), 5, out);
    ASSERT_TRUE(testing::ffmpeg(args)) << c.name;
    auto audio = decode(out);
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->error, nullptr) << c.name << ": " << audio->error;
    EXPECT_EQ(audio->sample_rate, c.rate) << c.name;
    // 1152 samples is one MPEG-1 Layer III frame; AAC frames, with 1024 samples, are shorter, so
    // one tolerance serves both formats.
    EXPECT_NEAR(static_cast<double>(audio->count), static_cast<double>(c.samples), 1152.0) << c.name;
    double peak = 0;
    // Length and rate would also be right for silence, so the peak shows that the tone itself came
    // through.
    for (size_t i = 0; i < audio->count; ++i) peak = std::max(peak, std::fabs(double(audio->samples[i])));
    EXPECT_GT(peak, 0.05) << c.name << ": the tone is lost";
  }
}

TEST(DecodeAudio, FailuresCarryTheirTexts) {
  TempDir dir;
  ASSERT_TRUE(testing::ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 -an " +
                              (dir / "silent-film.mp4").string()));
  testing::write_text(dir / "notes.wav", "these are not the sounds you are looking for");
  // This file has an audio track with nothing in it, which must give a different error from a file
  // without a track.
  testing::write_text(dir / "header-only.wav", testing::wav_bytes(16000, 1, {}));
  // A tenth of a second of valid sound, so its refusal below is due to the form of the path and
  // not to the audio.
  std::string inline_wav = testing::wav_bytes(8000, 1, std::vector<std::int16_t>(800, 1000));
  std::string b64(sodium_base64_encoded_len(inline_wav.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(inline_wav.data()),
                    inline_wav.size(), sodium_base64_VARIANT_ORIGINAL);
  // The length given by sodium includes the closing zero byte, so the string is cut back to the
  // text.
  b64.resize(b64.find('\0'));

  struct Case {
    const char* what;
    std::string path;
    const char* error;
  };
  // The long file claims 10801 seconds, one above the limit, while holding one second: the header
  // alone is enough to refuse it.
  const Case cases[] = {
      {"empty path", "", "Не указан файл"},
      {"path not UTF-8", (dir / "\xff\xfe.wav").string(), "Не удалось прочитать путь файла"},
      {"video without sound", (dir / "silent-film.mp4").string(), "В файле нет аудиодорожки"},
      {"not a media file", (dir / "notes.wav").string(), "В файле нет аудиодорожки"},
      {"missing file", (dir / "gone.mp3").string(), "В файле нет аудиодорожки"},
      {"no samples at all", (dir / "header-only.wav").string(), "Аудио пустое или не читается"},
      {"header over three hours", flac_claiming(dir, 8000ull * 10801), "Файл длиннее 3 часов — разбейте на части"},
      // A path is a file name: FFmpeg's other protocols are never reached.
      {"inline data URL", "data:audio/wav;base64," + b64, "В файле нет аудиодорожки"},
  };
  for (const auto& c : cases) {
    auto audio = decode(c.path);
    ASSERT_TRUE(audio) << c.what;
    EXPECT_EQ(error_of(audio), c.error) << c.what;
    EXPECT_EQ(audio->samples, nullptr) << c.what;
    EXPECT_EQ(audio->count, 0u) << c.what;
    EXPECT_EQ(audio->sample_rate, 0u) << c.what;
  }

  // A null path is treated like an empty one, and freeing null is allowed.
  Decoded null_path(talvane_decode_audio(nullptr));
  EXPECT_EQ(error_of(null_path), "Не указан файл");
  talvane_decode_free(nullptr);
}

// A picked file reads only itself: lists that name other local media
// files are refused, though the files they name decode on their own.
TEST(DecodeAudio, PlaylistsAndConcatListsAreNotFollowed) {
  TempDir dir;
  testing::write_text(dir / "voice.wav", testing::wav_bytes(8000, 1, std::vector<std::int16_t>(8000, 1000)));
  ASSERT_TRUE(testing::ffmpeg("-f lavfi -i sine=sample_rate=8000:duration=1 -c:a aac -f mpegts " +
                              (dir / "voice.ts").string()));
  testing::write_text(dir / "list.ffconcat", "ffconcat version 1.0\nfile voice.wav\n");
  // The same list under a neutral extension, so refusing it cannot depend on the file name alone.
  testing::write_text(dir / "list.txt", "ffconcat version 1.0\nfile voice.wav\n");
  testing::write_text(dir / "list.m3u8",
                      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nvoice.ts\n#EXT-X-ENDLIST\n");

  // The named files must decode first; otherwise the refusals below could be put down to bad
  // media.
  for (const char* named : {"voice.wav", "voice.ts"}) {
    auto audio = decode((dir / named).string());
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->error, nullptr) << named << ": " << error_of(audio);
  }
  for (const char* list : {"list.ffconcat", "list.txt", "list.m3u8"}) {
    auto audio = decode((dir / list).string());
    ASSERT_TRUE(audio);
    EXPECT_EQ(error_of(audio), "В файле нет аудиодорожки") << list;
    EXPECT_EQ(audio->samples, nullptr) << list;
  }
}

TEST(DecodeAudio, ExactlyThreeHoursByTheHeaderStillDecodes) {
  TempDir dir;
  // 10800 seconds is exactly the limit, which is still accepted. The count comes from the decoded
  // sound, 8000 samples, and not from the 86400000 claimed.
  auto audio = decode(flac_claiming(dir, 8000ull * 10800));
  ASSERT_TRUE(audio);
  ASSERT_EQ(audio->error, nullptr) << audio->error;
  EXPECT_EQ(audio->sample_rate, 8000u);
  EXPECT_EQ(audio->count, 8000u);
}

}  // namespace
}  // namespace talvane
