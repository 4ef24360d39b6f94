#include <future>
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "blocks/asr/asr.h"
#include "blocks/asr/backends.h"
#include "support/speech_fixtures.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::kScriptedText;
using testing::lines_starting_with;
using testing::LogCapture;
using testing::read_speech;
using testing::TempHome;
using testing::write_text;

// One whisper.cpp thread: ggml's threads wait for each other by spinning,
// which crawls on a machine busy with other work; one thread never waits.
constexpr int kTestThreads = 1;

std::string asr_log(const LogCapture& log) { return lines_starting_with(log.text(), "[asr]"); }

TEST(Transcribe, TooLittleSpeechNeedsNoModel) {
  // Without a voice-activity model the whole input counts as speech.
  struct Case {
    std::size_t samples;
    bool recognised;
  };
  const Case cases[] = {{0, false}, {4799, false}, {4800, true}};
  for (const auto& c : cases) {
    SpeechModels models(kTestThreads);
    std::vector<float> audio(c.samples, 0.1f);
    auto result = models.transcribe(audio, "ru");
    if (c.recognised) {
      ASSERT_FALSE(result) << c.samples;
      EXPECT_EQ(result.error(), "модель не загружена");
    } else {
      ASSERT_TRUE(result) << c.samples;
      EXPECT_EQ(*result, RecognitionResult{});
    }
  }
}

TEST(Transcribe, VoiceActivityLineOnlyForInputsOverOneSecond) {
  struct Case {
    std::size_t samples;
    const char* line;
  };
  const Case cases[] = {{16000, ""}, {16160, "[asr] VAD: речь 1.0с из 1.0с (1 фрагм.)\n"}};
  for (const auto& c : cases) {
    SpeechModels models(kTestThreads);
    std::vector<float> audio(c.samples, 0.1f);
    LogCapture log;
    (void)models.transcribe(audio, "ru");
    EXPECT_EQ(asr_log(log), c.line) << c.samples;
  }
}

TEST(Transcribe, NoSpeechFoundGivesTheEmptyResult) {
  TempHome home;
  SpeechModels models(kTestThreads);
  {
    LogCapture quiet;
    models.ensure_vad_model();
  }
  std::vector<float> silence(32000, 0.0f);
  LogCapture log;
  auto result = models.transcribe(silence, "ru");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, RecognitionResult{});
  EXPECT_EQ(asr_log(log), "[asr] VAD: речь 0.1с из 2.0с (1 фрагм.)\n");
}

TEST(AcquireSpeechModel, MissingModelIsAnError) {
  TempHome home;
  SpeechModels models(kTestThreads);
  LogCapture quiet;
  auto acquired = models.acquire((home.path() / "absent.bin").string(), false);
  ASSERT_FALSE(acquired);
  EXPECT_EQ(acquired.error(),
            "модель не найдена: укажите путь в настройках или положите ggml-large-v3-turbo.bin в кэш mirl-echo");
  EXPECT_FALSE(models.is_loaded());
  // The voice-activity model is loaded before the lookup.
  EXPECT_TRUE(models.has_vad_model());
}

TEST(AcquireSpeechModel, SamePathLoadsAndLogsOnce) {
  TempHome home;
  SpeechModels models(kTestThreads);
  LogCapture log;
  ASSERT_TRUE(models.acquire(TALVANE_SCRIPTED_MODEL, false));
  ASSERT_TRUE(models.acquire(TALVANE_SCRIPTED_MODEL, false));
  EXPECT_EQ(asr_log(log), fmt::format("[asr] модель: конфиг ({}) (0.0G)\n", TALVANE_SCRIPTED_MODEL));
  EXPECT_EQ(models.loaded_path(), TALVANE_SCRIPTED_MODEL);
  EXPECT_TRUE(models.is_loaded());
}

TEST(AcquireSpeechModel, FailedLoadKeepsThePreviousModel) {
  TempHome home;
  SpeechModels models(kTestThreads);
  LogCapture log;
  ASSERT_TRUE(models.acquire(TALVANE_SCRIPTED_MODEL, false));
  auto broken = (home.path() / "broken.bin").string();
  write_text(broken, "not a whisper model");
  auto acquired = models.acquire(broken, false);
  ASSERT_FALSE(acquired);
  EXPECT_EQ(acquired.error(), "загрузка модели " + broken + ": InitError");
  // whisper.cpp's own errors reach the log as tagged lines; its chatter
  // while loading the good model does not.
  EXPECT_EQ(lines_starting_with(log.text(), "[whisper]"),
            "[whisper] whisper_model_load: invalid model data (bad magic)\n"
            "[whisper] whisper_init_with_params_no_state: failed to load model\n");
  EXPECT_EQ(lines_starting_with(log.text(), "["), log.text());
  EXPECT_EQ(models.loaded_path(), TALVANE_SCRIPTED_MODEL);
  auto result = models.transcribe(read_speech("speech"), "ru");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->text, kScriptedText);
}

TEST(AcquireSpeechModel, ModelLineNamesTheSource) {
  TempHome home;
  auto cached = home.path() / "Library/Caches/mirl-echo/whisper/ggml-large-v3-turbo.bin";
  std::filesystem::create_directories(cached.parent_path());
  std::filesystem::copy_file(TALVANE_SCRIPTED_MODEL, cached);
  SpeechModels models(kTestThreads);
  LogCapture log;
  ASSERT_TRUE(models.acquire("", false));
  EXPECT_EQ(asr_log(log), "[asr] модель: кэш mirl-echo (0.0G)\n");
}

// The scripted model decodes the same text for any audio: these runs check
// the whole path from samples through voice activity, whisper.cpp and the
// confidence filter.
class ScriptedRecognition : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture quiet;
    ASSERT_TRUE(models_.acquire(TALVANE_SCRIPTED_MODEL, false));
    ASSERT_TRUE(models_.has_vad_model());
  }
  TempHome home_;
  SpeechModels models_{kTestThreads};
};

TEST_F(ScriptedRecognition, SpeechWithSilenceAroundIsCutAndRecognised) {
  auto padded = read_speech("speech_padded");
  ASSERT_FALSE(padded.empty());
  LogCapture log;
  auto result = models_.transcribe(padded, "ru");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->text, kScriptedText);
  EXPECT_EQ(result->dropped_segments, 0u);
  EXPECT_GT(result->model_load_ms + 1, 0u);

  // The voice-activity line shows the silence cut away: about the phrase's
  // length (plus 50 ms padding) out of the padded total.
  std::string lines = asr_log(log);
  const double total = static_cast<double>(padded.size()) / 16000.0;
  const double phrase = total - 2.0;
  double speech = 0, logged_total = 0;
  int fragments = 0;
  ASSERT_EQ(std::sscanf(lines.c_str(), "[asr] VAD: речь %lfс из %lfс (%d фрагм.)", &speech, &logged_total, &fragments),
            3)
      << lines;
  EXPECT_NEAR(logged_total, total, 0.05);
  EXPECT_GE(fragments, 1);
  EXPECT_LT(speech, phrase + 0.5);
  EXPECT_GT(speech, phrase - 0.5);
  EXPECT_NE(lines.find("[asr] уверенность сегментов: 1.00\n"), std::string::npos) << lines;
}

TEST_F(ScriptedRecognition, LanguageAndPromptArePassedThrough) {
  for (const char* language : {"ru", "en"}) {
    LogCapture quiet;
    auto result = models_.transcribe(read_speech("speech"), language, std::string("предыдущий текст"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, kScriptedText) << language;
  }
}

TEST_F(ScriptedRecognition, ProgressStartsAtZero) {
  std::vector<int> reports;
  LogCapture quiet;
  auto result = models_.transcribe(read_speech("speech"), "ru", std::nullopt, [&](int p) { reports.push_back(p); });
  ASSERT_TRUE(result) << result.error();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), 0);
}

TEST_F(ScriptedRecognition, CancelFlagAbortsTheRun) {
  std::atomic<bool> cancel{true};
  LogCapture quiet;
  auto result = models_.transcribe(read_speech("speech"), "ru", std::nullopt, {}, &cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "отменено пользователем");

  cancel = false;
  auto again = models_.transcribe(read_speech("speech"), "ru", std::nullopt, {}, &cancel);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->text, kScriptedText);
}

TEST_F(ScriptedRecognition, LoadedPathIsReadableWhileARunHoldsTheModel) {
  std::latch inside_run(1), may_finish(1);
  bool first = true;
  auto run = std::async(std::launch::async, [&] {
    LogCapture quiet;
    return models_.transcribe(read_speech("speech"), "ru", std::nullopt, [&](int) {
      if (!first) return;
      first = false;
      inside_run.count_down();
      may_finish.wait();
    });
  });
  inside_run.wait();
  // The run holds the model lock; reading the loaded path must not wait for it.
  auto read = std::async(std::launch::async, [&] { return std::pair(models_.loaded_path(), models_.is_loaded()); });
  bool answered = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  may_finish.count_down();
  ASSERT_TRUE(answered);
  EXPECT_EQ(read.get(), std::pair(std::optional<std::string>(TALVANE_SCRIPTED_MODEL), true));
  auto result = run.get();
  ASSERT_TRUE(result) << result.error();
}

TEST(PrewarmSpeechModel, ErrorIsLoggedUnderItsOwnTag) {
  TempHome home;
  LogCapture log;
  prewarm_speech_model((home.path() / "absent.bin").string(), false);
  EXPECT_NE(log.text().find("[prewarm] модель не найдена: укажите путь в настройках или положите "
                            "ggml-large-v3-turbo.bin в кэш mirl-echo\n"),
            std::string::npos);
  EXPECT_FALSE(cmd_asr_loaded());
}

// The start-up preload under a home folder of 3,000 bytes: the paths of
// the voice-activity model and of the cached speech model below it reach
// whisper.cpp's log whole, and both models load.
TEST(PrewarmSpeechModel, LoadsBothModelsUnderALongHomeFolder) {
  TempHome home;
  const auto long_home = testing::deep_folder(home.path(), 3000);
  ::setenv("HOME", long_home.c_str(), 1);
  const auto cached = long_home / "Library/Caches/mirl-echo/whisper/ggml-large-v3-turbo.bin";
  std::filesystem::create_directories(cached.parent_path());
  std::filesystem::copy_file(TALVANE_SCRIPTED_MODEL, cached);
  LogCapture log;
  prewarm_speech_model("", false);
  EXPECT_EQ(loaded_model_path(), cached.string());
  EXPECT_TRUE(speech_models().has_vad_model());
  EXPECT_EQ(asr_log(log), "[asr] модель: кэш mirl-echo (0.0G)\n");
}

// Without a kernel library this processor can run, no model loads: a plain
// load error and one log line naming the directory, not a crash inside
// whisper.cpp. The libraries are loaded once per process, so the check runs
// in a process of its own.
TEST(KernelLibraries, NoneInPlaceRefusesTheModel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempHome home;
        const auto empty = home.path() / "no-kernels";
        std::filesystem::create_directories(empty);
        use_recognition_backend_dir(empty);
        LogCapture log;
        SpeechModels models(kTestThreads);
        auto loaded = models.acquire(TALVANE_SCRIPTED_MODEL, false);
        const bool refused = !loaded && loaded.error() == fmt::format("загрузка модели {}: InitError", TALVANE_SCRIPTED_MODEL);
        const bool logged = log.text().find(fmt::format("[asr] нет библиотеки распознавания для этого процессора "
                                                        "(libggml-cpu-*.so) в {}\n",
                                                        empty.string())) != std::string::npos;
        std::_Exit(refused && logged && !models.is_loaded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), ".*");
}

}  // namespace
}  // namespace talvane
