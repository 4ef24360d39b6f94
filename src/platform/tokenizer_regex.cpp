// Patterns of tokenizer.json, on oniguruma, and the text pieces they cut.
#include <algorithm>
#include <mutex>

#include <oniguruma.h>

#include "platform/text.h"
#include "platform/tokenizer_parts.h"

namespace talvane::tokenizer {

Piece slice(const Piece& piece, std::size_t begin, std::size_t end) {
  Piece out;
  append_range(out, piece, begin, end);
  return out;
}

// Every added byte gets its own entry in origin, here the same value for all, so that text and
// origin stay equally long.
void append_bytes(Piece& piece, std::string_view bytes, std::uint32_t origin) {
  piece.text.append(bytes);
  piece.origin.insert(piece.origin.end(), bytes.size(), origin);
}

// Copies the half-open range [begin, end) together with its origins. The two pieces must be
// different objects, since a vector cannot insert a range of itself.
void append_range(Piece& piece, const Piece& from, std::size_t begin, std::size_t end) {
  piece.text.append(from.text, begin, end - begin);
  piece.origin.insert(piece.origin.end(), from.origin.begin() + static_cast<std::ptrdiff_t>(begin),
                      from.origin.begin() + static_cast<std::ptrdiff_t>(end));
}

// Past the end it answers with the last origin, and with 0 for an empty piece, so a mark put into
// an empty piece still gets an origin.
std::uint32_t origin_at(const Piece& piece, std::size_t at) {
  if (at < piece.origin.size()) return piece.origin[at];
  return piece.origin.empty() ? 0 : piece.origin.back();
}

// Owns the oniguruma handle. A failed compile leaves it null, hence the test before onig_free.
struct Regex::Compiled {
  OnigRegex regex = nullptr;
  ~Compiled() {
    if (regex) onig_free(regex);
  }
};

namespace {

void initialize_oniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

// Builds a pattern that matches the text itself: "a.b" becomes "a\.b" and a tab becomes "\x09".
// Letters and digits get no backslash because it could give them a meaning, as in "\d". Bytes from
// 0x80 up belong to longer UTF-8 characters, which must stay whole.
std::string escape_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    bool plain = u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (u < 0x20 || u == 0x7F) {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
      continue;
    }
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern) {
  initialize_oniguruma();
  if (!text::is_valid_utf8(pattern)) return std::unexpected("шаблон не в UTF-8");
  auto compiled = std::make_shared<Compiled>();
  OnigErrorInfo info{};
  const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
  int rc = onig_new(&compiled->regex, begin, begin + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                    ONIG_SYNTAX_ONIGURUMA, &info);
  if (rc != ONIG_NORMAL) {
    compiled->regex = nullptr;
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(message, rc, &info);
    return std::unexpected("шаблон «" + std::string(pattern) + "»: " + reinterpret_cast<const char*>(message));
  }
  Regex regex;
  regex.compiled_ = std::move(compiled);
  return regex;
}

Result<Regex> Regex::literal(std::string_view text) { return compile(escape_literal(text)); }

// Returns the matches in text order and without overlap, as split_at needs them. Each search gets
// the whole text and only a later start, so a lookbehind still sees what comes before from.
std::vector<std::pair<std::size_t, std::size_t>> Regex::find_all(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> matches;
  OnigRegion* region = onig_region_new();
  const auto* str = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = str + text.size();
  std::size_t from = 0;
  std::optional<std::size_t> last_match_end;
  // Equality is allowed so that an empty match at the very end is found.
  while (from <= text.size()) {
    onig_region_clear(region);
    int at = onig_search(compiled_->regex, str, end, str + from, end, region, ONIG_OPTION_NONE);
    if (at < 0) break;
    auto begin = static_cast<std::size_t>(region->beg[0]);
    auto finish = static_cast<std::size_t>(region->end[0]);
    // For example, "x*" on "xa" gives (0, 1), passes over the empty match at 1 and takes the one
    // at 2. Without the step forward the same empty match would be found for ever.
    if (begin == finish && last_match_end == finish) {
      // No empty match right after the previous one: step one character on.
      if (from >= text.size()) break;
      std::size_t next = from;
      text::next_code_point(text, next);
      from = next;
      continue;
    }
    matches.emplace_back(begin, finish);
    from = finish;
    last_match_end = finish;
  }
  onig_region_free(region, 1);
  return matches;
}

// The object must have exactly one key, so a value giving both String and Regex is refused.
Result<Regex> read_pattern(const json::Ordered& value) {
  if (value.is_object() && value.size() == 1) {
    auto it = value.begin();
    if (it.value().is_string()) {
      const auto& pattern = it.value().get_ref<const std::string&>();
      if (it.key() == "String") return Regex::literal(pattern);
      if (it.key() == "Regex") return Regex::compile(pattern);
    }
  }
  return std::unexpected("шаблон должен быть {\"String\": …} или {\"Regex\": …}, а не " + json::describe(value));
}

// Needs the matches in ascending order and without overlap. Cutting "a--b" at each "-" gives a, b
// for Removed; a, -, -, b for Isolated; a-, -, b for MergedWithPrevious; a, -, -b for
// MergedWithNext; and a, --, b for Contiguous.
std::vector<Piece> split_at(const Piece& piece, const std::vector<std::pair<std::size_t, std::size_t>>& matches,
                            SplitBehavior behavior, bool invert) {
  // The whole text as alternating stretches: (begin, end, matched).
  struct Stretch {
    std::size_t begin, end;
    bool matched;
  };
  std::vector<Stretch> stretches;
  // Gaps between matches get the flag invert and the matches its opposite, so with invert set the
  // text outside the pattern plays the part of the match in every behavior.
  std::size_t previous = 0;
  for (auto [begin, end] : matches) {
    if (begin > previous) stretches.push_back({previous, begin, invert});
    stretches.push_back({begin, end, !invert});
    previous = end;
  }
  if (previous < piece.text.size()) stretches.push_back({previous, piece.text.size(), invert});

  // Which stretches become pieces; `matched` now means removed.
  std::vector<Stretch> kept;
  bool previous_matched = false;
  if (behavior == SplitBehavior::MergedWithNext) {
    // A match joins the stretch after it; a run of matches keeps only its
    // last one there, the others stand alone.
    for (auto s = stretches.rbegin(); s != stretches.rend(); ++s) {
      // Going backwards, kept.back() is the stretch that follows s in the text, so joining means
      // moving its begin to the left.
      if (s->matched && !previous_matched && !kept.empty()) kept.back().begin = s->begin;
      else kept.push_back({s->begin, s->end, false});
      previous_matched = s->matched;
    }
    std::reverse(kept.begin(), kept.end());
  }
  for (const auto& s : stretches) {
    switch (behavior) {
      case SplitBehavior::Removed:
        // Keeps the flag, by which the last loop drops the stretch. The other behaviors store
        // false because they lose no text.
        kept.push_back(s);
        break;
      case SplitBehavior::Isolated:
        kept.push_back({s.begin, s.end, false});
        break;
      case SplitBehavior::MergedWithPrevious:
        if (s.matched && !previous_matched && !kept.empty()) kept.back().end = s.end;
        else kept.push_back({s.begin, s.end, false});
        break;
      case SplitBehavior::MergedWithNext:
        break;  // done above
      case SplitBehavior::Contiguous:
        if (s.matched == previous_matched && !kept.empty()) kept.back().end = s.end;
        else kept.push_back({s.begin, s.end, false});
        break;
    }
    previous_matched = s.matched;
  }

  std::vector<Piece> out;
  for (const auto& k : kept) {
    if (k.matched || k.begin == k.end) continue;  // removed, or empty
    out.push_back(slice(piece, k.begin, k.end));
  }
  return out;
}

}  // namespace talvane::tokenizer
