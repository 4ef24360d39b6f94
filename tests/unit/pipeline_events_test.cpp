#include <cmath>

#include <limits>

#include <gtest/gtest.h>

#include "blocks/pipeline_events.h"

namespace talvane {
namespace {

TEST(DictationEvent, PayloadHasTheEightKeysThenTheSetOptionalOnes) {
  struct Case {
    DictationEvent event;
    const char* payload;
  };
  const Millis128 two_to_64 = static_cast<Millis128>(1) << 64;
  const Case cases[] = {
      {{.stage = "recognizing"},
       R"({"stage":"recognizing","text":null,"error":null,"asr_ms":null,"polish_ms":null,"chunks":null,)"
       R"("polish_error":null,"paste_note":null})"},
      {{.stage = "started", .polish = false, .file_button = false},
       R"({"stage":"started","text":null,"error":null,"asr_ms":null,"polish_ms":null,"chunks":null,)"
       R"("polish_error":null,"paste_note":null,"polish":false,"file_button":false})"},
      {{.stage = "chunk", .chunks = 3},
       R"({"stage":"chunk","text":null,"error":null,"asr_ms":null,"polish_ms":null,"chunks":3,)"
       R"("polish_error":null,"paste_note":null})"},
      {{.stage = "done", .text = "Привет, \"мир\"\n\\", .asr_ms = two_to_64, .polish_ms = 0, .polish_error = "нет ключа",
        .paste_note = "вставьте вручную", .polish = true},
       R"({"stage":"done","text":"Привет, \"мир\"\n\\","error":null,"asr_ms":18446744073709551616,"polish_ms":0,)"
       R"("chunks":null,"polish_error":"нет ключа","paste_note":"вставьте вручную","polish":true})"},
      {{.stage = "error", .error = "пустая запись", .file_button = true},
       R"({"stage":"error","text":null,"error":"пустая запись","asr_ms":null,"polish_ms":null,"chunks":null,)"
       R"("polish_error":null,"paste_note":null,"file_button":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dictation_payload(c.event), c.payload);
}

TEST(FileTranscribeEvent, PayloadOmitsUnsetKeys) {
  struct Case {
    FileTranscribeEvent event;
    const char* payload;
  };
  const Case cases[] = {
      {{.stage = "cancelled"}, R"({"stage":"cancelled"})"},
      {{.stage = "transcribing", .progress = -1}, R"({"stage":"transcribing","progress":-1})"},
      {{.stage = "transcribing", .duration_s = 12.0}, R"({"stage":"transcribing","duration_s":12.0})"},
      {{.stage = "transcribing", .duration_s = NAN}, R"({"stage":"transcribing","duration_s":null})"},
      {{.stage = "done", .name = "a.mp3", .progress = 100, .duration_s = 0.1, .text_len = 7, .paste_note = "n",
        .saved_to = "/tmp/a.txt", .polish_ran = false, .asr_ms = 5, .polish_ms = 6, .polish_error = "e", .error = "x"},
       R"({"stage":"done","name":"a.mp3","progress":100,"duration_s":0.1,"text_len":7,"paste_note":"n",)"
       R"("saved_to":"/tmp/a.txt","polish_ran":false,"asr_ms":5,"polish_ms":6,"polish_error":"e","error":"x"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_transcribe_payload(c.event), c.payload);
}

TEST(PipelineEvents, EmittersUseTheirEventNames) {
  RecordingEventSink sink;
  ASSERT_TRUE(emit_rec_hint(sink));
  ASSERT_TRUE(emit_file_transcribe(sink, {.stage = "decoding", .name = "f.wav"}));
  ASSERT_TRUE(emit_dictation(sink, {.stage = "chunk", .chunks = 1}));
  auto events = sink.events();
  ASSERT_EQ(events.size(), 3u);
  // rec-hint carries a JSON string, not an object.
  EXPECT_EQ(events[0], (RecordingEventSink::Event{"rec-hint", "\"Микрофон молчит — запись без сигнала\""}));
  EXPECT_EQ(events[1], (RecordingEventSink::Event{"file-transcribe", R"({"stage":"decoding","name":"f.wav"})"}));
  EXPECT_EQ(events[2].name, "dictation");
  sink.fail_with("window gone");
  EXPECT_EQ(emit_rec_hint(sink), std::unexpected(std::string("window gone")));
}

TEST(FileTranscribePayload, AbsentFieldsAreLeftOutAndKeysKeepFieldOrder) {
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
