// A bare whisper.cpp run: the program's decoding parameters on the whole
// input, nothing else (no voice-activity pass, no trimming, no filter).
//
//   bare_whisper MODEL THREADS
//
// Loads MODEL once, then reads one path per line from standard input: a
// file of raw 32-bit float samples at 16 kHz. For each it runs
// whisper_full_with_state once and writes one line, the milliseconds of
// that run and, after a tab, the recognised text. The benchmarks keep it
// running beside them and alternate its runs with their own.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "blocks/asr/whisper.h"

namespace {

void quiet(ggml_log_level, const char*, void*) {}

bool read_samples(const std::string& path, std::vector<float>& samples) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  samples.resize(bytes.size() / sizeof(float));
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(samples.size() * sizeof(float)),
            reinterpret_cast<char*>(samples.data()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare_whisper MODEL THREADS (then sample files on standard input)\n");
    return 2;
  }
  const int threads = std::max(1, std::atoi(argv[2]));
  whisper_log_set(quiet, nullptr);
  // The processor-kernel libraries lie beside the program, as the
  // application's do; the best one this processor runs is loaded.
  const auto directory = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  ggml_backend_load_all_from_path(directory.c_str());
  whisper_context* context =
      whisper_init_from_file_with_params_no_state(argv[1], talvane::speech_context_params(false));
  whisper_state* state = context ? whisper_init_state(context) : nullptr;
  if (!state) {
    std::fprintf(stderr, "bare_whisper: cannot load %s\n", argv[1]);
    return 1;
  }
  std::string path;
  std::vector<float> samples;
  while (std::getline(std::cin, path)) {
    if (!read_samples(path, samples)) {
      std::fprintf(stderr, "bare_whisper: cannot read %s\n", path.c_str());
      return 1;
    }
    whisper_full_params params = talvane::decoding_params(threads, "ru", nullptr);
    const auto start = std::chrono::steady_clock::now();
    const int rc = whisper_full_with_state(context, state, params, samples.data(), static_cast<int>(samples.size()));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) {
      std::fprintf(stderr, "bare_whisper: run failed with %d\n", rc);
      return 1;
    }
    std::string text;
    for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i)
      text += whisper_full_get_segment_text_from_state(state, i);
    for (char& c : text)
      if (c == '\n' || c == '\t') c = ' ';
    std::printf("%.3f\t%s\n", ms, text.c_str());
    std::fflush(stdout);
  }
  whisper_free_state(state);
  whisper_free(context);
  return 0;
}
