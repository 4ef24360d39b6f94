/*
 * Answers the pages' small questions and requests, mostly by passing them on. Recording and
 * file-job commands go through the block seams, login start and the hotkey check through the
 * application's shell, and the key commands through the settings record. Nothing is kept here
 * between calls. A failure comes back as the error text of the CommandResult, and commands with
 * nothing to tell reply null.
 */
#include "lib/shell_commands.h"

#include "blocks/pill/window.h"
#include "lib/block_seams.h"
#include "lib/config.h"
#include "lib/log.h"
#include "platform/text.h"

namespace talvane {

std::string status_text(bool recording, double recording_seconds, bool speech_model_loaded) {
  // Recording hides the model state. An exact half goes to the even neighbour: 2.5 shows 2 and 3.5
  // shows 4.
  if (recording) return fmt::format("● запись ({} с)", text::whole_number(recording_seconds));
  return speech_model_loaded ? "○ готов (модель в памяти)" : "○ готов";
}

CommandResult cmd_exit(const AppHandle& app) {
  // The position is saved before the exit is requested, while the pill's window can still be asked
  // for it.
  persist_pill_position(app.shell());
  app.shell().request_exit(0);
  return json::Ordered(nullptr);
}

CommandResult cmd_status(const AppHandle&) {
  const BlockSeams& blocks = block_seams();
  const bool recording = blocks.is_recording();
  return json::Ordered(
      status_text(recording, recording ? blocks.recording_seconds() : 0.0, blocks.speech_model_loaded()));
}

CommandResult cmd_get_config(const AppHandle&) { return to_json(load_config()); }

// A blank key in the settings form keeps the stored one, so removing the key needs this command of
// its own.
CommandResult cmd_clear_api_key(const AppHandle&) {
  auto saved = update_config([](Config& config) { config.api_key.clear(); });
  if (!saved) return std::unexpected(saved.error());
  return json::Ordered("ключ удалён");
}

CommandResult cmd_has_api_key(const AppHandle&) { return json::Ordered(config_api_key().has_value()); }

CommandResult cmd_get_api_key(const AppHandle&) { return json::Ordered(config_api_key().value_or("")); }

// Replies true or fails, never false: a combination that cannot be parsed and one that is not
// available both come back as error text.
CommandResult cmd_check_hotkey(const AppHandle& app, const std::string& combo) {
  auto shortcut = parse_shortcut(combo);
  if (!shortcut) return std::unexpected(shortcut.error());
  if (auto free = app.shell().global_shortcuts().check_available(*shortcut); !free)
    return std::unexpected(free.error());
  return json::Ordered(true);
}

CommandResult cmd_autostart_get(const AppHandle& app) {
  // A login-item state that cannot be read is shown as off, not as an error.
  return json::Ordered(app.shell().login_item().is_enabled().value_or(false));
}

CommandResult cmd_autostart_set(const AppHandle& app, bool enable) {
  auto& item = app.shell().login_item();
  auto done = enable ? item.enable() : item.disable();
  if (!done) {
    logf("autostart", "{}", done.error());
    return std::unexpected(done.error());
  }
  return json::Ordered(nullptr);
}

CommandResult cmd_recording_state(const AppHandle&) { return json::Ordered(block_seams().is_recording()); }

CommandResult cmd_recording_started_at(const AppHandle&) {
  auto started = block_seams().recording_start_ms();
  return started ? json::Ordered(*started) : json::Ordered(nullptr);
}

CommandResult cmd_cancel_recording(const AppHandle& app) {
  block_seams().cancel_dictation(app);
  return json::Ordered(nullptr);
}

CommandResult cmd_cancel_transcribe_file(const AppHandle&) {
  block_seams().cancel_transcribe_file();
  return json::Ordered(nullptr);
}

}  // namespace talvane
