// The readers of the scheduler's /proc and cgroup files. The first byte
// picks the file kind; the rest is the file's text.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/processor_load.h"
#include "platform/scheduler_groups.h"

using namespace talvane;

// Takes the first byte modulo 10 as a selector, so every byte value reaches a case, and hands the
// remaining text to that case's reader or readers. A reader may refuse the text, which ends the
// case quietly; an accepted result must keep the bounds given to fuzz::require.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 10) {
    case 0:
      if (auto stat = parse_process_stat(text)) fuzz::require(stat->threads >= 1);
      break;
    case 1:
      // The name must be shorter than the whole text, so taking the entire line as the name would
      // fail.
      if (auto group = parse_autogroup(text)) fuzz::require(!group->name.empty() && group->name.size() < text.size());
      break;
    case 2:
      for (bool v1 : {false, true})
        if (auto path = parse_cgroup_path(text, v1)) fuzz::require(!path->empty() && path->front() == '/');
      break;
    case 3:
      if (auto limit = parse_cpu_max(text)) fuzz::require(std::isfinite(*limit) && *limit > 0);
      break;
    case 4: {
      // quota and period on two lines
      const auto split = text.find('\n');
      const auto quota = text.substr(0, split);
      // Without a newline the whole text is the quota and the period is empty; "50000\n100000"
      // gives quota "50000" and period "100000".
      const auto period = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
      if (auto limit = parse_cfs_quota(quota, period)) fuzz::require(std::isfinite(*limit) && *limit > 0);
      break;
    }
    case 5:
      // The bounds are the cgroup range 1 to 10000 times 10.24, which puts the default weight 100
      // at 1024.
      if (auto weight = parse_cpu_weight(text)) fuzz::require(*weight >= 10.24 && *weight <= 102400);
      if (auto shares = parse_cpu_shares(text)) fuzz::require(*shares >= 2);
      break;
    case 6:
      if (auto mount = parse_cpu_controller_mount(text)) fuzz::require(!mount->path.empty());
      break;
    case 7:
      if (auto times = parse_machine_times(text)) fuzz::require(times->idle <= times->total && times->own == 0);
      break;
    case 8:
      (void)parse_schedstat(text);
      break;
    case 9:
      // a cpu list, or a status file's allowed list
      for (auto set : {parse_cpu_list(text), parse_allowed_list(text)})
        if (set) fuzz::require(!set->empty() && set->size() <= kMaxProcessors && processor_count(*set) >= 1);
      break;
  }
  return 0;
}
