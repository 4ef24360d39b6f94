// The environment switches for screenshots and self-tests.
#pragma once

#include <optional>
#include <string>

namespace talvane {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_switch(const char* name);

// The pill screenshot mode for these two values (none: unset or not UTF-8):
// on when TALVANE_UI_SHOT is absent and TALVANE_PILL_SHOT is exactly "1".
bool pill_shot_mode_for(const std::optional<std::string>& ui_shot, const std::optional<std::string>& pill_shot);

// The same for this process's environment, computed on first use and kept.
bool pill_shot_mode();

}  // namespace talvane
