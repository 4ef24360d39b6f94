// Dragging the pill: a press on the pill asks for the desktop's own window
// drag, and a watcher follows the window until it has settled and stores
// where it stands. Positions are physical pixels.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/runtime.h"
#include "platform/shell/shell.h"

namespace talvane {

inline constexpr std::chrono::milliseconds kDragPoll{200};
inline constexpr std::chrono::seconds kDragCeiling{15};

// What one watcher has seen of the window since its press.
class DragWatch {
 public:
  enum class Step { Watch, Settled, Ceiling };
  explicit DragWatch(std::chrono::steady_clock::time_point start) : deadline_(start + kDragCeiling) {}
  // One reading of the window's position at `now`: settled once it has
  // moved and then stood still for one poll, or at the ceiling.
  Step observe(shell::Position position, std::chrono::steady_clock::time_point now);

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::optional<shell::Position> previous_;
  bool moved_ = false;
};

// Polls the window every kDragPoll and stores its position through
// persist_pill_position once it has settled (or after kDragCeiling); a
// failed position read ends it without storing. The reads are answered by
// the main loop.
runtime::Task pill_drag_watcher(shell::Shell& shell, shell::Window& window);

using SpawnTask = std::function<void(std::function<runtime::Task()>)>;

// Main thread: starts the desktop's drag of the pill from the last press
// on it and a watcher through `spawn`. Errors: "окно «recording» не
// найдено", "start_dragging: {}".
std::expected<void, std::string> cmd_start_pill_drag(shell::Shell& shell, const SpawnTask& spawn);

}  // namespace talvane
