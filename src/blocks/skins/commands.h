// The six skin and pill-design commands of the pages, and the events that
// tell the pill window about a new choice. The choice lives in config.json
// (`skin`, `pill_design`); the content comes from the registry.
#pragma once

#include <expected>
#include <string>

#include "blocks/skins/registry.h"
#include "platform/json.h"
#include "platform/shell/shell.h"

namespace talvane::skins {

using Reply = std::expected<json::Ordered, std::string>;

json::Ordered cmd_list_skins(const SkinRegistry& registry);
Reply cmd_set_skin(const SkinRegistry& registry, shell::Shell& shell, const std::string& id);
json::Ordered cmd_active_skin(const SkinRegistry& registry);

json::Ordered cmd_list_pill_designs(const SkinRegistry& registry);
Reply cmd_set_pill_design(const SkinRegistry& registry, shell::Shell& shell, const std::string& id);
json::Ordered cmd_active_pill_design(const SkinRegistry& registry);

// {id, css} and {id, markup, css, js, w, h}, keys in that order.
json::Ordered skin_css_json(std::string_view id, std::string_view css);
json::Ordered pill_design_json(std::string_view id, const PillDesignPackage& package, std::uint32_t w,
                               std::uint32_t h);

// Both go to the window "recording" only, when it exists; a failure to
// send is ignored.
void emit_skin_changed(shell::Shell& shell, const json::Ordered& skin);
void emit_pill_design_changed(shell::Shell& shell, std::string_view id);

}  // namespace talvane::skins
