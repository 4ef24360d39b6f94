/*
 * Stores what the settings page sends and then brings the running program into line with it. Both
 * commands change the record inside an update_config callback and return its error before touching
 * anything else. Only after a successful save is the hotkey registered again or the punctuation
 * model unloaded. A full save is merged with the stored record first, while the quick switches
 * write just the fields they were given.
 */
#include "lib/settings_commands.h"

#include "lib/block_seams.h"
#include "platform/text.h"

namespace talvane {

Config merge_settings_form(Config form, const Config& stored, const std::optional<std::string>& api_key) {
  // A missing key and a blank one both end up empty here, so "  " keeps the stored key and " k1 "
  // stores "k1".
  const std::string_view entered = api_key ? text::trim(*api_key) : std::string_view();
  form.api_key = std::string(entered.empty() ? text::trim(stored.api_key) : entered);
  if (!form.skin) form.skin = stored.skin;
  if (!form.pill_design) form.pill_design = stored.pill_design;
  form.pill_pos = stored.pill_pos;
  form.last_update_notified = stored.last_update_notified;
  if (form.update_endpoints.empty()) form.update_endpoints = stored.update_endpoints;
  if (text::trim(form.update_endpoint).empty()) form.update_endpoint = stored.update_endpoint;
  return form;
}

std::string normalize_language(const std::string& language) {
  return text::to_lower(language).starts_with('e') ? "en" : "ru";
}

CommandResult cmd_save_config(const AppHandle& app, const Config& cfg, const std::optional<std::string>& api_key) {
  Config merged;
  auto saved = update_config([&](Config& stored) {
    stored = merge_settings_form(cfg, stored, api_key);
    // The copy taken inside the callback lets the steps below use exactly what was stored, not the
    // raw form.
    merged = stored;
  });
  if (!saved) return std::unexpected(saved.error());

  BlockSeams& blocks = block_seams();
  // The record is already stored at this point, so a refused hotkey returns an error but the new
  // settings stay.
  if (auto registered = blocks.register_main_hotkey(app, merged.hotkey, merged); !registered)
    return std::unexpected(registered.error());
  if (!merged.polish_enabled || effective_polish_mode(merged) == "off") blocks.unload_pcs_model();
  return json::Ordered("сохранено");
}

CommandResult cmd_set_flags(const AppHandle&, const std::optional<bool>& polish, const std::optional<bool>& auto_paste,
                            const std::optional<std::string>& language) {
  auto saved = update_config([&](Config& config) {
    if (polish) config.polish_enabled = *polish;
    if (auto_paste) config.auto_paste = *auto_paste;
    if (language) config.language = normalize_language(*language);
  });
  if (!saved) return std::unexpected(saved.error());
  // An absent switch does not equal false, so only an explicit "off" unloads the model.
  if (polish == false) block_seams().unload_pcs_model();
  return json::Ordered(nullptr);
}

}  // namespace talvane
