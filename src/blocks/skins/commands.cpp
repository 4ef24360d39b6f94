/*
 * Answers the commands that list, choose and report skins and pill designs. The lists start with
 * the built-in standard entry and go on with the registry's. A choice other than the standard one
 * is resolved in the registry, stored in the configuration and only then announced to the
 * recording window. The active-entry commands read the stored id and fall back to the standard
 * entry when it cannot be used. Nothing is remembered here between calls: the choice lives in the
 * configuration.
 */
#include "blocks/skins/commands.h"

#include "blocks/skins/css.h"
#include "lib/config.h"
#include "lib/log.h"
#include "platform/text.h"

namespace talvane::skins {
namespace {

constexpr std::string_view kPillWindow = "recording";

// The standard entry has three stored forms: no value, an empty string and its own id.
bool is_standard(const std::optional<std::string>& id) { return !id || id->empty() || *id == kDefaultId; }

json::Ordered palette_json(const SkinPalette& palette) {
  json::Ordered o = json::Ordered::object();
  o["bg"] = palette.bg;
  o["card"] = palette.card;
  o["accent"] = palette.accent;
  return o;
}

json::Ordered skin_entry(std::string_view id, std::string_view name, std::string_view author, std::string_view version,
                         const SkinPalette& light, const SkinPalette& dark) {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["name"] = name;
  o["author"] = author;
  o["version"] = version;
  json::Ordered preview = json::Ordered::object();
  preview["light"] = palette_json(light);
  preview["dark"] = palette_json(dark);
  o["preview"] = std::move(preview);
  return o;
}

json::Ordered design_entry(std::string_view id, std::string_view name, std::string_view author,
                           std::string_view version, std::uint32_t w, std::uint32_t h) {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["name"] = name;
  o["author"] = author;
  o["version"] = version;
  o["w"] = w;
  o["h"] = h;
  return o;
}

// The text a listed skin's preview is read from: its checked stylesheet,
// or its payload when that is UTF-8 (not stored: the cache keeps only
// checked content).
std::optional<std::string> preview_text(const SkinRegistry::Entry& entry) {
  // The result is copied before the lock is released, so the caller scans the text without holding
  // it.
  std::lock_guard cache(entry.cache_lock);
  if (entry.css) return entry.css;
  if (text::is_valid_utf8(entry.payload)) return entry.payload;
  return std::nullopt;
}

// How the two choices differ: the Config member, the standard reply, the
// log tag and texts.
struct Choice {
  // A pointer to member lets one pair of functions serve both settings; config.*choice.member
  // reads as config.*(choice.member), because the plain dot binds tighter.
  std::optional<std::string> Config::* member;
  const char* tag;
  const char* noun;
  const char* reset_log;
  const char* config_key;
};

constexpr Choice kSkinChoice{&Config::skin, "skins", "скин", "пользователь сбросил скин на стандартную палитру", "skin"};
constexpr Choice kDesignChoice{&Config::pill_design, "pill", "дизайн", "пользователь сбросил дизайн пилюли на базовый",
                               "pill_design"};

// Stores `id` (none: the standard entry) unless it is stored already.
std::expected<bool, std::string> store_choice(const Choice& choice, const std::optional<std::string>& id) {
  // The comparison is literal: when resetting, a stored empty string or standard id differs from
  // no value and is rewritten, which returns true.
  if (load_config().*choice.member == id) return false;
  auto saved = update_config([&](Config& config) { config.*choice.member = id; });
  if (!saved) return std::unexpected(saved.error());
  return true;
}

// The stored id of a choice whose entry the registry lacks is reset.
void heal_choice(const Choice& choice, const std::string& id) {
  logf(choice.tag, "{} «{}» не применим: его нет среди вшитых — сбрасываю config.{}", choice.noun, id,
       choice.config_key);
  // A failed reset is only logged; the id then stays stored and the next query tries again.
  if (auto saved = update_config([&](Config& config) { config.*choice.member = std::nullopt; }); !saved)
    logf(choice.tag, "самоисцеление config.{} не удалось: {}", choice.config_key, saved.error());
}

json::Ordered standard_design() { return pill_design_json(kDefaultId, {}, 0, 0); }

}  // namespace

json::Ordered skin_css_json(std::string_view id, std::string_view css) {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["css"] = css;
  return o;
}

json::Ordered pill_design_json(std::string_view id, const PillDesignPackage& package, std::uint32_t w,
                               std::uint32_t h) {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["markup"] = package.markup;
  o["css"] = package.css;
  o["js"] = package.js;
  o["w"] = w;
  o["h"] = h;
  return o;
}

void emit_skin_changed(shell::Shell& shell, const json::Ordered& skin) {
  // A missing window or a failed emit is no error: the choice is stored by then and can be fetched
  // with cmd_active_skin.
  if (shell::Window* pill = shell.get_window(kPillWindow)) (void)pill->emit("skin-changed", json::write_compact(skin));
}

// Carries the id alone, unlike the skin event, which includes the stylesheet; the design itself is
// in the replies of cmd_set_pill_design and cmd_active_pill_design.
void emit_pill_design_changed(shell::Shell& shell, std::string_view id) {
  json::Ordered payload = json::Ordered::object();
  payload["id"] = id;
  if (shell::Window* pill = shell.get_window(kPillWindow))
    (void)pill->emit("pill-design-changed", json::write_compact(payload));
}

json::Ordered cmd_list_skins(const SkinRegistry& registry) {
  const DefaultPalettes defaults = default_palettes();
  json::Ordered list = json::Ordered::array();
  list.push_back(skin_entry(kDefaultId, "Стандартная", "Talvane", "1.0", defaults.light, defaults.dark));
  registry.for_each(kKindSkin, [&](const SkinRegistry::Entry& entry) {
    SkinPalette light = defaults.light, dark = defaults.dark;
    if (auto css = preview_text(entry)) {
      const auto light_block = css_block(*css, light_selector(entry.meta.id));
      const auto dark_block = css_block(*css, dark_selector(entry.meta.id));
      // Both blocks or neither: a skin with only a light block is previewed with both standard
      // palettes instead of its own light colours beside the standard dark ones.
      if (light_block && dark_block) {
        light = skin_palette(*light_block, defaults.light);
        dark = skin_palette(*dark_block, defaults.dark);
      }
    }
    const SkinMeta& m = entry.meta;
    list.push_back(skin_entry(m.id, m.name, m.author, m.version, light, dark));
  });
  return list;
}

json::Ordered cmd_list_pill_designs(const SkinRegistry& registry) {
  json::Ordered list = json::Ordered::array();
  // The zero size matches what standard_design replies for the same id.
  list.push_back(design_entry(kDefaultId, "Базовый", "Talvane", "1.0", 0, 0));
  registry.for_each(kKindPillDesign, [&](const SkinRegistry::Entry& entry) {
    const SkinMeta& m = entry.meta;
    list.push_back(design_entry(m.id, m.name, m.author, m.version, m.w, m.h));
  });
  return list;
}

Reply cmd_set_skin(const SkinRegistry& registry, shell::Shell& shell, const std::string& id) {
  // Here only the exact standard id means a reset; an empty id goes to the registry like any
  // other.
  if (id == kDefaultId) {
    auto stored = store_choice(kSkinChoice, std::nullopt);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) log_line("skins", kSkinChoice.reset_log);
    json::Ordered reply = skin_css_json(kDefaultId, "");
    // Sent even when nothing changed in the configuration; only the log line depends on a change.
    emit_skin_changed(shell, reply);
    return reply;
  }
  auto css = registry.resolve_skin_css(id);
  if (!css) return std::unexpected(css.error());
  // Storing comes after resolving, so an id that cannot be applied does not reach the
  // configuration, and before the event, so a failed save leaves the window as it was.
  if (auto stored = store_choice(kSkinChoice, id); !stored) return std::unexpected(stored.error());
  logf("skins", "применён скин «{}»", id);
  json::Ordered reply = skin_css_json(id, *css);
  emit_skin_changed(shell, reply);
  return reply;
}

Reply cmd_set_pill_design(const SkinRegistry& registry, shell::Shell& shell, const std::string& id) {
  if (id == kDefaultId) {
    auto stored = store_choice(kDesignChoice, std::nullopt);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) log_line("pill", kDesignChoice.reset_log);
    emit_pill_design_changed(shell, kDefaultId);
    return standard_design();
  }
  auto design = registry.resolve_pill_design(id);
  if (!design) return std::unexpected(design.error());
  // As with skins, an error in resolving or saving returns before the event, so the window is not
  // told of a design that was not stored.
  if (auto stored = store_choice(kDesignChoice, id); !stored) return std::unexpected(stored.error());
  logf("pill", "применён дизайн «{}» ({}×{})", id, design->w, design->h);
  emit_pill_design_changed(shell, id);
  return pill_design_json(id, design->package, design->w, design->h);
}

json::Ordered cmd_active_skin(const SkinRegistry& registry) {
  const std::optional<std::string> id = load_config().skin;
  if (is_standard(id)) return skin_css_json(kDefaultId, "");
  // A missing entry and an unusable one are kept apart: the first clears the stored id, the second
  // below only falls back for this reply, so the choice applies again once it resolves.
  if (!registry.has(*id, kKindSkin)) {
    heal_choice(kSkinChoice, *id);
    return skin_css_json(kDefaultId, "");
  }
  auto css = registry.resolve_skin_css(*id);
  if (!css) {
    logf("skins", "скин «{}» не применим: {}", *id, css.error());
    return skin_css_json(kDefaultId, "");
  }
  return skin_css_json(*id, *css);
}

json::Ordered cmd_active_pill_design(const SkinRegistry& registry) {
  const std::optional<std::string> id = load_config().pill_design;
  if (is_standard(id)) return standard_design();
  // Same two cases as for skins; this test must come first, since a failed resolve gives only a
  // text and would not tell a missing design from a broken one.
  if (!registry.has(*id, kKindPillDesign)) {
    heal_choice(kDesignChoice, *id);
    return standard_design();
  }
  auto design = registry.resolve_pill_design(*id);
  if (!design) {
    logf("pill", "дизайн «{}» не применим: {}", *id, design.error());
    return standard_design();
  }
  return pill_design_json(*id, design->package, design->w, design->h);
}

}  // namespace talvane::skins
