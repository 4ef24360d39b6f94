// The pill design package checks with their exact texts.
#include <gtest/gtest.h>

#include "blocks/skins/design.h"
#include "platform/text.h"
#include "support/skin_fixtures.h"

namespace talvane::skins {
namespace {

using testing::kDesignCss;
using testing::kDesignJs;
using testing::kDesignMarkup;

// Gives the check's error text, or "<valid>", so that good and bad packages share one table.
std::string error_of(std::string_view markup, std::string_view css = kDesignCss, std::string_view js = kDesignJs) {
  auto checked = check_design_package(markup, css, js);
  return checked ? "<valid>" : checked.error();
}

// Appends to markup that already passes, so an error can come only from the added part.
std::string with(std::string_view extra) { return std::string(kDesignMarkup) + std::string(extra); }

// The length counts the five characters of "data:" too. It must be at least 5, because the
// unsigned subtraction would wrap below that.
std::string data_uri(std::size_t length) { return "data:" + std::string(length - 5, 'A'); }

// Each row spoils one part of a package and expects the complete message. The row with blanks
// around the equals sign lacks the other roles as well, and the label is what gets reported.
TEST(SkinDesign, PackageRulesWithTheirTexts) {
  // The canvas and the three other roles are kept apart so that a row can leave out or replace
  // just one of them.
  const std::string canvas = R"(<canvas data-role="wave"></canvas>)";
  const std::string roles = R"(<b data-role="label"></b><b data-role="time"></b><b data-role="cancel"></b>)";
  struct Case {
    const char* what;
    std::string markup;
    std::string css;
    std::string js;
    std::string error;
  };
  const std::string css_ok(kDesignCss), js_ok(kDesignJs);
  // The roles and pd-root are matched as text: blanks around the equals sign hide a role, and
  // pd-root inside a comment counts as a second root. Any canvas may carry the wave, not just the
  // first. Both size limits are inclusive: 307200 bytes pass and 307201 fail. Data URIs are summed
  // over markup and css, so 1300000 + 200001 = 1500001 is one byte over, although the css alone is
  // within its own limit.
  const std::vector<Case> cases = {
      {"valid", std::string(kDesignMarkup), css_ok, js_ok, "<valid>"},
      {"label with blanks", R"(<div class="pd-root"><b data-role = "label"></b></div>)", css_ok, js_ok,
       "в разметке дизайна нет data-role=\"label\""},
      {"no cancel", R"(<b class="pd-root" data-role="label"></b><b data-role="time"></b>)" + canvas, css_ok, js_ok,
       "в разметке дизайна нет data-role=\"cancel\""},
      {"wave not on a canvas", "<i class=pd-root></i>" + roles + R"(<div data-role="wave"></div>)", css_ok, js_ok,
       "в разметке дизайна нет <canvas data-role=\"wave\">"},
      {"wave on the second canvas", "<i class=pd-root></i>" + roles + "<canvas></canvas><canvas data-role='wave'>",
       css_ok, js_ok, "<valid>"},
      {"unclosed canvas tag", "<i class=pd-root></i>" + roles + "<canvas data-role=\"wave\"", css_ok, js_ok,
       "<valid>"},
      {"pd-root twice", with("<!-- pd-root -->"), css_ok, js_ok,
       "в разметке дизайна должен быть ровно один корневой .pd-root, найдено 2"},
      {"no pd-root", roles + canvas, css_ok, js_ok,
       "в разметке дизайна должен быть ровно один корневой .pd-root, найдено 0"},
      {"css at the limit", std::string(kDesignMarkup), std::string(307200, ' '), js_ok, "<valid>"},
      {"css over", std::string(kDesignMarkup), std::string(307201, ' '), js_ok,
       "css дизайна слишком большой: 307201 байт (лимит 307200)"},
      {"js at the limit", std::string(kDesignMarkup), css_ok, "(" + std::string(307199, ' '), "<valid>"},
      {"js over", std::string(kDesignMarkup), css_ok, "(" + std::string(307200, ' '),
       "js дизайна слишком большой: 307201 байт (лимит 307200)"},
      {"data URIs over", with("<img src=\"" + data_uri(1300000) + "\">"), "a{b:url(" + data_uri(200001) + ")}", js_ok,
       "суммарный объём data-URI превышает лимит: 1500001 байт (лимит 1500000)"},
      {"url( data", std::string(kDesignMarkup), "a{b:url(data:image/png;base64,AA==)}", js_ok, "<valid>"},
      {"url( // in css", std::string(kDesignMarkup), "a{b:url(   //cdn.example/x.png)}", js_ok,
       "дизайн пилюли не должен подгружать внешние ресурсы: url(… в css «//cdn.example/x.png»"},
      {"url ( quoted https in js", std::string(kDesignMarkup), css_ok, "(function(){ return 'URL (\"HTTPS://a.b/c\")'; })",
       "дизайн пилюли не должен подгружать внешние ресурсы: url(… в js «https://a.b/c\"»"},
      {"url( in markup", with("<b style=\"background:url('blob:x')\"></b>"), css_ok, js_ok,
       "дизайн пилюли не должен подгружать внешние ресурсы: url(… в разметке «blob:x'»"},
      {"src #top and empty href", with("<a href=\"\"></a><img src=\"#top\">"), css_ok, js_ok, "<valid>"},
      {"unquoted src", with("<img src=logo.png>"), css_ok, js_ok, "<valid>"},
      {"src logo.png", with("<img src=\"logo.png\">"), css_ok, js_ok,
       "src/href в разметке дизайна обязан быть data:-URI (ассеты вшиваются при упаковке), найден «logo.png»"},
      {"src HTTP", with("<img src='HTTP://a.b/c.png'>"), css_ok, js_ok,
       "дизайн пилюли не должен подгружать внешние ресурсы: src=… в разметке «HTTP://a.b/c.png»"},
      {"href file:", with("<a href=\" file:///etc/passwd\">"), css_ok, js_ok,
       "дизайн пилюли не должен подгружать внешние ресурсы: href=… в разметке «file:///etc/passwd»"},
      {"js with blanks then (", std::string(kDesignMarkup), css_ok, " \n\t(1)", "<valid>"},
      {"js declaration", std::string(kDesignMarkup), css_ok, "var x = 1",
       "js дизайна должен быть исходником ВЫРАЖЕНИЯ (начинаться с «function» или «(») — хост делает new "
       "Function('return ('+js+')')()"},
  };
  // The row's name is printed on failure, since the messages alone do not tell similar rows apart.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.markup, c.css, c.js), c.error) << c.what;
}

TEST(SkinDesign, QuotedValuesAreCutAtACharacterBoundary) {
  // 39 ASCII bytes, then a two-byte letter across the 40-byte cut.
  const std::string value = std::string(39, 'a') + "ж" + "tail";
  // Calls the src and href check directly, so no other package rule can answer first.
  auto checked = check_design_src_href(with("<img src=\"" + value + "\">"));
  // Stops here on success, because the next lines read the error.
  ASSERT_FALSE(checked);
  EXPECT_TRUE(text::is_valid_utf8(checked.error()));
  // The letter takes bytes 40 and 41, so a cut after 40 bytes would halve it. The quoted value
  // therefore ends after 39.
  EXPECT_NE(checked.error().find("«" + std::string(39, 'a') + "»"), std::string::npos) << checked.error();
  EXPECT_EQ(cut_at_char("ёжик", 40), "ёжик");
  // Each of these letters takes two bytes, so a limit of 3 falls inside the second and only the
  // first is kept. The whole word is 8 bytes, which is why a limit of 40 leaves it alone.
  EXPECT_EQ(cut_at_char("ёжик", 3), "ё");
}

TEST(SkinDesign, DataUrisAreCounted) {
  // A URI runs up to the next blank. The first has 5 + 9 + 8 + 5 = 27 characters, counting
  // "data:", the type, ";base64," and the content; "data:,z" has 7. The upper-case prefix is not
  // counted.
  EXPECT_EQ(count_data_uris("x data:image/png;base64,AB+/= y data:,z DATA:no"), (DataUris{2, 27 + 7}));
  EXPECT_EQ(count_data_uris(""), (DataUris{0, 0}));
}

TEST(SkinDesign, PayloadParsing) {
  struct Case {
    std::string payload;
    std::string error;
  };
  // The rows fail at successive stages: the text encoding, then the JSON with its three string
  // fields, then the package rules. The last payload parses well, so its error comes from the
  // design check.
  const std::vector<Case> cases = {
      {"\xff", "payload дизайна не является текстом UTF-8"},
      {R"({"markup":"m","css":"c"})",
       "payload дизайна не читается как JSON {markup,css,js}: missing field `js` in struct PillDesignPackage"},
      {R"({"markup":"m","css":"c","js":1})",
       "payload дизайна не читается как JSON {markup,css,js}: invalid type: integer `1`, expected a string in struct "
       "PillDesignPackage"},
      {R"J({"markup":"m","css":"c","js":"(1)"})J", "в разметке дизайна нет data-role=\"label\""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_pill_design_package(c.payload);
    // The payload is printed because a row has no name of its own.
    ASSERT_FALSE(parsed) << c.payload;
    EXPECT_EQ(parsed.error(), c.error);
  }
  // A written package must read back equal, and blanks after the JSON do no harm.
  auto parsed = parse_pill_design_package(write_package(testing::design_package()) + " \n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, testing::design_package());
}

}  // namespace
}  // namespace talvane::skins
