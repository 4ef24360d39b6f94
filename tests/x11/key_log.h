// Collects what shortcut handlers are told, from whichever thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/global_shortcuts.h"

namespace talvane::testing {

class KeyLog {
 public:
  GlobalShortcuts::Handler handler(std::string name) {
    return [this, name](KeyState state) {
      std::lock_guard guard(lock_);
      lines_.push_back(name + (state == KeyState::Pressed ? " pressed" : " released"));
      changed_.notify_all();
    };
  }

  // What arrived once `count` lines are there or `wait` has passed; the
  // lines are taken out.
  std::vector<std::string> take(std::size_t count, std::chrono::milliseconds wait) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, wait, [&] { return lines_.size() >= count; });
    return std::exchange(lines_, {});
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace talvane::testing
