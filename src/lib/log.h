// The one way the program logs: "[tag] message\n" on standard error, which
// is the log file once the process entry has redirected it.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace talvane {

// Writes one line with a single write under a process-wide lock, so lines
// from different threads never interleave. A failed write is dropped.
void log_line(std::string_view tag, std::string_view message);

template <class... Args>
void logf(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
  log_line(tag, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace talvane
