// How busy the processors are, from the kernel's tick counters: the whole
// machine's from /proc/stat and this process's own from /proc/self/stat.
// Two readings some time apart tell how many processors other processes
// kept busy in between.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvane {

struct ProcessorTimes {
  std::uint64_t total = 0;  // ticks of every processor in every state
  std::uint64_t idle = 0;   // of those, idle or waiting for I/O
  std::uint64_t own = 0;    // ticks this process and the children it reaped ran, user and system
  bool operator==(const ProcessorTimes&) const = default;
};

// A fresh reading; none when either file cannot be read or understood.
std::optional<ProcessorTimes> read_processor_times();

// The machine's counters from /proc/stat's text (its "cpu" line); `own`
// stays 0. None when there is no well-formed "cpu" line.
std::optional<ProcessorTimes> parse_machine_times(std::string_view proc_stat);

// How many of `online` processors other processes kept busy between two
// readings, from 0 to `online`: the machine's busy ticks less this
// process's, over the elapsed ticks of one processor. 0 when no tick
// passed or the counters went backwards.
double processors_busy_elsewhere(const ProcessorTimes& before, const ProcessorTimes& after, int online);

}  // namespace talvane
