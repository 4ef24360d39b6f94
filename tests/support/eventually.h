// Polling for a condition that another thread brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace talvane::testing {

// Waits (briefly, polling) until `done` holds; false after `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace talvane::testing
