// Time spent on a piece of work, measured on the monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace talvane {

// Whole milliseconds from `start` until now (never negative).
inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace talvane
