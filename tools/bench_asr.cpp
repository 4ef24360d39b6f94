// Measures what the program's recognition and its build add to a bare
// whisper.cpp run, on a quiet machine and, with --busy, on a busy one.
//
//   bench_asr [--busy N] [MODEL] [SPEECH_DIR] [RUNS] [THREADS]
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
// --busy N then starts N processes that spin at normal priority (as a build
// beside the dictation would), measures the same rounds again and prints
// both figures and busy / quiet for (a) and (b). Goal: (b) on 5 s of speech
// at most 3 times its quiet time with one loop per processor.
//
// The defaults are the "tiny"-sized scripted model, the speech the build
// generates (see tests/cmake/asr_models.cmake), 5 rounds after one warm-up;
// (a) and (c) get the program's thread count on a quiet machine, (b) chooses
// its own for each run as the program does. THREADS fixes all three.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "blocks/asr/asr.h"
#include "blocks/asr/whisper.h"
#include "tools/bare_release.h"
#include "tools/bench_support.h"

namespace {

using namespace talvane::bench_support;

void quiet_whisper_log(ggml_log_level, const char*, void*) {}

// N processes that spin until the benchmark ends them (or dies).
class BusyLoops {
 public:
  explicit BusyLoops(int n) {
    for (int i = 0; i < n; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  int count() const { return static_cast<int>(pids_.size()); }

 private:
  std::vector<pid_t> pids_;
};

struct Medians {
  double release = 0, ours = 0;
};

struct Bench {
  talvane::SpeechModels& ours;
  BareWhisper& in_build;
  BareRelease& release;
  std::string speech_dir;
  int runs;

  // ours chooses its threads from the load of a span with nothing of the
  // benchmark running in it (the bare program is another process).
  std::expected<talvane::RecognitionResult, std::string> transcribe(const std::vector<float>& samples,
                                                                   double* ms) {
    ours.start_load_window();
    std::this_thread::sleep_for(talvane::kMinLoadWindow);
    auto start = Clock::now();
    auto result = ours.transcribe(samples, "ru");
    *ms = ms_since(start);
    return result;
  }

  std::vector<Medians> table(const char* heading) {
    std::printf("%s\n%6s %11s %11s %11s %7s %7s %9s %10s %8s\n", heading, "audio", "release ms", "ours ms",
                "in-build ms", "b/a", "c/a", "VAD ms", "VAD share", "threads");
    std::vector<Medians> medians;
    for (const char* name : {"bench_5s", "bench_30s"}) {
      const std::string path = speech_dir + "/" + name + ".f32";
      auto samples = read_samples(path);
      const double audio_ms = static_cast<double>(samples.size()) / 16.0;

      std::string release_text, text;
      double ignored = 0;
      release.run(path);
      (void)transcribe(samples, &ignored);
      in_build.run(samples);
      std::vector<double> release_ms, ours_ms, in_build_ms, vad_ms, threads;
      for (int i = 0; i < runs; ++i) {
        release_ms.push_back(release.run(path, &release_text));

        double ms = 0;
        auto result = transcribe(samples, &ms);
        ours_ms.push_back(ms);
        threads.push_back(ours.last_decoding_threads());
        if (result) text = result->text;

        in_build_ms.push_back(in_build.run(samples));

        auto start = Clock::now();
        (void)ours.find_speech(samples);
        vad_ms.push_back(ms_since(start));
      }
      const double a = median(release_ms), b = median(ours_ms), c = median(in_build_ms), v = median(vad_ms);
      std::printf("%5.0fs %11.1f %11.1f %11.1f %7.3f %7.3f %9.1f %9.2f%% %8.1f\n", audio_ms / 1000.0, a, b, c, b / a,
                  c / a, v, 100.0 * v / audio_ms, median(threads));
      std::fflush(stdout);
      std::fprintf(stderr, "  release: %s\n  ours:    %s\n", release_text.c_str(), text.c_str());
      medians.push_back({a, b});
    }
    return medians;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int busy = 0;
  std::vector<const char*> args(argv + 1, argv + argc);
  if (args.size() >= 2 && std::strcmp(args[0], "--busy") == 0) {
    busy = std::max(1, std::atoi(args[1]));
    args.erase(args.begin(), args.begin() + 2);
  }
  const std::string model = args.size() > 0 ? args[0] : TALVANE_BENCH_MODEL;
  const std::string speech_dir = args.size() > 1 ? args[1] : TALVANE_TEST_SPEECH_DIR;
  const int runs = args.size() > 2 ? std::max(1, std::atoi(args[2])) : 5;
  const int fixed_threads = args.size() > 3 ? std::max(1, std::atoi(args[3])) : 0;
  const int threads = fixed_threads > 0 ? fixed_threads : talvane::decoding_threads();

  whisper_log_set(quiet_whisper_log, nullptr);
  talvane::use_recognition_backend_dir(TALVANE_GGML_BACKEND_DIR);
  talvane::SpeechModels ours(fixed_threads);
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

  std::printf("model %s, %d threads for the bare runs, %s for ours, median of %d rounds after one warm-up\n",
              model.c_str(), threads, fixed_threads > 0 ? "the same" : "chosen per run", runs);
  Bench bench{ours, in_build, release, speech_dir, runs};
  const auto quiet = bench.table("quiet:");
  if (busy == 0) return 0;

  std::vector<Medians> loaded;
  {
    BusyLoops loops(busy);
    char heading[64];
    std::snprintf(heading, sizeof heading, "with %d busy loops:", loops.count());
    loaded = bench.table(heading);
  }
  std::printf("busy / quiet:\n%6s %11s %11s\n", "audio", "release", "ours");
  const char* names[] = {"5s", "30s"};
  for (std::size_t i = 0; i < quiet.size(); ++i)
    std::printf("%6s %11.2f %11.2f\n", names[i], loaded[i].release / quiet[i].release, loaded[i].ours / quiet[i].ours);
  return 0;
}
