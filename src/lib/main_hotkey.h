// The main global hotkey: registered from the settings at start and again
// on every save of the settings form.
#pragma once

#include <expected>
#include <string>

#include "blocks/dictation/keys.h"
#include "lib/app_handle.h"
#include "lib/config.h"
#include "platform/global_shortcuts.h"

namespace talvane {

// Registers `hotkey` as the main hotkey. The new combination is parsed and
// registered first; only then are the old one and the temporary keys
// released, so a combination that cannot be had leaves the old one
// working. Saving the combination already held keeps that registration.
// When a recording runs, its temporary keys are registered again from
// `config`. The error reads "хоткей <text>: <reason>".
std::expected<void, std::string> register_main_hotkey(AppHandle app, const std::string& hotkey,
                                                      const Config& config);

// The main hotkey's handler: a press toggles the dictation, a release does
// nothing.
void on_main_hotkey(AppHandle app, KeyState state);

}  // namespace talvane
