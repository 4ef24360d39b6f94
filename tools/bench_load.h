// Busy loops for the benchmarks: processes that spin beside a measurement,
// in this session, in one session of their own (at normal priority or at
// nice 10), each in a session of its own (free, or pinned to the first half
// of the processors, or in bursts), or in a cpu cgroup held to a quota.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/scheduler_groups.h"

namespace talvane::bench_support {

enum class LoopPlace {
  SameSession,
  OwnSession,  // all in one session
  OwnSessionNice10,
  HeldCgroup,
  SessionEach,   // each in a session of its own
  PinnedToHalf,  // each in a session of its own, pinned to the first half of the processors
  Bursts,        // each in a session of its own: a new process spins 50 ms, then 50 ms of sleep
};

// No loop outlives this, whatever happens to the benchmark.
inline constexpr unsigned kLoopSecondsAtMost = 1800;

// A cpu cgroup of its own with a quota of `processors`, made under the
// mounted cpu controller (version 2, or version 1 beside it) and removed
// again; `error` tells why it could not be made.
class HeldCgroup {
 public:
  explicit HeldCgroup(double processors) {
    auto mountinfo = fs::read_file("/proc/self/mountinfo");
    auto mount = mountinfo ? parse_cpu_controller_mount(*mountinfo) : std::nullopt;
    if (!mount) {
      error = "no cpu controller is mounted";
      return;
    }
    const long quota = static_cast<long>(processors * 100000);
    if (!mount->v1 && !write(mount->path + "/cgroup.subtree_control", "+cpu")) {
      error = "the cpu controller cannot be enabled in " + mount->path;
      return;
    }
    dir_ = mount->path + "/talvane-bench-" + std::to_string(::getpid());
    if (::mkdir(dir_.c_str(), 0755) != 0) {
      error = "cannot make " + dir_ + ": " + fs::os_error_text(errno);
      dir_.clear();
      return;
    }
    const bool limited = mount->v1 ? write(dir_ + "/cpu.cfs_period_us", "100000") &&
                                         write(dir_ + "/cpu.cfs_quota_us", std::to_string(quota))
                                   : write(dir_ + "/cpu.max", std::to_string(quota) + " 100000");
    if (!limited) error = "cannot set the quota in " + dir_;
  }
  ~HeldCgroup() {
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  HeldCgroup(const HeldCgroup&) = delete;
  HeldCgroup& operator=(const HeldCgroup&) = delete;

  bool join(pid_t pid) const { return write(dir_ + "/cgroup.procs", std::to_string(pid)); }

  std::string error;

 private:
  static bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text << std::flush;
    return static_cast<bool>(out);
  }
  std::string dir_;
};

// N processes that spin until the benchmark ends them (or dies). Loops in
// a session of their own share one session, as a build's jobs started from
// a terminal do: its leader is the first loop, which starts the others.
class BusyLoops {
 public:
  BusyLoops(int n, LoopPlace place, const HeldCgroup* cgroup = nullptr) {
    const bool own_session = place == LoopPlace::OwnSession || place == LoopPlace::OwnSessionNice10;
    group_ = own_session || place == LoopPlace::SessionEach || place == LoopPlace::PinnedToHalf ||
             place == LoopPlace::Bursts;
    for (int i = 0; i < (own_session ? std::min(n, 1) : n); ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::alarm(kLoopSecondsAtMost);
        if (group_) ::setsid();
        if (place == LoopPlace::OwnSessionNice10) ::setpriority(PRIO_PROCESS, 0, 10);
        if (place == LoopPlace::PinnedToHalf) pin_to_first_half();
        if (place == LoopPlace::Bursts) bursts();
        if (own_session)
          for (int j = 1; j < n; ++j)
            if (::fork() == 0) {
              ::prctl(PR_SET_PDEATHSIG, SIGKILL);
              ::alarm(kLoopSecondsAtMost);
              spin();
            }
        spin();
      }
      if (pid > 0) {
        pids_.push_back(pid);
        if (cgroup && !cgroup->join(pid)) std::fprintf(stderr, "bench: loop %d stayed out of the cgroup\n", pid);
      }
    }
    count_ = own_session ? n : static_cast<int>(pids_.size());
  }
  explicit BusyLoops(int n) : BusyLoops(n, LoopPlace::SameSession) {}
  ~BusyLoops() {
    for (pid_t pid : pids_) {
      if (group_) ::kill(-pid, SIGKILL);  // the loops or bursts it started
      ::kill(pid, SIGKILL);
    }
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  int count() const { return count_; }

 private:
  [[noreturn]] static void spin() {
    volatile unsigned long spin = 0;
    for (;;) spin = spin + 1;
  }
  static void pin_to_first_half() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (long p = 0; p < std::max(online / 2, 1L); ++p) CPU_SET(static_cast<int>(p), &set);
    ::sched_setaffinity(0, sizeof set, &set);
  }
  // Every 100 ms a new process that spins for 50 ms and ends, reaped here.
  [[noreturn]] static void bursts() {
    for (;;) {
      const pid_t burst = ::fork();
      if (burst == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        volatile unsigned long spin = 0;
        while (std::chrono::steady_clock::now() < end) spin = spin + 1;
        ::_exit(0);
      }
      if (burst > 0) ::waitpid(burst, nullptr, 0);
      ::usleep(50'000);
    }
  }
  std::vector<pid_t> pids_;
  int count_ = 0;
  bool group_ = false;
};

}  // namespace talvane::bench_support
