// Pre-tokenizers of tokenizer.json: Metaspace, WhitespaceSplit, Split,
// Sequence.
#include "platform/text.h"
#include "platform/tokenizer_parts.h"

namespace talvane::tokenizer {
namespace {

using Matches = std::vector<std::pair<std::size_t, std::size_t>>;

// Every single code point for which `is_match` holds, as its own match.
template <class Predicate>
Matches character_matches(std::string_view text, Predicate is_match) {
  Matches matches;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // next_code_point moves pos past the character, so a match is as wide as its UTF-8 form: 1
    // byte for a blank, 3 for U+3000.
    std::size_t at = pos;
    if (is_match(text::next_code_point(text, pos))) matches.emplace_back(at, pos);
  }
  return matches;
}

// Runs cut on each piece and strings the results together in text order. Empty parts are dropped
// here, so a cut may return them and later steps do not see them.
template <class Cut>
std::vector<Piece> split_each(std::vector<Piece> pieces, Cut cut) {
  std::vector<Piece> out;
  for (auto& piece : pieces) {
    for (auto& part : cut(piece)) {
      if (!part.text.empty()) out.push_back(std::move(part));
    }
  }
  return out;
}

enum class Prepend { Always, First, Never };

// Blanks become the word-start mark, a mark is put before the text as the
// scheme says, and (when splitting) every mark starts a new piece.
class Metaspace final : public PreTokenizer {
 public:
  Metaspace(char32_t mark, Prepend prepend, bool split) : mark_(mark), prepend_(prepend), split_(split) {
    text::append_utf8(mark_text_, mark);
  }

  std::vector<Piece> apply(std::vector<Piece> pieces) const override {
    // With the mark "_", Always and splitting, "a b" becomes "_a_b" and is cut into "_a" and "_b".
    // Without splitting it stays one piece.
    return split_each(std::move(pieces), [&](const Piece& piece) {
      Piece marked;
      // Under First only a piece whose first byte has origin 0 gets a mark, so after an earlier
      // split the later pieces get none. An empty piece has no origin to look at.
      bool at_input_start = !piece.origin.empty() && piece.origin.front() == 0;
      // A leading blank turns into a mark below, so adding one here as well would double it.
      bool starts_with_mark = piece.text.starts_with(mark_text_) || piece.text.starts_with(' ');
      if (!starts_with_mark && (prepend_ == Prepend::Always || (prepend_ == Prepend::First && at_input_start)))
        append_bytes(marked, mark_text_, origin_at(piece, 0));
      // Going byte by byte cannot break a character, because in UTF-8 the byte 0x20 stands only
      // for the blank. Each byte of a mark takes the origin of the blank it replaces, which keeps
      // text and origin equally long.
      for (std::size_t i = 0; i < piece.text.size(); ++i) {
        if (piece.text[i] == ' ') append_bytes(marked, mark_text_, piece.origin[i]);
        else append_range(marked, piece, i, i + 1);
      }
      if (!split_) return std::vector<Piece>{std::move(marked)};
      // The search runs over the marked text, so marks already present in the input start pieces
      // too. In a run only the last mark joins the text after it: "a__b" gives "a", "_" and "_b".
      auto matches = character_matches(marked.text, [&](char32_t cp) { return cp == mark_; });
      return split_at(marked, matches, SplitBehavior::MergedWithNext, false);
    });
  }

 private:
  char32_t mark_;
  std::string mark_text_;
  Prepend prepend_;
  bool split_;
};

// Each white-space character is a match of its own and is removed, so a run of blanks leaves no
// empty pieces, and a piece made only of blanks vanishes.
class WhitespaceSplit final : public PreTokenizer {
 public:
  std::vector<Piece> apply(std::vector<Piece> pieces) const override {
    return split_each(std::move(pieces), [](const Piece& piece) {
      return split_at(piece, character_matches(piece.text, text::is_white_space), SplitBehavior::Removed, false);
    });
  }
};

// The pattern is run on each piece by itself, so its anchors and lookarounds see the edges of the
// piece and not the text beyond them.
class Split final : public PreTokenizer {
 public:
  Split(Regex pattern, SplitBehavior behavior, bool invert)
      : pattern_(std::move(pattern)), behavior_(behavior), invert_(invert) {}

  std::vector<Piece> apply(std::vector<Piece> pieces) const override {
    return split_each(std::move(pieces), [&](const Piece& piece) {
      return split_at(piece, pattern_.find_all(piece.text), behavior_, invert_);
    });
  }

 private:
  Regex pattern_;
  SplitBehavior behavior_;
  bool invert_;
};

// Owns its steps and hands the output of one to the next, so their order matters: a later step
// sees only the pieces that earlier ones left. With no steps the input comes back unchanged.
class Sequence final : public PreTokenizer {
 public:
  explicit Sequence(std::vector<std::unique_ptr<PreTokenizer>> steps) : steps_(std::move(steps)) {}
  std::vector<Piece> apply(std::vector<Piece> pieces) const override {
    for (const auto& step : steps_) pieces = step->apply(std::move(pieces));
    return pieces;
  }

 private:
  std::vector<std::unique_ptr<PreTokenizer>> steps_;
};

Result<std::unique_ptr<PreTokenizer>> make_metaspace(const json::Ordered& value) {
  std::string replacement;
  std::optional<std::string> prepend_scheme;
  std::optional<bool> add_prefix_space, split;
  if (auto r = json::StructReader(value, "Metaspace")
                   .required("replacement", replacement)
                   .optional("prepend_scheme", prepend_scheme)
                   .optional("add_prefix_space", add_prefix_space)
                   .optional("split", split)
                   .finish();
      !r)
    return std::unexpected("пре-токенизатор Metaspace: " + r.error());
  // Metaspace compares single code points with the mark, so a longer replacement would not be
  // found again in the text. The check also makes the one decoding call below enough.
  if (!text::is_valid_utf8(replacement) || text::count_scalars(replacement) != 1)
    return std::unexpected("пре-токенизатор Metaspace: replacement должен быть одним символом");
  std::size_t pos = 0;
  char32_t mark = text::next_code_point(replacement, pos);

  // Older files say add_prefix_space; newer ones prepend_scheme.
  Prepend prepend = add_prefix_space.value_or(true) ? Prepend::Always : Prepend::Never;
  // prepend_scheme wins when both keys are given. With neither, the mark is put before every piece
  // that lacks one.
  if (prepend_scheme) {
    if (*prepend_scheme == "always") prepend = Prepend::Always;
    else if (*prepend_scheme == "first") prepend = Prepend::First;
    else if (*prepend_scheme == "never") prepend = Prepend::Never;
    else return std::unexpected("пре-токенизатор Metaspace: неизвестный prepend_scheme «" + *prepend_scheme + "»");
  }
  return std::make_unique<Metaspace>(mark, prepend, split.value_or(true));
}

Result<std::unique_ptr<PreTokenizer>> make_split(const json::Ordered& value) {
  std::string behavior_name;
  bool invert = false;
  if (auto r = json::StructReader(value, "Split")
                   .required("behavior", behavior_name)
                   .optional("invert", invert)
                   .finish();
      !r)
    return std::unexpected("пре-токенизатор Split: " + r.error());
  static const std::pair<const char*, SplitBehavior> kBehaviors[] = {
      {"Removed", SplitBehavior::Removed},
      {"Isolated", SplitBehavior::Isolated},
      {"MergedWithPrevious", SplitBehavior::MergedWithPrevious},
      {"MergedWithNext", SplitBehavior::MergedWithNext},
      {"Contiguous", SplitBehavior::Contiguous},
  };
  std::optional<SplitBehavior> behavior;
  for (auto [name, b] : kBehaviors)
    if (behavior_name == name) behavior = b;
  if (!behavior) return std::unexpected("пре-токенизатор Split: неизвестное поведение «" + behavior_name + "»");
  auto it = value.find("pattern");
  if (it == value.end()) return std::unexpected("пре-токенизатор Split: нет pattern");
  auto pattern = read_pattern(*it);
  if (!pattern) return std::unexpected("пре-токенизатор Split: " + pattern.error());
  return std::make_unique<Split>(std::move(*pattern), *behavior, invert);
}

}  // namespace

// Reads only the type and hands the whole object to the matching builder, which picks out its own
// keys. A Sequence passes this function to read_steps as the builder of its steps, so sequences
// may nest.
Result<std::unique_ptr<PreTokenizer>> make_pre_tokenizer(const json::Ordered& value, std::size_t depth) {
  if (!value.is_object()) return std::unexpected("пре-токенизатор должен быть объектом");
  std::string type;
  if (auto r = json::StructReader(value, "pre_tokenizer").required("type", type).finish(); !r)
    return std::unexpected("пре-токенизатор: " + r.error());
  if (type == "Metaspace") return make_metaspace(value);
  if (type == "WhitespaceSplit") return std::make_unique<WhitespaceSplit>();
  if (type == "Split") return make_split(value);
  if (type == "Sequence") {
    auto steps = read_steps<PreTokenizer>(value, depth, "pretokenizers", "пре-токенизатор", make_pre_tokenizer);
    if (!steps) return std::unexpected(steps.error());
    return std::make_unique<Sequence>(std::move(*steps));
  }
  return std::unexpected("пре-токенизатор «" + type + "» не поддерживается");
}

}  // namespace talvane::tokenizer
