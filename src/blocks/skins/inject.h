// Puts the chosen skin into the settings and pill pages as they load, before
// their own scripts ask for it; in the pill screenshot mode it also shows
// the pill once its page has loaded.
#pragma once

#include <string>
#include <string_view>

#include "blocks/skins/registry.h"
#include "platform/shell/shell.h"

namespace talvane::skins {

// The script that defines and runs tvApplySkin: one style element "kskin"
// with the stylesheet, and data-skin on the root element.
std::string skin_injection_script(std::string_view id, std::string_view css);

void inject_skin_on_page_load(const SkinRegistry& registry, shell::Window& window, shell::PageLoad event,
                              bool pill_shot_mode);

}  // namespace talvane::skins
