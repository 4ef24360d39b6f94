// The stages of the tokenizer.json pipeline (see tokenizer.h). Internal to
// the tokenizer's source files.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace talvane::tokenizer {

template <class T>
using Result = std::expected<T, std::string>;

// A stretch of text on its way through the pipeline. `origin` holds, for
// every byte of `text`, the offset in the original input of the character
// that byte came from; `id` is set once the piece is an added token.
struct Piece {
  std::string text;
  std::vector<std::uint32_t> origin;
  std::optional<std::uint32_t> id;
};

// Bytes [begin, end) of a piece.
Piece slice(const Piece& piece, std::size_t begin, std::size_t end);
// Appends `bytes`, all of them credited to `origin`.
void append_bytes(Piece& piece, std::string_view bytes, std::uint32_t origin);
// Appends bytes [begin, end) of `from` with their own origins.
void append_range(Piece& piece, const Piece& from, std::size_t begin, std::size_t end);
// The origin to credit text inserted at byte `at` of a piece.
std::uint32_t origin_at(const Piece& piece, std::size_t at);

// A compiled oniguruma pattern (UTF-8, Oniguruma syntax); safe to search
// from several threads at once.
class Regex {
 public:
  static Result<Regex> compile(std::string_view pattern);
  // A pattern that matches `text` literally.
  static Result<Regex> literal(std::string_view text);

  // Every match from left to right, as [begin, end) byte offsets. An empty
  // match right where the previous match ended is skipped.
  std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const;

 private:
  struct Compiled;
  std::shared_ptr<Compiled> compiled_;
};

// A pattern object of tokenizer.json: {"String": "..."} or {"Regex": "..."}.
Result<Regex> read_pattern(const json::Ordered& value);

// Sequences nest at most this deep: stages are built and applied by
// recursion.
inline constexpr std::size_t kMaxSequenceDepth = 16;

// The steps of a Sequence stage at nesting `depth` (0 for the file's own
// stage): every element of the list `key`, made by `make` one level deeper;
// `what` names the stage in errors.
template <class Stage, class Make>
Result<std::vector<std::unique_ptr<Stage>>> read_steps(const json::Ordered& value, std::size_t depth,
                                                        const std::string& key, const std::string& what, Make make) {
  if (depth >= kMaxSequenceDepth)
    return std::unexpected(what + " Sequence: вложенность глубже " + std::to_string(kMaxSequenceDepth));
  auto it = value.find(key);
  if (it == value.end() || !it->is_array()) return std::unexpected(what + " Sequence: нет списка " + key);
  std::vector<std::unique_ptr<Stage>> steps;
  for (const auto& step : *it) {
    auto made = make(step, depth + 1);
    if (!made) return std::unexpected(made.error());
    steps.push_back(std::move(*made));
  }
  return steps;
}

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  // Rewrites the piece; false, with the piece left unusable, when its text
  // would grow beyond `limit` bytes.
  virtual bool apply(Piece& piece, std::size_t limit) const = 0;
};

// How far normalization may grow a text of `bytes` bytes. Real rules grow
// it a few times at most (a ligature decomposed by NFKC); a file whose rules
// grow it without bound (a Replace of an empty match, chained) would
// otherwise fill memory.
inline std::size_t normalized_limit(std::size_t bytes) { return 16 * bytes + 4096; }
Result<std::unique_ptr<Normalizer>> make_normalizer(const json::Ordered& value, std::size_t depth = 0);

// Splits each piece of a list into smaller pieces; empty pieces are dropped.
class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  virtual std::vector<Piece> apply(std::vector<Piece> pieces) const = 0;
};
Result<std::unique_ptr<PreTokenizer>> make_pre_tokenizer(const json::Ordered& value, std::size_t depth = 0);

// How a split keeps the matched stretches.
enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };
// Cuts `piece` at the given [begin, end) matches (in order, not overlapping).
std::vector<Piece> split_at(const Piece& piece, const std::vector<std::pair<std::size_t, std::size_t>>& matches,
                            SplitBehavior behavior, bool invert);

class Unigram {
 public:
  static Result<Unigram> from_json(const json::Ordered& value);

  // Appends the ids of one pre-token.
  Result<void> tokenize(std::string_view text, std::vector<std::uint32_t>& ids) const;

  std::optional<std::uint32_t> token_to_id(std::string_view token) const;
  std::optional<std::string_view> id_to_token(std::uint32_t id) const;
  std::size_t vocab_size() const { return pieces_.size(); }

 private:
  struct Trie {
    // Node i owns edges [first_edge[i], first_edge[i + 1]), sorted by label.
    std::vector<std::uint32_t> first_edge;
    std::vector<std::int32_t> piece;  // vocabulary id ending here, or -1
    std::vector<std::uint8_t> label;
    std::vector<std::uint32_t> child;
  };
  void build_trie();
  bool fallback_bytes(std::string_view text, std::vector<std::uint32_t>& ids) const;

  std::vector<std::pair<std::string, double>> pieces_;
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::optional<std::uint32_t> unk_id_;
  bool byte_fallback_ = false;
  double min_score_ = 0;
  Trie trie_;
};

struct AddedToken {
  std::uint32_t id = 0;
  std::string content;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = false;
  bool special = false;
};

// The added tokens of one kind (as written, or normalised), matched
// leftmost-longest.
class AddedTokenMatcher {
 public:
  void add(const AddedToken& token, std::string pattern);
  bool empty() const { return tokens_.empty(); }
  // Cuts a piece into added tokens (with their ids) and the text between.
  std::vector<Piece> split(const Piece& piece) const;

 private:
  std::vector<std::pair<AddedToken, std::string>> tokens_;
};

}  // namespace talvane::tokenizer
