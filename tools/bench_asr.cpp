// Measures what the program's recognition and its build add to a bare
// whisper.cpp run, on a quiet machine and, with --busy, on a busy one.
//
//   bench_asr [--busy N | --scenarios [N]] [MODEL] [SPEECH_DIR] [RUNS] [THREADS]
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
// --scenarios [N] instead measures recognition on bench_5s beside N busy
// loops (one per processor by default) placed in turn: none; in this
// session; each in a session of its own; the same at nice 10; in a cpu
// cgroup held to half the processors (skipped with the reason where no
// cgroup can be made). In each it times the program's own choice beside
// every fixed thread count from 1 to the quiet count, in a rotating order
// within each round (one warm-up round before the first), and prints the
// medians (3 rounds unless RUNS is given; a count over 3 times the fastest
// is measured once),
// the threads chosen, what the choice itself costs, and a table of ours
// against the best fixed count. Goal: ours within 1.2 times the best fixed
// count in each.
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
#include <memory>
#include <string>
#include <thread>
#include <vector>


#include "blocks/asr/asr.h"
#include "blocks/asr/whisper.h"
#include "tools/bare_release.h"
#include "tools/bench_load.h"
#include "tools/bench_support.h"

namespace {

using namespace talvane::bench_support;

void quiet_whisper_log(ggml_log_level, const char*, void*) {}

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

// --scenarios: ours beside every fixed thread count, on bench_5s, per load.
struct Scenario {
  std::string name;
  double ours_ms = 0, ours_threads = 0, decide_ms = 0;
  std::vector<double> fixed_ms;  // by thread count from 1
  std::string skipped;
};

class Scenarios {
 public:
  Scenarios(const std::string& model, std::vector<float> samples, int runs)
      : samples_(std::move(samples)), runs_(runs), ours_(0) {
    quiet_ = talvane::decoding_threads();
    load(ours_, model);
    for (int threads = 1; threads <= quiet_; ++threads) {
      fixed_.push_back(std::make_unique<talvane::SpeechModels>(threads));
      load(*fixed_.back(), model);
    }
  }

  Scenario measure(std::string name) {
    Scenario row{std::move(name)};
    std::printf("%s (load average %s)\n", row.name.c_str(), load_average().c_str());
    std::fflush(stdout);
    const std::size_t entries = fixed_.size() + 1;
    std::vector<std::vector<double>> ms(entries);
    std::vector<double> threads, decide;
    if (!warm_) {
      for (std::size_t e = 0; e < entries; ++e) run(model_at(e));
      warm_ = true;
    }
    for (int round = 0; round < runs_; ++round) {
      // A different first entry each round, so a disturbance weighs on all
      // alike. A count that took over 3 times the fastest is measured once:
      // it is not the best, and beside busy loops it may take a minute.
      double fastest = 1e300;
      for (const auto& times : ms)
        for (double t : times) fastest = std::min(fastest, t);
      for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t e = (i + static_cast<std::size_t>(round)) % entries;
        if (e > 0 && !ms[e].empty() && ms[e].front() > 3 * fastest) continue;
        ms[e].push_back(run(model_at(e)));
        if (e == 0) threads.push_back(ours_.last_decoding_threads());
      }
      decide.push_back(decision_ms());
    }
    row.ours_ms = median(ms[0]);
    row.ours_threads = median(threads);
    row.decide_ms = median(decide);
    std::printf("  ours %.0f ms (%.0f threads; the choice %.1f ms)\n  fixed:", row.ours_ms, row.ours_threads,
                row.decide_ms);
    for (std::size_t e = 1; e < entries; ++e) {
      row.fixed_ms.push_back(median(ms[e]));
      std::printf(" %zu: %.0f%s", e, row.fixed_ms.back(), ms[e].size() == 1 && runs_ > 1 ? "*" : "");
    }
    std::printf(" ms (* measured once)\n");
    std::fflush(stdout);
    return row;
  }

  int quiet() const { return quiet_; }

 private:
  static void load(talvane::SpeechModels& models, const std::string& model) {
    if (auto acquired = models.acquire(model, false); !acquired) {
      std::fprintf(stderr, "bench_asr: %s\n", acquired.error().c_str());
      std::exit(1);
    }
  }
  talvane::SpeechModels& model_at(std::size_t e) { return e == 0 ? ours_ : *fixed_[e - 1]; }

  double run(talvane::SpeechModels& models) {
    models.start_load_window();
    std::this_thread::sleep_for(talvane::kMinLoadWindow);
    auto start = Clock::now();
    (void)models.transcribe(samples_, "ru");
    return ms_since(start);
  }

  // What choosing the count costs, the load window's wait left out.
  double decision_ms() {
    ours_.start_load_window();
    std::this_thread::sleep_for(talvane::kMinLoadWindow);
    auto start = Clock::now();
    (void)ours_.decoding_threads_now();
    return ms_since(start);
  }

  static std::string load_average() {
    auto text = talvane::fs::read_file("/proc/loadavg");
    return text ? text->substr(0, text->find(' ', text->find(' ', text->find(' ') + 1) + 1)) : "?";
  }

  std::vector<float> samples_;
  int runs_;
  int quiet_ = 1;
  bool warm_ = false;
  talvane::SpeechModels ours_;
  std::vector<std::unique_ptr<talvane::SpeechModels>> fixed_;
};

int run_scenarios(const std::string& model, const std::string& speech_dir, int loops, int runs) {
  Scenarios bench(model, read_samples(speech_dir + "/bench_5s.f32"), runs);
  std::printf("model %s, bench_5s, %d busy loops, median of %d rounds; fixed counts 1 to %d\n",
              model.c_str(), loops, runs, bench.quiet());
  std::vector<Scenario> rows;
  rows.push_back(bench.measure("quiet"));
  {
    BusyLoops busy(loops, LoopPlace::SameSession);
    rows.push_back(bench.measure(std::to_string(loops) + " busy loops in the same session"));
  }
  {
    BusyLoops busy(loops, LoopPlace::OwnSession);
    rows.push_back(bench.measure(std::to_string(loops) + " busy loops in their own session"));
  }
  {
    BusyLoops busy(loops, LoopPlace::OwnSessionNice10);
    rows.push_back(bench.measure(std::to_string(loops) + " busy loops at nice 10 in their own session"));
  }
  {
    const double half = talvane::online_processors() / 2.0;
    HeldCgroup cgroup(half);
    char name[96];
    std::snprintf(name, sizeof name, "%d busy loops in a cgroup held to %g processors", loops, half);
    if (cgroup.error.empty()) {
      BusyLoops busy(loops, LoopPlace::HeldCgroup, &cgroup);
      rows.push_back(bench.measure(name));
    } else {
      std::printf("%s: skipped: %s\n", name, cgroup.error.c_str());
      rows.push_back(Scenario{name, 0, 0, 0, {}, cgroup.error});
    }
  }

  std::printf("\n| load beside the recognition | ours (threads chosen) | best fixed count | ours / best | %d threads |\n"
              "|---|---|---|---|---|\n", bench.quiet());
  for (const auto& row : rows) {
    if (!row.skipped.empty()) {
      std::printf("| %s | skipped: %s | | | |\n", row.name.c_str(), row.skipped.c_str());
      continue;
    }
    const auto best = std::min_element(row.fixed_ms.begin(), row.fixed_ms.end());
    std::printf("| %s | %.2f s (%.0f) | %.2f s (%ld) | %.2f | %.2f s |\n", row.name.c_str(), row.ours_ms / 1000,
                row.ours_threads, *best / 1000, static_cast<long>(best - row.fixed_ms.begin()) + 1, row.ours_ms / *best,
                row.fixed_ms.back() / 1000);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int busy = 0, scenario_loops = 0;
  std::vector<const char*> args(argv + 1, argv + argc);
  if (args.size() >= 2 && std::strcmp(args[0], "--busy") == 0) {
    busy = std::max(1, std::atoi(args[1]));
    args.erase(args.begin(), args.begin() + 2);
  } else if (args.size() >= 1 && std::strcmp(args[0], "--scenarios") == 0) {
    scenario_loops = talvane::online_processors();
    args.erase(args.begin());
    if (!args.empty() && std::atoi(args[0]) > 0) {
      scenario_loops = std::atoi(args[0]);
      args.erase(args.begin());
    }
  }
  const std::string model = args.size() > 0 ? args[0] : TALVANE_BENCH_MODEL;
  const std::string speech_dir = args.size() > 1 ? args[1] : TALVANE_TEST_SPEECH_DIR;
  const int runs = args.size() > 2 ? std::max(1, std::atoi(args[2])) : 5;
  const int fixed_threads = args.size() > 3 ? std::max(1, std::atoi(args[3])) : 0;
  const int threads = fixed_threads > 0 ? fixed_threads : talvane::decoding_threads();

  whisper_log_set(quiet_whisper_log, nullptr);
  talvane::use_recognition_backend_dir(TALVANE_GGML_BACKEND_DIR);
  if (scenario_loops > 0) return run_scenarios(model, speech_dir, scenario_loops, args.size() > 2 ? runs : 3);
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
