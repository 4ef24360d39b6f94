#include "blocks/pipeline_events.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(FileTranscribeEvent, AbsentFieldsAreLeftOutAndKeysKeepFieldOrder) {
  const struct {
    FileTranscribeEvent event;
    const char* json;
  } cases[] = {
      {{.stage = "cancelled"}, R"({"stage":"cancelled"})"},
      {{.stage = "transcribing", .progress = 5}, R"({"stage":"transcribing","progress":5})"},
      {{.stage = "transcribing", .duration_s = 3.0}, R"({"stage":"transcribing","duration_s":3.0})"},
      {{.stage = "transcribing", .duration_s = std::numeric_limits<double>::infinity()},
       R"({"stage":"transcribing","duration_s":null})"},
      {{.stage = "decoding", .name = "запись \"1\".mp3"}, R"({"stage":"decoding","name":"запись \"1\".mp3"})"},
      {{.stage = "done",
        .text_len = 12,
        .paste_note = "n",
        .saved_to = "/t.txt",
        .polish_ran = true,
        .asr_ms = 18446744073709551615ull,
        .polish_ms = 7,
        .polish_error = "p",
        .error = "e"},
       R"({"stage":"done","text_len":12,"paste_note":"n","saved_to":"/t.txt","polish_ran":true,)"
       R"("asr_ms":18446744073709551615,"polish_ms":7,"polish_error":"p","error":"e"})"},
  };
  for (const auto& c : cases) {
    RecordingEventSink sink;
    ASSERT_TRUE(emit_file_transcribe(sink, c.event));
    EXPECT_EQ(sink.events(), (std::vector<RecordingEventSink::Event>{{"file-transcribe", c.json}}));
  }
}

}  // namespace
}  // namespace talvane
