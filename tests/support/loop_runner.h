// Drives a background loop task of the publisher feeds on a private
// io_context with a sleeper that records each wait and returns at once, so
// a test sees the loop's timing without waiting.
#pragma once

#include <exception>
#include <functional>
#include <vector>

#include <asio.hpp>

#include "blocks/publisher/fetch.h"

namespace talvane::testing {

struct StopLoop {};

// Runs the task until its sleeper has been asked `waits` times; returns the
// waits it asked for, in seconds.
inline std::vector<long> run_loop_for(std::function<runtime::Task(LoopSleeper)> make, std::size_t waits) {
  std::vector<long> asked;
  LoopSleeper sleeper = [&asked, waits](std::chrono::seconds s) -> runtime::Task {
    asked.push_back(static_cast<long>(s.count()));
    if (asked.size() >= waits) throw StopLoop{};
    co_return;
  };
  asio::io_context context;
  asio::co_spawn(context, make(sleeper), [](std::exception_ptr) {});
  context.run();
  return asked;
}

}  // namespace talvane::testing
