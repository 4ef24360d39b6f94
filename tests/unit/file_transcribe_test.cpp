#include "blocks/file_transcribe.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::TempHome;

// Everything the job reaches, recorded; answers set by the test.
struct FakeDesk {
  RecordingEventSink events;
  std::mutex lock;
  std::vector<std::string> calls;
  std::optional<std::filesystem::path> open_answer = "/music/talk.mp3";
  std::optional<std::filesystem::path> save_answer;
  std::expected<DecodedFile, std::string> decoded = DecodedFile{std::vector<float>(32000, 0.1f), 16000};
  std::expected<void, std::string> acquired;
  std::vector<int> progress = {0, 0, 5, 5, 10};
  std::expected<RecognitionResult, std::string> recognised = RecognitionResult{42, 900, "  привет мир  ", 0};
  // Runs inside recognition, after the progress reports.
  std::function<void()> during_recognition;
  PolishOutcome polished{7, "Привет, мир.", std::nullopt, true};
  std::optional<bool> polish_override;
  bool may_post_keys = true;
  std::string pasted;

  void note(std::string call) {
    std::lock_guard guard(lock);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> seen() {
    std::lock_guard guard(lock);
    return calls;
  }

  FileJobDesk desk() {
    FileJobDesk d;
    d.events = &events;
    d.show_pill = [this] { note("show"); };
    d.hide_pill = [this] { note("hide"); };
    d.open_dialog = [this](std::vector<shell::FileFilter> filters) {
      note("open " + filters.at(0).name);
      return open_answer;
    };
    d.save_dialog = [this](std::string proposed) {
      note("save " + proposed);
      return save_answer;
    };
    d.decode = [this](const std::string& path) {
      note("decode " + path);
      return decoded;
    };
    d.recogniser.acquire = [this](const std::string&, bool) { return acquired; };
    d.recogniser.transcribe = [this](std::span<const float>, const std::string&, const ProgressSink& sink,
                                     const std::atomic<bool>*) {
      for (int p : progress) sink(p);
      if (during_recognition) during_recognition();
      return recognised;
    };
    d.polish = [this](const Config&, const std::string& key, std::string_view text) {
      note("polish " + key);
      auto out = polished;
      if (!out.polished) out.text = std::string(text);
      return out;
    };
    d.restore_punctuation = [this](std::string_view) {
      note("pcs");
      return polished;
    };
    d.polish_override = [this] { return polish_override; };
    d.may_post_keys = [this] { return may_post_keys; };
    d.paste = [this](std::string text, bool keystroke) -> std::expected<void, std::string> {
      note(keystroke ? "paste+keys" : "paste");
      pasted = std::move(text);
      return {};
    };
    d.is_recording = [] { return false; };
    d.cancel_dictation = [this] { note("cancel dictation"); };
    d.pause = [this](std::chrono::milliseconds ms) { note("pause " + std::to_string(ms.count())); };
    return d;
  }

  std::vector<std::string> payloads() {
    std::vector<std::string> out;
    for (const auto& e : events.named("file-transcribe")) out.push_back(e.payload);
    return out;
  }
};

class FileJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config config = default_config();
    config.polish_mode = "cloud";
    config.api_key = "k";
    ASSERT_TRUE(save_config(config));
  }
  void configure(const std::function<void(Config&)>& change) { ASSERT_TRUE(update_config(change)); }

  // Picks through the fake dialog and waits until the slot is empty again.
  void pick_and_wait() {
    jobs.run_picker(fake.desk());
    wait_idle();
  }
  void wait_idle() {
    testing::eventually([&] { return !jobs.running(); }, 5s);
    ASSERT_FALSE(jobs.running());
  }

  TempHome home;
  FakeDesk fake;
  FileJobs jobs;
};

TEST_F(FileJobTest, AJobGoesThroughItsStagesAndEndsWithDone) {
  pick_and_wait();
  EXPECT_EQ(fake.payloads(), (std::vector<std::string>{
                                 R"({"stage":"decoding","name":"talk.mp3"})",
                                 R"({"stage":"transcribing","duration_s":2.0})",
                                 R"({"stage":"transcribing","progress":0})",
                                 R"({"stage":"transcribing","progress":5})",
                                 R"({"stage":"transcribing","progress":10})",
                                 R"({"stage":"polishing"})",
                                 R"({"stage":"done","text_len":12,"polish_ran":true,"asr_ms":42,"polish_ms":7})",
                             }));
  EXPECT_EQ(fake.seen(), (std::vector<std::string>{"open Аудио и видео", "show", "decode /music/talk.mp3", "polish k",
                                                   "paste+keys", "pause 1500", "hide"}));
  EXPECT_EQ(fake.pasted, "Привет, мир.");
  EXPECT_EQ(jobs.state(), std::nullopt);
}

TEST_F(FileJobTest, TheStateFollowsTheJob) {
  std::optional<TranscribeState> during;
  fake.during_recognition = [&] { during = jobs.state(); };
  pick_and_wait();
  EXPECT_EQ(during, (TranscribeState{"transcribing", "talk.mp3", 10}));
  EXPECT_EQ(json::write_compact(to_json(*during)), R"({"stage":"transcribing","name":"talk.mp3","progress":10})");
}

// A page that asks during the closing pause learns the job's end, as its
// event said it, never the last working stage; after the pause no job.
TEST_F(FileJobTest, DuringTheClosingPauseTheStateIsTheJobsEnd) {
  const std::string saved = (home.path() / "out.txt").string();
  const struct {
    const char* name;
    std::function<void(FakeDesk&, FileJobs&)> arrange;
    std::string state;
  } cases[] = {
      {"done", [](FakeDesk&, FileJobs&) {}, R"({"stage":"done","name":"talk.mp3","progress":10})"},
      {"done with a note",
       [](FakeDesk& f, FileJobs&) { f.may_post_keys = false; },
       R"({"stage":"done","name":"talk.mp3","progress":10,"paste_note":"текст в буфере — нет расширения XTest"})"},
      {"saved",
       [&](FakeDesk& f, FileJobs&) {
         f.recognised = RecognitionResult{42, 900, std::string(FILE_TEXT_LIMIT + 1, 'a'), 0};
         f.save_answer = saved;
       },
       R"({"stage":"done","name":"talk.mp3","progress":10,"saved_to":")" + saved + R"("})"},
      {"error",
       [](FakeDesk& f, FileJobs&) { f.recognised = std::unexpected(std::string("сбой whisper")); },
       R"({"stage":"error","name":"talk.mp3","progress":10,"error":"Распознавание: сбой whisper"})"},
      {"cancelled",
       [](FakeDesk& f, FileJobs& jobs) {
         f.during_recognition = [&jobs] { jobs.cancel(); };
         f.recognised = std::unexpected(std::string("отменено пользователем"));
       },
       R"({"stage":"cancelled","name":"talk.mp3","progress":10})"},
  };
  for (const auto& c : cases) {
    FakeDesk fake;
    c.arrange(fake, jobs);
    std::optional<TranscribeState> closing;
    auto desk = fake.desk();
    desk.pause = [&](std::chrono::milliseconds) { closing = jobs.state(); };
    jobs.run_picker(desk);
    wait_idle();
    ASSERT_TRUE(closing) << c.name;
    EXPECT_EQ(json::write_compact(to_json(*closing)), c.state) << c.name;
    EXPECT_EQ(jobs.state(), std::nullopt) << c.name;
  }
}

TEST_F(FileJobTest, CancellingDuringRecognitionEndsWithCancelled) {
  LogCapture log;
  fake.during_recognition = [&] { jobs.cancel(); };
  fake.recognised = std::unexpected(std::string("отменено пользователем"));
  pick_and_wait();
  auto payloads = fake.payloads();
  EXPECT_EQ(payloads.back(), R"({"stage":"cancelled"})");
  auto calls = fake.seen();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"pause 400", "hide"}));
  EXPECT_NE(log.text().find("[file] отмена расшифровки (поколение 1)\n"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("[file] расшифровка отменена пользователем\n"), std::string::npos);
}

TEST_F(FileJobTest, ProgressAfterACancelIsNotSent) {
  auto desk = fake.desk();
  desk.recogniser.transcribe = [&](std::span<const float>, const std::string&, const ProgressSink& sink,
                                   const std::atomic<bool>*) -> std::expected<RecognitionResult, std::string> {
    sink(3);
    jobs.cancel();
    sink(4);
    return std::unexpected(std::string("отменено пользователем"));
  };
  jobs.run_picker(desk);
  wait_idle();
  auto payloads = fake.payloads();
  EXPECT_EQ(std::count(payloads.begin(), payloads.end(), R"({"stage":"transcribing","progress":4})"), 0);
  EXPECT_EQ(std::count(payloads.begin(), payloads.end(), R"({"stage":"transcribing","progress":3})"), 1);
}

TEST_F(FileJobTest, EachJobSendsItsOwnFirstProgress) {
  // The first job ends on 0; the next one's first 0 must still be sent.
  fake.progress = {0};
  pick_and_wait();
  pick_and_wait();
  auto payloads = fake.payloads();
  EXPECT_EQ(std::count(payloads.begin(), payloads.end(), R"({"stage":"transcribing","progress":0})"), 2);
}

TEST_F(FileJobTest, ASecondPickWhileAJobRunsIsRefused) {
  LogCapture log;
  std::mutex gate;
  std::condition_variable opened;
  bool release = false, inside = false;
  fake.during_recognition = [&] {
    std::unique_lock lock(gate);
    inside = true;
    opened.notify_all();
    opened.wait(lock, [&] { return release; });
  };
  jobs.run_picker(fake.desk());
  {
    std::unique_lock lock(gate);
    opened.wait(lock, [&] { return inside; });
  }
  FakeDesk second;
  jobs.run_picker(second.desk());
  EXPECT_EQ(second.payloads(),
            std::vector<std::string>{R"({"stage":"error","error":"Расшифровка уже идёт — дождитесь завершения или отменьте"})"});
  EXPECT_EQ(second.seen(), std::vector<std::string>{"open Аудио и видео"});
  EXPECT_TRUE(jobs.running());
  {
    std::lock_guard lock(gate);
    release = true;
  }
  opened.notify_all();
  wait_idle();
  EXPECT_EQ(fake.payloads().back().substr(0, 16), R"({"stage":"done",)");
  EXPECT_NE(log.text().find("[file] старт отклонён: расшифровка уже идёт\n"), std::string::npos);
}

TEST_F(FileJobTest, ACancelledDialogStartsNothing) {
  fake.open_answer = std::nullopt;
  jobs.run_picker(fake.desk());
  EXPECT_FALSE(jobs.running());
  EXPECT_TRUE(fake.payloads().empty());
}

TEST_F(FileJobTest, PickingDropsARecordingDictation) {
  LogCapture log;
  fake.open_answer = std::nullopt;
  auto desk = fake.desk();
  desk.is_recording = [] { return true; };
  jobs.pick(desk);
  testing::eventually([&] { return fake.seen().size() >= 2; }, 1s);
  EXPECT_EQ(fake.seen(), (std::vector<std::string>{"cancel dictation", "open Аудио и видео"}));
  EXPECT_NE(log.text().find("[file] идущая диктовка выброшена (выбран файл для расшифровки)\n"), std::string::npos);
}

std::string text_of(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "ж";
  return s;
}

TEST_F(FileJobTest, TheTextLimitDecidesPolishingPastingAndSaving) {
  const struct {
    std::size_t length;
    bool polished;
    const char* paste;
    bool saved;
  } cases[] = {{20000, true, "paste+keys", false}, {20001, false, "paste", true}};
  for (const auto& c : cases) {
    FakeDesk fake;
    fake.recognised = RecognitionResult{42, 900, text_of(c.length), 0};
    fake.polished.polished = false;  // the polish gives the text back as it is
    fake.polished.error = "сбой";
    auto target = home.path() / "out.txt";
    fake.save_answer = target;
    jobs.run_picker(fake.desk());
    wait_idle();
    auto calls = fake.seen();
    auto has = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
    EXPECT_EQ(has("polish k"), c.polished) << c.length;
    EXPECT_TRUE(has(c.paste)) << c.length;
    EXPECT_EQ(has("save talk.txt"), c.saved) << c.length;
    auto done = json::parse_strict(fake.payloads().back()).value();
    EXPECT_EQ(done["text_len"], c.length);
    if (c.saved) {
      EXPECT_EQ(done["polish_error"], "Текст длиннее 20000 знаков — без полировки");
      EXPECT_EQ(done["polish_ran"], false);
      EXPECT_EQ(done["saved_to"], target.string());
      EXPECT_EQ(testing::read_text(target), text_of(c.length));
    } else {
      EXPECT_EQ(done["polish_error"], "сбой");
      EXPECT_EQ(done["polish_ran"], true);
      EXPECT_FALSE(done.contains("saved_to"));
    }
  }
}

TEST_F(FileJobTest, ALongTextWhoseSaveIsCancelledStillEndsWithDone) {
  fake.recognised = RecognitionResult{42, 900, text_of(20001), 0};
  fake.save_answer = std::nullopt;
  pick_and_wait();
  auto done = json::parse_strict(fake.payloads().back()).value();
  EXPECT_EQ(done["stage"], "done");
  EXPECT_FALSE(done.contains("saved_to"));
  EXPECT_EQ(fake.pasted, text_of(20001));
}

TEST_F(FileJobTest, ATextFileThatCannotBeWrittenIsAnError) {
  fake.recognised = RecognitionResult{42, 900, text_of(20001), 0};
  fake.save_answer = home.path();  // a directory
  pick_and_wait();
  auto last = json::parse_strict(fake.payloads().back()).value();
  EXPECT_EQ(last["stage"], "error");
  EXPECT_EQ(last["error"].get<std::string>().rfind("Не удалось сохранить файл: Is a directory", 0), 0u);
}

TEST_F(FileJobTest, ThePolishingDecision) {
  const struct {
    const char* name;
    std::optional<bool> override;
    bool enabled;
    const char* mode;
    const char* key;
    const char* call;  // the polishing call made, or ""
  } cases[] = {
      {"switch off", std::nullopt, false, "cloud", "k", ""},
      {"pill override on, mode off, key stored", true, false, "off", "k", "polish k"},
      {"pill override off wins", false, true, "cloud", "k", ""},
      {"cloud without a key", std::nullopt, true, "cloud", "  ", ""},
      {"pcs", std::nullopt, true, "pcs", "", "pcs"},
  };
  for (const auto& c : cases) {
    configure([&](Config& config) {
      config.polish_enabled = c.enabled;
      config.polish_mode = c.mode;
      config.api_key = c.key;
    });
    FakeDesk fake;
    fake.polish_override = c.override;
    jobs.run_picker(fake.desk());
    wait_idle();
    auto calls = fake.seen();
    bool polish = std::find(calls.begin(), calls.end(), "polish k") != calls.end();
    bool pcs = std::find(calls.begin(), calls.end(), "pcs") != calls.end();
    EXPECT_EQ(std::string(polish ? "polish k" : pcs ? "pcs" : ""), c.call) << c.name;
    auto done = json::parse_strict(fake.payloads().back()).value();
    EXPECT_EQ(done["polish_ran"], *c.call != '\0') << c.name;
    EXPECT_FALSE(done.contains("polish_error")) << c.name;
  }
}

TEST_F(FileJobTest, FailuresEndWithTheirErrorAndThePause) {
  const struct {
    const char* name;
    std::function<void(FakeDesk&)> arrange;
    const char* error;
  } cases[] = {
      {"decoder", [](FakeDesk& f) { f.decoded = std::unexpected(std::string("В файле нет аудиодорожки")); },
       "В файле нет аудиодорожки"},
      {"model", [](FakeDesk& f) { f.acquired = std::unexpected(std::string("модель не найдена")); },
       "модель не найдена"},
      {"recognition", [](FakeDesk& f) { f.recognised = std::unexpected(std::string("сбой whisper")); },
       "Распознавание: сбой whisper"},
      {"no speech", [](FakeDesk& f) { f.recognised = RecognitionResult{5, 1, " \n", 0}; },
       "Речь не распознана — в файле нет голоса"},
  };
  for (const auto& c : cases) {
    FakeDesk fake;
    c.arrange(fake);
    jobs.run_picker(fake.desk());
    wait_idle();
    auto last = json::parse_strict(fake.payloads().back()).value();
    EXPECT_EQ(last, json::Ordered({{"stage", "error"}, {"error", c.error}})) << c.name;
    auto calls = fake.seen();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"pause 800", "hide"}))
        << c.name;
  }
}

TEST_F(FileJobTest, WithoutTheRightToPostKeysTheTextStaysOnTheClipboardWithANote) {
  fake.may_post_keys = false;
  pick_and_wait();
  auto done = json::parse_strict(fake.payloads().back()).value();
  EXPECT_EQ(done["paste_note"], "текст в буфере — нет расширения XTest");
}

TEST(FileNames, DisplayAndProposedNames) {
  const struct {
    const char* path;
    const char* display;
    const char* proposed;
  } cases[] = {
      {"/music/talk.mp3", "talk.mp3", "talk.txt"},
      {"/music/archive.tar.gz", "archive.tar.gz", "archive.tar.txt"},
      {"/music/..", "/music/..", "расшифровка.txt"},
      {"/", "/", "расшифровка.txt"},
      {"/music/\xff.wav", "\xEF\xBF\xBD.wav", "\xEF\xBF\xBD.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_display_name(c.path), c.display) << c.path;
    EXPECT_EQ(proposed_text_name(c.path), c.proposed) << c.path;
  }
}

TEST(FileDecoding, PathsTheDecoderCannotTake) {
  EXPECT_EQ(decode_media_file(std::string("/tmp/a\0b.mp3", 12)).error(), "путь файла содержит недопустимые байты");
  EXPECT_FALSE(decode_media_file("/nonexistent/file.mp3").has_value());
}

}  // namespace
}  // namespace talvane
