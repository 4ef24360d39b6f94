// The Unigram model of tokenizer.json: the most probable segmentation of a
// pre-token into vocabulary pieces (Viterbi over code points).
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include <fmt/format.h>

#include "platform/text.h"
#include "platform/tokenizer_parts.h"

namespace talvane::tokenizer {
namespace {

// Score of an unknown character: below every piece of the vocabulary.
constexpr double kUnknownPenalty = 10.0;

}  // namespace

// The id of a piece is its place in vocab, so no entry may be skipped: one malformed or empty
// entry fails the whole model.
Result<Unigram> Unigram::from_json(const json::Ordered& value) {
  Unigram model;
  std::optional<std::uint32_t> unk_id;
  bool byte_fallback = false;
  if (auto r = json::StructReader(value, "Unigram")
                   .optional("unk_id", unk_id)
                   .optional("byte_fallback", byte_fallback)
                   .finish();
      !r)
    return std::unexpected("модель Unigram: " + r.error());
  auto vocab = value.find("vocab");
  if (vocab == value.end() || !vocab->is_array()) return std::unexpected("модель Unigram: нет списка vocab");
  model.pieces_.reserve(vocab->size());
  double min_score = std::numeric_limits<double>::infinity();
  for (const auto& entry : *vocab) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number())
      return std::unexpected(fmt::format("модель Unigram: элемент vocab {} должен быть парой [текст, число]",
                                         model.pieces_.size()));
    auto score = entry[1].get<double>();
    const auto& piece = entry[0].get_ref<const std::string&>();
    if (piece.empty()) return std::unexpected(fmt::format("модель Unigram: пустой текст в vocab {}", model.pieces_.size()));
    // For equal texts ids_ keeps the last id, while pieces_ keeps every entry so that ids go on
    // matching positions.
    model.ids_[piece] = static_cast<std::uint32_t>(model.pieces_.size());
    model.pieces_.emplace_back(piece, score);
    min_score = std::min(min_score, score);
  }
  if (model.pieces_.empty()) return std::unexpected("модель Unigram: пустой vocab");
  if (unk_id && *unk_id >= model.pieces_.size())
    return std::unexpected(fmt::format("модель Unigram: unk_id {} вне словаря", *unk_id));
  model.unk_id_ = unk_id;
  model.byte_fallback_ = byte_fallback;
  model.min_score_ = min_score;
  // Runs last, as it reads both pieces_ and ids_.
  model.build_trie();
  return model;
}

// A byte trie of all pieces, built breadth first so that the edges of each
// node are contiguous and sorted.
void Unigram::build_trie() {
  std::vector<std::uint32_t> order(pieces_.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices and leaves pieces_ alone, since positions there are ids. std::string compares
  // bytes as unsigned, the same order in which tokenize searches the labels.
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return pieces_[a].first < pieces_[b].first; });

  // The pieces at order[lo, hi) share their first depth bytes and together make up one node.
  struct Pending {
    std::size_t lo, hi, depth;
  };
  std::deque<Pending> queue{{0, order.size(), 0}};
  trie_ = Trie{};
  trie_.piece.push_back(-1);
  // A child gets its number when it is queued, and the queue is first in, first out, so node
  // counts in step with those numbers. For the pieces "a", "ab" and "b" the nodes are root, a, b,
  // ab, with label {a, b, b}, child {1, 2, 3} and first_edge {0, 2, 3, 3, 3}.
  for (std::size_t node = 0; !queue.empty(); ++node) {
    auto [lo, hi, depth] = queue.front();
    queue.pop_front();
    trie_.first_edge.push_back(static_cast<std::uint32_t>(trie_.label.size()));
    // The piece that ends here (the last of equal texts wins, as in ids_).
    while (lo < hi && pieces_[order[lo]].first.size() == depth) {
      trie_.piece[node] = static_cast<std::int32_t>(ids_.at(pieces_[order[lo]].first));
      ++lo;
    }
    while (lo < hi) {
      auto byte = static_cast<unsigned char>(pieces_[order[lo]].first[depth]);
      std::size_t end = lo;
      while (end < hi && static_cast<unsigned char>(pieces_[order[end]].first[depth]) == byte) ++end;
      trie_.label.push_back(byte);
      trie_.child.push_back(static_cast<std::uint32_t>(trie_.piece.size()));
      trie_.piece.push_back(-1);
      queue.push_back({lo, end, depth + 1});
      lo = end;
    }
  }
  // A closing entry, so that first_edge[node + 1] exists for the last node as well.
  trie_.first_edge.push_back(static_cast<std::uint32_t>(trie_.label.size()));
}

// The forward pass finds the best-scoring way to reach each character boundary; the walk back then
// reads off the winning pieces. Ids are appended to what the caller already has in ids.
Result<void> Unigram::tokenize(std::string_view text, std::vector<std::uint32_t>& ids) const {
  struct Best {
    double score = 0;
    std::size_t starts_at = 0;
    std::int64_t id = -1;  // -1: not reached yet
  };
  const double unknown_score = min_score_ - kUnknownPenalty;
  std::vector<Best> best(text.size() + 1);
  // Any id that is not negative marks the start as reached. The walk back stops before it would
  // read this entry.
  best[0].id = 0;

  for (std::size_t start = 0; start < text.size();) {
    std::size_t next = start;
    text::next_code_point(text, next);
    const std::size_t char_length = next - start;
    const double score_here = best[start].score;
    bool single_character_piece = false;

    std::uint32_t node = 0;
    for (std::size_t end = start; end < text.size(); ++end) {
      auto byte = static_cast<unsigned char>(text[end]);
      auto first = trie_.label.begin() + trie_.first_edge[node];
      auto last = trie_.label.begin() + trie_.first_edge[node + 1];
      auto edge = std::lower_bound(first, last, byte);
      // No piece goes on with this byte, so longer ones from this start are ruled out.
      if (edge == last || *edge != byte) break;
      node = trie_.child[static_cast<std::size_t>(edge - trie_.label.begin())];
      std::int32_t id = trie_.piece[node];
      if (id < 0) continue;
      Best& target = best[end + 1];
      double candidate = score_here + pieces_[static_cast<std::size_t>(id)].second;
      // On a tie the earlier candidate stays, which is the one with the longer last piece. With
      // scores a = -1, b = -1 and ab = -1.5, the end of "ab" is first reached at -1.5, and the
      // later a, b at -2 does not replace it.
      if (target.id < 0 || candidate > target.score) target = {candidate, start, id};
      if (end + 1 - start == char_length) single_character_piece = true;
    }
    // Gives a way past every character, so best[start] has been reached whenever the loop gets
    // there. The error for a missing unk_id comes before any id is appended.
    if (!single_character_piece) {
      if (!unk_id_) return std::unexpected("символ вне словаря, а unk_id не задан");
      Best& target = best[next];
      double candidate = score_here + unknown_score;
      if (target.id < 0 || candidate > target.score) target = {candidate, start, *unk_id_};
    }
    start = next;
  }

  // Walk back; runs of unknown characters become one unknown piece.
  struct Span {
    std::size_t begin, end;
    bool unknown;
  };
  std::vector<Span> spans;
  for (std::size_t end = text.size(); end > 0;) {
    const Best& node = best[end];
    bool unknown = unk_id_ && node.id == static_cast<std::int64_t>(*unk_id_);
    // Going backwards, the newest span begins where this one ends, so joining only moves its
    // begin.
    if (unknown && !spans.empty() && spans.back().unknown) spans.back().begin = node.starts_at;
    else spans.push_back({node.starts_at, end, unknown});
    end = node.starts_at;
  }
  std::reverse(spans.begin(), spans.end());

  for (const auto& span : spans) {
    auto piece = text.substr(span.begin, span.end - span.begin);
    // Looked up by text, because a joined run is longer than the single characters the search gave
    // ids to.
    auto it = ids_.find(std::string(piece));
    if (it != ids_.end()) {
      ids.push_back(it->second);
      continue;
    }
    // The bytes are all or nothing: an unknown "é" gives the pieces for C3 and A9 if the
    // vocabulary has both, otherwise one unk_id stands for the whole run.
    if (byte_fallback_ && fallback_bytes(piece, ids)) continue;
    if (!unk_id_) return std::unexpected("символ вне словаря, а unk_id не задан");
    ids.push_back(*unk_id_);
  }
  return {};
}

// The <0xNN> pieces of every byte, when the vocabulary has them all.
bool Unigram::fallback_bytes(std::string_view text, std::vector<std::uint32_t>& ids) const {
  // Collected apart so that ids stays untouched when a byte is missing.
  std::vector<std::uint32_t> bytes;
  for (unsigned char b : text) {
    auto it = ids_.find(fmt::format("<0x{:02X}>", b));
    if (it == ids_.end()) return false;
    bytes.push_back(it->second);
  }
  ids.insert(ids.end(), bytes.begin(), bytes.end());
  return true;
}

std::optional<std::uint32_t> Unigram::token_to_id(std::string_view token) const {
  auto it = ids_.find(std::string(token));
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

// The view refers to text stored in the model and must not outlive it.
std::optional<std::string_view> Unigram::id_to_token(std::uint32_t id) const {
  if (id >= pieces_.size()) return std::nullopt;
  return pieces_[id].first;
}

}  // namespace talvane::tokenizer
