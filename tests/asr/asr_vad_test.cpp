/*
 * Checks how the voice-activity model gets from the program to a file in the data directory and
 * into memory, and what speech ranges it then finds. The first tests plant a missing, wrong or
 * blocked file in a temporary home, call ensure_vad_model() and look at the file, the log and
 * has_vad_model(). The later ones run find_speech() without a model, then on recorded and
 * generated sound through a fixture that loads the model first.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "blocks/asr/asr.h"
#include "blocks/asr/vad_model.h"
#include "support/speech_fixtures.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::lines_starting_with;
using testing::LogCapture;
using testing::read_speech;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

// Both the embedded bytes and the size rule for the file on disk are tested against this number,
// so a replaced model needs a new value here.
constexpr std::size_t kVadModelSize = 885098;

std::string embedded_bytes() {
  auto model = embedded_vad_model();
  return {reinterpret_cast<const char*>(model.data()), model.size()};
}

TEST(VadModel, EmbeddedModelIsTheConvertedSileroFile) {
  auto model = embedded_vad_model();
  ASSERT_EQ(model.size(), kVadModelSize);
  // The ggml magic number stored as a little-endian integer, which puts its letters in reverse
  // order.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(model.data()), 4), "lmgg");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(model.data()) + 8, 10), "silero-16k");
}

// Size is the only thing compared: 885097 or 885099 bytes are replaced by the embedded model,
// while 885098 bytes of 'x' stay on disk and then fail to load.
TEST(VadModel, FileIsKeptOnlyWhenItHasTheCarriedSize) {
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    bool kept;
  };
  const Case cases[] = {
      {"missing is written", std::nullopt, false},
      {"one byte short is rewritten", std::string(kVadModelSize - 1, 'x'), false},
      {"one byte long is rewritten", std::string(kVadModelSize + 1, 'x'), false},
      {"same size is kept even with other content", std::string(kVadModelSize, 'x'), true},
  };
  for (const auto& c : cases) {
    // A fresh home for each case, so the file written by one cannot satisfy the next.
    TempHome home;
    auto path = home.data_dir() / "vad.bin";
    if (c.existing) write_text(path, *c.existing);
    LogCapture log;
    SpeechModels models;
    models.ensure_vad_model();
    EXPECT_EQ(read_text(path), c.kept ? *c.existing : embedded_bytes()) << c.name;
    // A kept file of the right size but wrong content does not load.
    EXPECT_EQ(models.has_vad_model(), !c.kept) << c.name;
  }
}

TEST(VadModel, FailureIsLoggedAndRetriedOnTheNextCall) {
  TempHome home;
  // The data directory's place is taken by a file.
  write_text(home.data_dir(), "not a directory");
  SpeechModels models;
  {
    LogCapture log;
    models.ensure_vad_model();
    EXPECT_FALSE(models.has_vad_model());
    std::string line = lines_starting_with(log.text(), "[asr]");
    // Only the two ends are compared, since the text between them is the reason for the failure.
    EXPECT_TRUE(line.starts_with("[asr] VAD недоступен: ")) << line;
    EXPECT_TRUE(line.ends_with(" — распознавание без фильтра речи\n")) << line;
  }
  std::filesystem::remove(home.data_dir());
  // The same object is used again, which shows that the earlier failure was not remembered as
  // final.
  models.ensure_vad_model();
  EXPECT_TRUE(models.has_vad_model());
  EXPECT_EQ(read_text(home.data_dir() / "vad.bin"), embedded_bytes());
}

TEST(VadModel, DirectoryInPlaceOfTheFileIsReported) {
  TempHome home;
  std::filesystem::create_directories(home.data_dir() / "vad.bin");
  SpeechModels models;
  LogCapture log;
  models.ensure_vad_model();
  EXPECT_FALSE(models.has_vad_model());
  EXPECT_TRUE(lines_starting_with(log.text(), "[asr]").starts_with("[asr] VAD недоступен: "));
}

TEST(VadPass, WithoutModelTheWholeInputIsSpeech) {
  SpeechModels models;
  std::vector<float> samples(12345, 0.0f);
  // The samples are all zero, so the full range comes from the missing model and not from the
  // sound. The end is one past the last sample.
  EXPECT_EQ(models.find_speech(samples), (std::vector<SampleRange>{{0, 12345}}));
}

class VadPassOnSound : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture quiet;
    models_.ensure_vad_model();
    // Without a model find_speech() returns the whole input, and the tests below would then judge
    // that fallback.
    ASSERT_TRUE(models_.has_vad_model());
  }
  std::vector<SampleRange> speech_in(const std::vector<float>& samples) {
    LogCapture quiet;
    return models_.find_speech(samples);
  }

  // Declared before models_, so the temporary home exists when the models are built and is
  // destroyed after them.
  TempHome home_;
  SpeechModels models_;
};

TEST_F(VadPassOnSound, FindsSpeechOnlyWhereItIs) {
  auto padded = read_speech("speech_padded");
  ASSERT_FALSE(padded.empty());
  // Where the voice is: the first and last sample louder than -34 dBFS.
  std::size_t voice_start = 0, voice_end = 0;
  // voice_end is one past the last loud sample, so 0 can mean that none has been seen. Loud
  // samples from 20000 to 50000 give voice_start 20000 and voice_end 50001.
  for (std::size_t i = 0; i < padded.size(); ++i) {
    if (std::abs(padded[i]) <= 0.02f) continue;
    if (voice_end == 0) voice_start = i;
    voice_end = i + 1;
  }
  // Makes sure the recording really opens with more than a second of quiet at 16 kHz; otherwise a
  // range starting at 0 could pass.
  ASSERT_GT(voice_start, 16000u);
  auto ranges = speech_in(padded);
  ASSERT_FALSE(ranges.empty());
  ASSERT_GT(ranges.front().end, ranges.front().start);
  // Speech is found within a quarter second of the voice at both ends; the
  // second of silence on each side is left out.
  EXPECT_GE(ranges.front().start + 4000, voice_start);
  // With voice_start at 20000 the first range must start between 16000 and 24000. Only the outer
  // ends are compared, so a pause may split the voice into several ranges.
  EXPECT_LE(ranges.front().start, voice_start + 4000);
  EXPECT_GE(ranges.back().end + 4000, voice_end);
  EXPECT_LE(ranges.back().end, voice_end + 4000);
}

TEST_F(VadPassOnSound, NoSpeechInSilenceNoiseOrTone) {
  struct Case {
    const char* name;
    std::vector<float> samples;
  };
  const Case cases[] = {
      {"silence", std::vector<float>(32000, 0.0f)},
      {"white noise", read_speech("noise")},
      {"440 Hz tone", read_speech("tone")},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.samples.empty()) << c.name;
    // No speech is reported as one empty range, not as an empty list, so callers cannot test for
    // it with empty().
    EXPECT_EQ(speech_in(c.samples), (std::vector<SampleRange>{{0, 0}})) << c.name;
  }
}

}  // namespace
}  // namespace talvane
