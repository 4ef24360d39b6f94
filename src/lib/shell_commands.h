// The small command bodies that belong to the shell: exit, status, the
// settings record and the language-model key, the hotkey check, start at
// login, and the recording and file-job questions the pages ask.
#pragma once

#include <string>

#include "lib/commands.h"

namespace talvane {

// "● запись (N с)" while recording (N: whole seconds, an exact half to the
// even neighbour), else "○ готов (модель в памяти)" or "○ готов".
std::string status_text(bool recording, double recording_seconds, bool speech_model_loaded);

CommandResult cmd_exit(const AppHandle& app);
CommandResult cmd_status(const AppHandle& app);
CommandResult cmd_get_config(const AppHandle& app);
CommandResult cmd_clear_api_key(const AppHandle& app);
CommandResult cmd_has_api_key(const AppHandle& app);
CommandResult cmd_get_api_key(const AppHandle& app);
CommandResult cmd_check_hotkey(const AppHandle& app, const std::string& combo);
CommandResult cmd_autostart_get(const AppHandle& app);
CommandResult cmd_autostart_set(const AppHandle& app, bool enable);
CommandResult cmd_recording_state(const AppHandle& app);
CommandResult cmd_recording_started_at(const AppHandle& app);
CommandResult cmd_cancel_recording(const AppHandle& app);
CommandResult cmd_cancel_transcribe_file(const AppHandle& app);

}  // namespace talvane
