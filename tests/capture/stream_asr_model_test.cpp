// Streaming and one-shot recognition through the real recogniser, on the
// scripted Whisper model and synthesised speech.
#include <gtest/gtest.h>

#include "blocks/asr/stream.h"
#include "support/speech_fixtures.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::kScriptedText;
using testing::LogCapture;
using testing::read_speech;
using testing::TempHome;

TEST(StreamRecognition, WorkerRecognisesSegmentsAndCollectJoinsThem) {
  TempHome home;
  auto speech = read_speech("speech_padded");
  ASSERT_FALSE(speech.empty());
  auto [sender, receiver] = make_channel<std::vector<float>>();
  RecordingEventSink events;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  LogCapture log;
  // The worker gets a plain pointer to `events`, which must outlive the session; the sink is
  // declared earlier and so destroyed later.
  DictationSession session =
      spawn_stream_worker(std::move(receiver), {TALVANE_SCRIPTED_MODEL, "ru", false, &events, cancelled,
                                                default_recognizer()});
  sender.send(speech);
  sender.send(speech);
  { auto gone = std::move(sender); }
  // The sender was moved into a block that has already ended, so the channel is closed and the
  // worker can finish after the two chunks.
  auto result = collect_stream_result(session, speech, TALVANE_SCRIPTED_MODEL, "ru", false, events);
  // The recording handed to the collector holds the speech once, while the channel carried it
  // twice. The doubled text therefore comes from the streamed segments, joined by one space.
  EXPECT_EQ(result.text, std::string(kScriptedText) + " " + kScriptedText);
  EXPECT_EQ(events.named("dictation").size(), 2u);  // two chunks, no fallback
}

TEST(StreamRecognition, OneShotRecognisesTheTrimmedRecording) {
  TempHome home;
  auto speech = read_speech("speech_padded");
  LogCapture log;
  auto result = recognize_recording(speech, TALVANE_SCRIPTED_MODEL, "ru", false);
  // Reading the text of a failed result would be invalid, so the test stops here and prints the
  // error.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->text, kScriptedText);
}

}  // namespace
}  // namespace talvane
