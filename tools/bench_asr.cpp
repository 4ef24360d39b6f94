// Measures what the program's recognition and its build add to a bare
// whisper.cpp run.
//
//   bench_asr [MODEL] [SPEECH_DIR] [RUNS] [THREADS]
//
// On the same model and the same 16 kHz speech (bench_5s.f32 and
// bench_30s.f32 from tests/asr/make_test_speech.sh) it times, in turn within
// each round so a busy machine weighs on all of them alike,
//   (a) the bare run built with whisper.cpp's own Release flags
//       (tools/bare_whisper, a separate program): whisper_full_with_state
//       alone with the program's decoding parameters on the whole input;
//   (b) transcribe: the voice-activity pass, the speech buffer, the
//       whisper.cpp run and the confidence filter, in this program's build;
//   (c) the same bare run as (a) inside this program, so with this build's
//       flags;
// and the voice-activity pass alone. It prints the medians, the ratios b/a
// (everything the program adds) and c/a (what its build flags add) and the
// voice-activity time as a share of the audio's length. Goals: b/a within
// 1.05 on speech-only input, voice activity under 1 % of the audio.
//
// The defaults are the "tiny"-sized scripted model, the speech the build
// generates (see tests/cmake/asr_models.cmake), 5 rounds after one warm-up
// and the program's own whisper.cpp thread count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/asr.h"
#include "blocks/asr_whisper.h"
#include "tools/bare_release.h"
#include "tools/bench_support.h"

namespace {

using namespace talvane::bench_support;

void quiet_whisper_log(ggml_log_level, const char*, void*) {}

}  // namespace

int main(int argc, char** argv) {
  const std::string model = argc > 1 ? argv[1] : TALVANE_BENCH_MODEL;
  const std::string speech_dir = argc > 2 ? argv[2] : TALVANE_TEST_SPEECH_DIR;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const int threads = argc > 4 ? std::max(1, std::atoi(argv[4])) : talvane::decoding_threads();

  whisper_log_set(quiet_whisper_log, nullptr);
  talvane::SpeechModels ours(threads);
  if (auto acquired = ours.acquire(model, false); !acquired) {
    std::fprintf(stderr, "bench_asr: %s\n", acquired.error().c_str());
    return 1;
  }
  BareWhisper in_build(model, threads);
  if (!in_build.state) {
    std::fprintf(stderr, "bench_asr: cannot load %s\n", model.c_str());
    return 1;
  }
  BareRelease release(model, threads);

  std::printf("model %s, %d threads, median of %d rounds after one warm-up\n", model.c_str(), threads, runs);
  std::printf("%6s %11s %11s %11s %7s %7s %9s %10s\n", "audio", "release ms", "ours ms", "in-build ms", "b/a",
              "c/a", "VAD ms", "VAD share");
  for (const char* name : {"bench_5s", "bench_30s"}) {
    const std::string path = speech_dir + "/" + name + ".f32";
    auto samples = read_samples(path);
    const double audio_ms = static_cast<double>(samples.size()) / 16.0;

    std::string release_text, text;
    release.run(path);
    (void)ours.transcribe(samples, "ru");
    in_build.run(samples);
    std::vector<double> release_ms, ours_ms, in_build_ms, vad_ms;
    for (int i = 0; i < runs; ++i) {
      release_ms.push_back(release.run(path, &release_text));

      auto start = Clock::now();
      auto result = ours.transcribe(samples, "ru");
      ours_ms.push_back(ms_since(start));
      if (result) text = result->text;

      in_build_ms.push_back(in_build.run(samples));

      start = Clock::now();
      (void)ours.find_speech(samples);
      vad_ms.push_back(ms_since(start));
    }
    const double a = median(release_ms), b = median(ours_ms), c = median(in_build_ms), v = median(vad_ms);
    std::printf("%5.0fs %11.1f %11.1f %11.1f %7.3f %7.3f %9.1f %9.2f%%\n", audio_ms / 1000.0, a, b, c, b / a, c / a,
                v, 100.0 * v / audio_ms);
    std::fflush(stdout);
    std::fprintf(stderr, "  release: %s\n  ours:    %s\n", release_text.c_str(), text.c_str());
  }
  return 0;
}
