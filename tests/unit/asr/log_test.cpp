#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "blocks/asr/log.h"
#include "support/temp_home.h"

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

}  // namespace
}  // namespace talvane
