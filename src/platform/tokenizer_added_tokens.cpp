// Added tokens: whole strings that are cut out of the text before the rest
// is normalised and segmented, each becoming its own id.
#include <utf8proc.h>

#include "platform/text.h"
#include "platform/tokenizer_parts.h"

namespace talvane::tokenizer {
namespace {

// Unicode's word characters (\w): letters, marks, decimal digits,
// connector punctuation and the joiners.
bool is_word_character(char32_t cp) {
  if (cp == 0x200C || cp == 0x200D) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

char32_t last_code_point(std::string_view s) {
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return text::next_code_point(s, start);
}

char32_t first_code_point(std::string_view s) {
  std::size_t pos = 0;
  return text::next_code_point(s, pos);
}

// Start of the white space that ends `s` (s.size() when there is none).
std::size_t trailing_space_start(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!text::is_white_space(text::next_code_point(s, probe))) break;
    end = start;
  }
  return end;
}

// Length of the white space that starts `s`.
std::size_t leading_space_length(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!text::is_white_space(text::next_code_point(s, next))) break;
    pos = next;
  }
  return pos;
}

}  // namespace

void AddedTokenMatcher::add(const AddedToken& token, std::string pattern) {
  if (!pattern.empty()) tokens_.emplace_back(token, std::move(pattern));
}

std::vector<Piece> AddedTokenMatcher::split(const Piece& piece) const {
  const std::string_view s = piece.text;
  std::vector<Piece> out;
  auto keep_text = [&](std::size_t begin, std::size_t end) {
    if (end > begin) out.push_back(slice(piece, begin, end));
  };

  // Next occurrence of every pattern at or after the search position.
  std::vector<std::size_t> next;
  for (const auto& [token, pattern] : tokens_) next.push_back(s.find(pattern));
  std::size_t search_from = 0;  // where the previous match ended
  std::size_t taken = 0;        // end of what the previous token took
  while (search_from <= s.size() && !tokens_.empty()) {
    // Leftmost match; the longest pattern among those starting there.
    std::size_t best = std::string::npos, best_start = std::string::npos;
    for (std::size_t k = 0; k < tokens_.size(); ++k) {
      if (next[k] != std::string::npos && next[k] < search_from) next[k] = s.find(tokens_[k].second, search_from);
      if (next[k] == std::string::npos) continue;
      if (next[k] < best_start ||
          (next[k] == best_start && tokens_[k].second.size() > tokens_[best].second.size())) {
        best = k;
        best_start = next[k];
      }
    }
    if (best == std::string::npos) break;
    const AddedToken& token = tokens_[best].first;
    std::size_t start = best_start, stop = best_start + tokens_[best].second.size();
    search_from = stop;

    if (token.single_word) {
      bool word_before = start > 0 && is_word_character(last_code_point(s.substr(0, start)));
      bool word_after = stop < s.size() && is_word_character(first_code_point(s.substr(stop)));
      if (word_before || word_after) continue;
    }
    if (token.lstrip) start = std::max(trailing_space_start(s.substr(0, start)), taken);
    if (token.rstrip) stop += leading_space_length(s.substr(stop));
    start = std::max(start, taken);

    keep_text(taken, start);
    Piece matched = slice(piece, start, stop);
    matched.id = token.id;
    out.push_back(std::move(matched));
    taken = stop;
    search_from = std::max(search_from, stop);
  }
  keep_text(taken, s.size());
  return out;
}

}  // namespace talvane::tokenizer
