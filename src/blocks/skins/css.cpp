/*
 * Checks a skin's stylesheet and extracts palette colours from it by plain text search, without a
 * CSS parser. css_block finds the block of a selector and strips its comments; first_declaration
 * then looks up a variable in that text. Validation and the palette reader share this lookup but
 * treat an empty value differently. No state is kept between calls.
 */
#include "blocks/skins/css.h"

#include <fmt/format.h>

#include "blocks/skins/container.h"
#include "platform/text.h"

namespace talvane::skins {
namespace {

// The value (trimmed, maybe empty) of the first declaration of `name`: the
// block split at every ";", the piece whose part before its first ":",
// trimmed, is the name.
std::optional<std::string_view> first_declaration(std::string_view block, std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = block.find(';', start);
    const std::string_view piece = block.substr(start, end == std::string_view::npos ? block.npos : end - start);
    if (const std::size_t colon = piece.find(':');
        colon != std::string_view::npos && text::trim(piece.substr(0, colon)) == name)
      return text::trim(piece.substr(colon + 1));
    // The last piece needs no ";", so it is examined before the loop ends: in "--bg:#fff;--card:
    // #eee" the name "--card" still gives "#eee".
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

std::string missing_variables(std::string_view block) {
  std::string missing;
  for (std::string_view name : kSkinVariables) {
    // Asks only whether a declaration exists, so "--bg:;" counts as present here, while
    // css_var_value treats it as absent.
    if (first_declaration(block, fmt::format("--{}", name))) continue;
    if (!missing.empty()) missing += ", ";
    missing += "--";
    missing += name;
  }
  return missing;
}

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Steps by whole code points, since Unicode white space can take several bytes. Returns s.size()
// when nothing but white space is left.
std::size_t skip_white_space(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!text::is_white_space(text::next_code_point(s, next))) break;
    pos = next;
  }
  return pos;
}

DefaultPalettes default_palettes() {
  return {{"#f5f5f7", "#ffffff", "#0a6cff"}, {"#1e1e20", "#2a2a2d", "#3d8bff"}};
}

// The id goes between the quotes unescaped, which is_valid_id makes possible by allowing no quote
// or bracket.
std::string light_selector(std::string_view id) { return fmt::format(":root[data-skin=\"{}\"]", id); }
std::string dark_selector(std::string_view id) { return light_selector(id) + "[data-mode-dark]"; }

std::expected<void, std::string> validate_skin_css(std::string_view css, std::string_view id) {
  if (!is_valid_id(id)) return std::unexpected(fmt::format("некорректный id скина: «{}» (допускается [a-z0-9-])", id));
  if (css.find(kSkinMarker) == std::string_view::npos)
    return std::unexpected(std::string("в CSS нет заголовка-комментария «Talvane Skin»"));
  // The lower-case copy serves the two bans only, so "URL(" is found as well; a match inside a
  // comment also fails. The selectors are searched in the original text, where case counts.
  const std::string lower = ascii_lower(css);
  if (lower.find("url(") != std::string::npos || lower.find("url (") != std::string::npos)
    return std::unexpected(std::string("закрытый скин не должен подгружать внешние ресурсы: найден url(…)"));
  if (lower.find("@import") != std::string::npos)
    return std::unexpected(std::string("закрытый скин не должен подключать чужие таблицы стилей: найден @import"));
  const std::string light = light_selector(id), dark = dark_selector(id);
  const auto light_block = css_block(css, light);
  if (!light_block) return std::unexpected(fmt::format("нет блока {} (светлая палитра)", light));
  const auto dark_block = css_block(css, dark);
  if (!dark_block) return std::unexpected(fmt::format("нет блока {} (тёмная палитра)", dark));
  if (auto missing = missing_variables(*light_block); !missing.empty())
    return std::unexpected(fmt::format("нет {} в светлой палитре", missing));
  if (auto missing = missing_variables(*dark_block); !missing.empty())
    return std::unexpected(fmt::format("нет {} в тёмной палитре", missing));
  return {};
}

std::optional<std::string> css_block(std::string_view css, std::string_view selector) {
  // An empty selector would match at every position and pick up an unrelated block.
  if (selector.empty()) return std::nullopt;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = css.find(selector, from);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t brace = skip_white_space(css, at + selector.size());
    // The light selector is also the start of the dark one. On a dark rule the next character is
    // "[", not "{", so the search moves on to the real light block.
    if (brace < css.size() && css[brace] == '{') {
      const std::size_t close = css.find('}', brace + 1);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view body = css.substr(brace + 1, close - brace - 1);
      std::string out;
      std::size_t pos = 0;
      for (;;) {
        const std::size_t open = body.find("/*", pos);
        if (open == std::string_view::npos) {
          out += body.substr(pos);
          return out;
        }
        out += body.substr(pos, open - pos);
        out += ' ';
        const std::size_t end = body.find("*/", open + 2);
        if (end == std::string_view::npos) return out;
        pos = end + 2;
      }
    }
    from = at + 1;
  }
}

std::optional<std::string> css_var_value(std::string_view block, std::string_view name) {
  const auto value = first_declaration(block, name);
  if (!value || value->empty()) return std::nullopt;
  return std::string(*value);
}

// Each colour falls back on its own: "--bg:#111;--card:;" keeps #111 and takes card and accent
// from the fallback.
SkinPalette skin_palette(std::string_view block, const SkinPalette& fallback) {
  return {css_var_value(block, "--bg").value_or(fallback.bg), css_var_value(block, "--card").value_or(fallback.card),
          css_var_value(block, "--accent").value_or(fallback.accent)};
}

}  // namespace talvane::skins
