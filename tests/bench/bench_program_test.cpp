// The bench program end to end: a child process with a temporary HOME.
#include <cstdlib>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/config.h"
#include "support/loopback_server.h"
#include "support/media_fixtures.h"
#include "support/run_program.h"
#include "support/speech_fixtures.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::LoopbackServer;
using testing::Reply;
using testing::run_program;

// The program reports this text in two ways. The reference run prints it after "verdict: " on
// standard output and exits 0, while the file mode writes it to standard error and exits 1. Both
// tests compare the whole sentence.
constexpr const char* kNotFound =
    "модель не найдена: укажите путь в настройках или положите ggml-large-v3-turbo.bin в кэш mirl-echo";

// Standard error holds only the program's own "[tag] message" log lines:
// whisper.cpp's and ggml's chatter while loading and running a model is
// dropped, and the scripted model raises no warning.
void expect_only_own_log_lines(const std::string& err) {
  // An empty line or one without a tag fails this pattern. "[whisper] ..." fits it, so that tag
  // needs the separate check below.
  static const std::regex own_line(R"(\[[a-z_-]+\] [^\n]*)");
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_match(line, own_line)) << line;
    EXPECT_FALSE(line.starts_with("[whisper]")) << line;
  }
}

class BenchProgram : public ::testing::Test {
 protected:
  // Each call starts from the defaults, not from the settings saved before, so a second call in
  // one test discards the first one's changes. The assertion leaves only this helper: after a
  // failed save the test body still runs on.
  void configure(const std::function<void(Config&)>& change) {
    Config config = default_config();
    change(config);
    ASSERT_TRUE(save_config(config));
  }
  void use_scripted_model() {
    configure([](Config& c) {
      c.whisper_model_path = TALVANE_SCRIPTED_MODEL;
      c.language = "ru";
    });
  }
  // An empty list selects the reference run; a path as the first argument selects the file mode.
  testing::ProgramRun bench(std::vector<std::string> args = {}) { return run_program(TALVANE_BENCH_PROGRAM, args); }

  // The speech fixture shaped by sox into `name` with the output options.
  std::string speech_file(const std::string& name, const std::string& options) {
    auto path = (dir / name).string();
    // Raw input has no header, so the options before the input file tell sox its rate, channels
    // and sample format; those after it shape the output. The shell splits this string unquoted,
    // so neither `name` nor the folders may hold spaces.
    std::string command = "sox -V1 -r 16000 -c 1 -e floating-point -b 32 -t raw " +
                          std::string(TALVANE_TEST_SPEECH_DIR) + "/speech.f32 " + options + " " + path;
    // ASSERT_* needs a function returning void, so a sox failure is only recorded here and the
    // path is returned all the same.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }

  testing::TempHome home;
  testing::TempDir dir;
};

TEST_F(BenchProgram, WithoutSettingsOrModelItPrintsTheFailureAndExitsZero) {
  auto run = bench();
  EXPECT_EQ(run.status, 0);
  // The comparison is exact, so it also proves that a failed load leaves out the load, infer and
  // RTF lines instead of printing zeros.
  EXPECT_EQ(run.out, fmt::format("модель: \n"
                                 "audio: 11.8s\n"
                                 "ram: 0 MB\n"
                                 "verdict: Ошибка загрузки модели: {}\n"
                                 "transcript: \n"
                                 "api_error: API-ключ не задан\n",
                                 kNotFound));
}

TEST_F(BenchProgram, TheReferenceRunWithAModelPrintsEveryMeasurement) {
  use_scripted_model();
  auto run = bench();
  EXPECT_EQ(run.status, 0) << run.err;
  // The model path and the text become part of the regex unescaped, so they must not hold
  // characters that change its meaning. The memory figure must start with a nonzero digit, unlike
  // the "0 MB" of a run without a model.
  std::regex expected(fmt::format("модель: {}\n"
                                  "audio: 11\\.8s\n"
                                  "load: \\d+\\.\\ds\n"
                                  "infer: \\d+\\.\\ds\n"
                                  "RTF: \\d+\\.\\dx\n"
                                  "ram: [1-9]\\d* MB\n"
                                  "verdict: [^\n]+\n"
                                  "transcript: {}\n"
                                  "api_error: API-ключ не задан\n",
                                  TALVANE_SCRIPTED_MODEL, testing::kScriptedText));
  EXPECT_TRUE(std::regex_match(run.out, expected)) << run.out;
  EXPECT_NE(run.err.find("[asr] модель:"), std::string::npos) << run.err;
  expect_only_own_log_lines(run.err);
}

TEST_F(BenchProgram, AFileIsTranscribedWithTheScriptedModel) {
  use_scripted_model();
  // `reader_line` is a format string and a regex at once: {} takes the path, and the escaped
  // parentheses match literally. The rate in it is the file's own, such as 44100, not the 16 kHz
  // the model is fed. The upper-case .WAV must still reach the WAV reader.
  const struct {
    const char* name;
    const char* options;
    const char* reader_line;  // after the path
  } cases[] = {
      {"stereo.WAV", "-r 44100 -c 2 -e signed-integer -b 16", "wav: {} \\(\\d\\.\\ds, 44100 Hz\\)"},
      {"float.wav", "-e floating-point -b 32", "wav: {} \\(\\d\\.\\ds, 16000 Hz\\)"},
      {"wide.wav", "-r 22050 -e signed-integer -b 24", "wav: {} \\(\\d\\.\\ds, 22050 Hz\\)"},
      {"speech.mp3", "-r 22050 -c 2", "media: {} \\(\\d\\.\\ds, 22050 Hz → 16 kHz mono\\)"},
  };
  for (const auto& c : cases) {
    std::string path;
    if (std::string(c.name).ends_with(".mp3")) {
      // sox may lack an MP3 writer: ffmpeg encodes a WAV of the same shape.
      path = (dir / c.name).string();
      ASSERT_TRUE(testing::ffmpeg("-i " + speech_file("for_mp3.wav", c.options) + " " + path));
    } else {
      path = speech_file(c.name, c.options);
    }
    // The second path must be ignored: the pattern below has to match the whole output and has
    // room for one file's report only.
    auto run = bench({path, "/ignored/second.wav"});
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    // fmt checks literal format strings at compile time; this one is joined from the table at run
    // time and needs fmt::runtime. The slots are filled in order: model, path, transcript.
    std::regex expected(fmt::format(fmt::runtime("модель: {}\n" + std::string(c.reader_line) +
                                        "\n"
                                        "infer: \\d+\\.\\ds RTF: \\d+\\.\\dx\n"
                                        "dropped: 0\n"
                                        "transcript: {}\n"),
                                    TALVANE_SCRIPTED_MODEL, path, testing::kScriptedText));
    EXPECT_TRUE(std::regex_match(run.out, expected)) << c.name << ":\n" << run.out;
    expect_only_own_log_lines(run.err);
  }
}

// No audio gives no realtime factor: it is printed as not a number.
TEST_F(BenchProgram, AnEmptyRecordingHasNoRealtimeFactor) {
  use_scripted_model();
  // A 16-bit mono 16 kHz WAV header with an empty data chunk.
  auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    // The lowest byte goes first, as WAV requires: le(16000, 4) is 0x3E80 and gives 80 3E 00 00.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
  };
  auto path = (dir / "empty.wav").string();
  // The RIFF size 36 counts what follows it: 4 bytes of "WAVE", 24 of the format chunk (8 + 16)
  // and 8 of the data chunk's header. The byte rate 32000 is 16000 samples of 2 bytes each.
  testing::write_text(path, "RIFF" + le(36, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
                                le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(0, 4));
  auto run = bench({path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\ninfer: \d+\.\ds RTF: NaNx\n)"))) << run.out;
}

// The home folder's length reaches whisper.cpp's log in the paths of the
// voice-activity model and the settings: any folder the system accepts
// works, with the voice-activity pass.
TEST_F(BenchProgram, AFileIsTranscribedUnderALongHomeFolder) {
  const auto path = speech_file("speech.wav", "-e signed-integer -b 16");
  for (std::size_t length : {1000u, 3000u}) {
    SCOPED_TRACE(fmt::format("a home folder of {} bytes", length));
    testing::TempDir base("home");
    const auto long_home = testing::deep_folder(base.path(), length);
    ::setenv("HOME", long_home.c_str(), 1);
    // Settings are saved anew for each length, and only after HOME has changed, so that the child
    // finds them in the long folder.
    use_scripted_model();
    auto run = bench({path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(fmt::format("transcript: {}\n", testing::kScriptedText))) << run.out;
    // The transcript alone does not show that the voice-activity pass ran, so the log must report
    // speech found and must not report the pass as unavailable.
    EXPECT_NE(run.err.find("[asr] VAD: речь"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("VAD недоступен"), std::string::npos) << run.err;
    expect_only_own_log_lines(run.err);
  }
}

TEST_F(BenchProgram, FatalErrorsOfTheFileModeAreOneLineAndStatusOne) {
  auto alaw = (dir / "alaw.wav").string();
  // The name must stay the same as in `alaw` above, which the table uses both as the argument and
  // in the expected message. A-law is WAV format 6.
  speech_file("alaw.wav", "-e a-law");
  // An entry ending in a newline gives the complete message; the others stop where the decoder's
  // own wording begins. The empty argument still counts as a file and does not start the reference
  // run. Byte FF is never valid UTF-8 and is shown as U+FFFD, the bytes EF BF BD.
  const struct {
    std::string arg;
    std::string line_start;
  } cases[] = {
      {"/nonexistent/x.wav", "не открыть /nonexistent/x.wav: No such file or directory (os error 2)\n"},
      {alaw, "не открыть " + alaw + ": формат WAV 6 не поддерживается (нужен PCM или IEEE float)\n"},
      {"/nonexistent/x.mp3", "не удалось декодировать /nonexistent/x.mp3: "},
      {"", "не удалось декодировать : "},
      {"/tmp/\xff.wav", "путь не в UTF-8: /tmp/\xEF\xBF\xBD.wav\n"},
  };
  for (const auto& c : cases) {
    auto run = bench({c.arg});
    EXPECT_EQ(run.status, 1) << c.arg;
    EXPECT_EQ(run.out, "") << c.arg;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.err.rfind(c.line_start, 0), 0u) << c.arg << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.arg << ": " << run.err;
  }
}

TEST_F(BenchProgram, WithoutAModelAFileEndsWithTheLoaderLine) {
  auto path = speech_file("speech.wav", "-e signed-integer -b 16");
  auto run = bench({path});
  EXPECT_EQ(run.status, 1);
  // A search, not an exact comparison, since other log lines may stand around this one.
  EXPECT_NE(run.err.find(fmt::format("ошибка загрузки модели: {}\n", kNotFound)), std::string::npos) << run.err;
}

TEST_F(BenchProgram, TheServiceProbeReportsItsOutcome) {
  const struct {
    Reply reply;
    std::string lines;
  } cases[] = {
      {{.body = R"({"data":[]})"}, "api: \\d+\\.\\ds ok=Some\\(true\\)\n"},
      {{.status = 401, .body = R"({"error":"bad key"})"},
       "api: \\d+\\.\\ds ok=Some\\(false\\)\napi_error: HTTP 401 Unauthorized: \\{\"error\":\"bad key\"\\}\n"},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps the request count below at one.
    LoopbackServer server;
    server.route("GET", "/v1/models", c.reply);
    configure([&](Config& config) {
      // The base address ends in a slash, yet the request must arrive at /v1/models with a single
      // slash between.
      config.base_url = server.url("/v1/");
      config.api_key = "k";
    });
    auto run = bench();
    EXPECT_EQ(run.status, 0);
    // In this regex syntax a dot does not match a newline, so [\s\S]* skips the lines before the
    // transcript. That one is empty because no model is configured.
    std::regex expected("[\\s\\S]*transcript: \n" + c.lines);
    EXPECT_TRUE(std::regex_match(run.out, expected)) << run.out;
    // Stops the case here if the count is wrong, since the next line indexes the first request.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer k");
  }
}

}  // namespace
}  // namespace talvane
