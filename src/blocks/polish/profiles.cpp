// Trigger-word profiles: a dictation that starts with a profile's trigger
// word (or has it second, after a filler such as "ну") is polished in that
// profile's style. The settings page normalises triggers by the same rule
// when it warns about triggers that two profiles share.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "blocks/polish/polish.h"
#include "lib/log.h"
#include "platform/text.h"

namespace talvane {
namespace {

bool in_trim_set(char32_t cp) {
  switch (cp) {
    case U' ': case U'!': case U'"': case U',': case U'-': case U'.': case U'?':
    case U'\u00A0': case U'«': case U'»': case U'„':
      return true;
    default:
      return false;
  }
}

// The code point that ends just before `end`, and where it starts.
char32_t code_point_before(std::string_view s, std::size_t end, std::size_t& start) {
  start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  std::size_t probe = start;
  char32_t cp = text::next_code_point(s, probe);
  if (probe != end) {  // not a whole sequence: take the last byte alone
    start = end - 1;
    return 0xFFFD;
  }
  return cp;
}

std::string normalized(std::string_view token) { return fold_yo(text::to_lower(normalize_token(token))); }

// Runs of characters between White_Space, as views into `text`.
std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0, token_start = 0;
  bool in_token = false;
  while (pos < text.size()) {
    std::size_t here = pos;
    bool space = text::is_white_space(text::next_code_point(text, pos));
    if (space && in_token) tokens.push_back(text.substr(token_start, here - token_start));
    if (!space && !in_token) token_start = here;
    in_token = !space;
  }
  if (in_token) tokens.push_back(text.substr(token_start));
  return tokens;
}

bool has_trigger(const PolishProfile& profile, const std::string& token) {
  std::size_t begin = 0;
  while (begin <= profile.trigger.size()) {
    std::size_t comma = profile.trigger.find(',', begin);
    if (comma == std::string::npos) comma = profile.trigger.size();
    auto variant = normalized(std::string_view(profile.trigger).substr(begin, comma - begin));
    if (!variant.empty() && variant == token) return true;
    begin = comma + 1;
  }
  return false;
}

const PolishProfile* profile_for(const std::vector<PolishProfile>& profiles, const std::string& token) {
  for (const auto& profile : profiles) {
    if (has_trigger(profile, token)) return &profile;
  }
  return nullptr;
}

}  // namespace

std::string normalize_token(std::string_view token) {
  std::size_t begin = 0;
  while (begin < token.size()) {
    std::size_t next = begin;
    if (!in_trim_set(text::next_code_point(token, next))) break;
    begin = next;
  }
  std::size_t end = token.size();
  while (end > begin) {
    std::size_t start = 0;
    if (!in_trim_set(code_point_before(token, end, start))) break;
    end = start;
  }
  return std::string(token.substr(begin, end - begin));
}

std::string fold_yo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "ё") == 0) {
      out += "е";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

ProfileChoice apply_profile(std::string_view text, const std::vector<PolishProfile>& profiles) {
  auto tokens = split_tokens(text);
  if (tokens.empty()) return {std::string(text), std::nullopt};

  std::size_t matched = 0;
  std::string token = normalized(tokens[0]);
  const PolishProfile* chosen = profile_for(profiles, token);
  if (!chosen && tokens.size() > 1) {
    matched = 1;
    token = normalized(tokens[1]);
    chosen = profile_for(profiles, token);
  }
  if (!chosen) return {std::string(text), std::nullopt};

  logf("polish", "профиль по триггеру '{}'", token);
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(matched));
  return {fmt::format("{}", fmt::join(tokens, " ")), chosen->prompt};
}

}  // namespace talvane
