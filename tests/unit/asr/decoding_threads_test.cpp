#include <gtest/gtest.h>

#include "blocks/asr/decoding_threads.h"

namespace talvane {
namespace {

const std::string kFixtures = std::string(TALVANE_TEST_FIXTURES) + "/scheduler/";

SchedulingGroup group(const char* key, double weight = kNiceZeroWeight, std::optional<double> limit = std::nullopt) {
  return {key, weight, limit};
}

// `count` processes of one busy thread each.
std::vector<Contender> loops(int count, std::vector<SchedulingGroup> groups, int nice = 0) {
  return std::vector<Contender>(static_cast<std::size_t>(count), Contender{groups, 1.0, 1, nice_weight(nice)});
}

TEST(DecodingThreads, QuietCountLeavesOneSpareFromFour) {
  struct Case {
    int online;
    int expected;
  };
  const Case cases[] = {{8, 7}, {4, 3}, {3, 3}, {2, 2}, {1, 1}, {0, 1}, {-3, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(quiet_decoding_threads(c.online), c.expected) << c.online;
    EXPECT_EQ(decoding_threads_for(ProcessorContest{c.online}), c.expected) << c.online;
  }
}

TEST(DecodingThreads, FromTheShareTheSchedulerGives) {
  const auto ours = group("autogroup:/autogroup-5");
  const auto theirs = group("autogroup:/autogroup-9");
  const auto half = group("cgroup:/half", kNiceZeroWeight, 4.0);
  struct Case {
    const char* name;
    ProcessorContest contest;
    int expected;
  };
  const Case cases[] = {
      {"quiet: the quiet count", {8, 0, {ours}}, 7},
      {"a desktop's background work changes nothing", {8, 0, {ours}, 1024, {{{ours}, 0.3, 4, 1024}}}, 7},
      {"one build job in another session leaves its fair half unused", {8, 0, {ours}, 1024, loops(1, {theirs})}, 7},
      {"two loops in the same session take two processors", {8, 0, {ours}, 1024, loops(2, {ours})}, 6},
      // A thread per processor competes with each of ours: one share of a
      // processor, not the processors left idle (none).
      {"8 loops in the same session: 2 threads at 80 % each", {8, 0, {ours}, 1024, loops(8, {ours})}, 2},
      // Their session's weight is split over the 8 processors its loops run
      // on, an eighth beside each of ours: k threads get 8/(8+k) each.
      {"8 loops in another session: an eighth of their weight beside each thread",
       {8, 0, {ours}, 1024, loops(8, {theirs})}, 2},
      {"8 loops at nice 10 in another session: nice weighs only within a session",
       {8, 0, {ours}, 1024, loops(8, {theirs}, 10)}, 2},
      {"8 loops at nice 10 in the same session weigh a tenth of ours", {8, 0, {ours}, 1024, loops(8, {ours}, 10)}, 7},
      // The loops pause everywhere at once half the time; their quota leaves
      // this process 4 processors' worth on average.
      {"8 loops in a cgroup held to 4 processors", {8, 0, {ours}, 1024, loops(8, {half})}, 5},
      {"2 loops in a cgroup held to 4 processors", {8, 0, {ours}, 1024, loops(2, {half})}, 6},
      {"a session group at nice 5 weighs a third", {8, 0, {group("autogroup:/autogroup-5", nice_weight(5))}, 1024,
                                                   loops(8, {theirs})}, 1},
      {"this process at nice 10 in its session", {8, 0, {ours}, nice_weight(10), loops(8, {ours})}, 1},
      {"our own quota of 2 processors", {8, 0, {group("cgroup:/app", kNiceZeroWeight, 2.0)}}, 2},
      {"a quota of half a processor", {8, 0, {group("cgroup:/app", kNiceZeroWeight, 0.5)}}, 1},
      {"an affinity mask of 3 processors", {8, 3, {ours}}, 3},
      {"more loops than processors in another session weigh as much as 8",
       {8, 0, {ours}, 1024, loops(20, {theirs})}, 2},
      {"three other busy sessions", {8, 0, {ours}, 1024,
                                     [&] {
                                       auto all = loops(8, {theirs});
                                       for (auto& more : loops(8, {group("autogroup:/a")})) all.push_back(more);
                                       for (auto& more : loops(8, {group("autogroup:/b")})) all.push_back(more);
                                       return all;
                                     }()},
       1},
      {"4 processors, 2 loops elsewhere", {4, 0, {ours}, 1024, loops(2, {theirs})}, 2},
      {"a single processor", {1, 0, {ours}, 1024, loops(3, {ours})}, 1},
      {"a contender with no busy figure is left out", {8, 0, {ours}, 1024, {{{ours}, -1.0, 8, 1024}}}, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(decoding_threads_for(c.contest), c.expected) << c.name;
}

// Threads take the free processors first; the rest share one with what
// runs there, by the weight each side has on it.
TEST(DecodingThreads, FreeProcessorsFirstThenBesideTheOthers) {
  const auto ours = group("autogroup:/autogroup-5");
  const auto theirs = group("autogroup:/autogroup-9");
  struct Case {
    const char* name;
    ProcessorContest contest;
    int threads;
    double expected;
  };
  const Case cases[] = {
      {"one loop elsewhere leaves 7 free", {8, 0, {ours}, 1024, loops(1, {theirs})}, 7, 7.0},
      {"8 loops elsewhere: 8/(8+k) each", {8, 0, {ours}, 1024, loops(8, {theirs})}, 2, 2 * 8.0 / 10},
      {"8 loops in the same session: half each", {8, 0, {ours}, 1024, loops(8, {ours})}, 3, 1.5},
      {"6 loops elsewhere: 2 free, the third beside a loop", {8, 0, {ours}, 1024, loops(6, {theirs})}, 3,
       2 + (1024.0 / 3) / (1024.0 / 3 + 1024.0 / 6)},
      {"our quota of 2 holds 4 threads to 2", {8, 0, {group("cgroup:/app", kNiceZeroWeight, 2.0)}}, 4, 2.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(expected_processors(c.contest, c.threads), c.expected, 1e-9) << c.name;
}

// The share never exceeds the threads, the processors or a quota, and a
// process never gets more by competing with more.
TEST(DecodingThreads, ExpectedProcessorsStayWithinBounds) {
  const auto ours = group("autogroup:/autogroup-5");
  for (int online = 1; online <= 16; ++online)
    for (int busy = 0; busy <= 24; busy += 3)
      for (int threads = 1; threads <= online; ++threads) {
        ProcessorContest contest{online, 0, {ours}, 1024, loops(busy, {ours})};
        const double gets = expected_processors(contest, threads);
        EXPECT_GT(gets, 0.0);
        EXPECT_LE(gets, threads + 1e-9);
        EXPECT_LE(gets, online + 1e-9);
        auto more = contest;
        more.others.push_back({{group("autogroup:/other")}, 2.0, 2, 1024});
        EXPECT_LE(expected_processors(more, threads), gets + 1e-9);
        const int chosen = decoding_threads_for(contest);
        EXPECT_GE(chosen, 1);
        EXPECT_LE(chosen, quiet_decoding_threads(online));
      }
}

// From files in the /proc and cgroup formats to the thread count, over one
// second; before it every fixture process had run no tick.
TEST(DecodingThreads, FromFixtureFiles) {
  struct Case {
    const char* fixture;
    double busy_elsewhere;  // the machine's count
    int expected;
  };
  const Case cases[] = {
      {"session_groups", 9.0, 2},      // 8 loops in another session, a compiler in ours
      {"session_groups_off", 8.0, 2},  // the same loops, session groups off: each thread on its own
      {"v1_quota", 4.0, 4},            // loops held to 4 processors by their cgroup
      {"unified_weights", 6.5, 1},     // a build in a scope weighing 3 times ours
      {"unified_quota", 6.5, 2},       // our scope's quota
      {"session_groups", 13.0, 1},     // 4 processors' worth that no process shows: compilers that ended
  };
  for (const auto& c : cases) {
    const std::string root = kFixtures + c.fixture;
    const auto after = read_process_snapshot(root, 42);
    auto before = after;
    for (auto& [pid, stat] : before) stat.ticks = 0;
    const auto contest = read_processor_contest(before, after, 1.0, c.busy_elsewhere, 8, root);
    EXPECT_EQ(decoding_threads_for(contest), c.expected) << c.fixture << " " << c.busy_elsewhere;
  }
}

}  // namespace
}  // namespace talvane
