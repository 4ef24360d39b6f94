/*
 * Reads environment switches as optional text and derives from two of them one on/off answer that
 * holds for the whole process.
 */
#include "lib/switches.h"

#include <cstdlib>

#include "platform/text.h"

namespace talvane {

std::optional<std::string> env_switch(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool pill_shot_mode_for(const std::optional<std::string>& ui_shot, const std::optional<std::string>& pill_shot) {
  // Presence alone of the first value decides: "0" there turns the mode off too.
  return !ui_shot && pill_shot == "1";
}

bool pill_shot_mode() {
  static const bool on = pill_shot_mode_for(env_switch("TALVANE_UI_SHOT"), env_switch("TALVANE_PILL_SHOT"));
  return on;
}

}  // namespace talvane
