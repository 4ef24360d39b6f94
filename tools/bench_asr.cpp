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
// session; in one session of their own; the same at nice 10; each in a
// session of its own; N/2 of them (half the processors busy); each in a
// session of its own pinned to the first half of the processors; N bursty
// loads, each in a session of its own starting a new process that spins
// 50 ms every 100 ms; in a cpu cgroup held to half the processors (skipped
// with the reason where no cgroup can be made). In each it times, in a
// rotating order within each round (one warm-up round before the first),
// the program's own choice three ways: here after an idle load window, as
// the `bench` program's own process on a WAV file (a new process each time,
// whose window spans its model's load), and as a file transcription
// (FileJobs::run_job on the same WAV, whose window spans its decoding and
// voice-activity pass); and every fixed thread count from 1 to the quiet
// count. Times are whisper.cpp's run alone (infer_ms; the bench program's
// from its printed factor). It prints the medians with their spread (3
// rounds unless RUNS is given; a fixed count is stopped at 3 times the
// fastest so far, and after two such runs not measured again), the threads
// chosen, what the choice itself costs, and a table of each way against the
// best fixed count. Goal: each within 1.2 times the best fixed count in every load.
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

#include <fcntl.h>
#include <sys/wait.h>

#include "blocks/asr/asr.h"
#include "blocks/asr/recogniser.h"
#include "blocks/asr/whisper.h"
#include "blocks/file_transcribe.h"
#include "lib/config.h"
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
struct Timing {
  double ms = 0, spread_low = 0, spread_high = 0, threads = 0;
  bool once = false;
  bool stopped = false;  // stopped at 3 times the fastest: it took longer
};

Timing timing(const std::vector<double>& ms, const std::vector<double>& threads = {}, bool stopped = false) {
  Timing t;
  t.stopped = stopped;
  if (ms.empty()) return t;
  t.ms = median(ms);
  t.spread_low = *std::min_element(ms.begin(), ms.end());
  t.spread_high = *std::max_element(ms.begin(), ms.end());
  t.threads = threads.empty() ? 0 : median(threads);
  t.once = ms.size() == 1;
  return t;
}

struct Scenario {
  std::string name;
  Timing ours, program, file;
  double decide_ms = 0;
  std::vector<Timing> fixed;  // by thread count from 1
  std::string skipped;
};

// A 16-bit mono WAV file of 16 kHz samples.
void write_wav(const std::string& path, const std::vector<float>& samples) {
  std::string bytes;
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  bytes += "RIFF";
  put(36 + data, 4);
  bytes += "WAVEfmt ";
  put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
  bytes += "data";
  put(data, 4);
  for (float x : samples)
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767)), 2);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "bench_asr: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// How many threads `pid` has.
int thread_count(pid_t pid) {
  std::error_code error;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && it != end; it.increment(error))
    ++count;
  return count;
}

class Scenarios {
 public:
  Scenarios(const std::string& model, std::vector<float> samples, int runs)
      : samples_(std::move(samples)), runs_(runs), ours_(0) {
    quiet_ = talvane::decoding_threads();
    // The bench program and the file job read their settings from this
    // HOME: the model, Russian, no polishing.
    char home[] = "/tmp/talvane-bench-asr-XXXXXX";
    if (!::mkdtemp(home)) {
      std::fprintf(stderr, "bench_asr: cannot make a HOME\n");
      std::exit(1);
    }
    home_ = home;
    ::setenv("HOME", home_.c_str(), 1);
    talvane::Config config = talvane::default_config();
    config.whisper_model_path = model;
    config.language = "ru";
    config.polish_enabled = false;
    if (!talvane::save_config(config)) {
      std::fprintf(stderr, "bench_asr: cannot save the settings in %s\n", home_.c_str());
      std::exit(1);
    }
    wav_ = home_ + "/bench_5s.wav";
    write_wav(wav_, samples_);
    audio_seconds_ = static_cast<double>(samples_.size()) / 16000.0;

    load(ours_, model);
    for (int threads = 1; threads <= quiet_; ++threads) {
      fixed_.push_back(std::make_unique<talvane::SpeechModels>(threads));
      load(*fixed_.back(), model);
    }
    if (auto acquired = talvane::acquire_speech_model(model, false); !acquired) {
      std::fprintf(stderr, "bench_asr: %s\n", acquired.error().c_str());
      std::exit(1);
    }
  }
  ~Scenarios() { std::filesystem::remove_all(home_); }

  Scenario measure(std::string name) {
    Scenario row{std::move(name)};
    std::printf("%s (load average %s)\n", row.name.c_str(), load_average().c_str());
    std::fflush(stdout);
    // ours, the fixed counts, the bench program, the file job
    const std::size_t fixed_entries = fixed_.size() + 1, entries = fixed_entries + 2;
    std::vector<std::vector<double>> ms(entries), threads(entries);
    std::vector<bool> stopped(entries, false);
    std::vector<int> too_slow(entries, 0);
    std::vector<double> decide;
    if (!warm_) {
      for (std::size_t e = 0; e < entries; ++e) (void)run(e, 0);
      warm_ = true;
    }
    for (int round = 0; round < runs_; ++round) {
      // A different first entry each round, so a disturbance weighs on all
      // alike. A fixed count is stopped at 3 times the fastest so far, and
      // after two such runs not measured again: it is not the best, and
      // beside busy loops it may take a minute. One slow run is not enough:
      // beside loops a good count is now and then several times slower,
      // and its median must weigh that as ours does.
      for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t e = (i + static_cast<std::size_t>(round)) % entries;
        if (stopped[e]) continue;
        double fastest = 1e300;
        for (std::size_t f = 0; f < fixed_entries; ++f)
          for (double t : ms[f]) fastest = std::min(fastest, t);
        const bool fixed = e > 0 && e < fixed_entries;
        const double limit = fixed && fastest < 1e300 ? 3 * fastest : 0;
        const auto [took, chose] = run(e, limit);
        ms[e].push_back(took);
        threads[e].push_back(chose);
        if (fixed && fastest < 1e300 && took >= 3 * fastest) stopped[e] = ++too_slow[e] >= 2;
      }
      decide.push_back(decision_ms());
    }
    row.ours = timing(ms[0], threads[0]);
    row.program = timing(ms[fixed_entries], threads[fixed_entries]);
    row.file = timing(ms[fixed_entries + 1], threads[fixed_entries + 1]);
    row.decide_ms = median(decide);
    const auto show = [](const char* what, const Timing& t) {
      std::printf("  %s %.0f ms (%.0f-%.0f; %.0f threads)\n", what, t.ms, t.spread_low, t.spread_high, t.threads);
    };
    show("ours here", row.ours);
    show("bench program", row.program);
    show("file job", row.file);
    std::printf("  the choice %.1f ms\n  fixed:", row.decide_ms);
    for (std::size_t e = 1; e < fixed_entries; ++e) {
      row.fixed.push_back(timing(ms[e], {}, stopped[e]));
      const auto& t = row.fixed.back();
      if (t.once)
        std::printf(" %zu: %s%.0f*", e, t.stopped ? ">" : "", t.ms);
      else
        std::printf(" %zu: %.0f (%.0f-%.0f)", e, t.ms, t.spread_low, t.spread_high);
    }
    std::printf(" ms (* measured once; > stopped there)\n");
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

  // Entry e: its infer_ms and the threads it chose; a run of this process
  // is stopped at `limit_ms` when that is set.
  std::pair<double, double> run(std::size_t e, double limit_ms) {
    if (e == 0) return {run_here(ours_, limit_ms), ours_.last_decoding_threads()};
    if (e <= fixed_.size()) return {run_here(*fixed_[e - 1], limit_ms), static_cast<double>(e)};
    if (e == fixed_.size() + 1) return run_program();
    return run_file_job();
  }

  double run_here(talvane::SpeechModels& models, double limit_ms) {
    models.start_load_window();
    std::this_thread::sleep_for(talvane::kMinLoadWindow);
    std::atomic<bool> stop{false}, done{false};
    std::thread watch;
    const auto start = Clock::now();
    if (limit_ms > 0)
      watch = std::thread([&] {
        while (!done.load() && ms_since(start) < limit_ms) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
      });
    auto result = models.transcribe(samples_, "ru", std::nullopt, {}, &stop);
    const double wall = ms_since(start);
    done = true;
    if (watch.joinable()) watch.join();
    return result ? static_cast<double>(result->infer_ms) : std::max(wall, limit_ms);
  }

  // `bench WAV` in a process of its own: its infer_ms from the factor it
  // prints, and its threads while whisper.cpp ran. The program runs on one
  // thread and ggml starts its workers for each graph, so the count seen
  // most often while it has more than one; 1 when it never has.
  std::pair<double, double> run_program() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {0, 0};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      ::execl(TALVANE_BENCH_PROGRAM, "bench", wav_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::vector<int> counts;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (const int threads = thread_count(pid); threads > 0) counts.push_back(threads);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    const auto at = text.find("RTF: ");
    const double factor = at == std::string::npos ? 0 : std::atof(text.c_str() + at + 5);
    if (!(factor > 0)) {
      std::fprintf(stderr, "bench_asr: the bench program printed:\n%s\n", text.c_str());
      return {0, 0};
    }
    std::vector<int> seen(256, 0);
    for (int n : counts) ++seen[static_cast<std::size_t>(std::clamp(n, 0, 255))];
    const auto most = std::max_element(seen.begin() + 2, seen.end());
    if (*most == 0) return {audio_seconds_ / factor * 1000.0, 1.0};
    return {audio_seconds_ / factor * 1000.0, static_cast<double>(most - seen.begin())};
  }

  // A file transcription through the program's file job, on the process's
  // own speech-model slots; nothing is shown, polished or pasted.
  std::pair<double, double> run_file_job() {
    double infer_ms = 0;
    talvane::FileJobDesk desk;
    desk.show_pill = desk.hide_pill = [] {};
    desk.pause = [](std::chrono::milliseconds) {};
    desk.recogniser = talvane::process_recogniser();
    const auto transcribe = desk.recogniser.transcribe;
    desk.recogniser.transcribe = [&](std::span<const float> samples, const std::string& language,
                                     const talvane::ProgressSink& progress, const std::atomic<bool>* cancel) {
      auto result = transcribe(samples, language, progress, cancel);
      if (result) infer_ms = static_cast<double>(result->infer_ms);
      return result;
    };
    desk.polish_override = [] { return std::optional(false); };
    desk.may_post_keys = [] { return false; };
    desk.paste = [](std::string, bool) -> std::expected<void, std::string> { return {}; };
    desk.is_recording = [] { return false; };
    desk.cancel_dictation = [] {};
    talvane::FileJobs jobs;
    jobs.run_job(desk, wav_, std::make_shared<std::atomic<bool>>(false));
    return {infer_ms, static_cast<double>(talvane::speech_models().last_decoding_threads())};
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
  std::string home_, wav_;
  double audio_seconds_ = 0;
  talvane::SpeechModels ours_;
  std::vector<std::unique_ptr<talvane::SpeechModels>> fixed_;
};

int run_scenarios(const std::string& model, const std::string& speech_dir, int loops, int runs) {
  Scenarios bench(model, read_samples(speech_dir + "/bench_5s.f32"), runs);
  std::printf("model %s, bench_5s, %d busy loops, median of %d rounds (lowest-highest); fixed counts 1 to %d\n",
              model.c_str(), loops, runs, bench.quiet());
  std::vector<Scenario> rows;
  rows.push_back(bench.measure("quiet"));
  const std::string n = std::to_string(loops);
  const auto beside = [&](int count, LoopPlace place, const std::string& name) {
    BusyLoops busy(count, place);
    rows.push_back(bench.measure(name));
  };
  beside(loops, LoopPlace::SameSession, n + " busy loops in the same session");
  beside(loops, LoopPlace::OwnSession, n + " busy loops in one session of their own");
  beside(loops, LoopPlace::OwnSessionNice10, n + " busy loops at nice 10 in one session of their own");
  beside(loops, LoopPlace::SessionEach, n + " busy loops, each in a session of its own");
  beside(std::max(loops / 2, 1), LoopPlace::OwnSession, std::to_string(std::max(loops / 2, 1)) + " busy loops (half the processors)");
  beside(loops, LoopPlace::PinnedToHalf, n + " busy loops pinned to half the processors, each in a session of its own");
  beside(loops, LoopPlace::Bursts, n + " bursty loads (50 ms on, 50 ms off, a new process each burst), each in a session of its own");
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
      rows.push_back(Scenario{name, {}, {}, {}, 0, {}, cgroup.error});
    }
  }

  const double quiet_ms = rows.front().program.ms;
  std::printf("\nwhisper.cpp's run, median (lowest-highest) in s, threads in brackets; ratios to the best fixed count\n"
              "| load beside the recognition | best fixed count | here (idle window) | bench program | file job "
              "| here / best | bench / best | file / best | bench / quiet |\n|---|---|---|---|---|---|---|---|---|\n");
  const auto cell = [](const Timing& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f) [%.0f]", t.ms / 1000, t.spread_low / 1000, t.spread_high / 1000,
                  t.threads);
    return std::string(text);
  };
  for (const auto& row : rows) {
    if (!row.skipped.empty()) {
      std::printf("| %s | skipped: %s | | | | | | | |\n", row.name.c_str(), row.skipped.c_str());
      continue;
    }
    const auto best = std::min_element(row.fixed.begin(), row.fixed.end(),
                                       [](const Timing& a, const Timing& b) { return a.ms < b.ms; });
    const double b = best->ms;
    std::printf("| %s | %.2f (%.2f-%.2f) [%ld] | %s | %s | %s | %.2f | %.2f | %.2f | %.2f |\n", row.name.c_str(), b / 1000,
                best->spread_low / 1000, best->spread_high / 1000, static_cast<long>(best - row.fixed.begin()) + 1,
                cell(row.ours).c_str(), cell(row.program).c_str(), cell(row.file).c_str(), row.ours.ms / b,
                row.program.ms / b, row.file.ms / b, row.program.ms / quiet_ms);
  }
  std::printf("\nevery fixed count, median s (* measured once; > stopped at 3 times the fastest)\n| load |");
  for (int t = 1; t <= bench.quiet(); ++t) std::printf(" %d |", t);
  std::printf("\n|---|");
  for (int t = 1; t <= bench.quiet(); ++t) std::printf("---|");
  std::printf("\n");
  for (const auto& row : rows) {
    if (!row.skipped.empty()) continue;
    std::printf("| %s |", row.name.c_str());
    for (const auto& t : row.fixed) std::printf(" %s%.2f%s |", t.stopped ? ">" : "", t.ms / 1000, t.once ? "*" : "");
    std::printf("\n");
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
