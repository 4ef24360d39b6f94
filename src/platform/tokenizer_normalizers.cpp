// Normalizers of tokenizer.json: Sequence, Precompiled, Replace, Strip,
// Lowercase, NFKC.
#include <cstring>

#include <utf8proc.h>

#include "platform/text.h"
#include "platform/tokenizer_parts.h"

namespace talvane::tokenizer {
namespace {

// Each character adds six bits to `buffer`, and a byte is taken from the top as soon as eight are
// waiting. For "TW" the values 19 and 22 make 1238 with 12 bits; shifting right by 4 gives 77, the
// letter M, and 4 bits wait for the next character. Bits left over at the end are dropped, and a
// character outside the alphabet, white space included, is an error.
Result<std::string> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::unexpected("карта символов Precompiled: неверный base64");
    // Bits already written out are pushed off the top of the unsigned value by later shifts, and
    // the 0xFF mask below hides those still in it.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// SentencePiece's character map: a double-array trie (darts-clone layout)
// from source byte strings to offsets of NUL-terminated replacements.
class Precompiled final : public Normalizer {
 public:
  // The decoded blob holds a 4-byte little-endian trie size, then that many bytes of trie units,
  // then the replacement strings. The bytes 00 04 00 00 mean 1024 bytes, that is 256 units.
  static Result<std::unique_ptr<Normalizer>> from_base64(std::string_view encoded) {
    auto blob = decode_base64(encoded);
    if (!blob) return std::unexpected(blob.error());
    if (blob->size() < 4) return std::unexpected("карта символов Precompiled слишком короткая");
    std::uint32_t trie_bytes = 0;
    for (int i = 3; i >= 0; --i) trie_bytes = (trie_bytes << 8) | static_cast<unsigned char>((*blob)[i]);
    // The size must be whole 4-byte units and fit in what follows the header; the length test
    // above keeps `size() - 4` from wrapping. Zero is refused because every lookup starts by
    // reading units_[0].
    if (trie_bytes % 4 != 0 || trie_bytes == 0 || trie_bytes > blob->size() - 4)
      return std::unexpected("карта символов Precompiled повреждена");
    auto map = std::make_unique<Precompiled>();
    map->units_.resize(trie_bytes / 4);
    for (std::size_t i = 0; i < map->units_.size(); ++i) {
      std::uint32_t unit = 0;
      for (int b = 3; b >= 0; --b) unit = (unit << 8) | static_cast<unsigned char>((*blob)[4 + i * 4 + b]);
      map->units_[i] = unit;
    }
    map->replacements_ = blob->substr(4 + trie_bytes);
    return map;
  }

  bool apply(Piece& piece, std::size_t limit) const override {
    Piece out;
    out.id = piece.id;
    const std::string& s = piece.text;
    std::size_t pos = 0;
    while (pos < s.size()) {
      // Checked before each step, so the output can pass the limit by one replacement at most; the
      // test at the end covers the last step.
      if (out.text.size() > limit) return false;
      auto [length, replacement] = longest_prefix(std::string_view(s).substr(pos));
      // The length decides, not the replacement: a matched string may map to nothing, which
      // deletes it from the text.
      if (length > 0) {
        append_bytes(out, replacement, piece.origin[pos]);
        pos += length;
      } else {
        std::size_t next = pos;
        // No rule starts here, so one whole character is copied with its own origins. Moving by a
        // single byte could let a rule match in the middle of a character.
        text::next_code_point(s, next);
        append_range(out, piece, pos, next);
        pos = next;
      }
    }
    piece = std::move(out);
    return piece.text.size() <= limit;
  }

 private:
  static bool has_leaf(std::uint32_t unit) { return (unit >> 8) & 1; }
  static std::uint32_t value(std::uint32_t unit) { return unit & 0x7FFFFFFFu; }
  // The top bit is kept on purpose. A unit that has it set can never equal an input byte, so a
  // stored value is not mistaken for an edge.
  static std::uint32_t label(std::uint32_t unit) { return unit & (0x80000000u | 0xFFu); }
  // Bit 9 selects a shift of 8 instead of 0, for offsets too large for the plain field. For the
  // unit 0x600 the field is 1 and bit 9 is set, giving 1 << 8 = 256.
  static std::uint32_t offset(std::uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }

  // The longest source string at the start of `text`: its length in bytes
  // (0 when none) and its replacement.
  std::pair<std::size_t, std::string_view> longest_prefix(std::string_view text) const {
    std::size_t longest = 0;
    std::string_view replacement;
    std::size_t node = offset(units_[0]);
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      node ^= c;
      // Positions come from the file's data, so each one is checked before it is used as an index.
      if (node >= units_.size()) break;
      std::uint32_t unit = units_[node];
      if (label(unit) != c) break;
      // This moves to the base of the children. When has_leaf is set, the unit at that base holds
      // the value of the string ending here, and the next byte is XORed onto the same base.
      node ^= offset(unit);
      if (node >= units_.size()) break;
      if (has_leaf(unit)) {
        std::size_t at = value(units_[node]);
        // An offset outside the replacements is not counted as a match, but a longer string may
        // still be found further on.
        if (at >= replacements_.size()) continue;
        std::size_t end = replacements_.find('\0', at);
        if (end == std::string::npos) end = replacements_.size();
        longest = i + 1;
        replacement = std::string_view(replacements_).substr(at, end - at);
      }
    }
    return {longest, replacement};
  }

  std::vector<std::uint32_t> units_;
  std::string replacements_;
};

class Replace final : public Normalizer {
 public:
  Replace(Regex pattern, std::string content) : pattern_(std::move(pattern)), content_(std::move(content)) {}

  bool apply(Piece& piece, std::size_t limit) const override {
    auto matches = pattern_.find_all(piece.text);
    if (matches.empty()) return piece.text.size() <= limit;
    std::size_t size = piece.text.size();
    for (auto [begin, end] : matches) {
      // The difference wraps when the content is shorter than the match, and the unsigned sum
      // still comes out right: 10 bytes with a 3-byte match replaced by 1 byte gives 8. Computing
      // the size first refuses an oversized result before any of it is built.
      size += content_.size() - (end - begin);
      if (size > limit) return false;
    }
    Piece out;
    out.id = piece.id;
    std::size_t copied = 0;
    for (auto [begin, end] : matches) {
      append_range(out, piece, copied, begin);
      // The content is inserted literally, and the whole of it is credited to the place where the
      // match began.
      append_bytes(out, content_, origin_at(piece, begin));
      copied = end;
    }
    append_range(out, piece, copied, piece.text.size());
    piece = std::move(out);
    return true;
  }

 private:
  Regex pattern_;
  std::string content_;
};

class Strip final : public Normalizer {
 public:
  Strip(bool left, bool right) : left_(left), right_(right) {}

  bool apply(Piece& piece, std::size_t limit) const override {
    std::string_view s = piece.text;
    std::size_t begin = 0, end = s.size();
    if (left_) {
      auto trimmed = text::trim(s);
      // trim() cuts both ends; keep only its left cut here.
      begin = trimmed.empty() ? s.size() : static_cast<std::size_t>(trimmed.data() - s.data());
    }
    if (right_) {
      auto trimmed = text::trim(s.substr(begin));
      // Only the right end of the trimmed view is used, so white space on the left survives when
      // `left_` is false. For two spaces, "a" and one space, the view starts at 2 with length 1,
      // so `end` is 3 and both leading spaces stay.
      end = trimmed.empty() ? begin : static_cast<std::size_t>(trimmed.data() - s.data()) + trimmed.size();
    }
    if (begin == 0 && end == s.size()) return piece.text.size() <= limit;
    Piece out = slice(piece, begin, end);
    out.id = piece.id;
    piece = std::move(out);
    return piece.text.size() <= limit;
  }

 private:
  bool left_, right_;
};

// Rewrites a piece one character at a time.
template <class Map>
bool map_characters(Piece& piece, std::size_t limit, Map map) {
  Piece out;
  out.id = piece.id;
  std::size_t pos = 0;
  while (pos < piece.text.size()) {
    std::size_t at = pos;
    char32_t cp = text::next_code_point(piece.text, pos);
    append_bytes(out, map(cp), piece.origin[at]);
    if (out.text.size() > limit) return false;
  }
  piece = std::move(out);
  return true;
}

// Lower-casing one character at a time keeps the origins exact even where the length changes, as
// for U+0130, whose two bytes become three.
class Lowercase final : public Normalizer {
 public:
  bool apply(Piece& piece, std::size_t limit) const override {
    return map_characters(piece, limit, [](char32_t cp) {
      std::string one;
      text::append_utf8(one, cp);
      return text::to_lower(one);
    });
  }
};

class Nfkc final : public Normalizer {
 public:
  bool apply(Piece& piece, std::size_t limit) const override {
    // Besides saving work, this guarantees that char_origins has at least one element, which the
    // `size() - 1` below relies on.
    if (piece.text.empty()) return true;
    utf8proc_uint8_t* mapped = nullptr;
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(piece.text.data()),
                          static_cast<utf8proc_ssize_t>(piece.text.size()), &mapped,
                          static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
    if (n < 0) return true;  // the text was checked to be UTF-8 before
    std::string_view result(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
    // Characters are credited to the input's characters by position: the
    // k-th output character to the k-th input character (the last one when
    // the output is longer).
    std::vector<std::uint32_t> char_origins;
    // For the ligature "ﬁ" followed by "a", the input characters start at 0 and 3. The output
    // "fia" is then credited 0, 3, 3: "i" takes the second input character and "a" falls back to
    // the last.
    for (std::size_t pos = 0; pos < piece.text.size();) {
      char_origins.push_back(piece.origin[pos]);
      text::next_code_point(piece.text, pos);
    }
    Piece out;
    out.id = piece.id;
    std::size_t k = 0;
    for (std::size_t pos = 0; pos < result.size(); ++k) {
      std::size_t at = pos;
      text::next_code_point(result, pos);
      append_bytes(out, result.substr(at, pos - at), char_origins[std::min(k, char_origins.size() - 1)]);
    }
    // utf8proc allocates the result with malloc and leaves it to the caller. `result` is a view of
    // that memory, so it can be freed only after the loop has copied everything.
    std::free(mapped);
    piece = std::move(out);
    return piece.text.size() <= limit;
  }
};

// Runs the steps in file order, each on the output of the one before. All share the limit worked
// out from the text before the first step, so a long chain cannot multiply its allowance.
class Sequence final : public Normalizer {
 public:
  explicit Sequence(std::vector<std::unique_ptr<Normalizer>> steps) : steps_(std::move(steps)) {}
  bool apply(Piece& piece, std::size_t limit) const override {
    for (const auto& step : steps_) {
      if (!step->apply(piece, limit)) return false;
    }
    return true;
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> steps_;
};

}  // namespace

// Reads `type` first, then the fields that type needs. A Sequence passes this same function to
// read_steps, which calls it for each step with `depth` raised by one; a Sequence at depth 16 is
// refused, so 16 may be nested.
Result<std::unique_ptr<Normalizer>> make_normalizer(const json::Ordered& value, std::size_t depth) {
  if (!value.is_object()) return std::unexpected("нормализатор должен быть объектом");
  std::string type;
  bool strip_left = false, strip_right = false;
  if (auto r = json::StructReader(value, "normalizer").required("type", type).finish(); !r)
    return std::unexpected("нормализатор: " + r.error());

  if (type == "Sequence") {
    auto steps = read_steps<Normalizer>(value, depth, "normalizers", "нормализатор", make_normalizer);
    if (!steps) return std::unexpected(steps.error());
    return std::make_unique<Sequence>(std::move(*steps));
  }
  if (type == "Precompiled") {
    std::string charsmap;
    if (auto r = json::StructReader(value, "Precompiled").required("precompiled_charsmap", charsmap).finish(); !r)
      return std::unexpected("нормализатор Precompiled: " + r.error());
    return Precompiled::from_base64(charsmap);
  }
  if (type == "Replace") {
    std::string content;
    if (auto r = json::StructReader(value, "Replace").required("content", content).finish(); !r)
      return std::unexpected("нормализатор Replace: " + r.error());
    // The pattern is an object with either a literal string or a regular expression, so
    // read_pattern handles it apart from the plain fields.
    auto pattern_it = value.find("pattern");
    if (pattern_it == value.end()) return std::unexpected("нормализатор Replace: нет pattern");
    auto pattern = read_pattern(*pattern_it);
    if (!pattern) return std::unexpected("нормализатор Replace: " + pattern.error());
    return std::make_unique<Replace>(std::move(*pattern), std::move(content));
  }
  if (type == "Strip") {
    if (auto r = json::StructReader(value, "Strip")
                     .required("strip_left", strip_left)
                     .required("strip_right", strip_right)
                     .finish();
        !r)
      return std::unexpected("нормализатор Strip: " + r.error());
    return std::make_unique<Strip>(strip_left, strip_right);
  }
  if (type == "Lowercase") return std::make_unique<Lowercase>();
  if (type == "NFKC") return std::make_unique<Nfkc>();
  // An unknown type fails the load. Skipping it would leave the text normalised differently from
  // what the vocabulary expects, and the ids would be wrong without any error.
  return std::unexpected("нормализатор «" + type + "» не поддерживается");
}

}  // namespace talvane::tokenizer
