#include "platform/processor_load.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/fs.h"
#include "platform/scheduler_groups.h"

namespace talvane {
namespace {

// The unsigned decimal fields of `text` separated by blanks; none when a
// field is not a number.
std::optional<std::vector<std::uint64_t>> numbers(std::string_view text) {
  std::vector<std::uint64_t> out;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size()) return out;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (ec != std::errc() || (end != text.data() + text.size() && *end != ' ' && *end != '\t')) return std::nullopt;
    out.push_back(value);
    i = static_cast<std::size_t>(end - text.data());
  }
}

}  // namespace

std::optional<ProcessorTimes> parse_machine_times(std::string_view proc_stat) {
  // "cpu  user nice system idle iowait irq softirq steal guest guest_nice":
  // guest time is already counted in user and nice.
  constexpr std::string_view kPrefix = "cpu ";
  if (!proc_stat.starts_with(kPrefix)) return std::nullopt;
  std::string_view line = proc_stat.substr(kPrefix.size());
  line = line.substr(0, line.find('\n'));
  auto fields = numbers(line);
  if (!fields || fields->size() < 4) return std::nullopt;
  ProcessorTimes times;
  for (std::size_t i = 0; i < std::min<std::size_t>(fields->size(), 8); ++i) {
    if (__builtin_add_overflow(times.total, (*fields)[i], &times.total)) return std::nullopt;
  }
  times.idle = (*fields)[3] + (fields->size() > 4 ? (*fields)[4] : 0);  // both within the total
  return times;
}

std::optional<ProcessorTimes> read_processor_times() {
  auto machine = fs::read_file("/proc/stat");
  auto own = fs::read_file("/proc/self/stat");
  if (!machine || !own) return std::nullopt;
  auto times = parse_machine_times(*machine);
  auto stat = parse_process_stat(*own);
  if (!times || !stat) return std::nullopt;
  // Children this process waited for ran its own work (the bench program's
  // runs, say); once reaped they are in the machine's busy time but in no
  // process's, so they count here and never as a contender.
  times->own = stat->ticks + stat->child_ticks;
  return times;
}

double processors_busy_elsewhere(const ProcessorTimes& before, const ProcessorTimes& after, int online) {
  if (online < 1 || after.total <= before.total || after.idle < before.idle || after.own < before.own) return 0.0;
  const double total = static_cast<double>(after.total - before.total);
  const double idle = static_cast<double>(after.idle - before.idle);
  const double own = static_cast<double>(after.own - before.own);
  const double busy = std::max(0.0, total - idle - own);
  return std::clamp(busy * online / total, 0.0, static_cast<double>(online));
}

}  // namespace talvane
