// Benchmark of the punctuation model's own work on a 2,000-word text with
// the test fixtures (tests/fixtures/pcs): the tokenizer against
// SentencePiece's spm_encode on the same text, and restore_punctuation
// against the bare ONNX Runtime runs of the same windows.
//
// Usage: pcs_bench [FIXTURE_DIR]   (prints the figures; not a test)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "blocks/pcs.h"
#include "platform/fs.h"
#include "platform/onnx_runtime.h"
#include "platform/text.h"
#include "platform/tokenizer.h"
#include "tools/bench_support.h"

namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Forty lower-case entries without punctuation, mixing Cyrillic, Latin and digits, so one text
// exercises both scripts and leaves case and marks to be restored.
const char* const kWords[] = {
    "привет", "как",      "дела",   "сегодня", "хорошая", "погода", "мы",     "идём",   "гулять",  "в",
    "парк",   "я",        "текст",  "голосом", "москва",  "столица", "россии", "отчёт", "команде", "пятницы",
    "hello",  "how",      "are",    "you",     "the",     "weather", "is",     "nice",   "today",   "and",
    "we",     "program",  "restores", "punctuation", "meeting", "starts", "at", "10", "room", "305",
};

// The fixed seed gives the same text on every run, which keeps figures from different runs
// comparable.
std::string two_thousand_words() {
  std::string text;
  unsigned state = 12345;
  for (int i = 0; i < 2000; ++i) {
    state = state * 1103515245u + 12345u;
    if (i) text += ' ';
    // The index comes from the upper 16 bits because the low bits of a generator modulo 2^32
    // repeat after short cycles. The first step gives state 3554416254, shifted 54236, and 54236 %
    // 40 = 36 picks "at".
    text += kWords[(state >> 16) % std::size(kWords)];
  }
  return text;
}

using talvane::bench_support::ms_since;

// The shortest of `repeats` timings: the machine is shared, and the least
// disturbed run is the one that shows the code's own cost.
template <class F>
double best_ms(int repeats, F body) {
  // `repeats` must be at least 1, since front() needs an element.
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    auto start = Clock::now();
    body();
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  return times.front();
}

// Wall time of spm_encode over `lines` copies of the text.
double spm_encode_ms(const fsys::path& model, const fsys::path& work, const std::string& text, int lines) {
  std::string all;
  for (int i = 0; i < lines; ++i) all += text + "\n";
  // The line count in the name keeps the one-copy and the many-copy input apart.
  auto input = work / fmt::format("spm_in_{}.txt", lines);
  (void)talvane::fs::replace_file(input, all, {.mode = 0644});
  std::string command = fmt::format("spm_encode --model='{}' --output_format=id < '{}' > /dev/null", model.string(),
                                    input.string());
  // Each timing covers the whole command: shell, process start, model load and encoding. The
  // caller has to subtract the fixed part.
  return best_ms(5, [&] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "spm_encode failed\n");
  });
}

}  // namespace

int main(int argc, char** argv) {
  fsys::path fixtures = argc > 1 ? fsys::path(argv[1]) : fsys::path(TALVANE_PCS_FIXTURES);
  // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
  // pointer to a literal.
  char home_template[] = "/tmp/talvane-pcs-bench-XXXXXX";
  fsys::path home = ::mkdtemp(home_template);
  ::setenv("HOME", home.c_str(), 1);
  // HOME is already redirected when the model directory is asked for; the fixtures are then copied
  // there because restore_punctuation takes only the text and no model path.
  auto dir = *talvane::pcs_model_dir();
  fsys::create_directories(dir);
  fsys::copy_file(fixtures / "model.int8.onnx", dir / "model.int8.onnx");
  fsys::copy_file(fixtures / "tokenizer.json", dir / "tokenizer.json");

  const std::string text = two_thousand_words();
  // Counts characters, not bytes: a Cyrillic letter takes two bytes in UTF-8.
  const double kilochars = static_cast<double>(talvane::text::count_scalars(text)) / 1000.0;

  // Tokenizer alone.
  auto tokenizer = talvane::tokenizer::Tokenizer::from_file(dir / "tokenizer.json").value();
  // Filled by the timed encoding and used again below to build the windows for the bare runs.
  std::vector<std::uint32_t> ids;
  double ours = best_ms(50, [&] { ids = tokenizer.encode(text).value(); });
  double spm_one = spm_encode_ms(fixtures / "spm.model", home, text, 1);
  double spm_many = spm_encode_ms(fixtures / "spm.model", home, text, 101);
  // The difference cancels start-up and model load, leaving 100 extra copies. With 20 ms fixed and
  // 2 ms per copy, (222 - 22) / 100 = 2 ms.
  double spm = (spm_many - spm_one) / 100.0;

  // restore_punctuation (model loaded once beforehand) and the bare runs
  // of the same windows.
  auto warm = talvane::restore_punctuation(text);
  // Without this check a failed restoration would be timed as if the model had run.
  if (!warm.polished) {
    std::fprintf(stderr, "restore_punctuation failed: %s\n", warm.error.value_or("").c_str());
    return 1;
  }
  double total = best_ms(30, [&] { (void)talvane::restore_punctuation(text); });

  auto session = talvane::onnx::Session::open(dir / "model.int8.onnx").value();
  auto windows = talvane::pcs_windows(ids.size());
  std::vector<std::vector<std::int64_t>> inputs;
  for (auto [begin, end] : windows) {
    // Each window is the half-open range [begin, end) of ids framed by 0 and 2, so n ids become n
    // + 2 inputs, widened to 64 bits.
    std::vector<std::int64_t> input = {0};
    input.insert(input.end(), ids.begin() + static_cast<std::ptrdiff_t>(begin),
                 ids.begin() + static_cast<std::ptrdiff_t>(end));
    input.push_back(2);
    inputs.push_back(std::move(input));
  }
  // The inputs are built beforehand, so the timed body holds little but the runtime's own work.
  double bare = best_ms(30, [&] {
    for (auto& input : inputs) {
      const std::int64_t shape[] = {1, static_cast<std::int64_t>(input.size())};
      (void)session.run("input_ids", input, shape, {"pre_preds", "post_preds", "cap_preds"}).value();
    }
  });

  fmt::print("text: 2000 words, {:.1f} thousand characters, {} ids, {} windows\n", kilochars, ids.size(),
             windows.size());
  fmt::print("tokenizer: {:.3f} ms per 1000 characters (spm_encode: {:.3f} ms)\n", ours / kilochars,
             spm / kilochars);
  fmt::print("restore_punctuation: {:.3f} ms; bare runtime runs of the same windows: {:.3f} ms\n", total, bare);
  // With total 12, bare 10 and tokenizer 0.5 ms, the overhead is 2 ms (20 %) and the rest 1.5 ms
  // (15 %). The terms are separate minima, so noise can push a small difference below zero.
  fmt::print("overhead beyond the runtime: {:.3f} ms ({:.1f} % of the runtime's time), of which the tokenizer "
             "{:.3f} ms and the rest (inputs, outputs, join, rebuild) {:.3f} ms ({:.1f} %)\n",
             total - bare, 100.0 * (total - bare) / bare, ours, total - bare - ours,
             100.0 * (total - bare - ours) / bare);
  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing after the figures are printed.
  fsys::remove_all(home, ec);
  return 0;
}
