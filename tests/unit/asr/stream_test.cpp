/*
 * Checks the way from recorded samples to text, for a whole recording and for a dictation
 * recognised in chunks by a worker. Segments reach the worker through a channel; it trims them,
 * skips those with too little voice, and adds texts, times and trim counts to shared
 * StreamRecords. At the end collect_stream_result uses those texts if the worker ended normally
 * and produced some, and otherwise falls back to the whole recording. A fake recogniser supplies
 * the answers and notes the calls, and captured log lines and events show which way was taken.
 */
#include <gtest/gtest.h>

#include "blocks/asr/stream.h"
#include "support/speech_fixtures.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::lines_starting_with;
using testing::LogCapture;

// A recogniser that answers from a list and notes what it was asked.
struct FakeRecognizer {
  std::vector<std::expected<std::string, std::string>> answers;  // one per transcribe call, then "x"
  std::vector<bool> loads;                                         // one per acquire call, then true
  std::vector<std::optional<std::string>> prompts;
  std::vector<std::size_t> lengths;
  // Counts failed loads as well as successful ones, so 0 proves that no load was tried.
  std::size_t acquired = 0;

  // Both functions capture this, so the fake must outlive the Recognizer and must not be moved
  // meanwhile. Nothing is locked, so calls from two threads must not overlap.
  Recognizer recognizer() {
    return {
        [this](const std::string&, bool) -> std::expected<void, std::string> {
          const bool ok = acquired < loads.size() ? loads[acquired] : true;
          ++acquired;
          if (!ok) return std::unexpected(std::string("модель не найдена"));
          return {};
        },
        [this](std::span<const float> samples, const std::string&,
               const std::optional<std::string>& prompt) -> std::expected<RecognitionResult, std::string> {
          // The number of prompts noted so far is the index of this call, so it must be read
          // before the push below.
          const std::size_t i = prompts.size();
          prompts.push_back(prompt);
          lengths.push_back(samples.size());
          auto answer = i < answers.size() ? answers[i] : std::string("x");
          if (!answer) return std::unexpected(answer.error());
          // A fixed 10 ms per call lets a test read the number of successful calls from the summed
          // time.
          return RecognitionResult{.infer_ms = 10, .text = *answer};
        },
    };
  }
};

// A level of 0.1 is above both the sample threshold and the window threshold, so trimming leaves
// these samples alone.
std::vector<float> voiced(std::size_t n) { return std::vector<float>(n, 0.1f); }

// A worker thread that has already done its work.
StreamWorker finished_worker() {
  StreamWorker worker;
  // This flag tells collect_stream_result that the records may be used.
  worker.ended_normally->store(true);
  // The thread does nothing but is still joinable, so whoever takes the worker has to join it:
  // destroying a joinable std::thread ends the program.
  worker.thread = std::thread([] {});
  return worker;
}

// Runs the worker on this thread over `segments`, already queued and closed.
std::shared_ptr<StreamRecords> run_worker(FakeRecognizer& fake, std::vector<std::vector<float>> segments,
                                          RecordingEventSink& events,
                                          std::shared_ptr<const std::atomic<bool>> cancelled = nullptr) {
  // Everything is queued before the worker starts. Moving the sender into a block of its own
  // destroys it there, which closes the channel, so the worker's loop ends after the last segment
  // instead of waiting for more.
  auto [sender, receiver] = make_channel<std::vector<float>>();
  for (auto& s : segments) sender.send(std::move(s));
  { auto gone = std::move(sender); }
  auto records = std::make_shared<StreamRecords>();
  run_stream_worker(std::move(receiver), records,
                    {"", "ru", false, &events, cancelled, fake.recognizer()});
  return records;
}

TEST(TrimEnds, KeepsFirstToLastSampleAtOrAboveTheThreshold) {
  struct Case {
    std::vector<float> samples;
    SampleRange kept;
    double trimmed_ms;
  };
  // In the first row samples 1 and 3 reach 0.002 by absolute value, so [1, 4) stays with the zero
  // between them. Two samples are cut, and at 16 per millisecond that is 2/16 ms. With nothing
  // loud enough the kept range is empty and sits at the end of the input.
  const Case cases[] = {
      {{0.0f, 0.003f, 0.0f, -0.002f, 0.001f}, {1, 4}, 2.0 / 16},
      {std::vector<float>(32, 0.0019f), {32, 32}, 2.0},
      {{}, {0, 0}, 0.0},
  };
  for (const auto& c : cases) {
    auto t = trim_ends(c.samples);
    EXPECT_EQ(t.kept, c.kept);
    EXPECT_DOUBLE_EQ(t.trimmed_ms, c.trimmed_ms);
  }
}

TEST(TrimWindows, CutsQuietWindowsFromBothEnds) {
  // The tail of 0.003 would pass trim_ends, whose threshold is 0.002; it is cut here because
  // loudness is judged per window. Its 3,200 samples are 200 ms.
  auto speech_then_faint = [] {
    std::vector<float> s(16000, 0.1f);
    std::fill(s.begin() + 12800, s.end(), 0.003f);
    return s;
  };
  // Windows are 1,600 samples long. The first is all silence and goes; the second has 100 silent
  // samples but is loud on the whole, so the cut falls at 1600 and not at 1700.
  auto quiet_front = [] {
    std::vector<float> s(5000, 0.1f);
    std::fill(s.begin(), s.begin() + 1700, 0.0f);
    return s;
  };
  struct Case {
    const char* what;
    std::vector<float> samples;
    SampleRange kept;
    const char* log;
  };
  // In the row with nothing loud, two whole windows go from the front, up to 3200, and the last
  // 800 samples are logged as a 50 ms tail. Cuts at the front are not logged. An input one sample
  // short of a window is returned whole, even if silent.
  const Case cases[] = {
      {"faint tail", speech_then_faint(), {0, 12800}, "[asr] хвост: срезано 200 мс (RMS)\n"},
      {"quiet front window", quiet_front(), {1600, 5000}, ""},
      {"nothing loud", std::vector<float>(4000, 0.003f), {3200, 3200}, "[asr] хвост: срезано 50 мс (RMS)\n"},
      {"too short to window", std::vector<float>(1599, 0.0f), {0, 1599}, ""},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(trim_windows(c.samples), c.kept) << c.what;
    EXPECT_EQ(lines_starting_with(log.text(), "[asr]"), c.log) << c.what;
  }
}

TEST(RecognizeRecording, SkipsUnderThreeTenthsOfASecondWithoutLoading) {
  struct Case {
    std::size_t samples;
    bool recognised;
    const char* log;
  };
  // 0.3 s is 4,800 samples, and exactly that many are recognised. One fewer is a success with
  // empty text, not an error, and the model is never acquired.
  const Case cases[] = {
      {4799, false, "[asr] подрезано 0 мс тишины\n[asr] пропущено тихих сегментов: 1\n"},
      {4800, true, "[asr] подрезано 0 мс тишины\n"},
  };
  for (const auto& c : cases) {
    FakeRecognizer fake;
    LogCapture log;
    auto result = recognize_recording(voiced(c.samples), "", "ru", false, fake.recognizer());
    ASSERT_TRUE(result);
    EXPECT_EQ(fake.acquired, c.recognised ? 1u : 0u);
    EXPECT_EQ(result->text, c.recognised ? "x" : "");
    EXPECT_EQ(lines_starting_with(log.text(), "[asr]"), c.log);
  }
}

TEST(RecognizeRecording, TrimmedMillisecondsRoundHalfToEven) {
  std::vector<float> recording(1000, 0.0f);  // 62.5 ms of silence
  recording.resize(1000 + 8000, 0.1f);
  FakeRecognizer fake;
  LogCapture log;
  ASSERT_TRUE(recognize_recording(recording, "", "ru", false, fake.recognizer()));
  EXPECT_EQ(lines_starting_with(log.text(), "[asr]"), "[asr] подрезано 62 мс тишины\n");
  // The silent front is gone before the recogniser sees the samples.
  EXPECT_EQ(fake.lengths, std::vector<std::size_t>{8000});
}

TEST(RecognizeRecording, ModelErrorIsReturned) {
  FakeRecognizer fake{.loads = {false}};
  LogCapture log;
  auto result = recognize_recording(voiced(8000), "", "ru", false, fake.recognizer());
  EXPECT_EQ(result, std::unexpected(std::string("модель не найдена")));
}

TEST(StreamWorker, JoinsChunkTextsAndPromptsWithThePreviousChunk) {
  // There are five segments but four answers: the empty segment never reaches the recogniser, so
  // the answers line up with the other four.
  FakeRecognizer fake{.answers = {std::string(" a "), std::string("   "), std::string("b"), std::string("c")}};
  RecordingEventSink events;
  LogCapture log;
  auto records = run_worker(fake, {voiced(4800), voiced(4800), {}, voiced(4800), voiced(4800)}, events);
  EXPECT_EQ(records->chunk_texts, (std::vector<std::string>{"a", "b", "c"}));
  // The blank answer changes neither the chunks nor the prompt.
  EXPECT_EQ(fake.prompts, (std::vector<std::optional<std::string>>{std::nullopt, "a", "a", "b"}));
  // Four calls of 10 ms each; the blank answer's time is counted although its text is dropped.
  EXPECT_EQ(records->asr_ms_total, 40u);
  auto chunks = events.named("dictation");
  // One event goes out for each kept chunk, carrying the number of chunks so far, so the blank
  // answer sends none.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2].payload,
            R"({"stage":"chunk","text":null,"error":null,"asr_ms":null,"polish_ms":null,"chunks":3,)"
            R"("polish_error":null,"paste_note":null})");

  DictationSession session;
  session.records = records;
  session.worker = finished_worker();
  // The 100-sample recording is too short to be recognised, so this text can only come from the
  // worker's records.
  auto result = collect_stream_result(session, voiced(100), "", "ru", false, events, fake.recognizer());
  EXPECT_EQ(result.text, "a b c");
  EXPECT_EQ(result.asr_ms, 40u);
}

TEST(StreamWorker, PromptIsTheLast200CharactersOfTheLastChunk) {
  // These Cyrillic letters take two bytes each in UTF-8, so a cut at 200 bytes would leave just
  // 100 of them. Fifty of one letter followed by 200 of another show that the end of the text is
  // kept.
  std::string long_text;
  for (int i = 0; i < 250; ++i) long_text += (i < 50 ? "а" : "б");
  FakeRecognizer fake{.answers = {long_text, std::string(50, 'z'), std::string("end")}};
  RecordingEventSink events;
  run_worker(fake, {voiced(4800), voiced(4800), voiced(4800)}, events);
  ASSERT_EQ(fake.prompts.size(), 3u);
  std::string last_200;
  for (int i = 0; i < 200; ++i) last_200 += "б";
  EXPECT_EQ(fake.prompts[1], last_200);
  // A chunk shorter than 200 characters is used whole and is not filled up from the chunk before
  // it.
  EXPECT_EQ(fake.prompts[2], std::string(50, 'z'));
}

TEST(StreamWorker, TrimsSegmentsAndSkipsTooLittleVoice) {
  FakeRecognizer fake;
  RecordingEventSink events;
  LogCapture log;
  std::vector<float> padded(3200, 0.0f);
  padded.resize(3200 + 4800, 0.1f);
  auto records = run_worker(
      fake, {voiced(4799), std::vector<float>(160, 0.001f), padded, voiced(4800)}, events);
  // 4,799 voiced samples and a segment of faint noise are skipped; the
  // padded segment loses its 200 ms of silence.
  EXPECT_EQ(fake.lengths, (std::vector<std::size_t>{4800, 4800}));
  EXPECT_EQ(records->trim_stats.skipped_segments, 2u);
  // The 160 faint samples count as 10 ms of trimmed silence even though their segment is also
  // counted as skipped.
  EXPECT_DOUBLE_EQ(records->trim_stats.trimmed_ms, 10.0 + 200.0);
}

TEST(StreamWorker, FailuresAndCancellation) {
  {
    // A failed chunk is logged and left out, and the worker goes on to the next segment.
    FakeRecognizer fake{.answers = {std::unexpected(std::string("сбой декодера")), std::string("b")}};
    RecordingEventSink events;
    LogCapture log;
    auto records = run_worker(fake, {voiced(4800), voiced(4800)}, events);
    EXPECT_EQ(records->chunk_texts, std::vector<std::string>{"b"});
    EXPECT_EQ(lines_starting_with(log.text(), "[stream]"), "[stream] сегмент пропущен: сбой декодера\n");
  }
  {
    // If the model does not load, no segment is transcribed and the records stay empty, which
    // leaves the work to the fallback.
    FakeRecognizer fake{.loads = {false}};
    RecordingEventSink events;
    LogCapture log;
    auto records = run_worker(fake, {voiced(4800)}, events);
    EXPECT_TRUE(fake.prompts.empty());
    EXPECT_EQ(lines_starting_with(log.text(), "[stream]"),
              "[stream] модель не загрузилась: модель не найдена — на стопе сработает фолбэк\n");
  }
  {
    FakeRecognizer fake;
    RecordingEventSink events;
    // The flag is set before the worker starts, so even a segment already in the queue is not
    // transcribed.
    auto cancelled = std::make_shared<std::atomic<bool>>(true);
    auto records = run_worker(fake, {voiced(4800)}, events, cancelled);
    EXPECT_TRUE(fake.prompts.empty());
    EXPECT_TRUE(records->chunk_texts.empty());
  }
}

TEST(CollectStreamResult, FallsBackToTheWholeRecording) {
  struct Case {
    const char* what;
    bool worker;        // a worker handle that ended normally
    bool worker_chunk;  // the worker produced a chunk
    std::vector<float> recording;
    bool loads;
    const char* text;
    bool recognizing_sent;
    const char* log;
  };
  // 200 ms of silence before 500 ms of voice: a log line with 200 ms trimmed shows that the whole
  // recording was processed, while 0 ms goes with the worker's text.
  std::vector<float> speech(3200, 0.0f);
  speech.resize(3200 + 8000, 0.1f);
  // Without a worker handle the chunk "w" is ignored although it is in the records. The silent
  // recording ends before trimming and sends no event. The 4,000 voiced samples do send one,
  // because it goes out before the length is judged. A failed fallback gives empty text and a log
  // line.
  const Case cases[] = {
      {"worker text", true, true, speech, true, "w", false,
       "[asr] подрезано 0 мс тишины\n[asr] пропущено тихих сегментов: 0\n"},
      {"no worker handle", false, true, speech, true, "x", true,
       "[asr] подрезано 200 мс тишины\n[asr] пропущено тихих сегментов: 0\n"},
      {"worker gave nothing", true, false, speech, true, "x", true,
       "[asr] подрезано 200 мс тишины\n[asr] пропущено тихих сегментов: 0\n"},
      {"silent recording", false, false, std::vector<float>(8000, 0.0001f), true, "", false,
       "[asr] подрезано 0 мс тишины\n[asr] пропущено тихих сегментов: 0\n"},
      {"too little voice", false, false, voiced(4000), true, "", true,
       "[asr] подрезано 0 мс тишины\n[asr] пропущено тихих сегментов: 1\n"},
      {"fallback fails", false, false, speech, false, "", true,
       "[stream] фолбэк не удался: модель не найдена\n"
       "[asr] подрезано 200 мс тишины\n[asr] пропущено тихих сегментов: 0\n"},
  };
  for (const auto& c : cases) {
    FakeRecognizer fake{.loads = {c.loads}};
    RecordingEventSink events;
    DictationSession session;
    if (c.worker_chunk) session.records->chunk_texts = {"w"};
    if (c.worker) session.worker = finished_worker();
    LogCapture log;
    auto result = collect_stream_result(session, c.recording, "", "ru", false, events, fake.recognizer());
    EXPECT_EQ(result.text, c.text) << c.what;
    EXPECT_EQ(events.named("dictation").size(), c.recognizing_sent ? 1u : 0u) << c.what;
    std::string log_text = log.text();
    EXPECT_EQ(lines_starting_with(log_text, "[stream]") + lines_starting_with(log_text, "[asr]"), c.log) << c.what;
    // The records are emptied whichever way the text was obtained, so nothing is left in them to
    // be collected twice.
    EXPECT_TRUE(session.records->chunk_texts.empty()) << c.what;
  }
}

TEST(CollectStreamResult, WorkerThatFailedIsNotTrusted) {
  FakeRecognizer fake;
  auto [sender, receiver] = make_channel<std::vector<float>>();
  RecordingEventSink events;
  LogCapture log;
  // Copies the working recogniser and replaces transcribe alone, so the model still loads and the
  // exception is thrown in the middle of the worker's run.
  Recognizer throwing = fake.recognizer();
  throwing.transcribe = [](std::span<const float>, const std::string&,
                           const std::optional<std::string>&) -> std::expected<RecognitionResult, std::string> {
    throw std::runtime_error("decoder crashed");
  };
  // The worker uses the fake and the event sink by address from its own thread, so both are
  // declared before the session and outlive it.
  DictationSession session = spawn_stream_worker(std::move(receiver), {"", "ru", false, &events, nullptr, throwing});
  sender.send(voiced(4800));
  { auto gone = std::move(sender); }
  // The exception has to be caught inside the worker, since one that leaves a std::thread's
  // function ends the program. The worker then does not count as ended normally, so the whole
  // recording goes to the working recogniser, which answers "x".
  auto result = collect_stream_result(session, voiced(8000), "", "ru", false, events, fake.recognizer());
  EXPECT_EQ(result.text, "x");
  EXPECT_EQ(events.named("dictation").size(), 1u);  // "recognizing"
}

}  // namespace
}  // namespace talvane
