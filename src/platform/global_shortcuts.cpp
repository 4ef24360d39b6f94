/*
 * Converts combination text to a Shortcut and back, and supplies the default availability check.
 * parse_shortcut splits the text at plus signs and tries each token first as a modifier, then as a
 * key. Aliases and letter case collapse into modifier bits and one canonical key name, so
 * different spellings of a combination compare equal and text() prints them alike.
 */
#include "platform/global_shortcuts.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cctype>
#include <utility>

#include <fmt/format.h>

namespace talvane {
namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: toupper is undefined for negative values, which bytes of
  // non-ASCII text can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

std::optional<Modifier> modifier_named(std::string_view token) {
  std::string u = upper(token);
  if (u == "SHIFT") return Modifier::Shift;
  if (u == "CONTROL" || u == "CTRL") return Modifier::Control;
  if (u == "ALT" || u == "OPTION") return Modifier::Alt;
  if (u == "COMMAND" || u == "CMD" || u == "SUPER" || u == "META") return Modifier::Super;
  return std::nullopt;
}

// Canonical names of the keys a combination may end with.
std::optional<std::string> key_named(std::string_view token) {
  std::string u = upper(token);
  if (u.size() == 1 && std::isalnum(static_cast<unsigned char>(u[0]))) return u;
  // The length limit leaves at most two digits, so stoi cannot overflow. "f05" becomes "F5", while
  // "F25" fails the range test, matches nothing in the table and is refused.
  if (u.size() >= 2 && u.size() <= 3 && u[0] == 'F' && std::all_of(u.begin() + 1, u.end(), ::isdigit)) {
    int n = std::stoi(u.substr(1));
    // fmt, not "F" + std::to_string(n): GCC 12 at -O3 warns (-Wrestrict) about
    // a copy inside that concatenation that cannot overlap.
    if (n >= 1 && n <= 24) return fmt::format("F{}", n);
  }
  static const std::array<std::pair<const char*, const char*>, 22> names = {{
      {"ENTER", "Enter"},       {"RETURN", "Enter"},      {"ESCAPE", "Escape"},   {"ESC", "Escape"},
      {"SPACE", "Space"},       {"TAB", "Tab"},           {"BACKSPACE", "Backspace"},
      {"DELETE", "Delete"},     {"INSERT", "Insert"},     {"HOME", "Home"},       {"END", "End"},
      {"PAGEUP", "PageUp"},     {"PAGEDOWN", "PageDown"}, {"ARROWUP", "ArrowUp"}, {"UP", "ArrowUp"},
      {"ARROWDOWN", "ArrowDown"}, {"DOWN", "ArrowDown"},  {"ARROWLEFT", "ArrowLeft"}, {"LEFT", "ArrowLeft"},
      {"ARROWRIGHT", "ArrowRight"}, {"RIGHT", "ArrowRight"}, {"BACKQUOTE", "Backquote"},
  }};
  for (const auto& [name, canonical] : names)
    if (u == name) return std::string(canonical);
  return std::nullopt;
}

}  // namespace

// Modifiers come out in a fixed order whatever order they were typed in: "shift+ctrl+k" parses and
// prints as "Control+Shift+K".
std::string Shortcut::text() const {
  std::string out;
  auto add = [&](Modifier m, const char* name) {
    if (modifiers & static_cast<std::uint8_t>(m)) out += fmt::format("{}+", name);
  };
  add(Modifier::Control, "Control");
  add(Modifier::Alt, "Alt");
  add(Modifier::Shift, "Shift");
  add(Modifier::Super, "Super");
  return out + key;
}

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  if (text.empty()) return std::unexpected("пустое сочетание клавиш");
  Shortcut shortcut;
  std::size_t start = 0;
  bool have_key = false;
  // The comparison includes the end so that a trailing plus is caught: in "Ctrl+" the second token
  // starts at 5, the text's size, comes out empty and is refused.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    std::string_view token = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (token.empty()) return std::unexpected(fmt::format("не удалось разобрать сочетание «{}»", text));
    if (auto m = modifier_named(token)) {
      if (have_key) return std::unexpected(fmt::format("модификатор после клавиши в «{}»", text));
      // Bits are combined with OR, so naming a modifier twice, as in "Ctrl+Control+K", changes
      // nothing.
      shortcut.modifiers |= static_cast<std::uint8_t>(*m);
    } else if (auto key = key_named(token)) {
      if (have_key) return std::unexpected(fmt::format("две клавиши в «{}»", text));
      shortcut.key = *key;
      have_key = true;
    } else {
      return std::unexpected(fmt::format("неизвестная клавиша «{}»", token));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return std::unexpected(fmt::format("в сочетании «{}» нет основной клавиши", text));
  return shortcut;
}

// The answer describes only this moment: nothing stays held afterwards, so a later registration
// can still fail.
std::expected<void, std::string> GlobalShortcuts::check_available(const Shortcut& shortcut) {
  if (is_registered(shortcut)) return {};
  auto held = register_shortcut(shortcut, [](KeyState) {});
  if (!held) return held;
  (void)unregister(shortcut);
  return {};
}

}  // namespace talvane
