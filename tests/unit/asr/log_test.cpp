#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <whisper.h>

#include "blocks/asr/log.h"
#include "support/temp_home.h"

// ggml's own message formatting, exported by ggml for its back ends.
extern "C" void ggml_log_internal(ggml_log_level level, const char* format, ...);

namespace talvane {
namespace {

using testing::LogCapture;

struct Piece {
  ggml_log_level level;
  const char* text;
};

// Feeds the pieces to the sink on a thread of their own (the sink collects
// per thread) and returns what reached the log.
std::string logged(const std::vector<Piece>& pieces) {
  LogCapture log;
  std::thread([&] {
    for (const auto& piece : pieces) whisper_log_sink(piece.level, piece.text, nullptr);
  }).join();
  return log.text();
}

TEST(WhisperLog, WarningsAndErrorsBecomeTaggedLinesTheRestIsDropped) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    const char* expected;
  };
  const Case cases[] = {
      {"information and debug chatter",
       {{GGML_LOG_LEVEL_INFO, "whisper_init_from_file_with_params_no_state: loading model\n"},
        {GGML_LOG_LEVEL_DEBUG, "ggml_backend: x\n"},
        {GGML_LOG_LEVEL_INFO, "whisper_model_load: n_vocab = 51865\n"}},
       ""},
      {"a warning and an error",
       {{GGML_LOG_LEVEL_WARN, "whisper_model_load: WARNING: odd tensor\n"},
        {GGML_LOG_LEVEL_ERROR, "whisper_model_load: invalid model data (bad magic)\n"}},
       "[whisper] whisper_model_load: WARNING: odd tensor\n"
       "[whisper] whisper_model_load: invalid model data (bad magic)\n"},
      {"continued pieces make one line",
       {{GGML_LOG_LEVEL_ERROR, "ggml: failed to allocate "}, {GGML_LOG_LEVEL_CONT, "12 MB"}, {GGML_LOG_LEVEL_CONT, "\n"}},
       "[whisper] ggml: failed to allocate 12 MB\n"},
      {"continued pieces of dropped information are dropped",
       {{GGML_LOG_LEVEL_INFO, "loading"}, {GGML_LOG_LEVEL_CONT, "."}, {GGML_LOG_LEVEL_CONT, ".\n"}},
       ""},
      {"one message of several lines, blank lines skipped",
       {{GGML_LOG_LEVEL_WARN, "first\n\nsecond  \r\n"}},
       "[whisper] first\n[whisper] second\n"},
      {"an unfinished line is written when the next message starts",
       {{GGML_LOG_LEVEL_ERROR, "no newline"}, {GGML_LOG_LEVEL_INFO, "chatter\n"}},
       "[whisper] no newline\n"},
      {"a null text is ignored", {{GGML_LOG_LEVEL_ERROR, nullptr}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(logged(c.pieces), c.expected) << c.name;
}

TEST(WhisperLog, ALongUnfinishedLineIsNotHeldBack) {
  const std::string long_text(10000, 'x');
  EXPECT_EQ(logged({{GGML_LOG_LEVEL_ERROR, long_text.c_str()}}), "[whisper] " + long_text + "\n");
}

// The messages whisper.cpp and ggml hand to the installed callback.
class ReceivedMessages {
 public:
  ReceivedMessages() { whisper_log_set(&ReceivedMessages::receive, this); }
  ~ReceivedMessages() { whisper_log_set(whisper_log_sink, nullptr); }
  ReceivedMessages(const ReceivedMessages&) = delete;
  ReceivedMessages& operator=(const ReceivedMessages&) = delete;
  std::vector<std::string> texts;

 private:
  static void receive(ggml_log_level, const char* text, void* self) {
    static_cast<ReceivedMessages*>(self)->texts.emplace_back(text ? text : "<null>");
  }
};

// What one call of whisper.cpp or ggml that names `path` logs.
using PathLogger = void (*)(const std::string& path);

std::vector<std::string> messages_naming(PathLogger logger, const std::string& path) {
  ReceivedMessages received;
  logger(path);
  return received.texts;
}

// Messages of 1,024 bytes or more are formatted a second time into a buffer
// of their length (ggml: 128 bytes or more): each arrives whole, whatever its
// length. A message of a given length is made by a path of the right length
// (the path of a model or of the voice-activity model grows with the home
// folder).
TEST(WhisperLog, LongMessagesOfWhisperAndGgmlArriveWhole) {
  struct Case {
    const char* name;
    PathLogger logger;
  };
  const Case cases[] = {
      {"whisper.cpp: the voice-activity model",
       [](const std::string& path) {
         whisper_vad_context_params params = whisper_vad_default_context_params();
         params.use_gpu = false;
         EXPECT_EQ(whisper_vad_init_from_file_with_params(path.c_str(), params), nullptr);
       }},
      {"whisper.cpp: the speech model",
       [](const std::string& path) {
         whisper_context_params params = whisper_context_default_params();
         params.use_gpu = false;
         EXPECT_EQ(whisper_init_from_file_with_params_no_state(path.c_str(), params), nullptr);
       }},
      {"ggml", [](const std::string& path) { ggml_log_internal(GGML_LOG_LEVEL_WARN, "%s: %s (%d)\n", "probe", path.c_str(), 42); }},
  };
  const std::string short_path = "/nonexistent/m.bin";
  for (const auto& c : cases) {
    const auto short_messages = messages_naming(c.logger, short_path);
    ASSERT_FALSE(short_messages.empty()) << c.name;
    const auto& first = short_messages.front();
    const auto at = first.find(short_path);
    ASSERT_NE(at, std::string::npos) << c.name << ": " << first;
    for (std::size_t length : {127u, 128u, 1023u, 1024u, 4000u}) {
      SCOPED_TRACE(std::string(c.name) + ", first message of " + std::to_string(length) + " bytes");
      const std::string path = "/nonexistent/" + std::string(length - first.size() + short_path.size() - 13, 'm');
      std::vector<std::string> expected;
      for (auto text : short_messages) expected.push_back(text.replace(text.find(short_path), short_path.size(), path));
      ASSERT_EQ(expected.front().size(), length);
      EXPECT_EQ(messages_naming(c.logger, path), expected);
    }
  }
}

}  // namespace
}  // namespace talvane
