// The desktop side of the dictation: its desk over the application's shell,
// capture, recognition, polishing and paste, and the entry points the
// hotkeys, the tray and the pages call.
#pragma once

#include "blocks/dictation/dictation.h"
#include "blocks/dictation/paste.h"
#include "lib/app_handle.h"
#include "lib/commands.h"

namespace talvane {

DictationDesk desktop_dictation_desk(AppHandle app);

// Pastes through the application's paste desk, on the main thread, as the
// dictation and the file job do.
std::expected<void, std::string> paste_with_app_desk(const AppHandle& app, std::string text, bool keystroke,
                                                     PasteCaller caller);

void toggle_dictation(AppHandle app);
void cancel_dictation(AppHandle app);
void spawn_temporary_keys(AppHandle app, const Config& config);
void on_enter_key(AppHandle app, KeyState state);
void on_escape_key(AppHandle app, KeyState state);

// cmd_toggle: null.
CommandResult cmd_toggle(const AppHandle& app);
// cmd_toggle_pill_polish: the new state of polishing for this dictation.
CommandResult cmd_toggle_pill_polish(const AppHandle& app);

}  // namespace talvane
