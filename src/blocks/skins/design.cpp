/*
 * Decides whether a pill design package is acceptable, turning payload text into a
 * PillDesignPackage or the first error found. parse_pill_design_package checks the encoding, reads
 * the JSON and passes the three texts to check_design_package, which tests structure, sizes,
 * references and the form of the script in that order. The checks are text searches that keep no
 * state, and the reference checks share check_external_ref.
 */
#include "blocks/skins/design.h"

#include <array>

#include <fmt/format.h>

#include "blocks/skins/css.h"
#include "platform/text.h"

namespace talvane::skins {
namespace {

bool has_role(std::string_view text, std::string_view role) {
  return text.find(fmt::format("data-role=\"{}\"", role)) != std::string_view::npos ||
         text.find(fmt::format("data-role='{}'", role)) != std::string_view::npos;
}

// Looks at each "<canvas" tag in turn, up to its ">" or the end of the text, so a role on a
// neighbouring element does not count and the wave canvas need not be the first.
bool has_wave_canvas(std::string_view markup) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = markup.find("<canvas", from);
    if (at == std::string_view::npos) return false;
    const std::size_t close = markup.find('>', at);
    const std::string_view tag = markup.substr(at, close == std::string_view::npos ? markup.npos : close - at);
    if (has_role(tag, "wave")) return true;
    from = at + 7;
  }
}

// Counts matches that do not overlap. The searched text must not be empty, or the position would
// never advance and the loop would not end.
std::size_t count_occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// Quotes, round brackets and white space are outside the set, so a scan stops where a quoted value
// or url(…) ends.
bool in_data_uri_set(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("%+,-./:;=_~").find(c) != std::string_view::npos;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

// If one ASCII letter is followed by two-byte Cyrillic letters, byte 40 falls inside a letter, so
// the default limit yields 39 bytes: the first letter and 19 whole ones.
std::string_view cut_at_char(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  // A continuation byte (10xxxxxx) is inside a character.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// The length includes the "data:" prefix: "url(data:image/png;base64,AAAA)" gives one URI of 26
// bytes. The search resumes after the counted run, so no byte is counted twice.
DataUris count_data_uris(std::string_view text) {
  DataUris found;
  std::size_t at = text.find("data:");
  while (at != std::string_view::npos) {
    std::size_t end = at + 5;
    while (end < text.size() && in_data_uri_set(text[end])) ++end;
    ++found.count;
    found.bytes += end - at;
    at = text.find("data:", end);
  }
  return found;
}

// Compares in lower case but quotes the value as it was passed in. Other values pass, relative
// paths included; check_design_src_href applies its stricter rule itself.
Result<void> check_external_ref(std::string_view value, std::string_view context) {
  const std::string_view stripped = value.substr(skip_white_space(value, 0));
  const std::string lower = ascii_lower(stripped);
  for (std::string_view prefix : {"http://", "https://", "//", "blob:", "file:"})
    if (lower.starts_with(prefix))
      return std::unexpected(fmt::format("дизайн пилюли не должен подгружать внешние ресурсы: {} «{}»", context,
                                         cut_at_char(stripped)));
  return {};
}

Result<void> check_design_urls(std::string_view text, std::string_view place) {
  const std::string lower = ascii_lower(text);
  const std::string_view view = lower;
  const std::string context = fmt::format("url(… в {}", place);
  for (std::size_t at = view.find("url"); at != std::string_view::npos; at = view.find("url", at + 3)) {
    const std::size_t open = skip_white_space(view, at + 3);
    if (open >= view.size() || view[open] != '(') continue;
    const std::size_t close = view.find(')', open + 1);
    std::string_view target = view.substr(open + 1, close == std::string_view::npos ? view.npos : close - open - 1);
    target.remove_prefix(skip_white_space(target, 0));
    if (!target.empty() && is_quote(target.front())) target.remove_prefix(1);
    if (auto ok = check_external_ref(target, context); !ok) return ok;
  }
  return {};
}

Result<void> check_design_src_href(std::string_view markup) {
  for (std::string_view attribute : {std::string_view("src="), std::string_view("href=")}) {
    const std::string context = fmt::format("{}… в разметке", attribute);
    std::size_t from = 0;
    for (;;) {
      const std::size_t at = markup.find(attribute, from);
      if (at == std::string_view::npos) break;
      const std::size_t quote_at = at + attribute.size();
      if (quote_at >= markup.size() || !is_quote(markup[quote_at])) {
        from = at + attribute.size();
        continue;
      }
      // The value ends at the same quote character that opened it, so the other kind may appear
      // inside.
      const std::size_t close = markup.find(markup[quote_at], quote_at + 1);
      const std::string_view value =
          markup.substr(quote_at + 1, close == std::string_view::npos ? markup.npos : close - quote_at - 1);
      // Resuming behind the value keeps attribute text inside it from being taken for another
      // attribute. An unclosed value ends the search.
      from = close == std::string_view::npos ? markup.size() : close + 1;
      if (value.empty() || value.front() == '#') continue;
      if (auto ok = check_external_ref(value, context); !ok) return ok;
      if (value.starts_with("data:")) continue;
      return std::unexpected(fmt::format(
          "src/href в разметке дизайна обязан быть data:-URI (ассеты вшиваются при упаковке), найден «{}»",
          cut_at_char(value)));
    }
  }
  return {};
}

Result<void> check_design_package(std::string_view markup, std::string_view css, std::string_view js) {
  for (std::string_view role : {"label", "time", "cancel"})
    if (!has_role(markup, role)) return std::unexpected(fmt::format("в разметке дизайна нет data-role=\"{}\"", role));
  if (!has_wave_canvas(markup)) return std::unexpected(std::string("в разметке дизайна нет <canvas data-role=\"wave\">"));
  // Counts the text, not elements: a class such as "pd-root-inner" adds to the number too.
  if (const std::size_t roots = count_occurrences(markup, "pd-root"); roots != 1)
    return std::unexpected(fmt::format("в разметке дизайна должен быть ровно один корневой .pd-root, найдено {}", roots));
  if (css.size() > kMaxDesignCss)
    return std::unexpected(fmt::format("css дизайна слишком большой: {} байт (лимит {})", css.size(), kMaxDesignCss));
  if (js.size() > kMaxDesignJs)
    return std::unexpected(fmt::format("js дизайна слишком большой: {} байт (лимит {})", js.size(), kMaxDesignJs));
  // One limit covers all three texts together: 1300000 in the markup, 150000 in the css and 100000
  // in the js make 1550000 and are refused.
  const std::size_t data_bytes = count_data_uris(markup).bytes + count_data_uris(css).bytes + count_data_uris(js).bytes;
  if (data_bytes > kMaxDataUriBytes)
    return std::unexpected(
        fmt::format("суммарный объём data-URI превышает лимит: {} байт (лимит {})", data_bytes, kMaxDataUriBytes));
  if (auto ok = check_design_urls(markup, "разметке"); !ok) return ok;
  if (auto ok = check_design_urls(css, "css"); !ok) return ok;
  if (auto ok = check_design_urls(js, "js"); !ok) return ok;
  if (auto ok = check_design_src_href(markup); !ok) return ok;
  // Only white space may come before the expression. A leading comment or "async function" is
  // refused, as is an arrow function without an opening bracket.
  const std::string_view expression = js.substr(skip_white_space(js, 0));
  if (!expression.starts_with("function") && !expression.starts_with("("))
    return std::unexpected(std::string(
        "js дизайна должен быть исходником ВЫРАЖЕНИЯ (начинаться с «function» или «(») — хост делает new "
        "Function('return ('+js+')')()"));
  return {};
}

// The package is returned only after every check has passed. Encoding is tested first, so text
// that is not UTF-8 gets its own message instead of a JSON error.
Result<PillDesignPackage> parse_pill_design_package(std::string_view payload) {
  if (!text::is_valid_utf8(payload)) return std::unexpected(std::string("payload дизайна не является текстом UTF-8"));
  PillDesignPackage package;
  auto parsed = json::parse_strict(payload);
  json::Result<void> done = parsed ? read(*parsed, package) : json::Result<void>(std::unexpected(parsed.error()));
  if (!done) return std::unexpected("payload дизайна не читается как JSON {markup,css,js}: " + done.error());
  if (auto ok = check_design_package(package.markup, package.css, package.js); !ok) return std::unexpected(ok.error());
  return package;
}

}  // namespace talvane::skins
