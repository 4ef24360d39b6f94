// Measures what the program's recognition adds to a bare whisper.cpp run.
//
//   bench_asr [MODEL] [SPEECH_DIR] [RUNS] [THREADS]
//
// On the same model and the same 16 kHz speech (bench_5s.f32 and
// bench_30s.f32 from tests/asr/make_test_speech.sh) it times
//   (a) whisper_full_with_state alone, with the program's decoding
//       parameters, on the whole input;
//   (b) transcribe: the voice-activity pass, the speech buffer, the same
//       whisper.cpp run and the confidence filter;
// and the voice-activity pass alone. It prints the medians, the ratio b/a
// and the voice-activity time as a share of the audio's length. Goals: b/a
// within 1.05 on speech-only input, voice activity under 1 % of the audio.
//
// The defaults are the "tiny"-sized scripted model, the speech the build
// generates (see tests/cmake/asr_models.cmake), 5 runs and, as the program
// runs, one whisper.cpp thread per online logical processor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/asr.h"
#include "blocks/asr_whisper.h"
#include "tools/bench_support.h"

namespace {

using namespace talvane::bench_support;

void quiet_whisper_log(ggml_log_level, const char*, void*) {}

}  // namespace

int main(int argc, char** argv) {
  const std::string model = argc > 1 ? argv[1] : TALVANE_BENCH_MODEL;
  const std::string speech_dir = argc > 2 ? argv[2] : TALVANE_TEST_SPEECH_DIR;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const int threads = argc > 4 ? std::max(1, std::atoi(argv[4])) : talvane::online_processors();

  whisper_log_set(quiet_whisper_log, nullptr);
  talvane::SpeechModels ours(threads);
  if (auto acquired = ours.acquire(model, false); !acquired) {
    std::fprintf(stderr, "bench_asr: %s\n", acquired.error().c_str());
    return 1;
  }
  BareWhisper bare(model, threads);
  if (!bare.state) {
    std::fprintf(stderr, "bench_asr: cannot load %s\n", model.c_str());
    return 1;
  }

  std::printf("model %s, %d threads, median of %d runs after one warm-up\n", model.c_str(), threads, runs);
  std::printf("%6s %12s %12s %8s %10s %10s\n", "audio", "bare ms", "ours ms", "b/a", "VAD ms", "VAD share");
  for (const char* name : {"bench_5s", "bench_30s"}) {
    auto samples = read_samples(speech_dir + "/" + name + ".f32");
    const double audio_ms = static_cast<double>(samples.size()) / 16.0;

    bare.run(samples);
    (void)ours.transcribe(samples, "ru");
    std::vector<double> bare_ms, ours_ms, vad_ms;
    std::string text;
    for (int i = 0; i < runs; ++i) {
      bare_ms.push_back(bare.run(samples));

      auto start = Clock::now();
      auto result = ours.transcribe(samples, "ru");
      ours_ms.push_back(ms_since(start));
      if (result) text = result->text;

      start = Clock::now();
      (void)ours.find_speech(samples);
      vad_ms.push_back(ms_since(start));
    }
    double a = median(bare_ms), b = median(ours_ms), v = median(vad_ms);
    std::printf("%5.0fs %12.1f %12.1f %8.3f %10.1f %9.2f%%\n", audio_ms / 1000.0, a, b, b / a, v,
                100.0 * v / audio_ms);
    std::fprintf(stderr, "  text: %s\n", text.c_str());
  }
  return 0;
}
