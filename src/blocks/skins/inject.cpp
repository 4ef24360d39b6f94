/*
 * Builds a self-running script that swaps in a skin's style element, and evaluates it in the main
 * or recording window when the configuration names a skin other than the default. The registry
 * turns the configured id into a checked stylesheet, and the script carries both as string
 * literals. A failed lookup or evaluation does not stop the rest of the page-load handling.
 */
#include "blocks/skins/inject.h"

#include <fmt/format.h>

#include "lib/config.h"
#include "lib/log.h"
#include "platform/json.h"
#include "platform/text.h"

namespace talvane::skins {
namespace {

// A JSON string is a JavaScript string literal; text that is not UTF-8
// cannot be one and becomes "".
std::string js_string(std::string_view value) { return text::is_valid_utf8(value) ? json::quote(value) : "\"\""; }

}  // namespace

// The doubled braces are fmt escapes for single ones. Stylesheet and id go in as format arguments,
// so braces inside them are not read as placeholders.
std::string skin_injection_script(std::string_view id, std::string_view css) {
  return fmt::format(R"JS((function () {{
  function tvApplySkin() {{
    try {{
      var root = document.documentElement;
      var old = document.getElementById("kskin");
      if (old && old.parentNode) old.parentNode.removeChild(old);
      var style = document.createElement("style");
      style.id = "kskin";
      style.textContent = {css};
      (document.head || root).appendChild(style);
      root.dataset.skin = {id};
    }} catch (e) {{}}
  }}
  if (document.documentElement) tvApplySkin();
  else document.addEventListener("DOMContentLoaded", tvApplySkin, {{ once: true }});
}})();)JS",
                     fmt::arg("css", js_string(css)), fmt::arg("id", js_string(id)));
}

void inject_skin_on_page_load(const SkinRegistry& registry, shell::Window& window, shell::PageLoad event,
                              bool pill_shot_mode) {
  const std::string& label = window.label();
  if (label != "main" && label != "recording") return;
  const std::optional<std::string> id = load_config().skin;
  // The registry refuses containers with the default id, so a lookup for it could not succeed.
  if (id && !id->empty() && *id != kDefaultId) {
    if (auto css = registry.resolve_skin_css(*id)) {
      if (auto done = window.eval(skin_injection_script(*id, *css)); !done)
        logf("skins", "eval в окне «{}» не удался: {}", label, done.error());
    }
  }
  if (label == "recording" && pill_shot_mode && event == shell::PageLoad::Finished) {
    (void)window.show();
    (void)window.set_focus();
    log_line("pill-shot", "окно «recording» показано (страница ready)");
  }
}

}  // namespace talvane::skins
