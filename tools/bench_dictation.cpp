// Measures the latency a user feels at both ends of a dictation.
//
// Start: from the first hotkey press to the first captured sample, with the
// system's default input (run it with a sound source, for example under
// tools/test_microphone.sh). The dictation starts as in the program (the
// toggle, the capture on PortAudio); only the pill is a stand-in. Each press
// comes a few seconds after the last recording ended, as a user's next
// dictation would. Beside it, alternating, the bare PortAudio program
// (tools/bare_portaudio.cpp): initialise, open and start until the first
// buffer, and the same on an initialised library. Goal: at most 50 ms.
//
// End: from the second hotkey press to the paste keystroke, one-shot and
// streaming, compared with a bare whisper.cpp run on the same audio, built
// with whisper.cpp's own Release flags (tools/bare_whisper).
//
//   bench_dictation [MODEL] [SPEECH_DIR] [RUNS]
//   bench_dictation --start [RUNS]      the start only
//
// The dictation runs as in the program (the toggle, the finishing task on
// the runtime's blocking pool, the process's speech-model slots, the paste
// handed to a "main thread" that waits the 120 ms paste delay); only the
// microphone, the clipboard and the keystroke are stand-ins. The recording
// is the generated speech (bench_5s.f32, bench_30s.f32). In streaming mode
// the audio goes through the capture's segmenter as if spoken, and the
// second press comes once the worker has recognised the segments cut so
// far, as it would have while the user spoke. Polishing is off.
//
// The bare runs alternate with the dictations, so a busy machine weighs on
// both alike. Printed per recording and mode: the bare run, the latency, the
// recognition that ran after the second press within that latency (timed
// inside the same dictation, so a busy machine shows in both), what the
// pipeline added to that recognition, and the ratio latency / bare run.
// Goals: the latency is at most the bare run + 170 ms (the 120 ms paste
// delay + 50 ms); a 30 s streaming dictation is pasted within 1 s of the
// second press.
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "blocks/asr/asr.h"
#include "blocks/capture/capture.h"
#include "blocks/capture/signal.h"
#include "blocks/dictation/dictation.h"
#include "blocks/dictation/paste.h"
#include "platform/audio_input.h"
#include "platform/runtime.h"
#include "tools/bare_release.h"
#include "tools/bench_support.h"

namespace {

using namespace talvane;
using namespace talvane::bench_support;

struct NoClipboard : Clipboard {
  std::expected<void, std::string> set_text(std::string_view) override { return {}; }
};

// Notes the instant of the paste keystroke.
struct TimedKeystroke : PasteKeystroke {
  std::mutex lock;
  std::condition_variable posted_cv;
  std::optional<Clock::time_point> posted;
  std::expected<void, std::string> post() override {
    std::lock_guard guard(lock);
    posted = Clock::now();
    posted_cv.notify_all();
    return {};
  }
  Clock::time_point wait() {
    std::unique_lock guard(lock);
    posted_cv.wait(guard, [&] { return posted.has_value(); });
    auto at = *posted;
    posted.reset();
    return at;
  }
};

// Counts the "chunk" events of the streaming worker.
struct ChunkCounter : EventSink {
  std::mutex lock;
  std::condition_variable changed;
  int chunks = 0;
  std::expected<void, std::string> emit_all(std::string_view, std::string_view payload) override {
    if (payload.find(R"("stage":"chunk")") != std::string_view::npos) {
      std::lock_guard guard(lock);
      ++chunks;
      changed.notify_all();
    }
    return {};
  }
  void wait_for(int count) {
    std::unique_lock guard(lock);
    changed.wait_for(guard, std::chrono::seconds(60), [&] { return chunks >= count; });
  }
};

struct Bench {
  std::string model;
  Dictation dictation;
  ChunkCounter events;
  std::shared_ptr<TimedKeystroke> keystroke = std::make_shared<TimedKeystroke>();
  PasteDesk paste_desk;
  Clock::time_point now = Clock::now();
  // Milliseconds of recognition since the second press.
  std::mutex timing_lock;
  bool after_press = false;
  double recognition_ms = 0;

  // The recording in progress.
  bool stream = false;
  bool recording = false;
  std::vector<float> samples;
  std::vector<float> tail;
  std::optional<SegmentSender> capture_sender;

  Bench() {
    paste_desk.clipboard = std::make_shared<NoClipboard>();
    paste_desk.keystroke = keystroke;
    paste_desk.run_on_main_thread = [](std::function<void()> work) -> std::expected<void, std::string> {
      std::thread(std::move(work)).detach();
      return {};
    };
  }

  DictationDesk desk() {
    DictationDesk d;
    d.events = &events;
    d.load_config = [this] {
      Config c = default_config();
      c.whisper_model_path = model;
      c.language = "ru";
      c.use_gpu = false;
      c.stream_asr = stream;
      c.polish_enabled = false;
      c.auto_paste = true;
      c.enter_finishes = false;
      c.esc_cancels = false;
      return c;
    };
    d.now = [this] { return now; };
    d.file_job_running = [] { return false; };
    d.show_pill = [] {};
    d.hide_pill = [] {};
    d.capture.start = [this](bool, EventSink&) -> std::expected<bool, std::string> {
      // As the real capture does; the pause keeps the bare program's run,
      // another process, out of the span recognition measures the load over.
      start_processor_load_window();
      std::this_thread::sleep_for(kMinLoadWindow);
      recording = true;
      return true;
    };
    d.capture.stop = [this] {
      recording = false;
      capture_sender.reset();
      return std::optional<std::vector<float>>(samples);
    };
    d.capture.is_recording = [this] { return recording; };
    d.capture.recording_seconds = [this] { return samples.size() / 16000.0; };
    d.capture.take_segment_channel = [this] {
      auto [sender, receiver] = make_channel<std::vector<float>>();
      capture_sender = sender;
      return std::optional(std::make_pair(std::move(sender), std::move(receiver)));
    };
    d.capture.take_stream_tail = [this] { return tail; };
    d.recognizer = default_recognizer();
    d.recognizer.transcribe = [this](std::span<const float> audio, const std::string& language,
                                     const std::optional<std::string>& prompt) {
      const auto start = Clock::now();
      auto result = transcribe(audio, language, prompt);
      std::lock_guard guard(timing_lock);
      if (after_press) recognition_ms += ms_since(start);
      return result;
    };
    d.api_key = [] { return std::optional<std::string>(); };
    d.may_post_keys = [] { return true; };
    d.paste = [this](std::string text, bool keys) {
      return run_paste_on_main_thread(paste_desk, std::move(text), keys, PasteCaller::Dictation);
    };
    d.spawn_task = [](std::function<void()> task) { runtime::spawn_blocking(std::move(task)); };
    d.spawn_detached = [](std::function<void()> body) { body(); };
    return d;
  }

  void press() {
    now += std::chrono::seconds(1);
    dictation.toggle(desk());
  }

  struct Timing {
    double latency_ms = 0;
    double recognition_ms = 0;
  };

  // One dictation of `audio`, timed from the second press.
  Timing dictate(const std::vector<float>& audio, bool streaming) {
    stream = streaming;
    samples = audio;
    tail.clear();
    press();
    if (streaming) {
      StreamSegmenter segmenter;
      int sent = 0;
      for (std::size_t at = 0; at < audio.size(); at += 160) {
        std::span<const float> buffer(audio.data() + at, std::min<std::size_t>(160, audio.size() - at));
        if (auto segment = segmenter.feed(buffer, 16000.0)) {
          (void)capture_sender->send(std::move(*segment));
          ++sent;
        }
      }
      tail = segmenter.take_uncut(audio);
      int before = 0;
      {
        std::lock_guard guard(events.lock);
        before = events.chunks;
      }
      events.wait_for(before + sent);
    }
    {
      std::lock_guard guard(timing_lock);
      after_press = true;
      recognition_ms = 0;
    }
    const auto second_press = Clock::now();
    press();
    const double latency = std::chrono::duration<double, std::milli>(keystroke->wait() - second_press).count();
    std::lock_guard guard(timing_lock);
    after_press = false;
    return {latency, recognition_ms};
  }
};

struct NoEvents : EventSink {
  std::expected<void, std::string> emit_all(std::string_view, std::string_view) override { return {}; }
};

// One run of the bare PortAudio program: {initialise + open, open} in
// milliseconds until the first buffer; none when it failed.
std::optional<std::pair<double, double>> bare_portaudio_start() {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // ALSA's and JACK's messages
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::string program = TALVANE_BARE_PORTAUDIO;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  const bool spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  FILE* reply = ::fdopen(out[0], "r");
  double cold = -1, warm = -1;
  const bool read = reply && std::fscanf(reply, "%lf %lf", &cold, &warm) == 2;
  if (reply) std::fclose(reply);
  int status = 0;
  if (spawned) ::waitpid(pid, &status, 0);
  if (!spawned || !read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::make_pair(cold, warm);
}

// The first press to the first captured sample, `runs` times after one
// warm-up, beside the bare PortAudio start. False when there is no input.
bool bench_start(int runs) {
  Dictation dictation;
  NoEvents events;
  auto now = Clock::now();
  DictationDesk desk;
  desk.events = &events;
  desk.load_config = [] {
    Config c = default_config();
    c.stream_asr = false;
    c.enter_finishes = false;
    c.esc_cancels = false;
    return c;
  };
  desk.now = [&now] { return now; };
  desk.file_job_running = [] { return false; };
  desk.show_pill = [] {};
  desk.hide_pill = [] {};
  desk.capture = process_capture();
  desk.spawn_detached = [](std::function<void()> body) { body(); };
  audio::prepare_system_audio();

  std::printf("start: first press to the first captured sample, median of %d runs after one warm-up\n", runs);
  std::vector<double> bare_cold, bare_warm, ours;
  for (int i = 0; i <= runs; ++i) {
    const auto bare = bare_portaudio_start();
    // The last recording ended a while ago: the library was renewed.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    now += std::chrono::seconds(5);
    const auto press = Clock::now();
    dictation.toggle(desk);
    const auto limit = press + std::chrono::seconds(5);
    while (!(desk.capture.recording_seconds() > 0) && Clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double lag = ms_since(press);
    const bool recorded = desk.capture.recording_seconds() > 0;
    now += std::chrono::seconds(1);
    dictation.cancel(desk);
    if (!bare || !recorded) {
      std::printf("no input device: the start is not measured\n");
      return false;
    }
    if (i == 0) continue;
    bare_cold.push_back(bare->first);
    bare_warm.push_back(bare->second);
    ours.push_back(lag);
  }
  std::printf("%28s %28s %20s\n", "bare: initialise+open ms", "bare: open (initialised) ms", "press to sample ms");
  std::printf("%28.1f %28.1f %20.1f\n", median(bare_cold), median(bare_warm), median(ours));
  std::printf("press to sample, every run:");
  for (double ms : ours) std::printf(" %.1f", ms);
  std::printf("\n\n");
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--start") {
    return bench_start(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5) ? 0 : 1;
  }
  const std::string model = argc > 1 ? argv[1] : TALVANE_BENCH_MODEL;
  const std::string speech_dir = argc > 2 ? argv[2] : TALVANE_TEST_SPEECH_DIR;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  bench_start(runs);

  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  use_recognition_backend_dir(TALVANE_GGML_BACKEND_DIR);
  if (auto acquired = acquire_speech_model(model, false); !acquired) {
    std::fprintf(stderr, "bench_dictation: %s\n", acquired.error().c_str());
    return 1;
  }
  BareRelease bare(model, decoding_threads());
  Bench bench;
  bench.model = model;

  std::printf("model %s, %d threads, median of %d runs after one warm-up; latency: second press to paste keystroke\n",
              model.c_str(), decoding_threads(), runs);
  std::printf("%6s %10s %10s %12s %14s %12s %8s\n", "audio", "mode", "bare ms", "latency ms", "recognition ms",
              "added ms", "ratio");
  for (const char* name : {"bench_5s", "bench_30s"}) {
    const std::string path = speech_dir + "/" + name + ".f32";
    const auto audio = read_samples(path);
    bare.run(path);
    for (bool streaming : {false, true}) {
      bench.dictate(audio, streaming);
      std::vector<double> bare_ms, latency, recognition, added;
      for (int i = 0; i < runs; ++i) {
        bare_ms.push_back(bare.run(path));
        const auto timing = bench.dictate(audio, streaming);
        latency.push_back(timing.latency_ms);
        recognition.push_back(timing.recognition_ms);
        added.push_back(timing.latency_ms - timing.recognition_ms);
      }
      const double a = median(bare_ms), b = median(latency);
      std::printf("%5.0fs %10s %10.1f %12.1f %14.1f %12.1f %8.3f\n", audio.size() / 16000.0,
                  streaming ? "streaming" : "one-shot", a, b, median(recognition), median(added), b / a);
      std::fflush(stdout);
    }
  }
  return 0;
}
