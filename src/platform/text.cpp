/*
 * Walks UTF-8 strings one code point at a time and builds trimming, counting, cutting,
 * lower-casing and lossy decoding on that walk. The loops hand a byte position to next_code_point,
 * which moves it forward even over an invalid byte, so they always reach the end. The validity
 * check calls the decoder itself, because there a bad byte must stop the walk instead of turning
 * into U+FFFD. Nothing is kept between calls, and the functions that return views point into the
 * caller's string.
 */
#include "platform/text.h"

#include <cmath>

#include <fmt/format.h>
#include <utf8proc.h>

namespace talvane::text {

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// `pos` must be below s.size(). At the end of the string the decoder reads nothing, yet the
// position would still move by one and land outside it.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n <= 0) {
    pos += 1;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    // The probe must land exactly on `end`, or the bytes stepped over were not one character. For
    // a space followed by a stray 0x80, the step back reaches the space and decodes it, but the
    // probe stops one byte short of `end`; without the second test the stray byte would be cut off
    // too.
    if (!is_white_space(next_code_point(s, probe)) || probe != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                              static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
    if (n <= 0) return false;
    pos += static_cast<std::size_t>(n);
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string from_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, next_code_point(bytes, pos));
  return out;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t pos = 0, count = 0;
  while (pos < s.size()) {
    next_code_point(s, pos);
    ++count;
  }
  return count;
}

std::string_view take_scalars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < n && pos < s.size(); ++taken) next_code_point(s, pos);
  return s.substr(0, pos);
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = next_code_point(s, pos);
    if (cp == 0x130) {  // İ lower-cases to "i̇" in full case mapping
      out += "i\xCC\x87";
      continue;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  }
  return out;
}

std::string whole_number(double value) {
  // nearbyint rounds in the default mode, to nearest with ties to even;
  // adding zero turns a negative zero into "0".
  return fmt::format("{:.0f}", std::nearbyint(value) + 0.0);
}

}  // namespace talvane::text
