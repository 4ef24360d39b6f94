/*
 * Drives one Dictation through whole recordings without a microphone, a model or a network. Rig
 * holds it together with the answers and the records, and desk() wraps these in callbacks that the
 * dictation reaches the outside through. A first press starts capture and takes the temporary
 * keys; the next one stops it and leaves recognition, polishing and pasting to a task. Tests read
 * the outcome from the event stages, the ordered calls and the log. With the inline flags off,
 * tasks and thread bodies wait in queues, so a test can choose the order in which they run.
 */
#include "blocks/dictation/dictation.h"

#include <chrono>
#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "platform/json.h"
#include "platform/shell/scripted_shortcuts.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using Clock = std::chrono::steady_clock;

// 16000 samples stand for one second. The level of 0.1 is well above the 0.0001 that still counts
// as silence in these tests.
std::vector<float> voiced(double seconds) { return std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.1f); }

// Everything the dictation reaches, recorded; answers set by the test.
struct Rig {
  Dictation dictation;
  RecordingEventSink events;
  // Streaming, polishing and profiles are off, so two presses give the shortest path of started,
  // recognizing and done; a test switches on what it needs.
  Config config = [] {
    Config c = default_config();
    c.stream_asr = false;
    c.polish_enabled = false;
    c.polish_profiles.clear();
    return c;
  }();
  // Moved by hand, so the debounce is tested without sleeping.
  Clock::time_point now = Clock::time_point(100s);
  bool file_job = false;
  std::vector<std::string> calls;  // pill, capture and paste, in order
  // An accepted press reads the settings once and an ignored one does not, so this number tells
  // how many presses were accepted.
  int config_loads = 0;

  // Capture.
  bool recording = false;
  // True means that recording began, false that a stream was already there, and an error that
  // capture failed.
  std::expected<bool, std::string> start_answer = true;
  // No value stands for a stop that yields no recording at all, which differs from a recording of
  // zeros.
  std::optional<std::vector<float>> recorded = voiced(1.0);
  std::vector<float> tail;
  double seconds = 0;
  bool offers_channel = true;
  // The rig's copy of the sender, with which a test plays the capture side and sends finished
  // segments.
  std::optional<SegmentSender> capture_sender;

  // Recognition and polishing.
  std::string recognised = "привет мир";
  // Runs inside the recognition call, so a test can cancel or throw at that very moment.
  std::function<void()> during_recognition;
  std::optional<std::string> api_key = "sk-test";
  // The leading number is reported as polish_ms, and the closing flag says whether the step
  // succeeded. The two outcomes differ in their text, so a test can tell which of them was pasted.
  PolishOutcome polished{7, "Привет, мир!", std::nullopt, true};
  PolishOutcome restored{3, "Привет, мир.", std::nullopt, true};
  std::optional<std::string> polish_style;
  bool may_post_keys = true;
  std::expected<void, std::string> paste_answer;

  // Tasks and key threads wait here until the test runs them, unless
  // `inline_tasks` / `inline_threads` are on.
  bool inline_tasks = true;
  // Kept apart from the tasks, so that a test can hold back the key threads while finishing work
  // still runs at once, or the reverse.
  bool inline_threads = true;
  std::deque<std::function<void()>> tasks;
  std::deque<std::function<void()>> threads;
  shell::ScriptedShortcuts shortcuts;

  // Guards the calls list alone; the other fields are used without it.
  std::mutex lock;
  void note(std::string call) {
    std::lock_guard guard(lock);
    calls.push_back(std::move(call));
  }

  // Each call builds a fresh desk over the same rig. The callbacks hold a pointer to the rig, so
  // it must stay in place and outlive the queued work, and they read its answers when called: a
  // change made after a press is seen by a task that runs later.
  DictationDesk desk() {
    DictationDesk d;
    d.events = &events;
    d.load_config = [this] {
      ++config_loads;
      return config;
    };
    d.now = [this] { return now; };
    d.file_job_running = [this] { return file_job; };
    d.show_pill = [this] { note("show"); };
    d.hide_pill = [this] { note("hide"); };
    d.capture.start = [this](bool stream, EventSink&) -> std::expected<bool, std::string> {
      // Noted before the answer is looked at, so a failed start still appears in the calls.
      note(stream ? "start stream" : "start");
      if (start_answer && *start_answer) recording = true;
      return start_answer;
    };
    d.capture.stop = [this] {
      note("stop");
      std::optional<std::vector<float>> out;
      // Without a running recording nothing is returned, even if the test has prepared samples.
      if (recording) out = recorded;
      recording = false;
      // The copy is dropped with the recording; a receiver that waits for its senders to go away
      // could not finish while it lived.
      capture_sender.reset();
      return out;
    };
    d.capture.is_recording = [this] { return recording; };
    d.capture.recording_seconds = [this] { return recording ? seconds : 0.0; };
    d.capture.take_segment_channel = [this]() -> std::optional<std::pair<SegmentSender, SegmentReceiver>> {
      // Without a channel there is nothing to stream segments through, and the dictation has to
      // fall back to a single recognition.
      if (!offers_channel) return std::nullopt;
      auto [sender, receiver] = make_channel<std::vector<float>>();
      capture_sender = sender;
      return std::make_pair(std::move(sender), std::move(receiver));
    };
    d.capture.take_stream_tail = [this] { return tail; };
    d.recognizer.acquire = [](const std::string&, bool) -> std::expected<void, std::string> { return {}; };
    d.recognizer.transcribe = [this](std::span<const float>, const std::string&, const std::optional<std::string>&)
        -> std::expected<RecognitionResult, std::string> {
      if (during_recognition) during_recognition();
      // Each recognition reports 42 ms, so a text made of two pieces must add up to 84.
      return RecognitionResult{42, 0, recognised, 0};
    };
    d.api_key = [this] { return api_key; };
    d.polish = [this](const Config&, const std::string&, std::string_view text,
                      const std::optional<std::string>& style) {
      note("polish " + std::string(text));
      // The style is kept apart from the noted text, because an empty prompt and no prompt are
      // different cases.
      polish_style = style;
      return polished;
    };
    d.restore_punctuation = [this](std::string_view text) {
      note("restore " + std::string(text));
      return restored;
    };
    d.may_post_keys = [this] { return may_post_keys; };
    // The " +keys" mark shows that a keystroke was asked for, not just a copy of the text.
    d.paste = [this](std::string text, bool keystroke) {
      note("paste " + text + (keystroke ? " +keys" : ""));
      return paste_answer;
    };
    d.spawn_task = [this](std::function<void()> task) {
      // Run inline, the whole finishing is over before the press returns.
      if (inline_tasks) task();
      else tasks.push_back(std::move(task));
    };
    d.spawn_detached = [this](std::function<void()> body) {
      if (inline_threads) body();
      else threads.push_back(std::move(body));
    };
    d.shortcuts = &shortcuts;
    // The desk is built when the key fires and not here; building it now would make desk() call
    // itself without end.
    d.on_enter_key = [this](KeyState state) { dictation.on_enter_key(desk(), state); };
    d.on_escape_key = [this](KeyState state) { dictation.on_escape_key(desk(), state); };
    return d;
  }

  // A press a second after the last one (never debounced).
  void press() {
    now += 1s;
    dictation.toggle(desk());
  }
  void run_next(std::deque<std::function<void()>>& queue) {
    // Taken off the queue before it runs, so the body can queue more work without being mistaken
    // for the next entry.
    auto body = std::move(queue.front());
    queue.pop_front();
    body();
  }

  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& e : events.named("dictation")) out.push_back(json::Value::parse(e.payload)["stage"]);
    return out;
  }
  // Needs at least one dictation event, as the last element of an empty list may not be read.
  json::Value last_event() const { return json::Value::parse(events.named("dictation").back().payload); }
  bool holds(const char* key) const { return shortcuts.is_registered(*parse_shortcut(key)); }
};

using Calls = std::vector<std::string>;
using Stages = std::vector<std::string>;

TEST(DictationToggle, DebounceIgnoresPressesWithin400MsOfTheLastAcceptedOne) {
  struct Case {
    const char* name;
    std::vector<int> press_ms;
    int accepted;
  };
  // Times are measured from the last accepted press. With 0, 300, 600, 900 and 1200, the press at
  // 300 is ignored and not stored, 600 is accepted at a distance of 600, 900 is only 300 later,
  // and 1200 is accepted, which makes 3. A clock that steps back from 1000 to 500 gives a negative
  // distance, which is ignored too.
  const Case cases[] = {
      {"first press", {0}, 1},
      {"399 then 400 from the first", {0, 399, 400}, 2},
      {"an ignored press stores nothing", {0, 300, 600}, 2},
      {"every 300 ms: every second press", {0, 300, 600, 900, 1200}, 3},
      {"clock earlier than the stored instant", {1000, 500}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const auto origin = rig.now;
    for (int ms : c.press_ms) {
      rig.now = origin + std::chrono::milliseconds(ms);
      rig.dictation.toggle(rig.desk());
    }
    EXPECT_EQ(rig.config_loads, c.accepted);
  }
}

TEST(DictationToggle, OneShotDictationGoesStartedRecognizingDone) {
  Rig rig;
  // The first 5000 samples are below the silence limit and a second of speech follows, so a check
  // that looked only at the beginning would wrongly report a silent microphone.
  rig.recorded = std::vector<float>(5000, 0.00005f);
  rig.recorded->resize(5000 + 16000, 0.1f);
  rig.press();
  EXPECT_EQ(rig.stages(), Stages({"started"}));
  // The exact text is compared because the field order and the explicit nulls are part of the
  // event; file_button is present here but absent from the done event.
  EXPECT_EQ(rig.events.named("dictation")[0].payload,
            R"({"stage":"started","text":null,"error":null,"asr_ms":null,"polish_ms":null,"chunks":null,)"
            R"("polish_error":null,"paste_note":null,"polish":false,"file_button":true})");
  rig.press();
  EXPECT_EQ(rig.stages(), Stages({"started", "recognizing", "done"}));
  EXPECT_EQ(rig.events.named("dictation").back().payload,
            R"({"stage":"done","text":"привет мир","error":null,"asr_ms":42,"polish_ms":null,"chunks":null,)"
            R"("polish_error":null,"paste_note":null,"polish":false})");
  // The pill is hidden before the text is pasted.
  EXPECT_EQ(rig.calls, Calls({"show", "start", "stop", "hide", "paste привет мир +keys"}));
}

TEST(DictationToggle, StopsWithoutAUsableRecordingHideThePill) {
  struct Case {
    const char* name;
    std::optional<std::vector<float>> recorded;
    const char* error;
  };
  std::vector<float> faint(16000, 0.0f);
  // One sample at 0.0002 among zeros is enough to go on, while a full second at exactly 0.0001 is
  // not: the limit itself still counts as silence.
  faint[8000] = 0.0002f;
  const Case cases[] = {
      {"no recording", std::nullopt, "пустая запись"},
      {"exact zeros", std::vector<float>(16000, 0.0f), "микрофон молчит — запись без сигнала"},
      {"nothing above 0.0001", std::vector<float>(16000, 0.0001f), "микрофон молчит — запись без сигнала"},
      {"one sample at 0.0002 goes on", faint, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.recorded = c.recorded;
    rig.press();
    rig.press();
    if (c.error) {
      EXPECT_EQ(rig.stages(), Stages({"started", "error"}));
      EXPECT_EQ(rig.last_event()["error"], c.error);
      // The pill is hidden after the stop, and no paste follows.
      EXPECT_EQ(rig.calls, Calls({"show", "start", "stop", "hide"}));
    } else {
      EXPECT_EQ(rig.stages(), Stages({"started", "recognizing", "done"}));
    }
  }
}

TEST(DictationToggle, StartIsRefusedWhileAFileIsTranscribed) {
  LogCapture log;
  Rig rig;
  rig.file_job = true;
  rig.press();
  EXPECT_EQ(rig.events.named("dictation").size(), 1u);
  EXPECT_EQ(rig.last_event()["stage"], "error");
  EXPECT_EQ(rig.last_event()["error"], "Идёт расшифровка файла — дождитесь или отмените");
  // The refusal comes before the pill is shown or the microphone is opened.
  EXPECT_TRUE(rig.calls.empty());
  EXPECT_NE(log.text().find("[dictation] старт записи отклонён: идёт расшифровка файла\n"), std::string::npos);
}

TEST(DictationToggle, CaptureErrorHidesThePillAndRegistersNoKeys) {
  Rig rig;
  rig.start_answer = std::unexpected(std::string("нет устройства ввода"));
  rig.press();
  EXPECT_EQ(rig.stages(), Stages({"error"}));
  EXPECT_EQ(rig.last_event()["error"], "нет устройства ввода");
  // The pill is shown before capture is tried, so a failed start has to hide it again.
  EXPECT_EQ(rig.calls, Calls({"show", "start", "hide"}));
  // Key threads run inline here, so a registration would already be visible.
  EXPECT_FALSE(rig.holds("Enter"));
}

TEST(DictationToggle, AStreamAlreadyInTheSlotStillSendsStartedAndTakesTheKeys) {
  Rig rig;
  rig.config.stream_asr = true;
  rig.start_answer = false;
  // Matches the false answer: the rig itself has no recording running, yet the dictation must go
  // on as started.
  rig.recording = false;
  rig.press();
  EXPECT_EQ(rig.stages(), Stages({"started"}));
  EXPECT_TRUE(rig.holds("Enter"));
  EXPECT_FALSE(rig.capture_sender.has_value());  // no channel taken, no worker
}

TEST(DictationFinish, PolishingFollowsSwitchModeKeyAndText) {
  struct Case {
    const char* name;
    bool enabled;
    std::optional<std::string> mode;
    std::optional<std::string> key;
    std::string recognised;
    const char* step;  // "polish", "restore" or nullptr
    std::string pasted;
  };
  // A disabled switch wins over any mode, and blank text is left as it is. A missing key is no
  // error for the cloud mode: the recognised text is pasted unchanged.
  const Case cases[] = {
      {"cloud with a key", true, std::nullopt, "sk", "привет мир", "polish", "Привет, мир!"},
      {"cloud without a key", true, std::nullopt, std::nullopt, "привет мир", nullptr, "привет мир"},
      {"punctuation model", true, " pcs ", "sk", "привет мир", "restore", "Привет, мир."},
      {"upper-case PCS is the service", true, "PCS", "sk", "привет мир", "polish", "Привет, мир!"},
      {"mode off", true, "off", "sk", "привет мир", nullptr, "привет мир"},
      {"switched off", false, "pcs", "sk", "привет мир", nullptr, "привет мир"},
      {"blank text", true, "pcs", "sk", " ", nullptr, " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.config.polish_enabled = c.enabled;
    rig.config.polish_mode = c.mode;
    rig.api_key = c.key;
    rig.recognised = c.recognised;
    rig.press();
    rig.press();
    json::Value done = rig.last_event();
    EXPECT_EQ(done["stage"], "done");
    EXPECT_EQ(done["text"], c.pasted);
    // The flag in the event reports whether a polishing step ran, not what the settings ask for.
    EXPECT_EQ(done["polish"], c.step != nullptr);
    EXPECT_EQ(rig.calls.back(), "paste " + c.pasted + " +keys");
    if (c.step) {
      EXPECT_EQ(rig.stages(), Stages({"started", "recognizing", "polishing", "done"}));
      // Positions 0 to 2 are show, start and stop, so polishing comes next, ahead of the hiding
      // and the paste.
      EXPECT_EQ(rig.calls[3], std::string(c.step) + " " + c.recognised);
      EXPECT_FALSE(done["polish_ms"].is_null());
    } else {
      EXPECT_EQ(rig.stages(), Stages({"started", "recognizing", "done"}));
      EXPECT_TRUE(done["polish_ms"].is_null());
    }
  }
}

TEST(DictationFinish, ProfilePromptGoesToTheServiceAndIsIgnoredByThePunctuationModel) {
  for (const char* mode : {"cloud", "pcs"}) {
    SCOPED_TRACE(mode);
    LogCapture log;
    Rig rig;
    rig.config.polish_enabled = true;
    rig.config.polish_mode = mode;
    // The trigger word selects the profile and is cut from the text, so "письмо привет мир"
    // reaches the step as "привет мир".
    rig.config.polish_profiles = {PolishProfile{"письмо", ""}};
    rig.recognised = "письмо привет мир";
    rig.press();
    rig.press();
    const bool pcs = std::string(mode) == "pcs";
    EXPECT_EQ(rig.calls[3], pcs ? "restore привет мир" : "polish привет мир");
    if (!pcs) {
      // The prompt is empty but present; a missing value would mean that no profile had matched.
      EXPECT_EQ(rig.polish_style, std::optional<std::string>(""));
    }
    EXPECT_EQ(log.text().find("[pcs] профиль-промпт игнорируется: PCS не меняет слова") != std::string::npos, pcs);
  }
}

TEST(DictationFinish, FailedPolishPastesTheTextAsItWasAndReportsTheError) {
  LogCapture log;
  Rig rig;
  rig.config.polish_enabled = true;
  // The flag says failure but there is no error text, so the log calls the reason unknown and
  // polish_error stays null. The polish field is still true, because the step was tried.
  rig.polished = PolishOutcome{15000, "привет мир", std::nullopt, false};
  rig.press();
  rig.press();
  EXPECT_EQ(rig.events.named("dictation").back().payload,
            R"({"stage":"done","text":"привет мир","error":null,"asr_ms":42,"polish_ms":15000,"chunks":null,)"
            R"("polish_error":null,"paste_note":null,"polish":true})");
  EXPECT_NE(log.text().find("[polish] ошибка (неизвестно) — вставляю без обработки\n"), std::string::npos);
}

TEST(DictationFinish, PasteWithoutKeystrokePermissionOrHandOver) {
  struct Case {
    const char* name;
    bool auto_paste;
    bool may_post;
    std::expected<void, std::string> handed;
    const char* paste_call;
    bool note;
    const char* log_line;
  };
  // A missing permission adds a note to the event but still ends in done. With auto_paste off no
  // keystroke is asked for, so the same missing permission gives no note. A failed hand-over
  // appears in the log alone.
  const Case cases[] = {
      {"not permitted", true, false, {}, "paste привет мир +keys", true,
       "[output] нет разрешения на вставку (PostEvent) — текст только в буфере\n"},
      {"auto_paste off", false, false, {}, "paste привет мир", false, nullptr},
      {"hand-over failed", true, true, std::unexpected(std::string("loop gone")), "paste привет мир +keys", false,
       "[output] main thread: loop gone\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Rig rig;
    rig.config.auto_paste = c.auto_paste;
    rig.may_post_keys = c.may_post;
    rig.paste_answer = c.handed;
    rig.press();
    rig.press();
    EXPECT_EQ(rig.calls.back(), c.paste_call);
    EXPECT_EQ(rig.last_event()["stage"], "done");
    EXPECT_EQ(!rig.last_event()["paste_note"].is_null(), c.note);
    if (c.note) {
      EXPECT_NE(rig.last_event()["paste_note"].get<std::string>().find("нет расширения XTest"), std::string::npos);
    }
    if (c.log_line) {
      EXPECT_NE(log.text().find(c.log_line), std::string::npos);
    }
  }
}

TEST(DictationFinish, RecognitionFailureHidesThePillAndSendsError) {
  Rig rig;
  // An exception from the recogniser must end as an error event; if it escaped the task, the pill
  // would stay on the screen.
  rig.during_recognition = [] { throw std::runtime_error("decoder crashed"); };
  rig.press();
  rig.press();
  EXPECT_EQ(rig.stages(), Stages({"started", "recognizing", "error"}));
  EXPECT_EQ(rig.last_event()["error"], "decoder crashed");
  EXPECT_EQ(rig.calls.back(), "hide");
}

TEST(DictationStreaming, WorkerTextsAreJoinedAndTheTailDecidesRecognizing) {
  struct Case {
    const char* name;
    double tail_s;
    bool recognizing;
  };
  // A tail is recognised whatever its length, but the recognizing stage is announced from 1.0 s
  // upwards, so a short one finishes without it.
  const Case cases[] = {{"0.9 s of tail", 0.9, false}, {"1.0 s of tail", 1.0, true}, {"no tail", 0.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.config.stream_asr = true;
    rig.tail = voiced(c.tail_s);
    rig.press();
    // A sender is there just when the dictation took the channel, which is what makes this
    // recording a streamed one.
    ASSERT_TRUE(rig.capture_sender);
    (void)rig.capture_sender->send(voiced(1.0));
    rig.press();
    Stages stages = rig.stages();
    EXPECT_EQ(stages.front(), "started");
    EXPECT_EQ(stages.back(), "done");
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "recognizing"), c.recognizing ? 1 : 0);
    // The sent segment gives one chunk and a tail adds a second; their texts are joined with a
    // space and their times added, 42 + 42 = 84. Only the first and last stages are compared by
    // position.
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "chunk"), c.tail_s > 0 ? 2 : 1);
    EXPECT_EQ(rig.last_event()["text"], c.tail_s > 0 ? "привет мир привет мир" : "привет мир");
    EXPECT_EQ(rig.last_event()["asr_ms"], c.tail_s > 0 ? 84 : 42);
    EXPECT_EQ(rig.calls[0], "show");
    EXPECT_EQ(rig.calls[1], "start stream");
  }
}

TEST(DictationStreaming, WithoutASegmentChannelTheRecordingIsFinishedOneShot) {
  Rig rig;
  rig.config.stream_asr = true;
  rig.offers_channel = false;
  rig.press();
  // Switched off before the stop: the second press must go through a single recognition, with a
  // recognizing stage and no chunks.
  rig.config.stream_asr = false;
  rig.press();
  EXPECT_EQ(rig.stages(), Stages({"started", "recognizing", "done"}));
}

TEST(DictationCancel, EscapeThrowsTheRecordingAwayAndALaterStartWorks) {
  for (bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streaming" : "one-shot");
    LogCapture log;
    Rig rig;
    rig.config.stream_asr = streaming;
    rig.seconds = 2.5;
    rig.press();
    ASSERT_TRUE(rig.shortcuts.fire(*parse_shortcut("Escape"), KeyState::Pressed));
    EXPECT_EQ(rig.stages(), Stages({"started"}));
    // Cancelling hides the pill first and stops capture after it, the reverse of a normal finish.
    // No further event is sent.
    EXPECT_EQ(rig.calls.back(), "stop");
    EXPECT_EQ(rig.calls[rig.calls.size() - 2], "hide");
    EXPECT_FALSE(rig.recording);
    EXPECT_FALSE(rig.holds("Escape"));
    // The 2.5 seconds are reported as 2, since the fraction is cut off.
    EXPECT_NE(log.text().find("[dictation] отмена пользователем (2 с записи выброшено)\n"), std::string::npos);
    rig.events.clear();
    // A full recording afterwards shows that the cancel left nothing behind that would turn this
    // start into a stop.
    rig.press();
    rig.press();
    EXPECT_EQ(rig.stages().back(), "done");
  }
}

TEST(DictationCancel, ACancelReachesTheRunningFinishingTaskBeforeItsPaste) {
  struct Case {
    const char* name;
    bool during_recognition;
    Stages stages;
    bool log_line;
  };
  // A cancelled task that has not begun sends no further stage. One caught during recognition lets
  // the recogniser return, then drops the text and logs that it was already running.
  const Case cases[] = {
      {"before the task runs", false, {"started"}, false},
      {"during recognition", true, {"started", "recognizing"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Rig rig;
    rig.inline_tasks = false;
    rig.press();
    rig.press();
    // The cancel comes from inside the recogniser, on the task's own thread, so it would hang if
    // the task held a lock that cancel waits for.
    if (c.during_recognition) rig.during_recognition = [&] { rig.dictation.cancel(rig.desk()); };
    else rig.dictation.cancel(rig.desk());
    rig.run_next(rig.tasks);
    EXPECT_EQ(rig.stages(), c.stages);
    EXPECT_EQ(std::count_if(rig.calls.begin(), rig.calls.end(), [](auto& s) { return s.starts_with("paste"); }), 0);
    EXPECT_EQ(log.text().find("[dictation] отмена: конвейер уже был запущен — вставки нет") != std::string::npos,
              c.log_line);
    // The recording was already stopped when the cancel came, so the length thrown away is 0.
    EXPECT_NE(log.text().find("[dictation] отмена пользователем (0 с записи выброшено)"), std::string::npos);
  }
}

TEST(DictationCancel, AnOlderDictationStillFinishingIsNotTouchedByTheNewerOne) {
  Rig rig;
  rig.inline_tasks = false;
  rig.config.polish_enabled = true;
  rig.press();
  rig.press();  // the first dictation's task waits
  rig.press();  // a second recording starts
  EXPECT_FALSE(rig.dictation.toggle_pill_polish(rig.desk()));  // the second one's override
  // The second recording ends without a finishing task, so the queue still holds just the first
  // one's.
  rig.dictation.cancel(rig.desk());                            // the second one is thrown away
  rig.press();                                                 // a third recording starts
  // Cleared so that the comparison below sees nothing but what the waiting task does.
  rig.calls.clear();
  rig.run_next(rig.tasks);
  // The first dictation polishes by its own settings, pastes, and leaves
  // the third recording's pill alone.
  EXPECT_EQ(rig.calls, Calls({"polish привет мир", "paste Привет, мир! +keys"}));
  EXPECT_EQ(rig.last_event()["stage"], "done");
}

TEST(DictationCancel, AFinishingTaskKeepsTheOverrideMadeDuringItsRecording) {
  Rig rig;
  rig.inline_tasks = false;
  rig.config.polish_enabled = true;
  rig.press();
  EXPECT_FALSE(rig.dictation.toggle_pill_polish(rig.desk()));  // off for this dictation
  rig.press();
  // The stop above has already handed the override to the waiting task, so emptying it for the new
  // recording cannot change the older result.
  rig.press();  // a newer recording empties the switch for itself
  EXPECT_EQ(rig.dictation.read_polish_override(), std::nullopt);
  rig.run_next(rig.tasks);
  // The settings ask for polishing, so false can come from nothing but the saved override.
  EXPECT_EQ(rig.last_event()["polish"], false);
  EXPECT_EQ(std::count(rig.calls.begin(), rig.calls.end(), "polish привет мир"), 0);
}

TEST(DictationCancel, AFinishingTaskEmptiesOnlyItsOwnOverride) {
  Rig rig;
  rig.inline_tasks = false;
  rig.press();
  rig.press();
  rig.press();
  // Polishing is off in the settings, so the first toggle gives true. It belongs to the newer
  // recording, and the older task must not clear it when it ends.
  EXPECT_TRUE(rig.dictation.toggle_pill_polish(rig.desk()));
  rig.run_next(rig.tasks);
  EXPECT_EQ(rig.dictation.read_polish_override(), std::optional<bool>(true));
}

TEST(DictationPillPolish, TogglesFromTheSettingsThenFromItself) {
  Rig rig;
  rig.config.polish_enabled = true;
  // With no override yet, the first toggle reverses the setting, true to false; later ones reverse
  // the previous override.
  EXPECT_FALSE(rig.dictation.toggle_pill_polish(rig.desk()));
  EXPECT_TRUE(rig.dictation.toggle_pill_polish(rig.desk()));
  EXPECT_FALSE(rig.dictation.toggle_pill_polish(rig.desk()));
  rig.press();  // a start empties it
  EXPECT_EQ(rig.dictation.read_polish_override(), std::nullopt);
  EXPECT_FALSE(rig.dictation.toggle_pill_polish(rig.desk()));
  rig.press();
  EXPECT_EQ(rig.last_event()["polish"], false);  // the override wins for this dictation
  // Emptied at the end as well, so the next dictation starts from the settings again.
  EXPECT_EQ(rig.dictation.read_polish_override(), std::nullopt);
}

TEST(TemporaryKeys, RegisteredAsTheSettingsAllowWithTheirLogLine) {
  struct Case {
    bool enter;
    bool escape;
    const char* line;
  };
  const Case cases[] = {
      {true, true, "[keys] Enter-стоп и Esc-отмена зарегистрированы (до конца записи)\n"},
      {true, false, "[keys] Enter-стоп зарегистрирован (до конца записи)\n"},
      {false, true, "[keys] Esc-отмена зарегистрирована (до конца записи)\n"},
      {false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    Rig rig;
    rig.config.enter_finishes = c.enter;
    rig.config.esc_cancels = c.escape;
    rig.press();
    EXPECT_EQ(rig.holds("Enter"), c.enter);
    EXPECT_EQ(rig.holds("Escape"), c.escape);
    // The whole log is compared, so with both keys off a start must write nothing.
    EXPECT_EQ(log.text(), c.line);
    rig.press();
    EXPECT_FALSE(rig.holds("Enter"));
    EXPECT_FALSE(rig.holds("Escape"));
    // The release is logged only if a key had been taken.
    EXPECT_EQ(log.text().find("[keys] временные клавиши сняты") != std::string::npos, c.enter || c.escape);
  }
}

TEST(TemporaryKeys, EnterStopsARecordingAndDoesNothingOtherwise) {
  Rig rig;
  rig.press();
  ASSERT_TRUE(rig.shortcuts.fire(*parse_shortcut("Enter"), KeyState::Released));
  // Letting go of Enter does nothing; only the press stops the recording.
  EXPECT_TRUE(rig.recording);
  // Moves past the 400 ms window, so the stop cannot be taken for a bounce of the first press.
  rig.now += 1s;
  ASSERT_TRUE(rig.shortcuts.fire(*parse_shortcut("Enter"), KeyState::Pressed));
  EXPECT_EQ(rig.stages(), Stages({"started", "recognizing", "done"}));

  // Keys left registered while idle: the handlers do nothing.
  auto idle_loads = rig.config_loads;
  rig.dictation.on_enter_key(rig.desk(), KeyState::Pressed);
  rig.dictation.on_escape_key(rig.desk(), KeyState::Pressed);
  // No settings were read, which shows that neither handler began a new dictation.
  EXPECT_EQ(rig.config_loads, idle_loads);
  EXPECT_EQ(rig.stages().size(), 3u);
}

// The registering thread and the release may run in any order; the keys
// never stay taken after the recording, and a late release of an older
// recording leaves the newer one's keys alone.
TEST(TemporaryKeys, AlwaysReleasedWhateverTheThreadOrder) {
  {
    SCOPED_TRACE("release before the registering thread");
    Rig rig;
    // The registering body runs after the recording has ended, so it must notice this and leave no
    // key behind.
    rig.inline_threads = false;
    rig.press();
    rig.press();
    while (!rig.threads.empty()) rig.run_next(rig.threads);
    EXPECT_FALSE(rig.holds("Enter"));
    EXPECT_FALSE(rig.holds("Escape"));
  }
  {
    SCOPED_TRACE("release while the registering thread registers");
    // The release runs inside the first registration call.
    struct Racing : shell::ScriptedShortcuts {
      // Run once, from within the first registration.
      std::function<void()> during;
      std::expected<void, std::string> register_shortcut(const Shortcut& s, Handler h) override {
        // The key is really taken before the hook runs, so the release arrives with one key held
        // and the other still to come.
        auto done = ScriptedShortcuts::register_shortcut(s, std::move(h));
        // The hook is emptied before it is called, so the second registration does not trigger
        // another release.
        if (during) std::exchange(during, nullptr)();
        return done;
      }
    } racing;
    Rig rig;
    rig.inline_threads = false;
    rig.press();
    DictationDesk desk = rig.desk();
    // Only this desk uses the racing shortcuts; the press above went through the rig's own.
    desk.shortcuts = &racing;
    racing.during = [&] {
      // The recording is marked as ended before the release, in the order a real stop would bring.
      rig.recording = false;
      rig.dictation.release_temporary_keys(desk);
    };
    rig.dictation.spawn_temporary_keys(desk, rig.config);
    // Removed unrun, as it would register on the rig's own shortcuts and play no part in this
    // race.
    rig.threads.pop_front();  // the rig's own registering
    while (!rig.threads.empty()) rig.run_next(rig.threads);
    EXPECT_FALSE(racing.is_registered(*parse_shortcut("Enter")));
    EXPECT_FALSE(racing.is_registered(*parse_shortcut("Escape")));
  }
  {
    SCOPED_TRACE("an older unregistering after the newer registering");
    Rig rig;
    rig.inline_threads = false;
    rig.press();
    rig.run_next(rig.threads);  // first recording registers
    rig.press();                // stop: its unregistering waits
    rig.press();                // second recording: its registering waits
    // The front entry is the first recording's unregistering, the back one the second recording's
    // registering.
    ASSERT_EQ(rig.threads.size(), 2u);
    // The second recording's registering runs first, the old unregistering after it.
    auto old_release = std::move(rig.threads.front());
    // The queue is replaced by its last body alone, and that body runs at once; the old
    // unregistering was moved out beforehand so that it can follow.
    rig.run_next(rig.threads = {std::move(rig.threads.back())});
    old_release();
    // The late unregistering must recognise that the keys now belong to a newer recording;
    // releasing them by name would leave that recording without Enter and Escape.
    EXPECT_TRUE(rig.holds("Enter"));
    EXPECT_TRUE(rig.holds("Escape"));
  }
}

}  // namespace
}  // namespace talvane
