// The settings commands: saving the settings form (which registers the
// main hotkey again) and the quick switches.
#pragma once

#include <optional>
#include <string>

#include "lib/commands.h"
#include "lib/config.h"

namespace talvane {

// The record a save of the form stores: the form's values, with what the
// form does not carry kept from the stored record (skin and pill design
// when the form's are null, the pill position and the last announced
// update always, the endpoints when the form's are empty or blank), and
// the key: the trimmed `api_key` when it is not blank, else the stored key
// trimmed.
Config merge_settings_form(Config form, const Config& stored, const std::optional<std::string>& api_key);

// "en" when the lower-cased text begins with "e", otherwise "ru".
std::string normalize_language(const std::string& language);

// Replies "сохранено".
CommandResult cmd_save_config(const AppHandle& app, const Config& cfg, const std::optional<std::string>& api_key);
// Replies null.
CommandResult cmd_set_flags(const AppHandle& app, const std::optional<bool>& polish,
                            const std::optional<bool>& auto_paste, const std::optional<std::string>& language);

}  // namespace talvane
