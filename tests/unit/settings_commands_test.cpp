// Saving the settings form, the quick switches and the main hotkey, on the
// headless shell (its global shortcuts are the scripted ones).
#include <gtest/gtest.h>

#include "lib/main_hotkey.h"
#include "lib/settings_commands.h"
#include "lib/startup.h"
#include "support/shell_fixture.h"

namespace talvane {
namespace {

using testing::LogCapture;
using testing::ShellFixture;
using testing::write_text;

// The text must be a valid shortcut, because the result is dereferenced without a check.
Shortcut key(const char* text) { return *parse_shortcut(text); }

// Runs the commands through the shell as the main window would. Two seams are replaced by
// counters, so a test can see whether the punctuation model was unloaded or dictation toggled
// without either really happening.
class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seams are set before the start, so whatever the start registers already reaches the
    // counters.
    block_seams().unload_pcs_model = [this] { ++unloads; };
    block_seams().toggle_dictation = [this](AppHandle) { ++toggles; };
    ASSERT_EQ(f.start(), 0);  // registers the default Alt+D
  }
  shell::Reply call(std::string_view name, json::Ordered args) { return f.shell.invoke("main", name, std::move(args)); }
  // The API key travels beside the form, not inside it. The default null stands for a key the user
  // did not touch.
  shell::Reply save(json::Ordered cfg, json::Ordered api_key = nullptr) {
    return call("cmd_save_config", {{"cfg", std::move(cfg)}, {"apiKey", std::move(api_key)}});
  }
  // Writes the text as it is, so tests can also store files that are invalid or incomplete.
  void write_config(std::string_view text) { write_text(f.home.data_dir() / "config.json", text); }
  shell::ScriptedShortcuts& keys() { return f.shell.shortcuts(); }

  ShellFixture f;
  int unloads = 0;
  int toggles = 0;
};

// The values differ from the defaults, so a field that was reset instead of kept shows up. The
// blanks around the key check that it is trimmed on the way.
constexpr std::string_view kStored = R"({
  "api_key": " sk-stored ", "skin": "dusk", "pill_design": "wave", "pill_pos": {"x": -200, "y": 40},
  "update_endpoint": "https://mine.example/latest.json", "update_endpoints": ["https://list.example/latest.json"],
  "last_update_notified": "1.18.0", "hotkey": "Alt+D"
})";

// A null, empty or blank key keeps the stored one; anything else replaces it after trimming. The
// form also carries an api_key and a pill_pos, and both must be ignored: the key has its own
// argument, and the stored pill position (-200, 40) outlives the form's (1, 2).
TEST_F(SettingsCommands, SaveKeepsWhatTheFormDoesNotCarry) {
  struct Case {
    json::Ordered api_key;
    const char* stored_key;
  };
  const Case cases[] = {{nullptr, "sk-stored"}, {"", "sk-stored"}, {" \t", "sk-stored"}, {"  sk-new  ", "sk-new"}};
  for (const auto& c : cases) {
    // Restored for each case, since the previous save has rewritten the file and may have changed
    // the key.
    write_config(kStored);
    json::Ordered form = {{"base_url", "https://llm.example"}, {"hotkey", "Alt+D"}, {"language", "en"},
                          {"pill_pos", {{"x", 1}, {"y", 2}}}, {"api_key", "from-the-form"}};
    ASSERT_EQ(save(form, c.api_key), shell::Reply(R"("сохранено")")) << c.api_key.dump();
    const Config saved = load_config();
    EXPECT_EQ(saved.api_key, c.stored_key);
    EXPECT_EQ(saved.skin, "dusk");
    EXPECT_EQ(saved.pill_design, "wave");
    EXPECT_EQ(saved.pill_pos, (PillPos{-200, 40}));
    EXPECT_EQ(saved.last_update_notified, "1.18.0");
    EXPECT_EQ(saved.update_endpoint, "https://mine.example/latest.json");
    EXPECT_EQ(saved.update_endpoints, std::vector<std::string>{"https://list.example/latest.json"});
    EXPECT_EQ(saved.base_url, "https://llm.example");
    EXPECT_EQ(saved.language, "en");
    EXPECT_EQ(saved.polish_profiles, default_polish_profiles());  // absent from the form: its default
  }
}

// Counterpart of the previous test: skin, pill design and update addresses are kept only when the
// form omits them, and a value in the form wins.
TEST_F(SettingsCommands, FormValuesReplaceTheStoredOnes) {
  write_config(kStored);
  json::Ordered form = {{"skin", "light"}, {"pill_design", "bar"}, {"update_endpoint", "https://new.example/x"},
                        {"update_endpoints", {"https://a.example/x"}}, {"last_update_notified", "9.9"}};
  ASSERT_TRUE(save(form));
  const Config saved = load_config();
  EXPECT_EQ(saved.skin, "light");
  EXPECT_EQ(saved.pill_design, "bar");
  EXPECT_EQ(saved.update_endpoint, "https://new.example/x");
  EXPECT_EQ(saved.update_endpoints, std::vector<std::string>{"https://a.example/x"});
  EXPECT_EQ(saved.last_update_notified, "1.18.0");  // never the form's
}

// A file that fails to parse is dropped as a whole. The key "k" stands before the repeated name
// and is still lost, so no half-read settings are merged into the save.
TEST_F(SettingsCommands, InvalidStoredFileKeepsNothing) {
  write_config(R"({"skin": "dusk", "api_key": "k", "skin": "again"})");  // repeated key: the defaults
  ASSERT_TRUE(save({{"hotkey", "Alt+D"}}));
  const Config saved = load_config();
  EXPECT_EQ(saved.skin, std::nullopt);
  EXPECT_EQ(saved.api_key, "");
}

// Polishing is off when the switch is false or the mode is "off" once trimmed. The first case
// shows that the switch alone suffices, even with mode "pcs". These forms name no hotkey and so
// get the default Alt+D, which is already held.
TEST_F(SettingsCommands, SaveUnloadsThePunctuationModelOnlyWhenPolishingIsOff) {
  struct Case {
    json::Ordered form;
    bool unload;
  };
  const Case cases[] = {
      {{{"polish_enabled", false}, {"polish_mode", "pcs"}}, true},
      {{{"polish_enabled", true}, {"polish_mode", "off"}}, true},
      {{{"polish_enabled", true}, {"polish_mode", " off "}}, true},
      {{{"polish_enabled", true}, {"polish_mode", "cloud"}}, false},
      {{{"polish_enabled", true}, {"polish_mode", "pcs"}}, false},
      {{{"polish_enabled", true}}, false},
  };
  for (const auto& c : cases) {
    unloads = 0;
    ASSERT_TRUE(save(c.form)) << c.form.dump();
    EXPECT_EQ(unloads, c.unload ? 1 : 0) << c.form.dump();
  }
}

// The new combination is registered first, so a failure leaves the user with the old one. Alt+J is
// marked as taken by another program to force such a failure.
TEST_F(SettingsCommands, ChangingTheHotkeyReleasesTheOldOneOnlyAfterTheNewOneIsHeld) {
  ASSERT_TRUE(keys().is_registered(key("Alt+D")));
  keys().hold_elsewhere(key("Alt+J"));

  ASSERT_EQ(save({{"hotkey", "Alt+K"}}), shell::Reply(R"("сохранено")"));
  EXPECT_TRUE(keys().is_registered(key("Alt+K")));
  EXPECT_FALSE(keys().is_registered(key("Alt+D")));

  struct Case {
    const char* hotkey;
    std::string error;
  };
  // An empty text and an unknown key fail in parsing, and the message carries the parser's own
  // error. Alt+J parses and fails only at registration.
  const Case cases[] = {
      {"", "хоткей : " + parse_shortcut("").error()},
      {"Alt+Nope", "хоткей Alt+Nope: " + parse_shortcut("Alt+Nope").error()},
      {"Alt+J", "хоткей Alt+J: сочетание Alt+J уже занято"},
  };
  for (const auto& c : cases) {
    unloads = 0;
    EXPECT_EQ(save({{"hotkey", c.hotkey}, {"polish_enabled", false}}), shell::Reply(std::unexpected(c.error)));
    // The file is written before the hotkey is tried, so the rejected text is what a later load
    // returns.
    EXPECT_EQ(load_config().hotkey, c.hotkey);  // the settings stay saved
    // Polishing is off in this form, yet nothing is unloaded: the command returns the hotkey error
    // before it gets to that step.
    EXPECT_EQ(unloads, 0);
    EXPECT_TRUE(keys().is_registered(key("Alt+K"))) << c.hotkey;  // the old hotkey still works
    ASSERT_TRUE(keys().fire(key("Alt+K"), KeyState::Pressed));
  }
  // One toggle for each failed save, so the old handler survived all three and was not registered
  // twice.
  EXPECT_EQ(toggles, 3);
}

// Three spellings of one combination: case does not matter and Option is another name for Alt.
// Registering first and releasing afterwards, as for a real change, must not leave the combination
// released here.
TEST_F(SettingsCommands, SavingTheHeldCombinationKeepsItWorking) {
  for (const char* same : {"Alt+D", "alt+d", "Option+D"}) {
    ASSERT_EQ(save({{"hotkey", same}}), shell::Reply(R"("сохранено")")) << same;
    ASSERT_TRUE(keys().fire(key("Alt+D"), KeyState::Pressed)) << same;
  }
  EXPECT_EQ(toggles, 3);
}

TEST_F(SettingsCommands, HotkeyPressTogglesAndReleaseDoesNothing) {
  ASSERT_TRUE(keys().fire(key("Alt+D"), KeyState::Pressed));
  ASSERT_TRUE(keys().fire(key("Alt+D"), KeyState::Released));
  EXPECT_EQ(toggles, 1);
}

// Changing the hotkey also releases the Enter and Escape keys of a running recording. Without the
// second request the user could no longer finish or cancel it from the keyboard.
TEST_F(SettingsCommands, SaveDuringARecordingRegistersTheTemporaryKeysAgain) {
  std::vector<std::string> spawned;
  block_seams().is_recording = [] { return true; };
  // Records the settings it receives, which shows that the request carries the newly saved values
  // and not those from the start of the recording.
  block_seams().spawn_temporary_keys = [&](AppHandle, const Config& config) {
    spawned.push_back(fmt::format("enter={} esc={}", config.enter_finishes, config.esc_cancels));
  };
  // The keys of the running recording, as the dictation registers them.
  ASSERT_TRUE(keys().register_shortcut(key("Enter"), [](KeyState) {}));
  ASSERT_TRUE(keys().register_shortcut(key("Escape"), [](KeyState) {}));

  ASSERT_TRUE(save({{"hotkey", "Alt+K"}, {"enter_finishes", false}}));
  EXPECT_FALSE(keys().is_registered(key("Enter")));  // released with the old hotkey…
  EXPECT_FALSE(keys().is_registered(key("Escape")));
  // Enter is false because the form said so; Escape is true by default, as the form leaves it out.
  EXPECT_EQ(spawned, std::vector<std::string>{"enter=false esc=true"});  // …and asked for again

  // With no recording running there is nothing to restore, so the count stays at one.
  block_seams().is_recording = [] { return false; };
  ASSERT_TRUE(save({{"hotkey", "Alt+K"}}));
  EXPECT_EQ(spawned.size(), 1u);
}

TEST_F(SettingsCommands, SetFlags) {
  struct Case {
    json::Ordered args;
    const char* language;
  };
  // The first letter decides, in either case: "e" starts English and everything else means
  // Russian. The text is not trimmed, so " en" starts with a blank and gives "ru", and "É" does
  // not count as "e".
  const Case cases[] = {
      {{{"language", "English"}}, "en"}, {{{"language", "EN"}}, "en"},  {{{"language", "e"}}, "en"},
      {{{"language", "de"}}, "ru"},      {{{"language", ""}}, "ru"},    {{{"language", " en"}}, "ru"},
      {{{"language", "Éire"}}, "ru"},    {{{"language", nullptr}}, "en"},  // null: unchanged
  };
  write_config(R"({"language": "en", "skin": "dusk"})");
  for (const auto& c : cases) {
    ASSERT_EQ(call("cmd_set_flags", c.args), shell::Reply("null")) << c.args.dump();
    EXPECT_EQ(load_config().language, c.language) << c.args.dump();
    // Puts "en" back for the next case. Otherwise the null case would find the "ru" left by the
    // one before it and could not show that the language is unchanged.
    write_config(R"({"language": "en", "skin": "dusk"})");
  }

  // Comparing the whole Config proves that one switch changes one field. Whatever the short file
  // omits is filled in from the defaults.
  ASSERT_EQ(call("cmd_set_flags", {{"autoPaste", false}}), shell::Reply("null"));
  Config expected = default_config();
  expected.language = "en";
  expected.skin = "dusk";
  expected.auto_paste = false;
  EXPECT_EQ(load_config(), expected);

  // With no file the command starts from the defaults and still writes them out.
  std::filesystem::remove(f.home.data_dir() / "config.json");
  ASSERT_EQ(call("cmd_set_flags", json::Ordered::object()), shell::Reply("null"));  // rewrites, changes nothing
  EXPECT_EQ(load_config(), default_config());
  EXPECT_TRUE(std::filesystem::exists(f.home.data_dir() / "config.json"));
  EXPECT_EQ(unloads, 0);
}

// Switching polishing on must not unload the model that it may be about to use.
TEST_F(SettingsCommands, SetFlagsUnloadsThePunctuationModelOnlyWhenPolishingGoesOff) {
  ASSERT_TRUE(call("cmd_set_flags", {{"polish", true}}));
  EXPECT_EQ(unloads, 0);
  ASSERT_TRUE(call("cmd_set_flags", {{"polish", false}}));
  EXPECT_EQ(unloads, 1);
  EXPECT_FALSE(load_config().polish_enabled);
}

TEST(PastePermissions, AnswersAreLogged) {
  struct Case {
    native::PermissionAnswers answers;
    const char* log;
  };
  // The first answer is 1 for access already granted, 0 for a prompt shown and -1 for an internal
  // error; the second tells whether posting events is allowed. The last case shows that an error
  // in the first request does not stop the second.
  const Case cases[] = {
      {{1, true}, ""},
      {{0, true},
       "[output] AX не доверено — запрашиваю системный промпт\n"
       "[output] промпт показан — включите Talvane в Универсальном доступе\n"},
      {{-1, false},
       "[output] AX не доверено — запрашиваю системный промпт\n"
       "[output] внутренняя ошибка запроса AX\n"
       "[output] нет права PostEvent — запрашиваю системный промпт\n"
       "[output] промпт PostEvent показан — включите Talvane в Универсальном доступе\n"},
  };
  for (const auto& c : cases) {
    native::ScopedPermissionAnswers answers(c.answers);
    LogCapture log;
    request_paste_permissions();
    EXPECT_EQ(log.text(), c.log) << c.answers.ax_prompt;
  }
}

}  // namespace
}  // namespace talvane
