// What the benchmarks share: timing, medians, the generated
// speech files and a bare whisper.cpp run to compare against.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/asr/backends.h"
#include "blocks/asr/whisper.h"
#include "platform/fs.h"

namespace talvane::bench_support {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

// Raw 32-bit float samples; ends the program when the file is missing.
inline std::vector<float> read_samples(const std::string& path) {
  auto bytes = fs::read_file(path);
  if (!bytes) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), bytes.error().c_str());
    std::exit(1);
  }
  std::vector<float> samples(bytes->size() / sizeof(float));
  std::memcpy(samples.data(), bytes->data(), samples.size() * sizeof(float));
  return samples;
}

// A whisper.cpp context and state of its own for the bare runs in this
// process (built with the program's flags), with the program's decoding
// parameters on the whole input.
struct BareWhisper {
  BareWhisper(const std::string& model, int threads) : threads(threads) {
    context = whisper_init_from_file_with_params_no_state(model.c_str(), speech_context_params(false));
    state = context ? whisper_init_state(context) : nullptr;
  }
  ~BareWhisper() {
    if (state) whisper_free_state(state);
    if (context) whisper_free(context);
  }
  BareWhisper(const BareWhisper&) = delete;
  BareWhisper& operator=(const BareWhisper&) = delete;
  double run(const std::vector<float>& samples) {
    auto params = decoding_params(threads, "ru", nullptr);
    auto start = Clock::now();
    int rc = whisper_full_with_state(context, state, params, samples.data(), static_cast<int>(samples.size()));
    double ms = ms_since(start);
    if (rc != 0) std::fprintf(stderr, "bare whisper.cpp run failed with %d\n", rc);
    return ms;
  }
  int threads;
  whisper_context* context = nullptr;
  whisper_state* state = nullptr;
};

}  // namespace talvane::bench_support
