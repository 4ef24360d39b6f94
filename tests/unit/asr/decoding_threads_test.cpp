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

// Processors 0 to count - 1 of 8.
ProcessorSet first(int count) {
  ProcessorSet set(8, false);
  for (int p = 0; p < count; ++p) set[static_cast<std::size_t>(p)] = true;
  return set;
}

// `count` one-thread processes, each in a session of its own, asking for
// `demand` on the processors of `allowed`.
std::vector<Contender> sessions(int count, double demand, ProcessorSet allowed = {}) {
  std::vector<Contender> out;
  for (int i = 0; i < count; ++i)
    out.push_back({{{"autogroup:/autogroup-" + std::to_string(100 + i), kNiceZeroWeight, std::nullopt}}, demand, 1,
                   kNiceZeroWeight, allowed});
  return out;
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
      {"quiet: the quiet count", {8, {}, {ours}}, 7},
      {"a desktop's background work changes nothing", {8, {}, {ours}, 1024, {{{ours}, 0.3, 4, 1024}}}, 7},
      {"one build job in another session leaves its fair half unused", {8, {}, {ours}, 1024, loops(1, {theirs})}, 7},
      {"two loops in the same session take two processors", {8, {}, {ours}, 1024, loops(2, {ours})}, 6},
      // A thread per processor competes with each of ours: one share of a
      // processor, not the processors left idle (none).
      {"8 loops in the same session: 2 threads at 80 % each", {8, {}, {ours}, 1024, loops(8, {ours})}, 2},
      // Their session's weight is split over the 8 processors its loops run
      // on, an eighth beside each of ours: k threads get 8/(8+k) each.
      {"8 loops in another session: an eighth of their weight beside each thread",
       {8, {}, {ours}, 1024, loops(8, {theirs})}, 2},
      {"8 loops at nice 10 in another session: nice weighs only within a session",
       {8, {}, {ours}, 1024, loops(8, {theirs}, 10)}, 2},
      {"8 loops at nice 10 in the same session weigh a tenth of ours", {8, {}, {ours}, 1024, loops(8, {ours}, 10)}, 7},
      // The loops pause everywhere at once half the time; their quota leaves
      // this process 4 processors' worth on average.
      {"8 loops in a cgroup held to 4 processors", {8, {}, {ours}, 1024, loops(8, {half})}, 5},
      {"2 loops in a cgroup held to 4 processors", {8, {}, {ours}, 1024, loops(2, {half})}, 6},
      {"a session group at nice 5 weighs a third", {8, {}, {group("autogroup:/autogroup-5", nice_weight(5))}, 1024,
                                                   loops(8, {theirs})}, 1},
      {"this process at nice 10 in its session", {8, {}, {ours}, nice_weight(10), loops(8, {ours})}, 1},
      {"our own quota of 2 processors", {8, {}, {group("cgroup:/app", kNiceZeroWeight, 2.0)}}, 2},
      {"a quota of half a processor", {8, {}, {group("cgroup:/app", kNiceZeroWeight, 0.5)}}, 1},
      {"an affinity mask of 3 processors", {8, first(3), {ours}}, 3},
      {"more loops than processors in another session weigh as much as 8",
       {8, {}, {ours}, 1024, loops(20, {theirs})}, 2},
      {"three other busy sessions", {8, {}, {ours}, 1024,
                                     [&] {
                                       auto all = loops(8, {theirs});
                                       for (auto& more : loops(8, {group("autogroup:/a")})) all.push_back(more);
                                       for (auto& more : loops(8, {group("autogroup:/b")})) all.push_back(more);
                                       return all;
                                     }()},
       1},
      {"4 processors, 2 loops elsewhere", {4, {}, {ours}, 1024, loops(2, {theirs})}, 2},
      {"a single processor", {1, {}, {ours}, 1024, loops(3, {ours})}, 1},
      {"a contender with no busy figure is left out", {8, {}, {ours}, 1024, {{{ours}, -1.0, 8, 1024}}}, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(decoding_threads_for(c.contest), c.expected) << c.name;
}

// Where the others may run and how often they ask: a process pinned to some
// processors competes only there; processes that run part of the time each
// occupy that part of a processor, not a whole one.
TEST(DecodingThreads, AffinityAndPartTimeDemand) {
  const auto ours = group("autogroup:/autogroup-5");
  struct Case {
    const char* name;
    ProcessorContest contest;
    int expected;
  };
  const Case cases[] = {
      {"8 loops in sessions of their own: each thread beside one", {8, {}, {ours}, 1024, sessions(8, 1.0)}, 1},
      {"the same loops pinned to 4 processors leave 4 free", {8, {}, {ours}, 1024, sessions(8, 1.0, first(4))}, 4},
      {"4 loops pinned to one processor leave 7 free", {8, {}, {ours}, 1024, sessions(4, 1.0, first(1))}, 7},
      {"pinned where this process is pinned too: nothing is free",
       {8, first(4), {ours}, 1024, sessions(8, 1.0, first(4))}, 1},
      {"a mask naming no online processor holds nothing back", {8, {}, {ours}, 1024,
                                                                 sessions(8, 1.0, ProcessorSet(16, false))},
       1},
      // 8 loads running half the time each, in sessions of their own: about
      // 4 run at any moment, so 4 processors stay free.
      {"8 bursty loads in sessions of their own", {8, {}, {ours}, 1024, sessions(8, 0.5)}, 4},
      {"8 bursty loads in our session", {8, {}, {ours}, 1024, [&] {
                                           auto all = sessions(8, 0.5);
                                           for (auto& load : all) load.groups = {ours};
                                           return all;
                                         }()},
       4},
      {"16 loads a tenth of the time each leave 6 free", {8, {}, {ours}, 1024, sessions(16, 0.1)}, 6},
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
      {"one loop elsewhere leaves 7 free", {8, {}, {ours}, 1024, loops(1, {theirs})}, 7, 7.0},
      {"8 loops elsewhere: 8/(8+k) each", {8, {}, {ours}, 1024, loops(8, {theirs})}, 2, 2 * 8.0 / 10},
      {"8 loops in the same session: half each", {8, {}, {ours}, 1024, loops(8, {ours})}, 3, 1.5},
      {"6 loops elsewhere: 2 free, the third beside a loop", {8, {}, {ours}, 1024, loops(6, {theirs})}, 3,
       2 + (1024.0 / 3) / (1024.0 / 3 + 1024.0 / 6)},
      {"our quota of 2 holds 4 threads to 2", {8, {}, {group("cgroup:/app", kNiceZeroWeight, 2.0)}}, 4, 2.0},
      // Beyond the free processors a thread takes from the others' fair
      // share, which the tree does not grant.
      {"8 loops pinned to 4 processors: 4 free", {8, {}, {ours}, 1024, sessions(8, 1.0, first(4))}, 4, 4.0},
      {"the same with 5 threads", {8, {}, {ours}, 1024, sessions(8, 1.0, first(4))}, 5, 4.0},
      {"8 loads half the time: 4 free", {8, {}, {ours}, 1024, sessions(8, 0.5)}, 4, 4.0},
      {"5 loads half the time leave 5.5 free", {8, {}, {ours}, 1024, sessions(5, 0.5)}, 6, 5.5},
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
        ProcessorContest contest{online, {}, {ours}, 1024, loops(busy, {ours})};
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
// second; before it every fixture process had run no tick, waited no time
// and reaped no child. Without its schedstat files a process asks for what
// it ran alone.
TEST(DecodingThreads, FromFixtureFiles) {
  struct Case {
    const char* fixture;
    double busy_elsewhere;  // the machine's count
    int expected;
    bool schedstat = true;
  };
  const Case cases[] = {
      {"session_groups", 9.0, 2},      // 8 loops in another session, a compiler in ours
      {"session_groups_off", 8.0, 2},  // the same loops, session groups off: each thread on its own
      {"v1_quota", 4.0, 4},            // loops held to 4 processors by their cgroup
      {"unified_weights", 6.5, 2},     // a build in a scope weighing 3 times ours, 1.5 processors free
      {"unified_quota", 6.5, 2},       // our scope's quota
      {"session_groups", 13.0, 1},     // 4 processors' worth that no process shows: compilers that ended
      // 8 loops in our session ran 0.53 s each while this process ran 7
      // threads beside them, and waited the rest: they ask for all 8
      // processors.
      {"busy_window", 4.24, 2},
      {"busy_window", 4.24, 4, false},  // by their run time alone they would leave 3.76 free
      {"pinned", 4.0, 4},              // 8 loops in sessions of their own, pinned to processors 0-3
      // 8 sessions whose bursts mostly ended within the second: what ran
      // unseen goes to the shells that reaped it.
      {"bursty", 4.0, 4},
  };
  for (const auto& c : cases) {
    const std::string root = kFixtures + c.fixture;
    auto after = read_process_snapshot(root, 42);
    if (!c.schedstat)
      for (auto& [pid, stat] : after) stat.schedstat.reset();
    auto before = after;
    for (auto& [pid, stat] : before) {
      stat.ticks = 0;
      stat.child_ticks = 0;
      if (stat.schedstat) stat.schedstat = SchedStat{};
    }
    const auto contest = read_processor_contest(before, after, 1.0, c.busy_elsewhere, 8, root);
    EXPECT_EQ(decoding_threads_for(contest), c.expected) << c.fixture << " " << c.busy_elsewhere;
  }
}

// The contest that the fixtures give: affinity masks where they hold some
// processors out, the unseen time by reaper.
TEST(DecodingThreads, ContestFromFixtureFiles) {
  const auto read = [](const char* fixture, double busy_elsewhere) {
    const std::string root = kFixtures + fixture;
    const auto after = read_process_snapshot(root, 42);
    auto before = after;
    for (auto& [pid, stat] : before) {
      stat.ticks = stat.child_ticks = 0;
      stat.schedstat = SchedStat{};
    }
    return read_processor_contest(before, after, 1.0, busy_elsewhere, 8, root);
  };
  const auto pinned = read("pinned", 4.0);
  EXPECT_TRUE(pinned.allowed.empty());  // all 8
  ASSERT_EQ(pinned.others.size(), 8u);
  for (const auto& other : pinned.others) {
    EXPECT_NEAR(other.demand, 1.0, 1e-9);
    EXPECT_EQ(processor_count(other.allowed), 4);
  }
  const auto bursty = read("bursty", 4.0);
  ASSERT_EQ(bursty.others.size(), 10u);  // 2 bursts seen, 8 shells' reaped time
  double unseen = 0;
  for (const auto& other : bursty.others)
    if (other.groups.size() == 1 && other.demand > 0.4) unseen += other.demand;
  EXPECT_NEAR(unseen, 4.0 - 0.08, 1e-9);
}

TEST(DecodingThreads, SpanStartARunMeasuresFrom) {
  using namespace std::chrono_literals;
  using ns = std::chrono::nanoseconds;
  struct Case {
    const char* name;
    std::vector<ns> ages;  // newest first
    std::optional<std::size_t> index;
    ns wait;
  };
  const Case cases[] = {
      {"no start", {}, std::nullopt, 0ns},
      {"the newest is old enough", {250ms, 4s}, 0, 0ns},
      {"exactly the shortest", {100ms, 4s}, 0, 0ns},
      {"a run right after another spans that one", {3ms, 2s}, 1, 0ns},
      {"the older one is exactly the longest back", {3ms, 5s}, 1, 0ns},
      {"an older start from long ago: wait out the newest", {3ms, 5min}, 0, 97ms},
      {"only a young start: wait it out", {30ms}, 0, 70ms},
      {"both young: wait out the older", {10ms, 60ms}, 1, 40ms},
  };
  for (const auto& c : cases) {
    const auto start = load_span_start(c.ages, 100ms, 5s);
    ASSERT_EQ(start.has_value(), c.index.has_value()) << c.name;
    if (!start) continue;
    EXPECT_EQ(start->index, *c.index) << c.name;
    EXPECT_EQ(start->wait, c.wait) << c.name;
  }
}

}  // namespace
}  // namespace talvane
