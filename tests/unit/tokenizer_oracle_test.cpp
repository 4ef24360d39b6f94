// The tokenizer against SentencePiece's own encoder: the fixture's
// tokenizer.json describes the model in spm.model (see
// tests/fixtures/pcs/make_tokenizer_fixture.py), so both must give the same
// ids for every text.
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/tokenizer.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

const std::filesystem::path kFixtures = std::filesystem::path(TALVANE_TEST_FIXTURES) / "pcs";

// One text per line (spm_encode reads lines, so no text holds "\n").
const char* const kTexts[] = {
    "Привет, как дела?",
    "Отчёт for the team в 2024 году, room 305.",
    "10 12 305 2024 7 0",
    "  Москва    столица   России  ",
    "a\tb\rc\u00a0d\u3000e\u2028f",                 // other line breaks and blanks
    "ＨＥＬＬＯ ｗｏｒｌｄ １２",                   // mapped full-width forms
    "\uFB01le \uFB02ow",                            // ligatures mapped to two letters
    "Ａ\u0301 Ａ Apples",                           // the longer rule wins
    "при\u00adвет",                                 // a removed character
    "☃ 日本語 ÿ Привет☃☃",                          // outside the vocabulary
    "№ 5 №5",
    "🙂 emoji",
    "Talvaneтест",
    "",
    " ",
    "......,,,,????",
};

std::vector<std::vector<std::uint32_t>> spm_encode_all() {
  testing::TempHome temp;
  auto input = temp.path() / "in.txt", output = temp.path() / "out.txt";
  std::string lines;
  for (const char* text : kTexts) lines += std::string(text) + "\n";
  testing::write_text(input, lines);
  std::string command = "spm_encode --model='" + (kFixtures / "spm.model").string() +
                        "' --output_format=id < '" + input.string() + "' > '" + output.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::vector<std::vector<std::uint32_t>> all;
  std::istringstream out(testing::read_text(output));
  for (std::string line; std::getline(out, line);) {
    std::istringstream ids(line);
    std::vector<std::uint32_t> row;
    for (std::uint32_t id; ids >> id;) row.push_back(id);
    all.push_back(row);
  }
  return all;
}

TEST(TokenizerOracle, SameIdsAsSentencePiece) {
  auto tokenizer = tokenizer::Tokenizer::from_file(kFixtures / "tokenizer.json");
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  auto expected = spm_encode_all();
  ASSERT_EQ(expected.size(), std::size(kTexts)) << "spm_encode (Debian's sentencepiece) did not run";
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    auto ids = tokenizer->encode(kTexts[i]);
    ASSERT_TRUE(ids) << kTexts[i] << ": " << ids.error();
    EXPECT_EQ(*ids, expected[i]) << "text: «" << kTexts[i] << "»";
  }
}

TEST(TokenizerOracle, LineFeedIsABlankLikeTheOtherLineBreaks) {
  // spm_encode cannot be given "\n" inside a text; the carriage return is
  // mapped the same way by the character map and the white-space clean-up.
  auto tokenizer = tokenizer::Tokenizer::from_file(kFixtures / "tokenizer.json");
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  EXPECT_EQ(tokenizer->encode("Привет\nмир\n\n"), tokenizer->encode("Привет мир"));
}

TEST(TokenizerOracle, LooksUpTokensBothWays) {
  auto tokenizer = tokenizer::Tokenizer::from_file(kFixtures / "tokenizer.json");
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  EXPECT_EQ(tokenizer->token_to_id("<s>"), 0u);
  EXPECT_EQ(tokenizer->token_to_id("<pad>"), 1u);
  EXPECT_EQ(tokenizer->token_to_id("</s>"), 2u);
  EXPECT_EQ(tokenizer->token_to_id("no such piece"), std::nullopt);
  auto ids = tokenizer->encode("Москва");
  ASSERT_TRUE(ids);
  std::string rebuilt;
  for (auto id : *ids) rebuilt += tokenizer->id_to_token(id).value_or("?");
  EXPECT_EQ(rebuilt, "\u2581Москва");
  EXPECT_EQ(tokenizer->id_to_token(1u << 30), std::nullopt);
}

}  // namespace
}  // namespace talvane
