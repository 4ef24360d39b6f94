#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "blocks/capture/capture.h"
#include "blocks/pipeline_events.h"
#include "platform/audio_library.h"
#include "platform/sound_device_watch.h"
#include "support/fake_audio_input.h"
#include "support/speech_fixtures.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeAudioHost;
using testing::FakeBuffer;
using testing::lines_starting_with;
using testing::LogCapture;
using testing::ManualClock;

// Declared so that the capture goes first: its streams still use the sink.
struct Rig {
  ManualClock clock;
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>(clock);
  RecordingEventSink events;
  Capture capture{host, clock.capture_clock(1234)};
};

FakeBuffer mono(std::size_t frames, float value) { return {std::vector<float>(frames, value), {}, {}}; }

// Every stream plays `count` buffers of `frames` frames at `value`.
testing::FakeScript constant_script(std::size_t count, std::size_t frames, float value) {
  return [=](std::size_t, std::size_t i) -> std::optional<FakeBuffer> {
    if (i >= count) return std::nullopt;
    return mono(frames, value);
  };
}

std::string capture_log(const LogCapture& log) { return lines_starting_with(log.text(), "[capture]"); }

audio::InputConfig f32_config(std::uint16_t channels, std::uint32_t rate) {
  return {channels, rate, audio::SampleFormat::F32, "f32"};
}

TEST(CaptureStart, FailuresAreReportedAndLeaveNoRecording) {
  using Kind = audio::ConfigError::Kind;
  struct Case {
    const char* what;
    std::function<void(FakeAudioHost::DeviceSettings&)> device;
    std::string error;
  };
  const Case cases[] = {
      {"no device", [](auto& d) { d.present = false; }, "нет устройства ввода"},
      {"device gone", [](auto& d) { d.config = std::unexpected(audio::ConfigError{Kind::DeviceNotAvailable, {}}); },
       "конфиг входа: DeviceNotAvailable"},
      {"no input", [](auto& d) { d.config = std::unexpected(audio::ConfigError{Kind::StreamTypeNotSupported, {}}); },
       "конфиг входа: StreamTypeNotSupported"},
      {"backend", [](auto& d) { d.config = std::unexpected(audio::ConfigError{Kind::BackendSpecific, "busy"}); },
       "конфиг входа: BackendSpecific { err: BackendSpecificError { description: \"busy\" } }"},
      {"format", [](auto& d) { d.config = audio::InputConfig{1, 8000, audio::SampleFormat::Other, "u8"}; },
       "неподдерживаемый формат входа: u8"},
      {"build", [](auto& d) { d.build_error = "Device or resource busy"; }, "Device or resource busy"},
      {"play", [](auto& d) { d.play_error = "Stream failed to start"; }, "Stream failed to start"},
  };
  for (const auto& c : cases) {
    Rig rig;
    FakeAudioHost::DeviceSettings settings;
    c.device(settings);
    rig.host->set_device(settings);
    LogCapture log;
    auto started = rig.capture.start(true, rig.events);
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error(), c.error) << c.what;
    EXPECT_FALSE(rig.capture.is_recording()) << c.what;
    // A recording that never started has no start time.
    EXPECT_EQ(rig.capture.recording_start_ms(), std::nullopt) << c.what;
    EXPECT_EQ(rig.capture.take_segment_channel().has_value(), false) << c.what;
    EXPECT_EQ(rig.capture.stop(), std::nullopt) << c.what;
  }
}

TEST(CaptureStart, LogsTheDeviceNameInItsDebugForm) {
  struct Case {
    std::expected<std::string, std::string> name;
    std::string line;
  };
  const Case cases[] = {
      {std::string("USB \"Mic\""), "[capture] устройство ввода: Ok(\"USB \\\"Mic\\\"\")\n"},
      {std::unexpected(std::string("gone")),
       "[capture] устройство ввода: Err(BackendSpecific { err: BackendSpecificError { description: \"gone\" } })\n"},
  };
  for (const auto& c : cases) {
    Rig rig;
    FakeAudioHost::DeviceSettings settings;
    settings.name = c.name;
    rig.host->set_device(settings);
    LogCapture log;
    ASSERT_TRUE(rig.capture.start(false, rig.events));
    rig.capture.stop();
    EXPECT_EQ(capture_log(log), c.line);
  }
}

TEST(CaptureStart, SecondStartKeepsTheRunningStreamAndStopClearsTheStartTime) {
  Rig rig;
  LogCapture log;
  EXPECT_EQ(rig.capture.start(false, rig.events), true);
  EXPECT_EQ(rig.capture.recording_start_ms(), 1234u);
  EXPECT_EQ(rig.capture.start(true, rig.events), false);
  EXPECT_EQ(rig.host->opened().size(), 1u);
  EXPECT_TRUE(rig.capture.is_recording());
  // One-shot mode: no segment channel, and no tail at stop.
  EXPECT_FALSE(rig.capture.take_segment_channel());
  EXPECT_TRUE(rig.capture.stop());
  EXPECT_EQ(rig.capture.recording_start_ms(), std::nullopt);
  EXPECT_TRUE(rig.capture.take_stream_tail().empty());
  EXPECT_FALSE(rig.capture.is_recording());
}

TEST(CaptureSamples, KeepsTheFirstChannelAndScales16BitInput) {
  struct Case {
    const char* what;
    audio::InputConfig config;
    FakeBuffer buffer;
    std::vector<float> recording;  // at 16 kHz
  };
  const Case cases[] = {
      {"stereo f32", f32_config(2, 16000), {{0.25f, 0.5f, -0.25f, 0.5f, 0.125f, 0.5f}, {}, {}}, {0.25f, -0.25f, 0.125f}},
      {"mono i16", {1, 16000, audio::SampleFormat::I16, "i16"}, {{}, {16384, -32768, 0}, {}}, {0.5f, -1.0f, 0.0f}},
      {"stereo i16", {2, 16000, audio::SampleFormat::I16, "i16"}, {{}, {8192, 1, -16384, 2}, {}}, {0.25f, -0.5f}},
  };
  for (const auto& c : cases) {
    Rig rig;
    FakeAudioHost::DeviceSettings settings;
    settings.config = c.config;
    rig.host->set_device(settings);
    rig.host->set_script([&](std::size_t, std::size_t i) -> std::optional<FakeBuffer> {
      if (i > 0) return std::nullopt;
      return c.buffer;
    });
    LogCapture log;
    ASSERT_TRUE(rig.capture.start(false, rig.events));
    ASSERT_TRUE(eventually([&] { return rig.host->drained() == 1; }));
    EXPECT_EQ(rig.capture.stop(), c.recording) << c.what;
  }
}

TEST(CaptureLevel, MetersEveryChannelAtMostEvery80Ms) {
  Rig rig;
  FakeAudioHost::DeviceSettings settings;
  settings.config = f32_config(2, 48000);
  rig.host->set_device(settings);
  // 100 buffers of 10 ms: silent left channel, loud right channel.
  rig.host->set_script([](std::size_t, std::size_t i) -> std::optional<FakeBuffer> {
    if (i >= 100) return std::nullopt;
    FakeBuffer b;
    for (int k = 0; k < 480; ++k) b.f32.insert(b.f32.end(), {0.0f, 0.5f});
    return b;
  });
  LogCapture log;
  ASSERT_TRUE(rig.capture.start(false, rig.events));
  ASSERT_TRUE(eventually([&] { return rig.host->drained() == 1; }));
  auto recording = rig.capture.stop();
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->size(), 16000u);
  EXPECT_TRUE(std::all_of(recording->begin(), recording->end(), [](float x) { return x == 0.0f; }));
  // Levels at 80, 160, … 960 ms; the right channel's level is clamped.
  auto levels = rig.events.named("rec-level");
  ASSERT_EQ(levels.size(), 12u);
  for (const auto& e : levels) EXPECT_EQ(e.payload, "1.0");
  // The signal on the right channel keeps the watchdog quiet.
  EXPECT_EQ(capture_log(log), "[capture] устройство ввода: Ok(\"Fake Mic\")\n");
}

TEST(CaptureLevel, PayloadIsClampedTimesTwenty) {
  struct Case {
    float level;
    const char* payload;
  };
  const Case cases[] = {{0.06f, "1.0"}, {0.025f, "0.5"}, {0.0125f, "0.25"}, {0.01f, "0.19999999"}, {0.0f, "0.0"}, {std::nanf(""), "0.0"},
                        {INFINITY, "1.0"}};
  for (const auto& c : cases) EXPECT_EQ(rec_level_payload(c.level), c.payload) << c.level;
}

TEST(CaptureStream, StreamErrorsAreLoggedAndCaptureGoesOn) {
  Rig rig;
  rig.host->set_device({.config = f32_config(1, 16000)});
  rig.host->set_script([](std::size_t, std::size_t i) -> std::optional<FakeBuffer> {
    if (i >= 2) return std::nullopt;
    FakeBuffer b = mono(3, 0.5f);
    if (i == 0) b.stream_error = "input overflow";
    return b;
  });
  LogCapture log;
  ASSERT_TRUE(rig.capture.start(false, rig.events));
  ASSERT_TRUE(eventually([&] { return rig.host->drained() == 1; }));
  EXPECT_EQ(rig.capture.stop()->size(), 6u);
  EXPECT_EQ(capture_log(log),
            "[capture] устройство ввода: Ok(\"Fake Mic\")\n"
            "[capture] поток: input overflow\n");
}

// A stream that stops calling back (a device unplugged, an audio-system
// error) is reopened even after speech, up to the same two reopenings, and
// then the hint is sent; the recording goes on with each new stream.
TEST(CaptureStream, StreamThatStopsIsReopenedThenHinted) {
  Rig rig;
  rig.host->set_script([](std::size_t, std::size_t i) -> std::optional<FakeBuffer> {
    if (i == 10) return FakeBuffer{.stream_end = "device unplugged"};
    return mono(480, 0.1f);
  });
  LogCapture log;
  ASSERT_TRUE(rig.capture.start(false, rig.events));
  ASSERT_TRUE(eventually([&] { return rig.events.named("rec-hint").size() == 1; }));
  EXPECT_EQ(rig.host->opened().size(), 3u);
  EXPECT_EQ(rig.capture.stop()->size(), 3u * 10 * 480 / 3);  // 48 kHz → 16 kHz
  EXPECT_EQ(capture_log(log),
            "[capture] устройство ввода: Ok(\"Fake Mic\")\n"
            "[capture] поток: device unplugged\n"
            "[capture] поток переоткрыт (рестарт №1)\n"
            "[capture] поток: device unplugged\n"
            "[capture] поток переоткрыт (рестарт №2)\n"
            "[capture] поток: device unplugged\n"
            "[capture] рестарты не помогли\n");
}

// The device list is asked for again at each start: a microphone that
// appears after a failed start is used by the next one.
TEST(CaptureStart, DeviceThatAppearsLaterIsFound) {
  Rig rig;
  rig.host->set_device({.present = false});
  EXPECT_EQ(rig.capture.start(false, rig.events).error(), "нет устройства ввода");
  rig.host->set_device({});
  EXPECT_EQ(rig.capture.start(false, rig.events), true);
  EXPECT_TRUE(rig.capture.stop());
}

// A reopening still running when its recording ends, and still running when
// the next recording starts, touches neither that recording's stream nor
// its watchdog.
TEST(CaptureWatchdog, LateReopeningLeavesTheNextRecordingAlone) {
  Rig rig;
  std::mutex gate_lock;
  std::condition_variable gate;
  bool in_lookup = false, released = false;
  rig.host->on_lookup([&](std::size_t call) {
    if (call != 1) return;  // the first reopening's lookup waits
    std::unique_lock guard(gate_lock);
    in_lookup = true;
    gate.notify_all();
    gate.wait(guard, [&] { return released; });
  });
  // The first recording is silent (it gets reopened); the second speaks.
  rig.host->set_script([](std::size_t stream, std::size_t i) -> std::optional<FakeBuffer> {
    if (stream == 0) return i < 3000 ? std::optional(mono(480, 0.0f)) : std::nullopt;
    return i < 50 ? std::optional(mono(480, 0.1f)) : std::nullopt;
  });
  LogCapture log;
  ASSERT_TRUE(rig.capture.start(false, rig.events));
  {
    std::unique_lock guard(gate_lock);
    ASSERT_TRUE(gate.wait_for(guard, 10s, [&] { return in_lookup; }));
  }
  ASSERT_TRUE(rig.capture.stop());
  ASSERT_EQ(rig.capture.start(false, rig.events), true);
  ASSERT_TRUE(eventually([&] { return rig.host->drained() == 1; }));
  {
    std::lock_guard guard(gate_lock);
    released = true;
  }
  gate.notify_all();
  // The late thread has nothing to reopen: no third stream, no log line.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.host->opened().size(), 2u);
  auto second = rig.capture.stop();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size(), 50u * 480 / 3);
  EXPECT_EQ(capture_log(log),
            "[capture] устройство ввода: Ok(\"Fake Mic\")\n"
            "[capture] нулевой поток — рестарт стрима №1\n"
            "[capture] устройство ввода: Ok(\"Fake Mic\")\n");
}

// A reopening whose recording is over is refused by the watchdog of the
// next one, and its end does not clear that recording's state.
TEST(SilenceWatch, ReopeningBelongsToItsRecording) {
  ManualClock clock;
  SilenceWatch watch;
  const auto first = watch.reset(clock.now());
  const auto second = watch.reset(clock.now());
  EXPECT_NE(first, second);
  EXPECT_EQ(watch.begin_restart(first), std::nullopt);
  watch.give_up(first);
  EXPECT_EQ(watch.stream_ended(first).step, SilenceWatch::Step::None);
  EXPECT_EQ(watch.restarts(), 0u);
  // The current recording's stream ending starts its reopening; an end seen
  // while that runs is handed back when it finishes.
  auto d = watch.stream_ended(second);
  EXPECT_EQ(d.step, SilenceWatch::Step::Reopen);
  EXPECT_EQ(d.recording, second);
  EXPECT_EQ(watch.stream_ended(second).step, SilenceWatch::Step::None);
  EXPECT_FALSE(watch.end_reopening(first));
  EXPECT_EQ(watch.begin_restart(second), 1u);
  EXPECT_TRUE(watch.end_reopening(second));
  EXPECT_EQ(watch.stream_ended(second).step, SilenceWatch::Step::Reopen);
}

TEST(CaptureWatchdog, SilentMicrophoneIsReopenedTwiceThenHinted) {
  Rig rig;
  rig.host->set_script(constant_script(3000, 480, 0.0f));  // 10 ms buffers of zeros
  LogCapture log;
  ASSERT_TRUE(rig.capture.start(false, rig.events));
  ASSERT_TRUE(eventually([&] { return rig.events.named("rec-hint").size() == 1; }));
  ASSERT_TRUE(eventually([&] { return rig.host->drained() >= 1; }));
  rig.capture.stop();
  EXPECT_EQ(capture_log(log),
            "[capture] устройство ввода: Ok(\"Fake Mic\")\n"
            "[capture] нулевой поток — рестарт стрима №1\n"
            "[capture] поток переоткрыт (рестарт №1)\n"
            "[capture] нулевой поток — рестарт стрима №2\n"
            "[capture] поток переоткрыт (рестарт №2)\n"
            "[capture] рестарты не помогли\n"
            "[capture] с начала записи тишина — микрофон не даёт сигнала\n");
  EXPECT_EQ(rig.events.named("rec-hint"),
            (std::vector<RecordingEventSink::Event>{{"rec-hint", "\"Микрофон молчит — запись без сигнала\""}}));
  auto opened = rig.host->opened_at();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_GE(opened[1] - opened[0], 2500ms);  // the grace period
  EXPECT_GE(opened[2] - opened[1], 1501ms);  // a further silent run on the reopened stream
}

TEST(CaptureWatchdog, SignalEarlyTurnsTheWatchdogOff) {
  Rig rig;
  // One second of speech, then five of digital silence.
  rig.host->set_script([](std::size_t, std::size_t i) -> std::optional<FakeBuffer> {
    if (i >= 600) return std::nullopt;
    return mono(480, i < 100 ? 0.1f : 0.0f);
  });
  LogCapture log;
  ASSERT_TRUE(rig.capture.start(false, rig.events));
  ASSERT_TRUE(eventually([&] { return rig.host->drained() == 1; }));
  rig.capture.stop();
  EXPECT_EQ(rig.host->opened().size(), 1u);
  EXPECT_TRUE(rig.events.named("rec-hint").empty());
}

TEST(CaptureWatchdog, FailedReopeningGivesUpWithTheHint) {
  Rig rig;
  rig.host->set_script(constant_script(400, 480, 0.0f));
  LogCapture log;
  ASSERT_TRUE(rig.capture.start(false, rig.events));
  rig.host->set_device({.present = false});
  ASSERT_TRUE(eventually([&] { return rig.events.named("rec-hint").size() == 1; }));
  rig.capture.stop();
  EXPECT_EQ(capture_log(log),
            "[capture] устройство ввода: Ok(\"Fake Mic\")\n"
            "[capture] нулевой поток — рестарт стрима №1\n"
            "[capture] рестарт №1 не удался: нет устройства ввода\n");
}

TEST(CaptureWatchdog, ReopenedStreamKeepsTheRecordingsRate) {
  Rig rig;
  // The first stream is silent; the reopened one speaks.
  rig.host->set_script([](std::size_t stream, std::size_t i) -> std::optional<FakeBuffer> {
    if (i >= (stream == 0 ? 3000u : 100u)) return std::nullopt;
    return mono(480, stream == 0 ? 0.0f : 0.1f);
  });
  LogCapture log;
  ASSERT_TRUE(rig.capture.start(false, rig.events));
  // The device now runs at another rate.
  rig.host->set_device({.config = f32_config(1, 44100)});
  ASSERT_TRUE(eventually([&] { return rig.host->drained() == 1; }));
  auto opened = rig.host->opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].sample_rate, 48000u);
  rig.capture.stop();
  EXPECT_NE(capture_log(log).find("[capture] рестарт помог, звук пошёл\n"), std::string::npos);
}

TEST(CaptureStreaming, CutsSegmentsAndKeepsTheTail) {
  Rig rig;
  // 100 ms buffers at 48 kHz: 3.4 s of speech, then 2.6 s of quiet.
  rig.host->set_script([](std::size_t, std::size_t i) -> std::optional<FakeBuffer> {
    if (i >= 60) return std::nullopt;
    return mono(4800, i < 34 ? 0.1f : 0.0f);
  });
  ASSERT_TRUE(rig.capture.start(true, rig.events));
  auto channel = rig.capture.take_segment_channel();
  ASSERT_TRUE(channel);
  EXPECT_FALSE(rig.capture.take_segment_channel());
  ASSERT_TRUE(eventually([&] { return rig.host->drained() == 1; }));
  auto recording = rig.capture.stop();
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->size(), 96000u);
  std::vector<std::size_t> segments;
  {
    auto sender = std::move(channel->first);  // the last sending end goes
  }
  while (auto segment = channel->second.receive()) segments.push_back(segment->size());
  // Cut at 4.0 s, when the quiet run reached 0.6 s.
  EXPECT_EQ(segments, std::vector<std::size_t>{64000});
  EXPECT_EQ(rig.capture.take_stream_tail().size(), 32000u);
  EXPECT_TRUE(rig.capture.take_stream_tail().empty());
}

TEST(StreamSegmenter, CutsAtTwelveSecondsOrAtAPause) {
  struct Case {
    const char* what;
    std::vector<float> levels;  // one 100 ms buffer each, at 48 kHz
    std::vector<std::size_t> cut_after;  // buffer counts at the cuts
  };
  auto run = [](double speech_s, double quiet_s) {
    std::vector<float> levels(static_cast<std::size_t>(std::lround(speech_s * 10)), 0.1f);
    levels.resize(levels.size() + static_cast<std::size_t>(std::lround(quiet_s * 10)), 0.0f);
    return levels;
  };
  const Case cases[] = {
      {"continuous speech", run(25, 0), {120, 240}},
      {"pause after 3.4 s", run(3.4, 1), {40}},
      {"pause early", run(1, 3), {35}},
      {"short pause", run(5, 0.5), {}},
  };
  for (const auto& c : cases) {
    StreamSegmenter segmenter;
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < c.levels.size(); ++i) {
      std::vector<float> buffer(4800, c.levels[i]);
      if (auto segment = segmenter.feed(buffer, 48000)) cuts.push_back(i + 1);
    }
    EXPECT_EQ(cuts, c.cut_after) << c.what;
  }
}

TEST(SilenceWatch, ReopensOnlyAfterTheGraceAndASilentRun) {
  using Step = SilenceWatch::Step;
  struct Case {
    const char* what;
    std::function<float(int ms)> level;  // level of the buffer ending at ms
    int first_reopen_ms;                 // -1: never within 6 s
  };
  const Case cases[] = {
      {"silent from the start", [](int) { return 0.0f; }, 2500},
      {"silent run starts late", [](int ms) { return ms < 2000 ? 0.001f : 0.0f; }, 3510},
      {"0.0005 is not near zero", [](int) { return 0.0005f; }, -1},
      {"signal then silence", [](int ms) { return ms == 100 ? 0.0041f : 0.0f; }, -1},
      {"0.004 is not signal", [](int ms) { return ms == 100 ? 0.004f : 0.0f; }, 2500},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    SilenceWatch watch;
    watch.reset(clock.now());
    int reopen_at = -1;
    for (int ms = 10; ms <= 6000 && reopen_at < 0; ms += 10) {
      clock.advance(10ms);
      const float level = c.level(ms);
      watch.note_level(level);
      if (watch.check(level, clock.now()).step == Step::Reopen) reopen_at = ms;
    }
    EXPECT_EQ(reopen_at, c.first_reopen_ms) << c.what;
  }
}

TEST(SilenceWatch, GivesUpAfterTwoRestartsAndAgainAfterSignalReturns) {
  using Step = SilenceWatch::Step;
  ManualClock clock;
  SilenceWatch watch;
  const auto recording = watch.reset(clock.now());
  auto tick = [&](float level, std::chrono::milliseconds by) {
    clock.advance(by);
    watch.note_level(level);
    return watch.check(level, clock.now());
  };
  for (std::uint32_t n = 1; n <= 2; ++n) {
    auto d = tick(0.0f, 3000ms);
    if (n == 1) d = tick(0.0f, 3000ms);  // the first call only starts the silent run
    ASSERT_EQ(d.step, Step::Reopen);
    EXPECT_EQ(d.restart, n);
    EXPECT_EQ(watch.begin_restart(recording), n);
    watch.reopened(recording);
    EXPECT_FALSE(watch.end_reopening(recording));
    EXPECT_EQ(tick(0.0f, 10ms).step, Step::None);
  }
  EXPECT_EQ(tick(0.0f, 1501ms).step, Step::GiveUp);
  EXPECT_EQ(tick(0.0f, 1501ms).step, Step::None);  // once given up, quiet
  // A buffer that is not near zero re-arms it; the next silent run gives up again.
  EXPECT_EQ(tick(0.001f, 10ms).step, Step::None);
  EXPECT_EQ(tick(0.0f, 10ms).step, Step::None);
  EXPECT_EQ(tick(0.0f, 1501ms).step, Step::GiveUp);
}

}  // namespace
}  // namespace talvane

namespace talvane {
namespace {

// The library with its calls written down; the first initialisation fails.
struct LibraryRig {
  std::vector<std::string> calls;
  int next_status = -9999;
  audio::LibraryLifetime library{[this] {
                                   calls.push_back("init");
                                   return std::exchange(next_status, 0);
                                 },
                                 [this] { calls.push_back("terminate"); }};
};

TEST(AudioLibrary, WatchedDevicesRenewedOnlyAfterUseOrChange) {
  LibraryRig rig;
  auto& library = rig.library;
  library.set_watched(true);
  EXPECT_NE(library.ensure_ready(), 0);
  EXPECT_FALSE(library.renewal_due());  // a failure is not retried in the background
  EXPECT_EQ(library.ensure_ready(), 0);  // but by the next start
  const auto first = library.generation();
  EXPECT_EQ(library.ensure_ready(), 0);  // ready: a start does not wait for a new listing
  EXPECT_TRUE(library.current(first));

  library.hold();  // a device found
  library.hold();  // and its stream
  library.devices_changed();
  EXPECT_FALSE(library.renewal_due());  // never under a running recording
  EXPECT_EQ(library.ensure_ready(), 0);
  EXPECT_TRUE(library.current(first));
  EXPECT_FALSE(library.release());
  EXPECT_TRUE(library.release());  // the recording is over
  EXPECT_TRUE(library.renewal_due());
  EXPECT_EQ(library.ensure_ready(), 0);
  EXPECT_FALSE(library.current(first));
  EXPECT_FALSE(library.renewal_due());
  const auto second = library.generation();

  library.devices_changed();  // a card plugged in while idle
  EXPECT_TRUE(library.renewal_due());
  EXPECT_EQ(library.ensure_ready(), 0);
  EXPECT_FALSE(library.current(second));
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"init", "init", "terminate", "init", "terminate", "init"}));
}

TEST(AudioLibrary, UnwatchedDevicesListedAfreshByEveryIdleStart) {
  LibraryRig rig;
  auto& library = rig.library;
  rig.next_status = 0;
  EXPECT_EQ(library.ensure_ready(), 0);
  const auto first = library.generation();
  library.hold();
  EXPECT_EQ(library.ensure_ready(), 0);  // a stream is open: kept as it is
  EXPECT_TRUE(library.current(first));
  EXPECT_TRUE(library.release());
  EXPECT_EQ(library.ensure_ready(), 0);  // nothing open: looked at afresh
  EXPECT_FALSE(library.current(first));
  const auto second = library.generation();
  EXPECT_EQ(library.ensure_ready(), 0);
  EXPECT_FALSE(library.current(second));
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"init", "terminate", "init", "terminate", "init"}));
}

// The watch on a stand-in for /dev/snd: the directory appears with the first
// card, nodes come and go, and the directory goes with the last card.
TEST(SoundDeviceWatch, SeesTheDirectoryAndItsNodesChange) {
  testing::TempDir parent("snd");
  const auto dir = parent / "snd";
  std::mutex lock;
  int changes = 0;
  auto watch = audio::SoundDeviceWatch::start(dir, 20ms, [&] {
    std::lock_guard guard(lock);
    ++changes;
  });
  ASSERT_TRUE(watch) << watch.error();
  auto changes_reach = [&](int count) {
    return eventually([&] {
      std::lock_guard guard(lock);
      return changes >= count;
    });
  };
  const std::function<void()> steps[] = {
      [&] { std::filesystem::create_directory(dir); },
      [&] { testing::write_text(dir / "pcmC1D0c", ""); },
      [&] { std::filesystem::permissions(dir / "pcmC1D0c", std::filesystem::perms::owner_all); },
      [&] { std::filesystem::remove(dir / "pcmC1D0c"); },
      [&] { std::filesystem::remove(dir); },
      [&] { std::filesystem::create_directory(dir); },  // watched again
      [&] { testing::write_text(dir / "controlC2", ""); },
  };
  int expected = 0;
  for (const auto& step : steps) {
    step();
    EXPECT_TRUE(changes_reach(++expected)) << "step " << expected;
  }
}

}  // namespace
}  // namespace talvane
