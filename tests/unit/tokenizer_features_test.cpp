// The tokenizer's stages on small hand-made tokenizer.json files, where the
// expected pieces can be worked out by hand.
#include <gtest/gtest.h>

#include "platform/json.h"
#include "platform/tokenizer.h"
#include "platform/tokenizer_parts.h"

namespace talvane {
namespace {

using tokenizer::Tokenizer;
using Json = json::Value;

// The character that Metaspace puts in place of blanks. Vocabulary pieces that begin a word start
// with it.
const std::string kMark = "\u2581";

// A tokenizer.json with a Unigram model over `pieces` (id = position; id 0
// is "<unk>"), and the given stages.
std::string tokenizer_json(const std::vector<std::pair<std::string, double>>& pieces, Json normalizer = nullptr,
                           Json pre_tokenizer = nullptr, Json added_tokens = Json::array(),
                           bool byte_fallback = false) {
  // "<unk>" takes id 0, so the piece at index i of the list gets id i + 1. The id arithmetic in
  // the tests below relies on this.
  Json vocab = Json::array({Json::array({"<unk>", 0.0})});
  for (const auto& [piece, score] : pieces) vocab.push_back(Json::array({piece, score}));
  // The truncation entry asks for 2 tokens, yet cases below expect longer results, so they also
  // check that encode() does not apply it.
  Json root = {{"version", "1.0"},
               {"truncation", {{"max_length", 2}}},
               {"padding", nullptr},
               {"added_tokens", added_tokens},
               {"normalizer", normalizer},
               {"pre_tokenizer", pre_tokenizer},
               {"post_processor", nullptr},
               {"decoder", nullptr},
               {"model", {{"type", "Unigram"}, {"unk_id", 0}, {"vocab", vocab}, {"byte_fallback", byte_fallback}}}};
  return root.dump();
}

// The scheme decides whether text gets a mark in front: "always", "never", or "first" for only the
// start of the input.
Json metaspace(const char* scheme) {
  return {{"type", "Metaspace"}, {"replacement", kMark}, {"prepend_scheme", scheme}, {"split", true}};
}

// With all flags off the token is matched as written in the raw text, even inside a longer word,
// and the blanks around it are left to the other stages.
Json added(std::uint32_t id, const std::string& content, bool lstrip = false, bool rstrip = false,
           bool single_word = false, bool normalized = false) {
  return {{"id", id},         {"content", content},       {"single_word", single_word},
          {"lstrip", lstrip}, {"rstrip", rstrip},         {"normalized", normalized},
          {"special", true}};
}

// The texts of the ids (the way the punctuation model reads them back).
std::vector<std::string> pieces_of(const Tokenizer& t, std::string_view text) {
  auto ids = t.encode(text);
  // An error becomes a one-element list, so the comparison in the test fails and prints the
  // reason.
  if (!ids) return {"error: " + ids.error()};
  std::vector<std::string> out;
  for (auto id : *ids) out.emplace_back(t.id_to_token(id).value_or("?"));
  return out;
}

// For files that must load: an error here counts as a test failure, so cases that expect a refusal
// call from_json themselves.
Tokenizer load(const std::string& text) {
  auto t = Tokenizer::from_json(text);
  if (!t) ADD_FAILURE() << t.error();
  return std::move(*t);
}

// One piece for each small letter and digit, all with the same score, so that plain words can
// always be segmented. A low score lets longer pieces win. Capitals are left out and would be
// unknown.
std::vector<std::pair<std::string, double>> letters(double score) {
  std::vector<std::pair<std::string, double>> out;
  for (char c = 'a'; c <= 'z'; ++c) out.emplace_back(std::string(1, c), score);
  for (char c = '0'; c <= '9'; ++c) out.emplace_back(std::string(1, c), score);
  return out;
}

// Without invert the dashes are the delimiters. With invert the stretches between them are, so
// Removed leaves three dashes, and MergedWithPrevious glues each word to the dash before it, while
// "the" has none to join.
TEST(TokenizerSplit, EveryBehaviourOnRepeatedDelimiters) {
  struct Case {
    tokenizer::SplitBehavior behavior;
    bool invert;
    std::vector<std::string> expected;
  };
  using B = tokenizer::SplitBehavior;
  const Case cases[] = {
      {B::Removed, false, {"the", "final", "countdown"}},
      {B::Isolated, false, {"the", "-", "final", "-", "-", "countdown"}},
      {B::MergedWithPrevious, false, {"the-", "final-", "-", "countdown"}},
      {B::MergedWithNext, false, {"the", "-final", "-", "-countdown"}},
      {B::Contiguous, false, {"the", "-", "final", "--", "countdown"}},
      {B::Removed, true, {"-", "-", "-"}},
      {B::MergedWithPrevious, true, {"the", "-final", "-", "-countdown"}},
  };
  auto dash = tokenizer::Regex::literal("-");
  ASSERT_TRUE(dash);
  // The vector holds 20 numbers, one for each byte of the text, so the two have to be changed
  // together.
  tokenizer::Piece piece{"the-final--countdown", std::vector<std::uint32_t>(20, 0), std::nullopt};
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // find_all gives the dashes as {3,4}, {9,10} and {10,11}. The last two touch, which is why
    // Contiguous returns "--" as one part and Isolated returns two.
    for (const auto& part : tokenizer::split_at(piece, dash->find_all(piece.text), c.behavior, c.invert))
      got.push_back(part.text);
    EXPECT_EQ(got, c.expected) << "behaviour " << static_cast<int>(c.behavior) << " invert " << c.invert;
  }
}

// Read as a regex, the pattern would also match "axb" at 0. The pairs hold the start and the
// offset just past the end, in bytes.
TEST(TokenizerSplit, LiteralPatternsMatchRegexCharactersLiterally) {
  auto dot = tokenizer::Regex::literal("a.b");
  ASSERT_TRUE(dot);
  using Matches = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(dot->find_all("axb a.b"), (Matches{{4, 7}}));
}

TEST(TokenizerPipeline, NormalizersThenPreTokenizersThenModel) {
  auto pieces = letters(-10);
  // "hello" at -1 beats five letters at -50. "42" scores just as well, so its absence from the
  // result shows that the digits were cut apart before the model ran.
  pieces.insert(pieces.end(), {{"hello", -1}, {"world", -1}, {"42", -1}, {"?", -2}});
  // Each normalizer works on the output of the one before it: a full-width "Ｈ" becomes "H", then
  // "h".
  Json normalizer = {{"type", "Sequence"},
                     {"normalizers",
                      {{{"type", "NFKC"}},
                       {{"type", "Lowercase"}},
                       {{"type", "Replace"}, {"pattern", {{"String", "!"}}}, {"content", "?"}}}}};
  // The second step cuts the words left by the first, so "world42?" becomes "world", "4", "2",
  // "?".
  Json pre = {{"type", "Sequence"},
              {"pretokenizers",
               {{{"type", "WhitespaceSplit"}},
                {{"type", "Split"}, {"pattern", {{"Regex", "\\d"}}}, {"behavior", "Isolated"}, {"invert", false}}}}};
  auto t = load(tokenizer_json(pieces, normalizer, pre));
  // Full-width letters fold to ASCII, capitals to small letters, "!" is
  // replaced, blanks separate words and digits stand alone (no "42").
  EXPECT_EQ(pieces_of(t, "ＨＥＬＬＯ \t World42!"),
            (std::vector<std::string>{"hello", "world", "4", "2", "?"}));
}

// The segmentation with the highest sum of scores wins: for "abb", ▁ab + b gives -3 and ▁a + b + b
// gives -3.5. ☃ is the bytes E2 98 83, which all have pieces here. ☂ ends in 82, which has none,
// so the whole character stays unknown.
TEST(TokenizerUnigram, BestSegmentationUnknownsAndByteFallback) {
  std::vector<std::pair<std::string, double>> pieces = {
      {kMark, -3}, {kMark + "ab", -2}, {kMark + "a", -1.5}, {"b", -1}, {"a", -6}, {"c", -6},
      {"<0xE2>", -1}, {"<0x98>", -1}, {"<0x83>", -1}};
  struct Case {
    const char* text;
    bool byte_fallback;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // ▁ab (-2) beats ▁a + b (-2.5).
      {"ab", false, {kMark + "ab"}},
      {"abb", false, {kMark + "ab", "b"}},
      // Two unknown characters in a row make one unknown piece.
      {"a☃☃c", false, {kMark + "a", "<unk>", "c"}},
      {"a☃c☃", false, {kMark + "a", "<unk>", "c", "<unk>"}},
      // With byte fallback an unknown stretch becomes its bytes when all
      // of them are pieces; otherwise it stays unknown.
      {"a☃", true, {kMark + "a", "<0xE2>", "<0x98>", "<0x83>"}},
      {"a☂", true, {kMark + "a", "<unk>"}},
  };
  for (const auto& c : cases) {
    // The "always" scheme puts the mark in front of the text, which is why "ab" can match the
    // piece ▁ab.
    auto t = load(tokenizer_json(pieces, nullptr, metaspace("always"), Json::array(), c.byte_fallback));
    EXPECT_EQ(pieces_of(t, c.text), c.expected) << c.text;
  }
}

// The scheme decides only about the mark in front; a blank inside the text becomes a mark under
// each of them. The older add_prefix_space false behaves like "never".
TEST(TokenizerMetaspace, PrependSchemesAndRunsOfBlanks) {
  auto pieces = letters(-5);
  pieces.insert(pieces.end(), {{kMark, -1}, {kMark + "a", -1}, {kMark + "b", -1}});
  Json old_style = {{"type", "Metaspace"}, {"replacement", kMark}, {"add_prefix_space", false}};
  struct Case {
    Json pre;
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {metaspace("always"), "a b", {kMark + "a", kMark + "b"}},
      {metaspace("never"), "a b", {"a", kMark + "b"}},
      {old_style, "a b", {"a", kMark + "b"}},
      {metaspace("first"), "a b", {kMark + "a", kMark + "b"}},
      // After an added token the text is no longer at the input's start.
      {metaspace("first"), "<m>b", {"<m>", "b"}},
      {metaspace("always"), "<m>b", {"<m>", kMark + "b"}},
      // Of a run of marks only the last joins the word after it.
      {metaspace("always"), "a  b", {kMark + "a", kMark, kMark + "b"}},
  };
  for (const auto& c : cases) {
    auto pieces_with_token = pieces;
    pieces_with_token.emplace_back("<m>", 0);
    // The list size is the id of the piece just appended, because "<unk>" shifts every id by one.
    // The added token thus shares its id with the vocabulary entry of the same text.
    auto id = static_cast<std::uint32_t>(pieces_with_token.size());
    auto t = load(tokenizer_json(pieces_with_token, nullptr, c.pre, Json::array({added(id, "<m>")})));
    EXPECT_EQ(pieces_of(t, c.text), c.expected) << c.text << " with " << c.pre.dump();
  }
}

// Covers what happens to the blanks around an added token and whether it is looked for before or
// after normalization. lstrip and rstrip swallow the blanks on their side; without them a blank
// stays behind as a separate mark.
TEST(TokenizerAddedTokens, StripSingleWordAndNormalizedMatching) {
  auto pieces = letters(-5);
  pieces.insert(pieces.end(), {{kMark, -1}, {kMark + "a", -1}, {kMark + "b", -1}, {kMark + "dog", -1},
                               {"<mask>", 0}, {"[X]", 0}, {"dog", 0}});
  const auto mask = static_cast<std::uint32_t>(pieces.size()) - 2;  // ids start after "<unk>"
  // 44, the first id that the vocabulary does not use.
  const auto beyond_vocab = mask + 3;
  struct Case {
    Json token;
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {added(mask, "<mask>", true), "a <mask> b", {kMark + "a", "<mask>", kMark + "b"}},
      {added(mask, "<mask>"), "a <mask> b", {kMark + "a", kMark, "<mask>", kMark + "b"}},
      {added(mask + 1, "[X]", false, true), "[X]  b", {"[X]", kMark + "b"}},
      {added(mask + 1, "[X]"), "[X]  b", {"[X]", kMark, kMark + "b"}},
      // A single-word token is taken only where it stands alone.
      {added(mask + 2, "dog", false, false, true), "dog dogs", {"dog", kMark + "dog", "s"}},
      {added(mask + 2, "dog"), "dogs", {"dog", kMark, "s"}},
      // A normalised token is matched in the normalised (lower-cased) text.
      {added(beyond_vocab, "HeLLo", false, false, false, true), "HELLO a", {"HeLLo", kMark + "a"}},
      {added(beyond_vocab, "HeLLo"), "hello", {kMark, "h", "e", "l", "l", "o"}},
  };
  // All cases lower-case the text. "[X]" is still found, because a token that is not marked
  // normalized is matched in the raw text.
  Json lowercase = {{"type", "Lowercase"}};
  for (const auto& c : cases) {
    auto t = load(tokenizer_json(pieces, lowercase, metaspace("always"), Json::array({c.token})));
    EXPECT_EQ(pieces_of(t, c.text), c.expected) << c.text << " with " << c.token.dump();
  }
  auto t = load(tokenizer_json(pieces, lowercase, metaspace("always"),
                               Json::array({added(beyond_vocab, "HeLLo", false, false, false, true)})));
  EXPECT_EQ(t.token_to_id("HeLLo"), beyond_vocab);
  EXPECT_EQ(t.id_to_token(beyond_vocab), "HeLLo");
  EXPECT_EQ(t.token_to_id("<mask>"), mask);
}

// Each case damages one place of a valid file, and the error must name the part at fault so that a
// user can tell what is unsupported.
TEST(TokenizerRefusal, UnsupportedOrBrokenFilesAreRefusedByName) {
  auto good = json::parse_strict(tokenizer_json(letters(-5), nullptr, metaspace("always"))).value();
  struct Case {
    const char* pointer;
    json::Ordered value;
    const char* error_part;
  };
  const Case cases[] = {
      {"/model/type", "BPE", "BPE"},
      {"/normalizer", {{"type", "NFD"}}, "NFD"},
      {"/normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", "!!"}}, "Precompiled"},
      {"/pre_tokenizer", {{"type", "ByteLevel"}}, "ByteLevel"},
      {"/pre_tokenizer", {{"type", "Split"}, {"pattern", {{"Regex", "("}}}, {"behavior", "Isolated"}}, "шаблон"},
      {"/pre_tokenizer", {{"type", "Split"}, {"pattern", {{"String", "-"}}}, {"behavior", "Sideways"}}, "Sideways"},
      {"/pre_tokenizer", {{"type", "Metaspace"}, {"replacement", "ab"}}, "replacement"},
      {"/model/vocab/1", {"a", "high"}, "vocab"},
      {"/model/unk_id", 1000, "unk_id"},
      {"/added_tokens", json::Ordered::array({{{"id", 1}, {"content", ""}}}), "пустой"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that the damage does not add up. Index 1 of the vocabulary is
    // "a", after "<unk>", and id 1000 lies past its 37 entries.
    auto broken = good;
    broken[json::Ordered::json_pointer(c.pointer)] = c.value;
    auto t = Tokenizer::from_json(json::write_compact(broken));
    ASSERT_FALSE(t) << c.pointer;
    EXPECT_NE(t.error().find(c.error_part), std::string::npos) << t.error();
  }
  // JSON that breaks off comes back as an error value too.
  EXPECT_FALSE(Tokenizer::from_json("{\"model\": "));
}

// A tokenizer.json whose `stage` ("normalizer" or "pre_tokenizer") is
// `levels` Sequences nested in one another, the innermost one empty.
std::string nested_sequences(const std::string& stage, std::size_t levels) {
  const std::string list = stage == "normalizer" ? "normalizers" : "pretokenizers";
  std::string nested;
  // Built as text, so 100000 levels need no equally deep JSON value here. Two levels of
  // "normalizer" give {"type":"Sequence","normalizers":[{"type":"Sequence","normalizers":[]}]}.
  for (std::size_t i = 0; i < levels; ++i) nested += R"({"type":"Sequence",")" + list + R"(":[)";
  for (std::size_t i = 0; i < levels; ++i) nested += "]}";
  std::string text = tokenizer_json(letters(-5));
  const std::string slot = "\"" + stage + "\":null";
  // Relies on dump() writing no blanks: the slot must appear exactly as "normalizer":null.
  text.replace(text.find(slot), slot.size(), "\"" + stage + "\":" + nested);
  return text;
}

// The limit itself still loads and one level more is refused. The expected texts contain the
// number 16, so they have to change along with kMaxSequenceDepth. At 100000 levels a different
// message is expected.
TEST(TokenizerRefusal, SequencesNestedTooDeeplyAreRefused) {
  struct Case {
    const char* stage;
    std::size_t levels;
    const char* error_part;  // null: loads
  };
  const Case cases[] = {
      {"normalizer", tokenizer::kMaxSequenceDepth, nullptr},
      {"normalizer", tokenizer::kMaxSequenceDepth + 1, "нормализатор Sequence: вложенность глубже 16"},
      {"normalizer", 100000, "nested deeper"},
      {"pre_tokenizer", tokenizer::kMaxSequenceDepth, nullptr},
      {"pre_tokenizer", tokenizer::kMaxSequenceDepth + 1, "пре-токенизатор Sequence: вложенность глубже 16"},
      {"pre_tokenizer", 100000, "nested deeper"},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::from_json(nested_sequences(c.stage, c.levels));
    if (!c.error_part) {
      ASSERT_TRUE(t) << c.stage << " " << c.levels << ": " << t.error();
      // Empty Sequences change nothing, so the text reaches the model as it is.
      EXPECT_EQ(pieces_of(*t, "ab"), (std::vector<std::string>{"a", "b"})) << c.stage;
      continue;
    }
    ASSERT_FALSE(t) << c.stage << " " << c.levels;
    EXPECT_NE(t.error().find(c.error_part), std::string::npos) << t.error();
  }
}

// A Replace of the empty match puts its content between every two
// characters; chained, each step multiplies the text.
Json growing_replaces(std::size_t steps, std::size_t content_bytes) {
  // The pattern also matches nothing, at both ends of the text as well as between characters. For
  // "ab" and 8 bytes of content that is 3 * 8 + 2 = 26 bytes; with 5000 bytes one step gives
  // 15002.
  Json replaces = Json::array();
  for (std::size_t i = 0; i < steps; ++i)
    replaces.push_back({{"type", "Replace"}, {"pattern", {{"Regex", " {0,}"}}}, {"content", std::string(content_bytes, 'a')}});
  return {{"type", "Sequence"}, {"normalizers", replaces}};
}

TEST(TokenizerEncode, NormalizersThatGrowTheTextWithoutBoundAreRefused) {
  struct Case {
    std::size_t steps, content_bytes;
    bool refused;
  };
  const Case cases[] = {
      {1, 8, false},     // "ab" becomes 26 bytes: within bounds
      {2, 8, false},     // about 230 bytes
      {12, 64, true},    // 64^12 bytes if left alone
      {1, 5000, true},   // one step already past the bound
  };
  for (const auto& c : cases) {
    // Even the chains that grow too far load here, since without added tokens there is nothing to
    // normalize until encode() runs.
    auto t = load(tokenizer_json(letters(-5), growing_replaces(c.steps, c.content_bytes)));
    auto ids = t.encode("ab");
    EXPECT_EQ(!ids, c.refused) << c.steps << " x " << c.content_bytes;
    if (!ids) {
      EXPECT_EQ(ids.error(), "нормализаторы раздувают текст сверх предела");
    }
  }
  // Added tokens are normalized when the file loads: the same rules refuse
  // the file there.
  auto t = Tokenizer::from_json(tokenizer_json(letters(-5), growing_replaces(12, 64), nullptr, Json::array({added(99, "<x>", false, false, false, true)})));
  // The token "<x>" is marked normalized, so the growing chain runs on it during loading and fails
  // with the same message as in encode().
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "нормализаторы раздувают текст сверх предела");
}

TEST(TokenizerEncode, RefusesTextThatIsNotUtf8) {
  auto t = load(tokenizer_json(letters(-5), nullptr, metaspace("always")));
  EXPECT_FALSE(t.encode("a\xFF" "b"));
  // Empty text gives no pieces, not even a lone mark, although the scheme is "always".
  EXPECT_EQ(pieces_of(t, ""), std::vector<std::string>{});
}

}  // namespace
}  // namespace talvane
