#include "platform/global_shortcuts.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(ParseShortcut, PagesCombinations) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  const Case cases[] = {
      {"Alt+D", "Alt+D"},
      {"Control+Shift+K", "Control+Shift+K"},
      {"Shift+Control+k", "Control+Shift+K"},
      {"F13", "F13"},
      {"Command+Space", "Super+Space"},
      {"Super+Enter", "Super+Enter"},
      {"Escape", "Escape"},
      {"", nullptr},
      {"Alt+", nullptr},
      {"Alt", nullptr},
      {"D+Alt", nullptr},
      {"Alt+D+E", nullptr},
      {"Alt+Ж", nullptr},
      {"F25", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_shortcut(c.text);
    if (c.canonical) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->text(), c.canonical);
    } else {
      EXPECT_FALSE(r) << c.text;
    }
  }
}

}  // namespace
}  // namespace talvane
