// Unicode text helpers over UTF-8 strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvane::text {

// True for the code points of Unicode's White_Space property.
bool is_white_space(char32_t cp);

// Removes White_Space code points from both ends.
std::string_view trim(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values (code points) in valid UTF-8.
std::size_t count_scalars(std::string_view s);

// The first `n` code points of `s` (all of it when shorter). An invalid
// byte counts as one code point.
std::string_view take_scalars(std::string_view s, std::size_t n);

// Full Unicode lower-casing (as JavaScript's toLowerCase, without the
// context-dependent final sigma).
std::string to_lower(std::string_view s);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t cp);

// Decodes the code point at s[pos]; advances pos. Invalid input yields
// U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view s, std::size_t& pos);

// A number written with no decimals: rounded to the nearest whole number,
// an exact half to the even neighbour (12.5 → "12", 13.5 → "14").
std::string whole_number(double value);

}  // namespace talvane::text
