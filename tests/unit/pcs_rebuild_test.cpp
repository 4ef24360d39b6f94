// The pure parts of the punctuation model: windows, their join and the
// rebuild of the text from predictions.
#include <gtest/gtest.h>

#include "blocks/pcs.h"

namespace talvane {
namespace {

TEST(PcsWindows, CutsOverlappingWindowsOf254Ids) {
  using Windows = std::vector<std::pair<std::size_t, std::size_t>>;
  struct Case {
    std::size_t n;
    Windows expected;
  };
  const Case cases[] = {
      {0, {}},
      {1, {{0, 1}}},
      {254, {{0, 254}}},
      {255, {{0, 254}, {238, 255}}},
      {492, {{0, 254}, {238, 492}}},
      {493, {{0, 254}, {238, 492}, {476, 493}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pcs_windows(c.n), c.expected) << "n = " << c.n;
}

TEST(PcsWindows, JoinKeepsExactlyOnePredictionPerIdFromTheInnerWindow) {
  for (std::size_t n : {1u, 17u, 254u, 255u, 300u, 492u, 493u, 1000u}) {
    // Each window predicts (window index, id position).
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> windows;
    auto ranges = pcs_windows(n);
    for (std::size_t w = 0; w < ranges.size(); ++w) {
      windows.emplace_back();
      for (std::size_t i = ranges[w].first; i < ranges[w].second; ++i) windows.back().emplace_back(w, i);
    }
    auto merged = merge_window_predictions(windows);
    ASSERT_EQ(merged.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(merged[i].second, i) << "n = " << n;
      // Taken from the window in which the id lies further from the edge.
      auto [w, pos] = merged[i];
      auto [begin, end] = ranges[w];
      bool inner_left = w == 0 || pos >= begin + kPcsJoinTrim;
      bool inner_right = w + 1 == ranges.size() || pos + kPcsJoinTrim < end;
      EXPECT_TRUE(inner_left && inner_right) << "n = " << n << ", id " << i << " from window " << w;
    }
  }
}

TEST(PcsWindows, ShortMiddleWindowContributesNothingFromItsTrimmedSides) {
  std::vector<std::vector<int>> windows = {std::vector<int>(20, 1), std::vector<int>(10, 2), std::vector<int>(12, 3)};
  auto merged = merge_window_predictions(windows);
  EXPECT_EQ(merged, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3}));
}

TEST(PcsLabels, IndicesOutsideTheTablesMeanNoMark) {
  struct Case {
    std::int64_t index;
    std::optional<std::string_view> pre, post;
  };
  const Case cases[] = {
      {0, std::nullopt, std::nullopt}, {1, "¿", "<ACRONYM>"},     {2, std::nullopt, "."},
      {5, std::nullopt, "？"},          {16, std::nullopt, "፧"},     {17, std::nullopt, std::nullopt},
      {-1, std::nullopt, std::nullopt}, {INT64_MIN, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pcs_pre_label(c.index), c.pre) << c.index;
    EXPECT_EQ(pcs_post_label(c.index), c.post) << c.index;
  }
}

TEST(PcsRebuild, MarksCapitalsAndBlanks) {
  const std::string m = "\u2581";
  struct Token {
    std::string text;
    std::optional<std::string_view> pre, post;
    std::vector<std::uint8_t> capitals;
  };
  struct Case {
    const char* what;
    std::vector<Token> tokens;
    std::string expected;
  };
  const std::vector<std::uint8_t> all(8, 1);
  const Case cases[] = {
      {"first word has no leading blank", {{m + "hi", {}, ".", {}}}, "hi."},
      {"acronym: a stop after every letter",
       {{m + "ok", {}, {}, {}}, {m + "abc", {}, "<ACRONYM>", all}},
       "ok A.B.C."},
      {"pre mark right before the word", {{m + "que", "¿", "?", {0, 1}}}, "¿Que?"},
      {"a continuation piece joins the word", {{m + "hel", {}, {}, {}}, {"lo", {}, ",", {1}}}, "helLo,"},
      {"a lone mark only separates", {{m, "¿", ".", all}, {m + "a", {}, {}, {}}, {m, {}, {}, {}}}, "a "},
      {"capitals beyond the flags stay small", {{m + "abc", {}, {}, {0, 1}}}, "Abc"},
      {"full upper-case mapping, first letter", {{m + "ßё", {}, {}, all}}, "SЁ"},
      {"characters below µ other than a-z stay", {{m + "1-é", {}, {}, all}}, "1-É"},
      {"empty token adds nothing", {{"", "¿", ".", all}, {m + "x", {}, {}, {}}}, "x"},
  };
  for (const auto& c : cases) {
    std::vector<PcsToken> tokens;
    for (const auto& t : c.tokens) tokens.push_back({t.text, t.pre, t.post, t.capitals});
    EXPECT_EQ(rebuild_pcs_text(tokens), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace talvane
