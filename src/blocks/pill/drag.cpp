/*
 * Polls the pill window's position during a drag and saves it once the window comes to rest.
 * cmd_start_pill_drag starts the drag and spawns pill_drag_watcher, which passes each reading to
 * DragWatch until that reports an end.
 */
#include "blocks/pill/drag.h"

#include <fmt/format.h>

#include "blocks/pill/window.h"
#include "lib/log.h"

namespace talvane {

// Equal readings end the watch only after a movement: 10, 10, 20, 20 settles at the fourth, not
// the second. Settling is tested before the deadline.
DragWatch::Step DragWatch::observe(shell::Position position, std::chrono::steady_clock::time_point now) {
  if (previous_) {
    if (position != *previous_) moved_ = true;
    else if (moved_) return Step::Settled;
  }
  previous_ = position;
  return now >= deadline_ ? Step::Ceiling : Step::Watch;
}

runtime::Task pill_drag_watcher(shell::Shell& shell, shell::Window& window) {
  DragWatch watch(std::chrono::steady_clock::now());
  for (;;) {
    co_await runtime::sleep_for(kDragPoll);
    auto position = window.outer_position();
    if (!position) {
      logf("pill", "drag-наблюдатель: outer_position не удался ({}) — прекращаю", position.error());
      co_return;
    }
    switch (watch.observe(*position, std::chrono::steady_clock::now())) {
      case DragWatch::Step::Watch:
        break;
      case DragWatch::Step::Settled:
        persist_pill_position(shell);
        co_return;
      case DragWatch::Step::Ceiling:
        persist_pill_position(shell);
        log_line("pill", "drag-наблюдатель: потолок 15 с — сохраняю позицию как есть");
        co_return;
    }
  }
}

std::expected<void, std::string> cmd_start_pill_drag(shell::Shell& shell, const SpawnTask& spawn) {
  shell::Window* pill = shell.get_window(kPillWindow);
  if (!pill) return std::unexpected(std::string("окно «recording» не найдено"));
  if (auto started = pill->start_dragging(); !started)
    return std::unexpected(fmt::format("start_dragging: {}", started.error()));
  // The task keeps references to the shell and the window, so both must outlive it.
  spawn([&shell, pill] { return pill_drag_watcher(shell, *pill); });
  return {};
}

}  // namespace talvane
