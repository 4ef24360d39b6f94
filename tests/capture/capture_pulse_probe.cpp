// Records through the program's own capture code and the system's sound
// service, for the PulseAudio integration test (tests/capture/capture_pulse.sh).
//   capture_pulse_probe speech SECONDS  records that long, prints the
//                                       recording's length and level at 16 kHz
//   capture_pulse_probe silence         records until rec-hint arrives (or
//                                       20 s pass); exit 0 when it did
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "blocks/capture/capture.h"
#include "blocks/capture/signal.h"

using namespace talvane;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  RecordingEventSink events;
  Capture capture(audio::system_audio_host());
  auto started = capture.start(false, events);
  if (!started || !*started) {
    std::fprintf(stderr, "probe: capture did not start: %s\n", started ? "already running" : started.error().c_str());
    return 2;
  }
  if (mode == "speech") {
    const double seconds = argc > 2 ? std::stod(argv[2]) : 3.0;
    // How long the stream took to deliver its first audio: a late start, not
    // lost audio, when the recording comes out short.
    const auto begun = std::chrono::steady_clock::now();
    const auto until = begun + std::chrono::duration<double>(seconds);
    long first_audio_ms = -1;
    while (std::chrono::steady_clock::now() < until) {
      if (first_audio_ms < 0 && capture.recording_seconds() > 0)
        first_audio_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun)
                             .count();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto recording = capture.stop();
    const std::size_t n = recording ? recording->size() : 0;
    std::size_t loud_windows = 0;
    for (std::size_t from = 0; recording && from + 1600 <= n; from += 1600)
      if (buffer_level(std::span(*recording).subspan(from, 1600)) > 0.01f) ++loud_windows;
    std::printf("samples=%zu seconds=%.2f level=%.4f loud_windows=%zu level_events=%zu first_audio_ms=%ld\n", n,
                n / 16000.0, recording ? buffer_level(*recording) : 0.0f, loud_windows, events.named("rec-level").size(),
                first_audio_ms);
    return 0;
  }
  if (mode == "silence") {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (events.named("rec-hint").empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    capture.stop();
    const bool hinted = !events.named("rec-hint").empty();
    std::printf("hint=%s\n", hinted ? events.named("rec-hint").front().payload.c_str() : "none");
    return hinted ? 0 : 1;
  }
  std::fprintf(stderr, "usage: capture_pulse_probe speech SECONDS | silence\n");
  return 2;
}
