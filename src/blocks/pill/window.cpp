/*
 * Places the pill window when recording shows it and stores its position when it is hidden.
 * show_recording reads the config, the window's size and the monitor list, lets
 * usable_pill_position judge the stored position, and falls back to the default place on a
 * monitor. hide_recording stores the position before hiding. The config is the only state the two
 * share, so a position the user chose survives only once persist_pill_position has written it.
 */
#include "blocks/pill/window.h"

#include <algorithm>

#include "lib/log.h"
#include "lib/switches.h"

namespace talvane {
namespace {

shell::Position to_position(const PillPos& pos) { return {pos.x, pos.y}; }

}  // namespace

shell::Position default_pill_position(const shell::Monitor& monitor, shell::Size window) {
  // A 400x100 window on a 1920x1080 monitor at (1920, 0) lands at x = 1920 + 760 = 2680 and y =
  // 1080 - 100 - 120 = 860.
  return {monitor.position.x + (monitor.size.width - window.width) / 2,
          monitor.position.y + monitor.size.height - window.height - kPillBottomMargin};
}

bool shown_on_a_monitor(shell::Position position, shell::Size size, const std::vector<shell::Monitor>& monitors) {
  // 64-bit: a far-off stored position must not wrap around.
  const std::int64_t left = position.x, top = position.y;
  // A zero size counts as one pixel. Otherwise a window exactly at a monitor's left or top edge
  // would fail the strict comparisons below.
  const std::int64_t right = left + std::max(size.width, 1), bottom = top + std::max(size.height, 1);
  return std::any_of(monitors.begin(), monitors.end(), [&](const shell::Monitor& m) {
    const std::int64_t m_left = m.position.x, m_top = m.position.y;
    const std::int64_t m_right = m_left + m.size.width, m_bottom = m_top + m.size.height;
    // Touching edges do not overlap: on a monitor spanning 0 to 1920, a window whose left is 1920
    // is not shown.
    return left < m_right && m_left < right && top < m_bottom && m_top < bottom;
  });
}

std::optional<shell::Position> usable_pill_position(const std::optional<PillPos>& stored, shell::Size size,
                                                    const shell::Result<std::vector<shell::Monitor>>& monitors) {
  if (!stored) return std::nullopt;
  // An empty list is handled like a failed one, since searching no monitors would reject every
  // stored position.
  if (!monitors || monitors->empty()) return to_position(*stored);
  if (!shown_on_a_monitor(to_position(*stored), size, *monitors)) return std::nullopt;
  return to_position(*stored);
}

void show_recording(shell::Shell& shell) {
  shell::Window* pill = shell.get_window(kPillWindow);
  if (!pill) return;
  (void)pill->show();
  const Config config = load_config();
  const shell::Size size = pill->outer_size().value_or(shell::Size{});
  const auto monitors = shell.available_monitors();
  if (auto stored = usable_pill_position(config.pill_pos, size, monitors)) {
    (void)pill->set_position(*stored);
    return;
  }
  std::optional<shell::Monitor> monitor;
  if (auto current = pill->current_monitor(); current) monitor = *current;
  // A stored position that no monitor shows: the pill is brought back to a
  // monitor that exists.
  if (!monitor && config.pill_pos && monitors && !monitors->empty()) monitor = monitors->front();
  // With no monitor to centre on, the pill stays where the window system put it.
  if (!monitor) return;
  (void)pill->set_position(default_pill_position(*monitor, size));
}

void hide_recording(shell::Shell& shell) {
  persist_pill_position(shell);
  if (shell::Window* pill = shell.get_window(kPillWindow)) (void)pill->hide();
}

void persist_pill_position(shell::Shell& shell) { persist_pill_position(shell, pill_shot_mode()); }

void persist_pill_position(shell::Shell& shell, bool shot_mode) {
  if (shot_mode) {
    log_line("pill-shot", "persist_pill_position пропущен (debug-хук)");
    return;
  }
  shell::Window* pill = shell.get_window(kPillWindow);
  if (!pill) {
    log_line("pill", "persist: окно «recording» не найдено");
    return;
  }
  auto position = pill->outer_position();
  if (!position) {
    logf("pill", "persist: outer_position не удался: {}", position.error());
    return;
  }
  const PillPos pos{position->x, position->y};
  // An unset pill_pos never equals a position, so the first one is written; an unmoved pill costs
  // no config write.
  if (load_config().pill_pos == pos) return;
  auto saved = update_config([&](Config& config) { config.pill_pos = pos; });
  if (!saved) logf("pill", "persist: сохранение конфига не удалось: {}", saved.error());
}

}  // namespace talvane
