// What a skin's stylesheet must hold and must not hold, and the small
// readers that find its two palette blocks and their colours (the colour
// previews of the skin list come from them).
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::skins {

// The seventeen colour variables a skin redefines, without their "--".
inline constexpr std::array<std::string_view, 17> kSkinVariables = {
    "bg",     "card",     "ink",      "muted",          "accent",      "ok",     "err",     "line",  "border",
    "input",  "btn-text", "btn-soft", "btn-soft-hover", "accent-soft", "warn-bg", "warn-ink", "shadow"};

inline constexpr std::string_view kSkinMarker = "Talvane Skin";

struct SkinPalette {
  std::string bg;
  std::string card;
  std::string accent;
  bool operator==(const SkinPalette&) const = default;
};

struct DefaultPalettes {
  SkinPalette light;
  SkinPalette dark;
};
DefaultPalettes default_palettes();

// :root[data-skin="ID"] and :root[data-skin="ID"][data-mode-dark].
std::string light_selector(std::string_view id);
std::string dark_selector(std::string_view id);

std::expected<void, std::string> validate_skin_css(std::string_view css, std::string_view id);

// The declarations of the first block that `selector` opens (white space
// allowed before its "{"), comments replaced by a blank; none without one.
std::optional<std::string> css_block(std::string_view css, std::string_view selector);
// The trimmed value of the first declaration of `name` ("--bg"); none when
// there is none or it is empty.
std::optional<std::string> css_var_value(std::string_view block, std::string_view name);
SkinPalette skin_palette(std::string_view block, const SkinPalette& fallback);

// ASCII lower-casing (enough for the ASCII words the checks look for).
std::string ascii_lower(std::string_view s);
// Skips Unicode white space from `pos`.
std::size_t skip_white_space(std::string_view s, std::size_t pos);

}  // namespace talvane::skins
