/*
 * Parses kernel text into optional values and builds two separate results from them.
 * SchedulerGroups finds the cpu controller once in its constructor, then walks a process's cgroup
 * path level by level, caching each level, and adds the autogroup only for a process in the root.
 * The snapshot side reads the counters of other processes into a map; busy_processes and
 * reaping_processes compare two such maps, the earlier first, and match entries by pid and start
 * time. A parser returns none for text it does not understand, and callers then use a default or
 * skip the figure.
 */
#include "platform/scheduler_groups.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/text.h"

namespace talvane {
namespace {

// The kernel's weight of each nice value from -20 to 19: about 1.25 times
// less per step.
constexpr std::array<int, 40> kNiceWeights = {
    88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705, 14949, 11916, 9548, 7620, 6100, 4904,
    3906,  3121,  2501,  1991,  1586,  1277,  1024,  820,   655,   526,   423,   335,  272,  215,
    172,   137,   110,   87,    70,    56,    45,    36,    29,    23,    18,    15};

// A whole decimal integer, nothing else.
template <typename Number>
std::optional<Number> whole_number(std::string_view text) {
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end check is what rejects
  // "12x"; an overflow shows in ec. A leading plus or blank is refused too, so text with a newline
  // must be trimmed or split first.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The views point into `text`, which must outlive the result. Runs of blanks count as one
// separator, so no word is empty.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    if (i == text.size()) break;
    std::size_t end = text.find_first_of(" \t\n", i);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

std::optional<std::string> read_text(const std::string& path) {
  auto text = fs::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

// Nice -20 is index 0, so nice 0 lands on index 20 and weighs 1024, and nice 5 on index 25 and
// weighs 335. The clamp keeps an out-of-range value inside the table.
double nice_weight(int nice) { return kNiceWeights[static_cast<std::size_t>(std::clamp(nice, -20, 19) + 20)]; }

std::optional<ProcessStat> parse_process_stat(std::string_view text) {
  // "pid (name) state ppid pgrp session ... utime stime cutime cstime
  // priority nice num_threads itrealvalue starttime ...": the name may hold
  // blanks and parentheses, so the fields are counted from the last ")".
  auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  text = text.substr(close + 1);
  text = text.substr(0, text.find('\n'));
  const auto fields = words(text);
  // Index 0 is the state, field 3 of the line, so field n sits at index n - 3: utime, field 14, is
  // fields[11]. The start time, field 22, is fields[19], which is why twenty words are needed.
  if (fields.size() < 20) return std::nullopt;
  auto parent = whole_number<pid_t>(fields[1]);
  auto session = whole_number<pid_t>(fields[3]);
  auto utime = whole_number<std::uint64_t>(fields[11]);
  auto stime = whole_number<std::uint64_t>(fields[12]);
  auto cutime = whole_number<std::uint64_t>(fields[13]);
  auto cstime = whole_number<std::uint64_t>(fields[14]);
  auto nice = whole_number<int>(fields[16]);
  auto threads = whole_number<int>(fields[17]);
  auto start = whole_number<std::uint64_t>(fields[19]);
  if (!parent || !session || !utime || !stime || !cutime || !cstime || !nice || !threads || !start) return std::nullopt;
  if (*utime > UINT64_MAX - *stime || *cutime > UINT64_MAX - *cstime) return std::nullopt;
  return ProcessStat{*session, *nice, std::max(*threads, 1), *utime + *stime, *start, *parent, *cutime + *cstime};
}

std::optional<SchedStat> parse_schedstat(std::string_view text) {
  // "run-ns wait-ns slices"
  const auto fields = words(text.substr(0, text.find('\n')));
  if (fields.size() != 3) return std::nullopt;
  auto run = whole_number<std::uint64_t>(fields[0]);
  auto wait = whole_number<std::uint64_t>(fields[1]);
  auto slices = whole_number<std::uint64_t>(fields[2]);
  if (!run || !wait || !slices) return std::nullopt;
  return SchedStat{*run, *wait, *slices};
}

std::optional<ProcessorSet> parse_cpu_list(std::string_view text) {
  text = text::trim(text);
  if (text.empty()) return std::nullopt;
  ProcessorSet set;
  while (!text.empty()) {
    const std::string_view item = text.substr(0, text.find(','));
    // Drops the item and its comma; the min covers the last item, which has none. "0-3,8" leaves
    // "8", then nothing.
    text.remove_prefix(std::min(text.size(), item.size() + 1));
    const auto dash = item.find('-');
    auto first = whole_number<int>(item.substr(0, dash));
    auto last = dash == std::string_view::npos ? first : whole_number<int>(item.substr(dash + 1));
    // The upper bound is checked before the resize, so a huge number in the text cannot make the
    // set grow without limit. A backward range such as "5-2" or an empty item between commas voids
    // the whole list.
    if (!first || !last || *first < 0 || *last < *first || *last >= kMaxProcessors) return std::nullopt;
    if (set.size() <= static_cast<std::size_t>(*last)) set.resize(static_cast<std::size_t>(*last) + 1);
    for (int i = *first; i <= *last; ++i) set[static_cast<std::size_t>(i)] = true;
  }
  return set;
}

std::optional<ProcessorSet> parse_allowed_list(std::string_view status) {
  constexpr std::string_view kKey = "Cpus_allowed_list:";
  while (!status.empty()) {
    const std::string_view line = status.substr(0, status.find('\n'));
    status.remove_prefix(std::min(status.size(), line.size() + 1));
    if (line.starts_with(kKey)) return parse_cpu_list(line.substr(kKey.size()));
  }
  return std::nullopt;
}

int processor_count(const ProcessorSet& set) { return static_cast<int>(std::count(set.begin(), set.end(), true)); }

std::optional<Autogroup> parse_autogroup(std::string_view text) {
  const auto fields = words(text.substr(0, text.find('\n')));
  if (fields.size() != 3 || fields[1] != "nice" || fields[0].empty()) return std::nullopt;
  auto nice = whole_number<int>(fields[2]);
  if (!nice) return std::nullopt;
  return Autogroup{std::string(fields[0]), *nice};
}

std::optional<std::string> parse_cgroup_path(std::string_view text, bool v1) {
  // "hierarchy-id:controller-list:path", one line per hierarchy.
  while (!text.empty()) {
    std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    const auto first = line.find(':');
    if (first == std::string_view::npos) continue;
    const auto second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    // Only the first two colons split the line, so a path that holds colons stays whole.
    const std::string_view path = line.substr(second + 1);
    if (path.empty() || path.front() != '/') continue;
    if (!v1) {
      if (id == "0" && controllers.empty()) return std::string(path);
      continue;
    }
    while (!controllers.empty()) {
      const std::string_view name = controllers.substr(0, controllers.find(','));
      // Names are compared whole, so "cpuset" and "cpuacct" do not pass for "cpu";
      // "4:cpu,cpuacct:/a" gives "/a".
      if (name == "cpu") return std::string(path);
      controllers.remove_prefix(std::min(controllers.size(), name.size() + 1));
    }
  }
  return std::nullopt;
}

std::optional<double> parse_cpu_max(std::string_view text) {
  const auto fields = words(text);
  if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
  auto quota = whole_number<std::uint64_t>(fields[0]);
  auto period = whole_number<std::uint64_t>(fields[1]);
  if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> parse_cfs_quota(std::string_view quota, std::string_view period) {
  auto q = whole_number<std::int64_t>(text::trim(quota));
  auto p = whole_number<std::int64_t>(text::trim(period));
  // The quota is signed because -1 stands for no limit; it parses and is then refused here along
  // with zero.
  if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
  return static_cast<double>(*q) / static_cast<double>(*p);
}

std::optional<double> parse_cpu_weight(std::string_view text) {
  auto weight = whole_number<int>(text::trim(text));
  if (!weight || *weight < 1 || *weight > 10000) return std::nullopt;
  // Scales the default 100 to a nice-0 task's 1024, so 200 gives 2048 and 50 gives 512.
  return *weight * kNiceZeroWeight / 100.0;
}

std::optional<double> parse_cpu_shares(std::string_view text) {
  auto shares = whole_number<std::uint64_t>(text::trim(text));
  if (!shares || *shares < 2 || *shares > (1u << 18)) return std::nullopt;
  return static_cast<double>(*shares);
}

std::optional<CpuControllerMount> parse_cpu_controller_mount(std::string_view mountinfo) {
  // "id parent major:minor root mount-point options [optional...] - type
  // source super-options"
  std::optional<CpuControllerMount> unified;
  while (!mountinfo.empty()) {
    std::string_view line = mountinfo.substr(0, mountinfo.find('\n'));
    mountinfo.remove_prefix(std::min(mountinfo.size(), line.size() + 1));
    const auto fields = words(line);
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // At least six fields come before the dash. The optional ones vary in number, so the type and
    // super-options are counted from the dash, while the mount point keeps its fixed index 4.
    if (fields.size() < 5 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    std::string mount_point(fields[4]);
    // Only remembered: a version-1 cpu mount further down still wins, as on a system that mounts
    // both kinds.
    if (type == "cgroup2" && !unified) unified = CpuControllerMount{mount_point, false};
    if (type != "cgroup") continue;
    std::string_view options = dash[3];
    while (!options.empty()) {
      const std::string_view option = options.substr(0, options.find(','));
      if (option == "cpu") return CpuControllerMount{mount_point, true};
      options.remove_prefix(std::min(options.size(), option.size() + 1));
    }
  }
  return unified;
}

SchedulerGroups::SchedulerGroups(std::string root) : root_(std::move(root)) {
  if (auto flag = read_text(root_ + "/proc/sys/kernel/sched_autogroup_enabled"))
    autogroups_ = text::trim(*flag) == "1";
  if (auto mountinfo = read_text(root_ + "/proc/self/mountinfo")) mount_ = parse_cpu_controller_mount(*mountinfo);
  if (mount_ && !mount_->v1) {
    // A unified hierarchy weighs only when it runs the cpu controller.
    auto controllers = read_text(root_ + mount_->path + "/cgroup.controllers");
    const auto names = controllers ? words(*controllers) : std::vector<std::string_view>{};
    // Without the cpu controller the mount is forgotten, and groups_of then treats every process
    // as sitting in the root cgroup, where its autogroup can count.
    if (std::find(names.begin(), names.end(), std::string_view("cpu")) == names.end()) mount_.reset();
  }
}

// Needs mount_ to be set, which groups_of checks before calling. The level is cached by path for
// the life of the instance, so later changes to its files are not seen. Files that are missing or
// not understood leave the default weight and no limit.
SchedulingGroup SchedulerGroups::cgroup_level(const std::string& path) {
  if (auto known = cgroups_.find(path); known != cgroups_.end()) return known->second;
  SchedulingGroup level{"cgroup:" + path, kNiceZeroWeight, std::nullopt};
  const std::string dir = root_ + mount_->path + path;
  if (mount_->v1) {
    if (auto shares = read_text(dir + "/cpu.shares")) level.weight = parse_cpu_shares(*shares).value_or(kNiceZeroWeight);
    auto quota = read_text(dir + "/cpu.cfs_quota_us");
    auto period = read_text(dir + "/cpu.cfs_period_us");
    if (quota && period) level.limit = parse_cfs_quota(*quota, *period);
  } else {
    if (auto weight = read_text(dir + "/cpu.weight")) level.weight = parse_cpu_weight(*weight).value_or(kNiceZeroWeight);
    if (auto max = read_text(dir + "/cpu.max")) level.limit = parse_cpu_max(*max);
  }
  cgroups_.emplace(path, level);
  return level;
}

std::vector<SchedulingGroup> SchedulerGroups::groups_of(const std::string& pid) {
  std::vector<SchedulingGroup> groups;
  std::string path = "/";
  if (mount_) {
    auto cgroup = read_text(root_ + "/proc/" + pid + "/cgroup");
    // An unreadable file ends the search without trying the autogroup, while a readable one with
    // no matching line counts as the root.
    if (!cgroup) return groups;
    path = parse_cgroup_path(*cgroup, mount_->v1).value_or("/");
    // Every ancestor below the root is a level of its own.
    for (std::size_t slash = path.find('/', 1); path.size() > 1; slash = path.find('/', slash + 1)) {
      // For "/a/b" the slash at 2 gives "/a", then npos gives the whole path, so the levels run
      // from the top down. The root "/" fails the size test and adds none.
      groups.push_back(cgroup_level(path.substr(0, slash)));
      if (slash == std::string::npos) break;
    }
  }
  // Session groups apply only to processes in the root cgroup.
  if (path == "/" && autogroups_) {
    if (auto text = read_text(root_ + "/proc/" + pid + "/autogroup"))
      if (auto group = parse_autogroup(*text))
        groups.push_back({"autogroup:" + group->name, nice_weight(group->nice), std::nullopt});
  }
  return groups;
}

std::optional<ProcessStat> SchedulerGroups::stat_of(const std::string& pid) const {
  auto text = read_text(root_ + "/proc/" + pid + "/stat");
  if (!text) return std::nullopt;
  return parse_process_stat(*text);
}

std::optional<ProcessorSet> SchedulerGroups::allowed_of(const std::string& pid) const {
  auto text = read_text(root_ + "/proc/" + pid + "/status");
  if (!text) return std::nullopt;
  return parse_allowed_list(*text);
}

namespace {

// Reads a small /proc file under `dir` into `buffer`; its length, 0 when it
// cannot be read.
std::size_t read_small(DIR* dir, const char* path, char* buffer, std::size_t size) {
  const int fd = ::openat(::dirfd(dir), path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;  // it ended meanwhile
  const ssize_t length = ::read(fd, buffer, size);
  ::close(fd);
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace

ProcessSnapshot read_process_snapshot(const std::string& root, pid_t self) {
  // This runs before every recognition over every process: two opens and
  // reads per process into a buffer on the stack, no allocation.
  ProcessSnapshot out;
  const std::string proc = root + "/proc";
  DIR* dir = ::opendir(proc.c_str());
  if (!dir) return out;
  if (self == 0) self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    auto pid = whole_number<pid_t>(entry->d_name);
    if (!pid || *pid <= 0 || *pid == self) continue;
    char path[40];
    char text[1024];
    std::snprintf(path, sizeof path, "%d/stat", *pid);
    auto stat = parse_process_stat({text, read_small(dir, path, text, sizeof text)});
    if (!stat) continue;
    std::snprintf(path, sizeof path, "%d/schedstat", *pid);
    // The buffer can be used again since the parsed stat holds numbers, not views into it. Without
    // a readable schedstat the process still stays in the snapshot, and busy_processes falls back
    // on its ticks.
    stat->schedstat = parse_schedstat({text, read_small(dir, path, text, sizeof text)});
    out.emplace(*pid, *stat);
  }
  ::closedir(dir);
  return out;
}

std::vector<BusyProcess> busy_processes(const ProcessSnapshot& before, const ProcessSnapshot& after, double seconds,
                                        double hz, double at_least) {
  std::vector<BusyProcess> out;
  // Written as negated comparisons so NaN is refused along with zero and negative values, before
  // the divisions below.
  if (!(seconds > 0) || !(hz > 0)) return out;
  // A counter that went backwards counts as 0 rather than wrapping to a huge difference.
  const auto since = [](std::uint64_t now, std::uint64_t then) { return now >= then ? now - then : 0; };
  for (const auto& [pid, now] : after) {
    const ProcessStat* then = nullptr;
    // A pid can be reused, so the start time must match too. Otherwise `then` stays null and the
    // process is measured from zero.
    if (auto found = before.find(pid); found != before.end() && found->second.start_ticks == now.start_ticks)
      then = &found->second;
    double busy = static_cast<double>(since(now.ticks, then ? then->ticks : 0)) / hz / seconds;
    double demand = busy;
    // A process seen before needs a schedstat in both readings; with only the later one, its whole
    // past would count as this span.
    if (now.schedstat && (!then || then->schedstat)) {
      const SchedStat zero;
      const SchedStat& from = then ? *then->schedstat : zero;
      const double ran = static_cast<double>(since(now.schedstat->run_ns, from.run_ns));
      const double waited = static_cast<double>(since(now.schedstat->wait_ns, from.wait_ns));
      // The main thread is the whole process here, so its times are used directly: 1 s run and 1 s
      // waited over 2 s give busy 0.5 and demand 1.0.
      if (now.threads == 1) {
        busy = ran / 1e9 / seconds;
        demand = (ran + waited) / 1e9 / seconds;
      } else if (ran > 0) {
        // The main thread's ratio stands for the others: busy 1.5 with 0.5 s run and 0.5 s waited
        // gives 3.0, which the cap below cuts to 2 for two threads. With no run time there is no
        // ratio, so demand stays at busy.
        demand = busy * (ran + waited) / ran;
      }
    }
    // No thread asks for more than one processor; a process's thread count
    // is the later reading's, so it never holds its run time down.
    demand = std::max(std::min(demand, static_cast<double>(now.threads)), busy);
    if (demand >= at_least) out.push_back({pid, busy, demand, now});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return out;
}

// A process missing from the earlier snapshot has no base to measure from and is left out, as is a
// reused pid. A child's ticks are added when it is reaped, so time it ran before the first reading
// counts too: 40 before and 100 after give 60.
std::vector<std::pair<pid_t, std::uint64_t>> reaping_processes(const ProcessSnapshot& before,
                                                               const ProcessSnapshot& after) {
  std::vector<std::pair<pid_t, std::uint64_t>> out;
  for (const auto& [pid, now] : after)
    if (auto then = before.find(pid); then != before.end() && then->second.start_ticks == now.start_ticks &&
                                      now.child_ticks > then->second.child_ticks)
      out.emplace_back(pid, now.child_ticks - then->second.child_ticks);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace talvane
