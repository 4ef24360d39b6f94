/*
 * Tests the scheduler readings in layers. The parser tests feed literal kernel text to functions
 * that return a complete value or std::nullopt, so one malformed field rejects the whole reading.
 * The snapshot tests build two maps from pid to ProcessStat by hand and check what busy_processes
 * and reaping_processes derive from the difference. The others run the readers over fixture
 * directories and finally over the live machine, where the values vary and only loose facts can be
 * asserted.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/scheduler_groups.h"

namespace talvane {
namespace {

const std::string kFixtures = std::string(TALVANE_TEST_FIXTURES) + "/scheduler/";

// Expected values list session, nice, threads, ticks, start time, parent pid and children's ticks.
// The plain case has process group 4242 but session 4200, so reading the neighbouring column
// fails. Ticks are user plus system time: 37 + 5 = 42.
TEST(SchedulerGroups, ProcessStatFields) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<ProcessStat> expected;
  };
  // A process name may hold blanks and parentheses, so columns count from the last closing one:
  // "(a) b (c)" still gives 1000 + 234 = 1234 ticks and 70 + 30 = 100 for the children.
  // 18446744073709551615 is the largest 64-bit value; adding the 1 beside it would wrap to 0, so
  // the reading is refused. The last case has enough columns only if its newline is taken for a
  // blank.
  const Case cases[] = {
      {"plain name", "4242 (bench) R 1 4242 4200 0 -1 4194304 100 0 0 0 37 5 0 0 20 0 9 0 100 0 0\n",
       ProcessStat{4200, 0, 9, 42, 100, 1, 0}},
      {"a name with blanks and parentheses",
       "77 (a) b (c) S 1 77 77 0 -1 4194304 100 0 0 0 1000 234 70 30 30 10 1 0 5 0 0\n",
       ProcessStat{77, 10, 1, 1234, 5, 1, 100}},
      {"a negative nice", "9 (x) R 3 9 9 0 -1 0 0 0 0 0 1 1 0 0 0 -20 2 0 7\n", ProcessStat{9, -20, 2, 2, 7, 3, 0}},
      {"children's ticks that overflow when added",
       "1 (x) R 1 1 1 0 -1 0 0 0 0 0 1 1 18446744073709551615 1 20 0 1 0 1\n", std::nullopt},
      {"children's ticks no number", "1 (x) R 1 1 1 0 -1 0 0 0 0 0 1 1 -4 0 20 0 1 0 1\n", std::nullopt},
      {"cut before the start time", "4242 (bench) R 1 4242 4242 0 -1 4194304 100 0 0 0 37 5 0 0 20 0 9 0\n",
       std::nullopt},
      {"no closing parenthesis", "4242 (bench R 1 4242 4242 0 -1 4194304 100 0 0 0 37 5 0 0 20 0 9 0 1\n",
       std::nullopt},
      {"utime no number", "4242 (bench) R 1 4242 4242 0 -1 4194304 100 0 0 0 3x 5 0 0 20 0 9 0 1\n", std::nullopt},
      {"ticks that overflow when added",
       "1 (x) R 1 1 1 0 -1 0 0 0 0 0 18446744073709551615 1 0 0 20 0 1 0 1\n", std::nullopt},
      {"the fields on the next line do not count", "1 (x) R 1 1 1 0 -1 0 0 0 0 0 1 1\n0 0 20 0 1 0 1\n",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_process_stat(c.text), c.expected) << c.name;
}

TEST(SchedulerGroups, GroupFiles) {
  // The final newline is optional, but the word "nice" and its number are both required.
  EXPECT_EQ(parse_autogroup("/autogroup-23 nice 0\n"), (Autogroup{"/autogroup-23", 0}));
  EXPECT_EQ(parse_autogroup("/autogroup-7 nice -5"), (Autogroup{"/autogroup-7", -5}));
  EXPECT_EQ(parse_autogroup("/autogroup-7 nice"), std::nullopt);
  EXPECT_EQ(parse_autogroup("/autogroup-7 weight 3"), std::nullopt);

  struct Limit {
    const char* text;
    std::optional<double> processors;
  };
  // The limit is quota divided by period: 200000 / 100000 = 2 processors. "max" means unlimited
  // and shares std::nullopt with unusable text, so a caller cannot tell the two apart. A zero
  // period is refused before it can divide.
  const Limit limits[] = {{"max 100000\n", std::nullopt}, {"200000 100000\n", 2.0}, {"50000 100000", 0.5},
                          {"0 100000", std::nullopt},      {"100000 0", std::nullopt},  {"100000", std::nullopt},
                          {"-1 100000", std::nullopt}};
  for (const auto& c : limits) EXPECT_EQ(parse_cpu_max(c.text), c.processors) << c.text;
  // Cgroup v1 keeps quota and period in separate files, hence two arguments; a quota of -1 is its
  // way of saying unlimited.
  EXPECT_EQ(parse_cfs_quota("400000\n", "100000\n"), 4.0);
  EXPECT_EQ(parse_cfs_quota("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(parse_cfs_quota("x", "100000"), std::nullopt);

  struct Weight {
    const char* text;
    std::optional<double> weight;
  };
  // Weights from 1 to 10000 are accepted and scaled by 1024 / 100, which puts them on the scale of
  // v1 shares and nice weights: 300 becomes 3072 and 1 becomes 10.24.
  const Weight weights[] = {{"100\n", 1024.0}, {"300", 3072.0}, {"1", 10.24}, {"0", std::nullopt}, {"10001", std::nullopt},
                            {"", std::nullopt}};
  for (const auto& c : weights) EXPECT_EQ(parse_cpu_weight(c.text), c.weight) << c.text;
  // Shares are on the 1024 scale already and pass unchanged; 2 is the smallest accepted.
  EXPECT_EQ(parse_cpu_shares("1024\n"), 1024.0);
  EXPECT_EQ(parse_cpu_shares("2"), 2.0);
  EXPECT_EQ(parse_cpu_shares("1"), std::nullopt);

  // Values outside the nice range are clamped, not refused: -40 gets the weight of -20 and 40 that
  // of 19.
  EXPECT_EQ(nice_weight(0), 1024.0);
  EXPECT_EQ(nice_weight(10), 110.0);
  EXPECT_EQ(nice_weight(-40), 88761.0);
  EXPECT_EQ(nice_weight(40), 15.0);
}

TEST(SchedulerGroups, CgroupPathOfTheCpuController) {
  // The flag chooses the hierarchy: true looks for a v1 line whose controller list contains "cpu"
  // in any position, false takes the "0::" line of v2. A hybrid host has both, with different
  // paths.
  const char* hybrid = "9:name=systemd:/\n4:memory:/x\n2:cpuacct,cpu:/half\n0::/user.slice\n";
  EXPECT_EQ(parse_cgroup_path(hybrid, true), "/half");
  EXPECT_EQ(parse_cgroup_path(hybrid, false), "/user.slice");
  EXPECT_EQ(parse_cgroup_path("1:cpuacct:/a\n", true), std::nullopt);  // "cpuacct" is not "cpu"
  EXPECT_EQ(parse_cgroup_path("0::/a/b.scope\n", false), "/a/b.scope");
  // A path must start with a slash to count, while a line that does not parse is skipped and the
  // search goes on.
  EXPECT_EQ(parse_cgroup_path("0::relative\n", false), std::nullopt);
  EXPECT_EQ(parse_cgroup_path("garbage\n0::/\n", false), "/");
}

TEST(SchedulerGroups, CpuControllerMount) {
  // On a hybrid host the v1 mount that lists cpu among its options wins over the cgroup2 mount,
  // although cgroup2 comes first here. Optional fields such as "shared:7" may or may not precede
  // the " - " separator, so the columns after it cannot be found by a fixed index.
  const char* hybrid =
      "30 24 0:26 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
      "31 30 0:27 / /sys/fs/cgroup/unified rw shared:7 - cgroup2 cgroup2 rw\n"
      "32 30 0:28 / /sys/fs/cgroup/cpu,cpuacct rw shared:8 - cgroup cgroup rw,cpu,cpuacct\n";
  EXPECT_EQ(parse_cpu_controller_mount(hybrid), (CpuControllerMount{"/sys/fs/cgroup/cpu,cpuacct", true}));
  EXPECT_EQ(parse_cpu_controller_mount("30 24 0:26 / /sys/fs/cgroup rw shared:6 - cgroup2 cgroup2 rw\n"),
            (CpuControllerMount{"/sys/fs/cgroup", false}));
  EXPECT_EQ(parse_cpu_controller_mount("32 30 0:28 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"),
            std::nullopt);
  EXPECT_EQ(parse_cpu_controller_mount("32 30 0:28 / /x rw cgroup cgroup rw,cpu\n"), std::nullopt);  // no " - "
}

// The groups each fixture process competes in, from the top.
TEST(SchedulerGroups, GroupsOfFixtureProcesses) {
  // A group is its name, its weight and its processor limit, with std::nullopt for no limit.
  const SchedulingGroup session5{"autogroup:/autogroup-5", 1024.0, std::nullopt};
  struct Case {
    const char* fixture;
    const char* pid;
    std::vector<SchedulingGroup> expected;
  };
  // Unified cgroups contribute one group per path level, parent first, because a process competes
  // at each level. The root is not listed. In build.scope the weight 3072 is what parse_cpu_weight
  // yields for 300. A process that no longer exists gives an empty list, the same answer as with
  // session groups off.
  const Case cases[] = {
      {"session_groups", "self", {session5}},
      {"session_groups", "200", {{"autogroup:/autogroup-9", 1024.0, std::nullopt}}},
      {"session_groups_off", "self", {}},
      {"v1_quota", "self", {session5}},
      {"v1_quota", "400", {{"cgroup:/half", 1024.0, 4.0}}},
      {"unified_weights", "self",
       {{"cgroup:/user.slice", 1024.0, std::nullopt},
        {"cgroup:/user.slice/app.slice", 1024.0, std::nullopt},
        {"cgroup:/user.slice/app.slice/talvane.scope", 1024.0, std::nullopt}}},
      {"unified_weights", "500",
       {{"cgroup:/user.slice", 1024.0, std::nullopt},
        {"cgroup:/user.slice/app.slice", 1024.0, std::nullopt},
        {"cgroup:/user.slice/app.slice/build.scope", 3072.0, std::nullopt}}},
      {"unified_weights", "600", {{"cgroup:/system.slice", 1024.0, std::nullopt},
                                  {"cgroup:/system.slice/journald.service", 1024.0, std::nullopt}}},
      {"unified_quota", "self",
       {{"cgroup:/user.slice", 1024.0, std::nullopt},
        {"cgroup:/user.slice/app.slice", 1024.0, std::nullopt},
        {"cgroup:/user.slice/app.slice/talvane.scope", 1024.0, 2.0}}},
      {"unified_quota", "999", {}},  // gone
  };
  for (const auto& c : cases) {
    SchedulerGroups groups(kFixtures + c.fixture);
    EXPECT_EQ(groups.groups_of(c.pid), c.expected) << c.fixture << " " << c.pid;
  }
}

TEST(SchedulerGroups, SchedstatAndCpuLists) {
  EXPECT_EQ(parse_schedstat("19908509 23123168 7\n"), (SchedStat{19908509, 23123168, 7}));
  EXPECT_EQ(parse_schedstat("0 0 0"), (SchedStat{}));
  // Exactly three unsigned numbers are required. The last text starts with 2^64, one more than
  // fits.
  for (const char* bad : {"", "1 2", "1 2 3 4", "1 -2 3", "1 2 x", "18446744073709551616 0 0"})
    EXPECT_EQ(parse_schedstat(bad), std::nullopt) << bad;

  // Builds the expected set only as long as its highest processor needs. Equality also compares
  // length, so a parser that padded its result with false entries would fail.
  const auto set = [](std::initializer_list<int> on) {
    ProcessorSet out;
    for (int p : on) {
      if (out.size() <= static_cast<std::size_t>(p)) out.resize(static_cast<std::size_t>(p) + 1);
      out[static_cast<std::size_t>(p)] = true;
    }
    return out;
  };
  struct Case {
    const char* text;
    std::optional<ProcessorSet> expected;
  };
  // 8191 is the highest processor number accepted, which bounds the memory a list can claim.
  // 4294967296 is 2^32 and would become 0 if cut to 32 bits, turning the range into a valid "0-0".
  const Case cases[] = {
      {"0-3\n", set({0, 1, 2, 3})},  {"0-1,4,6-7", set({0, 1, 4, 6, 7})}, {" 5 ", set({5})},
      {"", std::nullopt},            {"3-1", std::nullopt},             {"0-", std::nullopt},
      {"-1", std::nullopt},          {"1,,2", std::nullopt},            {"0-8191", ProcessorSet(8192, true)},
      {"0-8192", std::nullopt},      {"0-4294967296", std::nullopt},    {"a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cpu_list(c.text), c.expected) << c.text;
  // The mask line f0 describes the same processors 4 to 7 but is no substitute: without the list
  // line the result is std::nullopt.
  EXPECT_EQ(parse_allowed_list("Name:\tspin\nCpus_allowed:\tf0\nCpus_allowed_list:\t4-7\nMems_allowed:\t1\n"),
            set({4, 5, 6, 7}));
  EXPECT_EQ(parse_allowed_list("Cpus_allowed:\tf0\n"), std::nullopt);
  EXPECT_EQ(processor_count(set({0, 2, 9})), 3);
}

// Fills in the fields these tests vary and fixes the others. Start time matters most, since pid
// and start time together identify a process across snapshots.
ProcessStat reading(std::uint64_t ticks, std::uint64_t start, int threads = 1,
                    std::optional<SchedStat> schedstat = std::nullopt, std::uint64_t child_ticks = 0) {
  return ProcessStat{1, 0, threads, ticks, start, 1, child_ticks, schedstat};
}

TEST(SchedulerGroups, BusyProcessesBetweenTwoSnapshots) {
  constexpr std::uint64_t kSecond = 1'000'000'000;
  const ProcessSnapshot before{
      {10, reading(500, 7)},
      {11, reading(900, 8)},
      {12, reading(50, 9)},
      {20, reading(0, 1, 1, SchedStat{kSecond, 0, 5})},
      {21, reading(0, 1, 4, SchedStat{0, 0, 5})},
      {22, reading(0, 1, 4, SchedStat{0, 0, 5})},
      {23, reading(0, 1, 1)},
  };
  const ProcessSnapshot after{
      {10, reading(700, 7)},   // two processors for one second
      {11, reading(905, 8)},   // a twentieth
      {12, reading(30, 90)},   // the pid now names another process, started in between
      {13, reading(100, 95)},  // new
      // A loop that ran 0.4 s and waited 0.6 s behind other threads asked
      // for a whole processor; its schedstat beats its ticks.
      {20, reading(45, 1, 1, SchedStat{kSecond * 14 / 10, kSecond * 6 / 10, 9})},
      // Four threads that ran 2 processors' worth, the main one waiting as
      // long as it ran: they asked for 4.
      {21, reading(200, 1, 4, SchedStat{kSecond / 2, kSecond / 2, 9})},
      // The same waiting 3 times as long: no more than its threads.
      {22, reading(200, 1, 4, SchedStat{kSecond / 2, kSecond * 3 / 2, 9})},
      // No schedstat before: the ticks alone.
      {23, reading(50, 1, 1, SchedStat{kSecond, kSecond, 9})},
      // New, with its whole schedstat.
      {24, reading(10, 99, 1, SchedStat{kSecond / 10, kSecond / 10, 2})},
  };
  // Arguments after the snapshots are elapsed seconds, ticks per second and the least demand to
  // report. Pid 10 gained 200 ticks, 200 / 100 / 1.0 = 2 processors. Pid 12 has a new start time,
  // so its 30 ticks count from zero. Pid 22 would ask for 2 * (1 + 3) = 8 but is held to its 4
  // threads. Pid 11 reaches only 0.05 and is dropped.
  const auto got = busy_processes(before, after, 1.0, 100.0, 0.1);
  struct Expected {
    pid_t pid;
    double busy, demand;
  };
  const Expected expected[] = {{10, 2.0, 2.0}, {12, 0.3, 0.3}, {13, 1.0, 1.0}, {20, 0.4, 1.0},
                               {21, 2.0, 4.0}, {22, 2.0, 4.0}, {23, 0.5, 0.5}, {24, 0.1, 0.2}};
  // Results come in pid order, and the size must match before the loop indexes both arrays.
  ASSERT_EQ(got.size(), std::size(expected));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].pid, expected[i].pid);
    EXPECT_NEAR(got[i].busy, expected[i].busy, 1e-9) << got[i].pid;
    EXPECT_NEAR(got[i].demand, expected[i].demand, 1e-9) << got[i].pid;
    EXPECT_EQ(got[i].stat, after.at(got[i].pid));
  }
  // No elapsed time gives no result instead of a division by zero.
  EXPECT_EQ(busy_processes(before, after, 0.0, 100.0, 0.1), std::vector<BusyProcess>{});
  // Over two seconds the rates halve. Pid 20 was busy for only 0.2 but stays, because the
  // threshold is compared with demand: (0.4 + 0.6) / 2 = 0.5, and a value equal to the threshold
  // passes.
  EXPECT_EQ(busy_processes(before, after, 2.0, 100.0, 0.5).size(), 5u);  // 10, 13, 20, 21, 22
}

// Only a growth in children's ticks within one process counts. Unlike in busy_processes, a new
// process or a reused pid is left out, since its total has no earlier reading to subtract.
TEST(SchedulerGroups, ReapingProcessesBetweenTwoSnapshots) {
  const ProcessSnapshot before{{30, reading(0, 1, 1, {}, 100)}, {31, reading(0, 1, 1, {}, 100)},
                               {32, reading(0, 1, 1, {}, 100)}, {33, reading(0, 1, 1, {}, 100)}};
  const ProcessSnapshot after{
      {30, reading(0, 1, 1, {}, 130)},  // reaped 30 ticks
      {31, reading(0, 1, 1, {}, 100)},  // none
      {32, reading(0, 5, 1, {}, 400)},  // another process by now
      {33, reading(0, 1, 1, {}, 90)},   // went backwards
      {34, reading(0, 9, 1, {}, 50)},   // new
  };
  EXPECT_EQ(reaping_processes(before, after), (std::vector<std::pair<pid_t, std::uint64_t>>{{30, 30}}));
}

TEST(SchedulerGroups, SnapshotOfAFixtureLeavesThisProcessOut) {
  // The second argument is the pid to leave out, here 100; by default it is the calling process,
  // as the next test checks.
  const auto snapshot = read_process_snapshot(kFixtures + "session_groups", 100);
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot.at(200).ticks, 800u);
  EXPECT_EQ(snapshot.at(200).threads, 8);
  EXPECT_EQ(snapshot.count(100), 0u);
}

TEST(SchedulerGroups, ReadsThisMachine) {
  const auto snapshot = read_process_snapshot();
  EXPECT_FALSE(snapshot.empty());
  EXPECT_EQ(snapshot.count(::getpid()), 0u);
  // An unreadable list falls back to an empty set, whose count of 0 fails the check instead of
  // throwing.
  EXPECT_GE(processor_count(SchedulerGroups().allowed_of("self").value_or(ProcessorSet{})), 1);
  EXPECT_TRUE(SchedulerGroups().stat_of("self").has_value());
}

}  // namespace
}  // namespace talvane
