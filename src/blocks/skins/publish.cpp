/*
 * Turns a stylesheet or a design directory into the metadata and payload of a container; the
 * signing itself is not done here. A stylesheet is read, validated and kept as it is, while a
 * design's markup first has its local assets replaced by data URIs and is then checked together
 * with its CSS and script. Ids come from the path, and display fields come from the stylesheet's
 * header comment with defaults for what is absent. Failures travel up as Result errors, so no
 * partial input is returned.
 */
#include "blocks/skins/publish.h"

#include <system_error>

#include <fmt/format.h>

#include "blocks/skins/css.h"
#include "blocks/skins/design.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/input_file.h"
#include "platform/text.h"

namespace talvane::skins {
namespace {

namespace stdfs = std::filesystem;

std::string_view trim_ascii_hyphens(std::string_view s) {
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  while (!s.empty() && s.back() == '-') s.remove_suffix(1);
  return s;
}

// The suffix must not be empty: every string ends with an empty one, so the loop would never
// finish. The same holds for the prefix in strip_prefixes.
std::string_view strip_suffixes(std::string_view s, std::string_view suffix) {
  while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

std::string_view strip_prefixes(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

std::string clean_header_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = text::trim(line);
  line = strip_prefixes(line, "/*");
  line = strip_suffixes(line, "*/");
  line = text::trim(line);
  while (line.starts_with('*')) line.remove_prefix(1);
  return std::string(text::trim(line));
}

// Drops the markup's leading white space and leading HTML comments.
std::string_view drop_leading_comments(std::string_view markup) {
  for (;;) {
    markup.remove_prefix(skip_white_space(markup, 0));
    if (!markup.starts_with("<!--")) return markup;
    // The search starts after the four characters of the opening, so their hyphens cannot count as
    // part of the closing. A comment that is not closed stays in the markup.
    const std::size_t end = markup.find("-->", 4);
    if (end == std::string_view::npos) return markup;
    markup.remove_prefix(end + 3);
  }
}

// Expects the extension in lower case and without its dot.
std::optional<std::string> mime_for(const std::string& extension) {
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "webp") return "image/webp";
  return std::nullopt;
}

// Whether `inner` is `outer` or lies beneath it (both canonical).
bool beneath(const stdfs::path& inner, const stdfs::path& outer) {
  // Compares whole path components, not characters, so "/work/lamp2" is not beneath "/work/lamp"
  // although the text starts the same way.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

// The asset named by a markup value, refused unless it lies beneath the
// design directory: signing must never carry an arbitrary file of the
// publisher's machine into a shipped container.
Result<std::string> read_asset(const stdfs::path& dir, std::string_view value) {
  const stdfs::path relative(value);
  const stdfs::path joined = dir / relative;
  auto outside = [&] {
    return std::unexpected(fmt::format(
        "ассет «{}» лежит вне каталога дизайна {} — допускаются только файлы внутри него (без абсолютных путей, «..» "
        "и ссылок наружу)",
        value, dir.string()));
  };
  // An absolute right-hand path would replace `dir` in the join above, so it is refused before the
  // file system is touched.
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return outside();
  // Any ".." is refused, even one that would stay inside, as in "img/../a.png".
  for (const auto& part : relative)
    if (part == "..") return outside();
  std::error_code ec;
  // canonical follows symbolic links and fails for a missing file. The textual checks above cannot
  // see a link that leads out of the directory; comparing the resolved paths can.
  const stdfs::path real = stdfs::canonical(joined, ec);
  if (ec) return std::unexpected(fmt::format("ассет {}: {}", joined.string(), ec.message()));
  const stdfs::path real_dir = stdfs::canonical(dir, ec);
  if (ec || !beneath(real, real_dir)) return outside();
  // Reads the resolved path, the one that was compared with the directory.
  auto bytes = read_input_file(real);
  if (!bytes) return std::unexpected(fmt::format("ассет {}: {}", joined.string(), bytes.error()));
  // The type follows from the name written in the markup, not from a link's target or the file's
  // content. "Logo.PNG" gives "png".
  const std::string extension = joined.has_extension() ? ascii_lower(joined.extension().string().substr(1)) : "";
  const auto mime = mime_for(extension);
  if (!mime) {
    const std::string shown = joined.has_extension() ? fmt::format("Some(\"{}\")", extension) : "None";
    return std::unexpected(fmt::format(
        "не знаю MIME для ассета «{}» (расширение {}) — используйте png/webp/jpg/gif/svg", joined.string(), shown));
  }
  return fmt::format("data:{};base64,{}", *mime, crypto::base64_encode(*bytes));
}

// Copies the markup to `out` and rewrites attribute values on the way. It is a plain text search
// for src= and href=, not an HTML parse; `pos` marks the first character not yet copied.
Result<std::string> inline_markup(std::string_view markup, const stdfs::path& dir) {
  std::string out;
  out.reserve(markup.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t src = markup.find("src=", pos), href = markup.find("href=", pos);
    if (src == std::string_view::npos && href == std::string_view::npos) {
      out += markup.substr(pos);
      return out;
    }
    // Takes whichever attribute comes first: with src= at 40 and href= at 12, href= is handled now
    // and src= is found again in a later round.
    const bool is_src = src != std::string_view::npos && (href == std::string_view::npos || src < href);
    const std::size_t at = is_src ? src : href;
    const std::string_view attribute = is_src ? "src=" : "href=";
    out += markup.substr(pos, at - pos);
    out += attribute;
    const std::size_t quote_at = at + attribute.size();
    // A value without quotes is left alone. The attribute name is already in `out`, so the scan
    // resumes right behind it and the value is copied with the next stretch.
    if (quote_at >= markup.size() || (markup[quote_at] != '"' && markup[quote_at] != '\'')) {
      pos = quote_at;
      continue;
    }
    const char quote = markup[quote_at];
    const std::size_t close = markup.find(quote, quote_at + 1);
    if (close == std::string_view::npos) return std::unexpected(fmt::format("атрибут {}… не закрыт кавычкой", attribute));
    const std::string_view value = markup.substr(quote_at + 1, close - quote_at - 1);
    std::string replaced(value);
    const std::string lower = ascii_lower(value);
    // Empty values, fragments within the page and data that is already inline refer to no file and
    // pass unchanged.
    const bool keep = value.empty() || value.starts_with('#') || (value.size() >= 5 && value.starts_with("data:"));
    if (!keep) {
      for (std::string_view prefix : {"http://", "https://", "//", "blob:", "file:"})
        if (lower.starts_with(prefix))
          return std::unexpected(fmt::format("внешний ресурс в разметке запрещён: «{}»", value));
      auto data = read_asset(dir, value);
      if (!data) return std::unexpected(data.error());
      replaced = std::move(*data);
    }
    // The original quote character is put back. Base64 text contains neither kind of quote, so the
    // inserted data cannot end the attribute early.
    out += quote;
    out += replaced;
    out += quote;
    // Continues behind the closing quote in the source, so inserted data is never scanned for
    // attributes.
    pos = close + 1;
  }
}

std::string or_default(const std::optional<std::string>& value, std::string_view fallback) {
  return value ? *value : std::string(fallback);
}

}  // namespace

Result<std::string> read_input_file(const stdfs::path& path, std::size_t cap) {
  auto bytes = fs::read_input(path, cap);
  if (!bytes) return std::unexpected(fs::describe(bytes.error(), fs::os_error_text));
  return std::move(*bytes);
}

Result<std::string> read_text_file(const stdfs::path& path, std::size_t cap) {
  auto bytes = read_input_file(path, cap);
  if (!bytes) return std::unexpected(bytes.error());
  if (!text::is_valid_utf8(*bytes)) return std::unexpected(std::string("файл не является текстом UTF-8"));
  return bytes;
}

// The limit is tested after each digit, so the 64-bit sum stays below about 43 billion and cannot
// wrap however long the text is. "4294967295" is accepted, "4294967296" is not, and "+" alone
// gives none.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xffffffffULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// "designs/Ocean Blue.skin.css" loses its directory, then ".css", then ".skin", is lowered to
// "ocean blue" and becomes "ocean-blue". An empty result is possible, for "/" or for a name with
// no ASCII letter or digit.
std::string id_from_path(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  if (path == "/") return "";
  if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path.empty() || path == "." || path == "..") return "";
  // A dot in first place does not start an extension, so ".css" keeps its text and ends as "css".
  if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos && dot != 0) path = path.substr(0, dot);
  if (path.ends_with(".skin")) path.remove_suffix(5);
  const std::string lower = text::to_lower(path);
  std::string id;
  for (std::size_t pos = 0; pos < lower.size();) {
    const std::size_t start = pos;
    // Works by code point, so a letter of several bytes becomes one hyphen. Runs are not merged:
    // "a  b" gives "a--b".
    const char32_t cp = text::next_code_point(lower, pos);
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) id += lower.substr(start, pos - start);
    else id += '-';
  }
  return std::string(trim_ascii_hyphens(id));
}

// Walks the header line by line with `next` pointing at the one key it is waiting for. The order
// is therefore fixed as name, author, version: a version line ahead of the author line is passed
// over, and without a name line all three stay unset.
SkinHeader parse_skin_header(std::string_view css) {
  // Without a brace the position is npos and the whole text counts as header.
  const std::size_t brace = css.find('{');
  std::string_view header = css.substr(0, brace);
  SkinHeader found;
  std::optional<std::string>* fields[] = {&found.name, &found.author, &found.version};
  constexpr std::string_view keys[] = {"name:", "author:", "version:"};
  std::size_t next = 0;
  for (std::size_t start = 0; start <= header.size() && next < 3;) {
    const std::size_t end = header.find('\n', start);
    const std::string line = clean_header_line(header.substr(start, end == std::string_view::npos ? header.npos : end - start));
    if (std::string_view(line).starts_with(keys[next])) {
      std::string_view value = text::trim(std::string_view(line).substr(keys[next].size()));
      value = text::trim(strip_suffixes(value, "*/"));
      // An empty value does not advance `next`, so a later line with the same key can still fill
      // the field.
      if (!value.empty()) *fields[next++] = std::string(value);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return found;
}

Result<InlinedDesign> inline_design_assets(const stdfs::path& path) {
  std::error_code ec;
  // Anything that is not a directory is taken for a file in the design directory. A bare
  // "design.html" has an empty parent, which becomes the current directory.
  stdfs::path dir = stdfs::is_directory(path, ec) ? path : path.parent_path();
  if (dir.empty()) dir = ".";
  for (const char* name : {"design.html", "design.css", "design.js"})
    if (!stdfs::is_regular_file(dir / name, ec))
      return std::unexpected(fmt::format("в каталоге {} нет {}", dir.string(), name));
  std::string texts[3];
  const char* names[] = {"design.html", "design.css", "design.js"};
  for (int i = 0; i < 3; ++i) {
    auto read = read_text_file(dir / names[i]);
    if (!read) return std::unexpected(fmt::format("{}: {}", (dir / names[i]).string(), read.error()));
    texts[i] = std::move(*read);
  }
  // Leading comments go first, so a src= inside them is not taken for an asset to load.
  auto markup = inline_markup(drop_leading_comments(texts[0]), dir);
  if (!markup) return std::unexpected(markup.error());
  // Checks the markup after inlining, which is the form that goes into the payload.
  if (auto ok = check_design_package(*markup, texts[1], texts[2]); !ok) return std::unexpected(ok.error());
  return InlinedDesign{{std::move(*markup), std::move(texts[1]), std::move(texts[2])}, dir};
}

// The payload is the stylesheet exactly as read. The id from the file name matters beyond display:
// the registry accepts a container only if its id equals the name in its table. Width and height
// are 0 for a skin.
Result<SignInput> sign_skin_css(const stdfs::path& file) {
  auto css = read_text_file(file);
  if (!css) return std::unexpected(fmt::format("не читаю {}: {}", file.string(), css.error()));
  const std::string id = id_from_path(file.string());
  if (auto ok = validate_skin_css(*css, id); !ok) return std::unexpected(ok.error());
  const SkinHeader header = parse_skin_header(*css);
  SkinMeta meta{id, or_default(header.name, id), or_default(header.author, "Talvane"), or_default(header.version, "1.0"),
                std::string(kKindSkin), 0, 0};
  return SignInput{std::move(meta), std::move(*css)};
}

// Width and height are tested before any file is read. The display name is the given one, else the
// name in the header of design.css, else the id.
Result<SignInput> sign_pill_design(const stdfs::path& dir, const std::optional<std::string>& w,
                                   const std::optional<std::string>& h, const std::optional<std::string>& name) {
  if (!w || !h)
    return std::unexpected(std::string("для --kind pillDesign обязательны --w N и --h N (натуральный размер дизайна)"));
  const auto width = parse_u32(*w), height = parse_u32(*h);
  if (!width || !height || *width == 0 || *height == 0)
    return std::unexpected(std::string("--w/--h должны быть целыми > 0"));
  auto design = inline_design_assets(dir);
  if (!design) return std::unexpected(design.error());
  const std::string id = id_from_path(dir.string());
  const stdfs::path css_path = design->dir / "design.css";
  auto css = read_text_file(css_path);
  if (!css) return std::unexpected(fmt::format("{}: {}", css_path.string(), css.error()));
  const SkinHeader header = parse_skin_header(*css);
  SkinMeta meta{id,
                name ? *name : or_default(header.name, id),
                or_default(header.author, "Talvane"),
                or_default(header.version, "1.0"),
                std::string(kKindPillDesign),
                *width,
                *height};
  return SignInput{std::move(meta), write_package(design->package)};
}

}  // namespace talvane::skins
