/*
 * Tests the estimate of how many processors other processes keep busy. Pure tables cover the
 * parsing of the kernel's cpu line and the arithmetic between two readings; the last two tests
 * read the real machine, one of them with a forked child.
 */
#include <gtest/gtest.h>

#include "platform/processor_load.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace talvane {
namespace {

TEST(ProcessorLoad, MachineTimesFromTheCpuLine) {
  // Total for the first case is 100+5+50+1000+20+3+2+1 = 1181, and idle is 1000+20 = 1020 because
  // waiting for I/O counts as idle. The last two fields, 40 and 4, are already inside the first
  // two. The third member stays 0 since this line says nothing of the process itself.
  struct Case {
    const char* name;
    const char* text;
    std::optional<ProcessorTimes> expected;
  };
  const Case cases[] = {
      {"every field: guest time is not counted twice",
       "cpu  100 5 50 1000 20 3 2 1 40 4\ncpu0 50 2 25 500 10 1 1 0 20 2\nintr 12345 0 1\n",
       ProcessorTimes{1181, 1020, 0}},
      {"an old kernel's four fields", "cpu 10 0 5 100\n", ProcessorTimes{115, 100, 0}},
      {"a line without newline", "cpu 1 2 3 4 5", ProcessorTimes{15, 9, 0}},
      {"too few fields", "cpu 1 2 3\n", std::nullopt},
      {"a field that is no number", "cpu 1 2 x 4 5\n", std::nullopt},
      {"a negative field", "cpu 1 -2 3 4 5\n", std::nullopt},
      {"the first line is one processor's", "cpu0 1 2 3 4 5\n", std::nullopt},
      {"empty text", "", std::nullopt},
      {"counters whose sum overflows", "cpu 18446744073709551615 1 0 4\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_machine_times(c.text), c.expected) << c.name;
}

TEST(ProcessorLoad, ProcessorsBusyElsewhereBetweenTwoReadings) {
  // 100 ticks per processor pass on 8 processors: 800 ticks in all.
  const ProcessorTimes before{10'000, 6'000, 500};
  // Busy elsewhere is total minus idle minus own ticks, divided by the ticks of one processor:
  // (800 - 400 - 200) / 100 = 2.0. A negative difference, as in 800 - 800 - 40, gives 0, and so
  // does an interval without ticks.
  struct Case {
    const char* name;
    ProcessorTimes after;
    int online;
    double expected;
  };
  const Case cases[] = {
      {"all idle", {10'800, 6'800, 500}, 8, 0.0},
      {"other processes kept four busy", {10'800, 6'400, 500}, 8, 4.0},
      {"this process's own work does not count", {10'800, 6'400, 700}, 8, 2.0},
      {"every processor busy elsewhere", {10'800, 6'000, 500}, 8, 8.0},
      {"own ticks read later than the machine's", {10'800, 6'800, 540}, 8, 0.0},
      {"no tick passed", {10'000, 6'000, 500}, 8, 0.0},
      {"counters went backwards", {9'000, 5'000, 500}, 8, 0.0},
      {"no processor online", {10'800, 6'000, 500}, 0, 0.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(processors_busy_elsewhere(before, c.after, c.online), c.expected) << c.name;
}

TEST(ProcessorLoad, ReadsThisMachine) {
  auto first = read_processor_times();
  ASSERT_TRUE(first.has_value());
  // Volatile keeps the compiler from dropping the loop, which has to use real processor time for
  // the own counter to be above zero.
  volatile double spin = 0;
  for (int i = 0; i < 20'000'000; ++i) spin = spin + 1.0;
  auto second = read_processor_times();
  ASSERT_TRUE(second.has_value());
  EXPECT_GE(second->total, first->total);
  EXPECT_GE(second->own, first->own);
  EXPECT_GT(second->own, 0u);
}

// A child that ran and was reaped is this process's own work: the machine's
// busy time holds it, and so must `own`, or it would look like a contender.
TEST(ProcessorLoad, ChildrenThisProcessReapedAreItsOwnTime) {
  const long hz = ::sysconf(_SC_CLK_TCK);
  ASSERT_GT(hz, 0);
  auto before = read_processor_times();
  ASSERT_TRUE(before.has_value());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 300 ms of the child's own processor time, however busy the machine.
    timespec used{};
    do ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    while (used.tv_sec * 1000 + used.tv_nsec / 1'000'000 < 300);
    ::_exit(0);
  }
  int status = 0;
  // The kernel adds a child's time to its parent only once the child is waited for, so the second
  // reading must follow this call.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto after = read_processor_times();
  ASSERT_TRUE(after.has_value());
  // The child's ticks are sampled: allow a third off.
  EXPECT_GE(after->own - before->own, static_cast<std::uint64_t>(hz * 2 / 10));
}

}  // namespace
}  // namespace talvane
