/*
 * Checks the UTF-8 helpers on short literals: trimming, lossy decoding, validation, counting and
 * cutting by code point, and lower-casing.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace talvane::text {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  ключ \t\n", "ключ"},
      {"\xC2\xA0key\xE2\x80\x83", "key"},          // no-break space, em space
      {"\xE3\x80\x80" "a b\xE2\x80\xA8", "a b"},   // ideographic space, line separator
      {"\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey"},       // zero-width space is not White_Space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Utf8, LossyDecodingAndCounting) {
  // The literal is split because a hex escape would also swallow the "b", a hex digit.
  EXPECT_EQ(from_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(from_utf8_lossy("привет"), "привет");
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_TRUE(is_valid_utf8("ёж 🙂"));
  EXPECT_EQ(count_scalars("ёж 🙂"), 4u);
}

// An invalid byte counts as one character and is kept unchanged; a count past the end returns the
// whole text.
TEST(Utf8, TakeScalarsCutsAtCodePoints) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  } cases[] = {
      {"ёжик", 2, "ёж"},
      {"ab🙂c", 3, "ab🙂"},
      {"ёж", 5, "ёж"},
      {"a\xFF" "bc", 2, "a\xFF"},
      {"ёж", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(take_scalars(c.in, c.n), c.out) << c.in;
}

TEST(ToLower, CyrillicAndYo) {
  EXPECT_EQ(to_lower("ЁЖИК Telegram"), "ёжик telegram");
  // A word-final sigma also becomes σ, since the mapping ignores context.
  EXPECT_EQ(to_lower("ΣΑΣ"), "σασ");
}

}  // namespace
}  // namespace talvane::text
