// What the kernel's scheduler weighs a process by, read from /proc and the
// cgroup file systems: the chain of groups it competes in (its cpu cgroup
// and that cgroup's ancestors, then its session's autogroup when the
// process sits in the root cgroup and session groups are on), each with its
// weight and processor limit, and its own nice weight; plus which processes
// kept processors busy between two readings of their counters, how long
// they waited to run meanwhile, and on which processors they may run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

namespace talvane {

// A weight in the scheduler's units: a nice-0 task and a cgroup at its
// default weight both weigh 1024.
inline constexpr double kNiceZeroWeight = 1024.0;

// The scheduler's weight of a nice value (clamped to -20..19).
double nice_weight(int nice);

// One level a process competes at, from the top.
struct SchedulingGroup {
  std::string key;  // "cgroup:/a/b" or "autogroup:/autogroup-7"
  double weight = kNiceZeroWeight;
  std::optional<double> limit;  // processors, from a quota; none when unlimited
  bool operator==(const SchedulingGroup&) const = default;
};

// /proc/<pid>/schedstat: the main thread's time on a processor and time
// spent runnable but waiting for one, in nanoseconds, and its time slices.
struct SchedStat {
  std::uint64_t run_ns = 0;
  std::uint64_t wait_ns = 0;
  std::uint64_t slices = 0;
  bool operator==(const SchedStat&) const = default;
};
std::optional<SchedStat> parse_schedstat(std::string_view text);

// The fields of a /proc/<pid>/stat line this reads; `schedstat` is not
// among them: a snapshot adds it from the process's schedstat file.
struct ProcessStat {
  pid_t session = 0;
  int nice = 0;
  int threads = 1;
  std::uint64_t ticks = 0;        // user plus system
  std::uint64_t start_ticks = 0;  // when it started, in ticks after boot
  pid_t parent = 0;
  std::uint64_t child_ticks = 0;  // of the children it reaped, user plus system
  std::optional<SchedStat> schedstat;
  bool operator==(const ProcessStat&) const = default;
};
std::optional<ProcessStat> parse_process_stat(std::string_view text);

// Processors by number: true for each one in the set.
using ProcessorSet = std::vector<bool>;
// A kernel cpu list ("0-3,8,10-11"); none when not understood or naming a
// processor from kMaxProcessors up.
inline constexpr int kMaxProcessors = 8192;
std::optional<ProcessorSet> parse_cpu_list(std::string_view text);
// The "Cpus_allowed_list:" line of /proc/<pid>/status text.
std::optional<ProcessorSet> parse_allowed_list(std::string_view status);
int processor_count(const ProcessorSet& set);

// "/autogroup-23 nice 0": the group's name and nice value.
struct Autogroup {
  std::string name;
  int nice = 0;
  bool operator==(const Autogroup&) const = default;
};
std::optional<Autogroup> parse_autogroup(std::string_view text);

// The cpu controller's path in /proc/<pid>/cgroup text: from the version-1
// line whose controller list holds "cpu" when `v1` is set, else from the
// unified "0::" line.
std::optional<std::string> parse_cgroup_path(std::string_view text, bool v1);

// cpu.max ("max 100000", "200000 100000") and cpu.cfs_quota_us with
// cpu.cfs_period_us ("-1" for none): processors; none when unlimited or not
// understood.
std::optional<double> parse_cpu_max(std::string_view text);
std::optional<double> parse_cfs_quota(std::string_view quota, std::string_view period);
// cpu.weight (1..10000, 100 by default) and cpu.shares (1024 by default), as
// scheduler weights; none when not understood.
std::optional<double> parse_cpu_weight(std::string_view text);
std::optional<double> parse_cpu_shares(std::string_view text);

// Where the cpu controller is mounted, from /proc/self/mountinfo text: a
// version-1 "cgroup" mount whose options hold "cpu", else the "cgroup2"
// mount (whether it runs the cpu controller is read from its
// cgroup.controllers). None when neither is mounted.
struct CpuControllerMount {
  std::string path;
  bool v1 = false;
  bool operator==(const CpuControllerMount&) const = default;
};
std::optional<CpuControllerMount> parse_cpu_controller_mount(std::string_view mountinfo);

// Reads the scheduling figures of live processes. One instance caches the
// mount and the groups' files for one decision.
class SchedulerGroups {
 public:
  // The file system root is a parameter so tests can read fixtures laid out
  // as /proc and /sys would be.
  explicit SchedulerGroups(std::string root = "");

  bool autogroups_enabled() const { return autogroups_; }
  // The groups `pid` competes in, from the top; "self" for this process.
  // Empty when the process is in no group that weighs (gone meanwhile, too).
  std::vector<SchedulingGroup> groups_of(const std::string& pid);
  std::optional<ProcessStat> stat_of(const std::string& pid) const;
  // The processors `pid` may run on; none when unreadable.
  std::optional<ProcessorSet> allowed_of(const std::string& pid) const;

 private:
  SchedulingGroup cgroup_level(const std::string& path);

  std::string root_;
  std::optional<CpuControllerMount> mount_;
  bool autogroups_ = false;
  std::unordered_map<std::string, SchedulingGroup> cgroups_;
};

// Every process's stat figures by pid with its schedstat, this process
// left out (`self`, this process's pid when 0).
using ProcessSnapshot = std::unordered_map<pid_t, ProcessStat>;
ProcessSnapshot read_process_snapshot(const std::string& root = "", pid_t self = 0);

// A process that kept processors busy between two snapshots.
struct BusyProcess {
  pid_t pid = 0;
  double busy = 0;    // processors it ran on, averaged over the span
  double demand = 0;  // those it asked for: it ran or waited to run
  ProcessStat stat;   // the later reading
  bool operator==(const BusyProcess&) const = default;
};
// Those that asked for at least `at_least` processors over `seconds` with
// `hz` ticks a second, by pid. A process started in between (a pid with
// another start is another process) counts all its time. The demand does
// not depend on what else ran: a loop that waited half the span beside
// busier threads asked for a whole processor. A single thread's times come
// from its schedstat, to the nanosecond; a process of several threads runs
// as its ticks say and waits as its main thread did, in proportion.
std::vector<BusyProcess> busy_processes(const ProcessSnapshot& before, const ProcessSnapshot& after, double seconds,
                                        double hz, double at_least);

// Processes that reaped children between two snapshots, with the ticks those
// children ran over their lives, by pid: who started the processes that
// ended unseen in between.
std::vector<std::pair<pid_t, std::uint64_t>> reaping_processes(const ProcessSnapshot& before,
                                                               const ProcessSnapshot& after);

}  // namespace talvane
