// The recording pill's window: shown where the user last left it (or at
// the bottom centre of its monitor), its position stored when it is hidden,
// after a drag and at exit. All coordinates are physical pixels.
#pragma once

#include <optional>
#include <vector>

#include "lib/config.h"
#include "platform/shell/shell.h"

namespace talvane {

// The pill window's label.
inline constexpr const char* kPillWindow = "recording";

// Distance of the pill's bottom edge from the monitor's bottom edge.
inline constexpr std::int32_t kPillBottomMargin = 120;

// Centred horizontally on the monitor (the half truncated toward zero),
// its bottom edge kPillBottomMargin above the monitor's bottom.
shell::Position default_pill_position(const shell::Monitor& monitor, shell::Size window);

// Whether some monitor shows some part of a window of `size` at `position`.
bool shown_on_a_monitor(shell::Position position, shell::Size size, const std::vector<shell::Monitor>& monitors);

// The stored position unless no monitor shows any part of the pill there;
// when the monitors cannot be listed, the stored position as it is.
std::optional<shell::Position> usable_pill_position(const std::optional<PillPos>& stored, shell::Size size,
                                                    const shell::Result<std::vector<shell::Monitor>>& monitors);

// Never fail to the caller; window failures are ignored.
void show_recording(shell::Shell& shell);
void hide_recording(shell::Shell& shell);

// Stores the pill's outer position in pill_pos unless it is already there;
// logs its failures. Does nothing but log in the pill screenshot mode.
void persist_pill_position(shell::Shell& shell);
void persist_pill_position(shell::Shell& shell, bool pill_shot_mode);

}  // namespace talvane
