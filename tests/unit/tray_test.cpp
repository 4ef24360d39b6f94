/*
 * These tests drive the tray menu twice over: as a plain function from settings to entries, and as
 * live handlers inside a headless shell. In the handler tests a click changes the settings, and
 * the result is read back from the stored config, the rebuilt menu, the windows and the log. The
 * fixture replaces two application hooks with counters, so unloading the model and toggling
 * dictation are counted rather than carried out. The shell has to be started before a click,
 * because the tray exists only after that.
 */
#include <gtest/gtest.h>

#include "lib/tray.h"
#include "support/shell_fixture.h"

namespace talvane {
namespace {

using testing::LogCapture;
using testing::ShellFixture;
using testing::write_text;
using Entry = shell::TrayMenuEntry;

TEST(TrayMenu, EntriesFromTheSettings) {
  Config config = default_config();
  config.polish_enabled = false;
  config.auto_paste = true;
  config.language = "ru";
  EXPECT_EQ(build_tray_menu(config), (shell::TrayMenu{
                                         {Entry::Kind::Item, "toggle", "Старт/стоп записи"},
                                         {Entry::Kind::Item, "bench", "Тест производительности…"},
                                         {Entry::Kind::Item, "settings", "Настройки…"},
                                         {Entry::Kind::Check, "polish", "Полировка текста", false},
                                         {Entry::Kind::Check, "paste", "Автовставка", true},
                                         {Entry::Kind::Item, "lang", "Язык: русский"},
                                         {Entry::Kind::Separator, "", ""},
                                         {Entry::Kind::Item, "quit", "Выход"},
                                     }));
  // Only the exact string "ru" gives the Russian label. The empty string, "RU" and "ru " with a
  // trailing blank all show English, so the comparison neither trims nor folds case. Index 5 is
  // the language row in the list above.
  for (const char* language : {"en", "", "RU", "ru "}) {
    config.language = language;
    EXPECT_EQ(build_tray_menu(config)[5].text, "Язык: English") << language;
  }
}

class TrayHandlers : public ::testing::Test {
 protected:
  // The hooks capture this fixture and are set before any test starts the shell.
  void SetUp() override {
    block_seams().unload_pcs_model = [this] { ++unloads; };
    block_seams().toggle_dictation = [this](AppHandle) { ++toggles; };
  }
  void start(std::string_view config) {
    write_text(f.home.data_dir() / "config.json", config);
    ASSERT_EQ(f.start(), 0);
  }
  // Copies the current menu into the fixture, so the returned reference stays valid after the tray
  // rebuilds its own, but only until the next call of entry. The id must exist in the menu, as the
  // search result is dereferenced directly.
  const shell::TrayMenuEntry& entry(std::string_view id) {
    menu = f.shell.tray()->menu;
    return *std::find_if(menu.begin(), menu.end(), [&](const auto& e) { return e.id == id; });
  }

  ShellFixture f;
  shell::TrayMenu menu;
  int unloads = 0;
  int toggles = 0;
};

TEST_F(TrayHandlers, QuickSettingsChangeTheFileAndTheMenu) {
  // polish, paste and language are the whole expected state after the click. A setting that the
  // config text leaves out comes from the defaults: polishing on, pasting on, language "ru".
  struct Case {
    const char* config;
    const char* item;
    bool polish, paste;
    const char* language;
    int unloads;
  };
  const Case cases[] = {
      // Polishing off always unloads the punctuation model; on unloads only when the mode is "off".
      {R"({"polish_enabled": true})", "polish", false, true, "ru", 1},
      {R"({"polish_enabled": false, "polish_mode": "pcs"})", "polish", true, true, "ru", 0},
      {R"({"polish_enabled": false})", "polish", true, true, "ru", 0},
      {R"({"polish_enabled": false, "polish_mode": "off"})", "polish", true, true, "ru", 1},
      {R"({"auto_paste": true})", "paste", true, false, "ru", 0},
      {R"({"auto_paste": false})", "paste", true, true, "ru", 0},
      {R"({"language": "ru"})", "lang", true, true, "en", 0},
      {R"({"language": "en"})", "lang", true, true, "ru", 0},
      {R"({"language": ""})", "lang", true, true, "ru", 0},
      {"not json", "paste", true, false, "ru", 0},  // the defaults, inverted, written whole
  };
  for (const auto& c : cases) {
    unloads = 0;
    write_text(f.home.data_dir() / "config.json", c.config);
    // The first case starts the application with its config already written. Later ones reuse the
    // running shell, whose menu has to be rebuilt by hand because the file changed behind its
    // back.
    if (!f.shell.tray()) {
      ASSERT_EQ(f.start(), 0);
    } else {
      rebuild_tray_menu(f.app);
    }
    LogCapture log;
    f.shell.click_tray_menu(c.item);
    // Reading the file again shows that the click was saved and not just held in memory.
    const Config after = load_config();
    EXPECT_EQ(after.polish_enabled, c.polish) << c.config;
    EXPECT_EQ(after.auto_paste, c.paste) << c.config;
    EXPECT_EQ(after.language, c.language) << c.config;
    EXPECT_EQ(unloads, c.unloads) << c.config;
    EXPECT_EQ(log.text().find("[tray]"), std::string::npos) << c.config;
    // The menu was rebuilt from the new settings.
    EXPECT_EQ(entry("polish").checked, c.polish) << c.config;
    EXPECT_EQ(entry("paste").checked, c.paste) << c.config;
    EXPECT_EQ(entry("lang").text, std::string(c.language) == "ru" ? "Язык: русский" : "Язык: English");
  }
}

TEST_F(TrayHandlers, WindowItemsAndToggle) {
  start("{}");
  const Config before = load_config();
  f.shell.click_tray_menu("settings");
  EXPECT_TRUE(f.main().visible());
  EXPECT_TRUE(f.main().focused());
  EXPECT_TRUE(f.main().events().empty());
  // Hidden again, so that the next item has to show the window itself.
  ASSERT_TRUE(f.main().hide());

  f.shell.click_tray_menu("bench");
  f.shell.pump();
  EXPECT_TRUE(f.main().visible());
  EXPECT_EQ(f.main().events(), (std::vector<shell::HeadlessWindow::Event>{{"run-bench", "null"}}));

  f.shell.click_tray_menu("toggle");
  EXPECT_EQ(toggles, 1);
  // An unknown id must change nothing: the settings stay equal and no exit is requested.
  f.shell.click_tray_menu("nothing");
  EXPECT_EQ(load_config(), before);
  EXPECT_FALSE(f.shell.exit_code());
}

TEST_F(TrayHandlers, QuitEndsWithZeroAndKeepsThePillPosition) {
  start(R"({"pill_pos": {"x": 10, "y": 20}})");
  // The pill moves away from its stored 10, 20, so finding 300, 400 afterwards proves that
  // quitting saved the live position.
  ASSERT_TRUE(f.pill().set_position({300, 400}));
  f.shell.click_tray_menu("quit");
  f.shell.pump();  // the exit event
  EXPECT_EQ(f.shell.exit_code(), 0);
  EXPECT_EQ(load_config().pill_pos, (PillPos{300, 400}));
}

TEST_F(TrayHandlers, IconClickOpensTheSettings) {
  start("{}");
  struct Case {
    shell::MouseButton button;
    const char* line;
  };
  const Case cases[] = {
      {shell::MouseButton::Left, "[tray] клик: Left — открываю настройки\n"},
      {shell::MouseButton::Right, "[tray] клик: Right — открываю настройки\n"},
      {shell::MouseButton::Middle, "[tray] клик: Middle — открываю настройки\n"},
  };
  for (const auto& c : cases) {
    // Each button starts from a hidden window; otherwise the first click would satisfy the later
    // cases.
    ASSERT_TRUE(f.main().hide());
    LogCapture log;
    f.shell.click_tray_icon(c.button);
    EXPECT_EQ(log.text(), c.line);
    EXPECT_TRUE(f.main().visible());
    EXPECT_TRUE(f.main().focused());
  }
}

}  // namespace
}  // namespace talvane
