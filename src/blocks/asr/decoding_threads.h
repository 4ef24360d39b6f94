// How many threads a recognition run gives whisper.cpp: as many as the
// processor share the scheduler can be expected to give this process, from
// the groups and weights it and the busy processes beside it compete with.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/scheduler_groups.h"

namespace talvane {

// A process that kept processors busy beside a run.
struct Contender {
  std::vector<SchedulingGroup> groups;  // from the top, as SchedulerGroups::groups_of reads them
  double demand = 0;                    // processors it asked for: it ran or waited to run
  int threads = 1;                      // its threads
  double weight = kNiceZeroWeight;      // each thread's nice weight
  ProcessorSet allowed;                 // the processors it may run on; empty for all
};

// What a run competes with for the processors.
struct ProcessorContest {
  int online = 1;         // online logical processors
  ProcessorSet allowed;   // those this process may run on; empty for all
  std::vector<SchedulingGroup> own_groups;
  double own_weight = kNiceZeroWeight;  // each of this process's threads
  std::vector<Contender> others;
};

// The count on a quiet machine: every online processor, one left spare from
// 4 up for the capture, audio-server and desktop threads; at least one.
int quiet_decoding_threads(int online);

// The processors `threads` threads of this process get when every process
// asks for as much as measured. Each other process occupies that many
// processors among those it may run on, a thread to a processor as the
// balancer spreads them; a group held to a quota pauses everywhere at once,
// so the others are busy part of the time. While they run, the threads
// first take the processors the others leave free; each of the rest shares a
// processor with what runs there, by the weight the scheduler gives each
// side on it (a group's weight split among its running threads, from the
// top group down). While they pause, every thread runs. Never more than the
// fair share down the tree of groups grants, which holds the quotas and the
// affinity masks.
double expected_processors(const ProcessorContest& contest, int threads);

// The thread count for a run: of 1 to the quiet count, the one with the
// most expected throughput. whisper.cpp's threads wait for each other at
// every step, so the work moves at full speed only while all of them run at
// once (the product of their shares): a count beyond the share loses more
// than it gains.
int decoding_threads_for(const ProcessorContest& contest);

// The contest from two snapshots of the processes `seconds` apart: those
// that asked for at least a twentieth of a processor (busy_processes: what
// they ran and waited to run, so the figure does not depend on whether this
// process was busy meanwhile), with their groups, weights and affinity
// masks, and this process's own, read under `root` ("" for the live system;
// tests give a directory laid out as /proc and /sys are). `busy_elsewhere`
// is the machine's own count of processors other processes kept busy
// (processors_busy_elsewhere): what no snapshot shows (processes that ended
// in between, such as a build's compilers or short bursts) competes in the
// groups of the processes that reaped them, by the time each reaped; what
// none reaped (or this process cannot see) as a group of its own.
ProcessorContest read_processor_contest(const ProcessSnapshot& before, const ProcessSnapshot& after, double seconds,
                                        double busy_elsewhere, int online, const std::string& root = "");

// Which span start a run measures from, given the starts' ages newest first,
// and how long it waits before measuring: the newest at least `shortest`
// old; when it is younger, the next older one if that is at most
// `longest_back` old, so a run right after another spans that one; else the
// newest, once `shortest` has passed. A start from long ago would average
// over load that has since changed. None when there is no start.
struct LoadSpanStart {
  std::size_t index = 0;
  std::chrono::nanoseconds wait{0};
};
std::optional<LoadSpanStart> load_span_start(std::span<const std::chrono::nanoseconds> ages,
                                             std::chrono::nanoseconds shortest,
                                             std::chrono::nanoseconds longest_back);

}  // namespace talvane
