// Benchmark of the strict JSON reader on one object of 10,000 to 1,000,000
// members (the shape of a page message or a file with many keys): the time
// per member of json::parse_strict beside the bare library reading the same
// text into its sorted object (nlohmann::json::parse). The time per member
// should stay flat as the object grows.
//
// Usage: json_bench [MAX_MEMBERS]   (prints the table; not a test)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <time.h>

#include <fmt/format.h>

#include "platform/json.h"

namespace {

// The thread's processor time: on a shared machine it moves far less than
// wall time with what else runs.
double cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Keys as a page or a file would have them: short, distinct, not in order.
std::string object_of(std::size_t members) {
  std::string text = "{";
  std::uint64_t state = 12345;
  for (std::size_t i = 0; i < members; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    text += fmt::format("{}\"key-{}-{}\":{}", i ? "," : "", i, state >> 54, i);
  }
  return text + "}";
}

// The shortest of `repeats` timings (processor time), in nanoseconds per
// member: the machine is shared, and the least disturbed run shows the
// code's own cost.
template <class F>
double best_ns_per_member(std::size_t members, int repeats, F read) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const double start = cpu_ns();
    if (!read()) {
      std::fprintf(stderr, "reading failed\n");
      std::exit(1);
    }
    best = std::min(best, cpu_ns() - start);
  }
  return best / static_cast<double>(members);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t max_members = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  std::printf("%10s %10s %18s %18s %8s\n", "members", "MB", "parse_strict ns/m", "nlohmann ns/m", "ratio");
  for (std::size_t members : {10'000, 30'000, 100'000, 300'000, 1'000'000}) {
    if (members > max_members) break;
    const std::string text = object_of(members);
    const int repeats = members >= 300'000 ? 3 : 5;
    const double strict = best_ns_per_member(members, repeats, [&] {
      return talvane::json::parse_strict(text).has_value();
    });
    const double bare = best_ns_per_member(members, repeats, [&] {
      return !nlohmann::json::parse(text, nullptr, false).is_discarded();
    });
    std::printf("%10zu %10.1f %18.0f %18.0f %8.2f\n", members, static_cast<double>(text.size()) / 1e6, strict,
                bare, strict / bare);
  }
  return 0;
}
