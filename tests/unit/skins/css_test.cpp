// The skin stylesheet rules and the block and variable readers behind the
// colour previews.
#include <gtest/gtest.h>

#include "blocks/skins/css.h"
#include "support/skin_fixtures.h"

namespace talvane::skins {
namespace {

using testing::skin_css;

// Folds success and failure into one string, so a table row can expect either a full error text or
// "<valid>".
std::string error_of(std::string_view css, std::string_view id = "ocean") {
  auto checked = validate_skin_css(css, id);
  return checked ? "<valid>" : checked.error();
}

// Changes the first match only. When the searched text is absent the input comes back as it was,
// so a row built on a stale fixture string would check unaltered CSS.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Several rows break more than one rule, and the expected text shows which rule speaks first. For
// "another id" both blocks are missing, yet the light one is reported; an upper-case id is refused
// before its blocks are looked for.
TEST(SkinCss, TheRulesInTheirOrder) {
  const std::string good = skin_css("ocean");
  // Runs from the dark selector to the end, so it relies on the fixture placing the dark block
  // after the light one. Without a match, substr would throw.
  const std::string only_dark = good.substr(good.find(":root[data-skin=\"ocean\"][data-mode-dark]"));
  struct Case {
    const char* what;
    std::string css;
    std::string id;
    std::string error;
  };
  // The url( and @import searches ignore case and also look inside comments, while a declaration
  // inside a comment does not count as present. Missing variables are gathered into one message
  // per palette. Cutting at the last brace leaves the dark block open, which is reported as if the
  // block were absent.
  const std::vector<Case> cases = {
      {"valid", good, "ocean", "<valid>"},
      {"empty id", good, "", "некорректный id скина: «» (допускается [a-z0-9-])"},
      {"upper-case id", good, "Ocean", "некорректный id скина: «Ocean» (допускается [a-z0-9-])"},
      {"marker case", replaced(good, "Talvane Skin", "talvane skin"), "ocean",
       "в CSS нет заголовка-комментария «Talvane Skin»"},
      {"url in a comment", good + "/* background: URL (x.png) */", "ocean",
       "закрытый скин не должен подгружать внешние ресурсы: найден url(…)"},
      {"url(", good + "a{b:url(x)}", "ocean", "закрытый скин не должен подгружать внешние ресурсы: найден url(…)"},
      {"@import", good + "@IMPORT 'x.css';", "ocean",
       "закрытый скин не должен подключать чужие таблицы стилей: найден @import"},
      {"only the dark block", "/* Talvane Skin */" + only_dark, "ocean",
       "нет блока :root[data-skin=\"ocean\"] (светлая палитра)"},
      {"no dark block", good.substr(0, good.find(":root[data-skin=\"ocean\"][data-mode-dark]")), "ocean",
       "нет блока :root[data-skin=\"ocean\"][data-mode-dark] (тёмная палитра)"},
      {"another id", good, "sunset", "нет блока :root[data-skin=\"sunset\"] (светлая палитра)"},
      {"no --shadow", skin_css("ocean", "", {"shadow"}), "ocean", "нет --shadow в светлой палитре"},
      {"no --ok, --shadow", skin_css("ocean", "", {"shadow", "ok"}), "ocean", "нет --ok, --shadow в светлой палитре"},
      {"commented declaration", skin_css("ocean", "  /* --shadow: none; */\n", {"shadow"}), "ocean",
       "нет --shadow в светлой палитре"},
      {"dark block", replaced(good, "--warn-ink: #222", "--warn-inc: #222"), "ocean",
       "нет --warn-ink в тёмной палитре"},
      {"unclosed dark block", good.substr(0, good.rfind('}')), "ocean",
       "нет блока :root[data-skin=\"ocean\"][data-mode-dark] (тёмная палитра)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.css, c.id), c.error) << c.what;
}

TEST(SkinCss, ABlockWithoutItsClosingBraceIsMissing) {
  EXPECT_EQ(css_block(":root[data-skin=\"a\"] { --bg: #000;", ":root[data-skin=\"a\"]"), std::nullopt);
}

// The light selector is a prefix of the dark one, and the dark block stands first here, so a plain
// prefix search would return the wrong block. Only blanks may stand between the selector and its
// brace.
TEST(SkinCss, BlocksAreFoundByTheirExactSelector) {
  const std::string css =
      ":root[data-skin=\"a\"][data-mode-dark]{--bg:#111}\n:root[data-skin=\"a\"] \n\t{ --bg: #fff; /* x; --card: #f00 */ "
      "--card:#eee }";
  // The comment turns into one blank. With the blanks on both sides of it, three remain between
  // the semicolon and --card, and the semicolon inside the comment splits nothing.
  EXPECT_EQ(css_block(css, ":root[data-skin=\"a\"]"), std::optional<std::string>(" --bg: #fff;   --card:#eee "));
  EXPECT_EQ(css_block(css, ":root[data-skin=\"a\"][data-mode-dark]"), std::optional<std::string>("--bg:#111"));
  EXPECT_EQ(css_block(css, ":root[data-skin=\"b\"]"), std::nullopt);
  EXPECT_EQ(css_block("a { x /* open", "a"), std::nullopt);
  // The unclosed comment shrinks to one blank, but the last brace still ends the block.
  EXPECT_EQ(css_block("a { x /* open }", "a"), std::optional<std::string>(" x  "));
}

TEST(SkinCss, VariableValues) {
  struct Case {
    std::string block;
    std::optional<std::string> bg;
  };
  // The first declaration decides, even when its value is empty, so the later #000 is not used.
  // Names must match whole, blanks around name and value are trimmed, and the split is at the
  // first colon: "--bg: x:y" gives "x:y".
  const std::vector<Case> cases = {
      {"--bg: ; --bg: #000", std::nullopt},
      {"--bg:#111; --bg:#222", "#111"},
      {"  --bg  :  rgb(1, 2, 3)  ", "rgb(1, 2, 3)"},
      {"--bgx: #1; --card: #2", std::nullopt},
      {"color: a:b; --bg: x:y", "x:y"},
  };
  for (const auto& c : cases) EXPECT_EQ(css_var_value(c.block, "--bg"), c.bg) << c.block;
}

TEST(SkinCss, PalettesFallBackPerColour) {
  const SkinPalette fallback = default_palettes().light;
  EXPECT_EQ(fallback, (SkinPalette{"#f5f5f7", "#ffffff", "#0a6cff"}));
  EXPECT_EQ(default_palettes().dark, (SkinPalette{"#1e1e20", "#2a2a2d", "#3d8bff"}));
  // The block names two of the three colours, so only the accent comes from the fallback.
  EXPECT_EQ(skin_palette("--bg: #123; --card: #456", fallback), (SkinPalette{"#123", "#456", "#0a6cff"}));
}

}  // namespace
}  // namespace talvane::skins
