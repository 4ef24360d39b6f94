/*
 * Checks how a spoken trigger word picks a style profile. The first word is tried and then the
 * second, each stripped of edge punctuation and folded in case and ё before it is compared with
 * the comma-separated triggers. A match removes the word and logs it; without one the text must
 * come back byte for byte. The two helpers behind the comparison have tables of their own.
 */
#include "blocks/polish/polish.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::LogCapture;

// Order matters: "дубль" stands in two profiles and the earlier one wins, while the later one is
// still reached through "ещё". A trigger list made of commas and spaces matches nothing, not even
// the text ",,, текст".
const std::vector<PolishProfile> kProfiles = {
    {"telegram, Телеграм", "стиль telegram"},
    {"заметки", "стиль заметок"},
    {"ёлка", "стиль ёлки"},
    {",, , ,", "никогда"},
    {"дубль", "первый"},
    {",дубль,,ещё ,", "второй"},
    {"пусто", ""},
};

TEST(Profiles, ChoosesByFirstOrSecondWord) {
  // A match also collapses whitespace in the rest, so "купить  хлеба,\nи" becomes "купить хлеба,
  // и". An empty style is still a choice and differs from nullopt, as the "пусто" case shows.
  struct Case {
    std::string text;
    ProfileChoice choice;
    std::string log;  // the normalised trigger, or empty when none was chosen
  } cases[] = {
      {"Телеграм, привет всем!", {"привет всем!", "стиль telegram"}, "телеграм"},
      {"«TELEGRAM»! Привет", {"Привет", "стиль telegram"}, "telegram"},
      {"ну заметки купить  хлеба,\nи\tмолоко", {"ну купить хлеба, и молоко", "стиль заметок"}, "заметки"},
      {"Ёлка нарядная", {"нарядная", "стиль ёлки"}, "елка"},
      {"елка ёжик", {"ёжик", "стиль ёлки"}, "елка"},
      {"ЕЛКА", {"", "стиль ёлки"}, "елка"},
      {"\u00A0заметки\u00A0текст\u3000дальше", {"текст дальше", "стиль заметок"}, "заметки"},
      {"telegram заметки", {"заметки", "стиль telegram"}, "telegram"},
      {"ну дубль", {"ну", "первый"}, "дубль"},
      {"ещё раз", {"раз", "второй"}, "еще"},
      {"пусто текст", {"текст", ""}, "пусто"},
      {"„заметки“ текст", {"„заметки“ текст", std::nullopt}, ""},
      {"заметки: текст", {"заметки: текст", std::nullopt}, ""},
      {"заметки; текст", {"заметки; текст", std::nullopt}, ""},
      {"заметки… текст", {"заметки… текст", std::nullopt}, ""},
      {"раз два заметки", {"раз два заметки", std::nullopt}, ""},
      {",,, текст", {",,, текст", std::nullopt}, ""},
      {"Привет,  мир\n\n", {"Привет,  мир\n\n", std::nullopt}, ""},
      {"a\xFF  b", {"a\xFF  b", std::nullopt}, ""},
      {" \n\t ", {" \n\t ", std::nullopt}, ""},
      {"", {"", std::nullopt}, ""},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(apply_profile(c.text, kProfiles), c.choice) << c.text;
    std::string expected_log = c.log.empty() ? "" : "[polish] профиль по триггеру '" + c.log + "'\n";
    EXPECT_EQ(log.text(), expected_log) << c.text;
  }
}

TEST(Profiles, NoProfilesLeaveTheTextAlone) {
  LogCapture log;
  EXPECT_EQ(apply_profile("telegram  текст", {}), (ProfileChoice{"telegram  текст", std::nullopt}));
  EXPECT_EQ(log.text(), "");
}

TEST(Profiles, NormalizeToken) {
  // Only the edges are stripped, so "a.b" keeps its dot, and case is left alone. A closing “ is
  // not stripped, which is why „заметки“ chooses no profile in the table above.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"«Привет»!", "Привет"},
      {"\"?слово?\"", "слово"},
      {"\u00A0„слово“»", "слово“"},
      {"...a.b...", "a.b"},
      {"-!-", ""},
      {"слово:", "слово:"},
      {"'слово'", "'слово'"},
      {"слово…", "слово…"},
      {"(слово)", "(слово)"},
      {"\u2009слово", "\u2009слово"},  // thin space is not in the trim set
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_token(c.in), c.out) << c.in;
}

TEST(Profiles, FoldYoLeavesTheCapital) {
  // Capital Ё stays, so case has to be lowered before folding for "Ёлка" to be logged as "елка".
  EXPECT_EQ(fold_yo("ёжик Ёж ещё"), "ежик Ёж еще");
  // 0xD1 is the first byte of ё in UTF-8. Alone at the end of the text it must pass through, with
  // no look at a byte beyond.
  EXPECT_EQ(fold_yo("a\xD1"), "a\xD1");
}

}  // namespace
}  // namespace talvane
