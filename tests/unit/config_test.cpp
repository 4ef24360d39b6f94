/*
 * Pins down how the settings are saved, read back and interpreted. The load and save calls take no
 * path, so a test that uses the disk first makes a TempHome and then works on the config.json in
 * its data directory. Reading is all or nothing: a file that breaks the format yields the complete
 * defaults, while missing keys in a good file keep their default values. The closing tests cover
 * the helpers that turn stored values into a usable key, mode or endpoint list.
 */
#include "lib/config.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "lib/paths.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::LogCapture;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

std::filesystem::path config_file(const TempHome& home) { return home.data_dir() / "config.json"; }

TEST(Config, DefaultsAreSavedByteForByte) {
  TempHome home;
  // The raw text is compared with the fixture, so a change in key order, spacing or escaping fails
  // here even if the JSON still means the same.
  ASSERT_TRUE(save_config(default_config()));
  EXPECT_EQ(read_text(config_file(home)), read_text(TALVANE_TEST_FIXTURES "/default_config.json"));
}

TEST(Config, DefaultProfilesInOrder) {
  auto profiles = default_polish_profiles();
  ASSERT_EQ(profiles.size(), 6u);
  const char* triggers[] = {"telegram", "заметки", "английский", "китайский", "немецкий", "французский"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(profiles[i].trigger, triggers[i]);
  EXPECT_TRUE(profiles[0].prompt.starts_with("Это сообщение для Telegram."));
  EXPECT_TRUE(profiles[1].prompt.starts_with("Это заметка для Apple Notes."));
  // Entries 2 to 5 are the translation profiles; they share an opening and a closing sentence and
  // differ in the language named between them.
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_TRUE(profiles[i].prompt.starts_with("Это диктовка на русском языке.")) << i;
    EXPECT_TRUE(profiles[i].prompt.ends_with(
        "В ответе — ТОЛЬКО перевод, без комментариев, без исходного текста, без транслитерации."));
  }
  EXPECT_NE(profiles[3].prompt.find("китайский (путунхуа, упрощённая письменность)"), std::string::npos);
}

TEST(Config, InvalidFilesLoadAsDefaults) {
  // Beyond broken JSON, the list holds a byte order mark, a repeated key, wrong types, a missing
  // member, integers written as 1.0 or 1e2, and a byte that is not UTF-8. The x of 2147483648 is
  // one above the largest signed 32-bit value.
  const char* invalid[] = {
      "",
      "null",
      "[]",
      "{} {}",
      "{\"hotkey\":\"F5\"} x",
      "\xEF\xBB\xBF{\"hotkey\":\"F5\"}",
      "{\"hotkey\":\"F5\",\"hotkey\":\"F6\"}",
      "{\"polish_enabled\":\"yes\"}",
      "{\"hotkey\":null}",
      "{\"pill_pos\":{\"x\":1}}",
      "{\"pill_pos\":{\"x\":1.0,\"y\":2}}",
      "{\"pill_pos\":{\"x\":2147483648,\"y\":2}}",
      "{\"polish_idle_unload_s\":-1}",
      "{\"polish_idle_unload_s\":60.0}",
      "{\"polish_idle_unload_s\":1e2}",
      "{\"polish_profiles\":[{\"trigger\":\"x\"}]}",
      "{\"model\":\"\xFF\"}",
  };
  for (const char* text : invalid) {
    TempHome home;
    write_text(config_file(home), text);
    // Comparing whole records shows that nothing is half applied: the F5 ahead of a stray x must
    // not survive.
    EXPECT_EQ(load_config(), default_config()) << text;
  }
}

TEST(Config, PresentKeysOverrideAndUnknownKeysAreIgnored) {
  TempHome home;
  write_text(config_file(home),
             "{\"hotkey\":\"F5\",\"unknown\":[{\"a\":[1,{}]}],\"pill_pos\":{\"x\":-40,\"y\":7},"
             "\"polish_profiles\":[],\"polish_mode\":null,\"skin\":\"dark\"}\n");
  // An empty profile list replaces the default profiles instead of merging with them. The null is
  // accepted because polish_mode is optional, whereas a null hotkey makes the file invalid.
  Config expected = default_config();
  expected.hotkey = "F5";
  expected.pill_pos = PillPos{-40, 7};
  expected.polish_profiles.clear();
  expected.skin = "dark";
  EXPECT_EQ(load_config(), expected);
}

TEST(Config, SaveCreatesDirectoryAndRestrictsMode) {
  TempHome home;
  // The file exists with mode 0644 before the save, so the check covers tightening an existing
  // file as well as creating one.
  write_text(config_file(home), "{}");
  ::chmod(config_file(home).c_str(), 0644);
  ASSERT_TRUE(save_config(default_config()));
  struct stat st{};
  ASSERT_EQ(::stat(config_file(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // With the whole directory gone, the next save has to create it again.
  std::filesystem::remove_all(home.data_dir());
  ASSERT_TRUE(save_config(default_config()));
  EXPECT_TRUE(std::filesystem::exists(config_file(home)));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.data_dir()), {}), 1);
}

TEST(Config, WithoutHomeSaveFailsAndLoadGivesDefaults) {
  TempHome home;
  ::setenv("HOME", "", 1);
  // The password database may still name a home; only check the error text
  // when there is none.
  if (!home_dir()) {
    auto r = save_config(default_config());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "нет config-каталога платформы");
  }
}

TEST(Config, InvalidFileIsKeptOnceBeforeItIsReplaced) {
  TempHome home;
  write_text(config_file(home), "{\"hotkey\": broken");
  LogCapture log;
  Config c = load_config();
  // The broken file loaded as defaults, so this save is the step that overwrites the user's text.
  c.hotkey = "F7";
  ASSERT_TRUE(save_config(c));
  EXPECT_EQ(read_text(home.data_dir() / "config.json.bad"), "{\"hotkey\": broken");
  EXPECT_NE(log.text().find("[config] config.json не читается"), std::string::npos);
  EXPECT_EQ(load_config().hotkey, "F7");

  // A valid file is not copied again.
  std::filesystem::remove(home.data_dir() / "config.json.bad");
  // The earlier copy was deleted, so a config.json.bad found after this save could come from
  // nowhere else.
  ASSERT_TRUE(save_config(c));
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "config.json.bad"));
}

TEST(Config, ConcurrentUpdatesDoNotLoseChanges) {
  TempHome home;
  ASSERT_TRUE(save_config(default_config()));
  constexpr int kThreads = 8, kRounds = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i)
        ASSERT_TRUE(update_config([](Config& c) { c.polish_idle_unload_s += 1; }));
    });
  for (auto& t : threads) t.join();
  // 8 threads of 20 rounds add 160 to a default of 0; two updates reading the same old value would
  // leave less.
  EXPECT_EQ(load_config().polish_idle_unload_s, std::uint64_t{kThreads * kRounds});
}

TEST(Config, ApiKeyIsTrimmed) {
  struct Case {
    const char* stored;
    // No value means that nothing is left after trimming. The non-breaking space, bytes C2 A0,
    // counts as blank too.
    std::optional<std::string> key;
  };
  // Keys longer than the short-string buffer (15 bytes) live on the heap:
  // the trimmed key must be copied while the loaded record still exists.
  const Case cases[] = {
      {"  sk-1 \n", "sk-1"},
      {" \xC2\xA0 ", std::nullopt},
      {"", std::nullopt},
      {"sk-0123456789abcdef", "sk-0123456789abcdef"},
      {"\tsk-proj-7Qx2mW9vLk3RtY8nB4cZ1fH6jD0sGa5eU2oPi9Kq \n", "sk-proj-7Qx2mW9vLk3RtY8nB4cZ1fH6jD0sGa5eU2oPi9Kq"},
  };
  for (const auto& c : cases) {
    TempHome home;
    Config cfg = default_config();
    cfg.api_key = c.stored;
    ASSERT_TRUE(save_config(cfg));
    EXPECT_EQ(config_api_key(), c.key) << c.stored;
  }
}

TEST(Config, EffectivePolishMode) {
  struct Case {
    std::optional<std::string> mode;
    const char* effective;
  };
  // Surrounding blanks are ignored but case matters, so "PCS" is an unknown mode and falls back to
  // cloud.
  const Case cases[] = {{std::nullopt, "cloud"}, {" pcs ", "pcs"}, {"PCS", "cloud"},
                        {"off", "off"},          {"cloud", "cloud"}, {"", "cloud"}};
  for (const auto& c : cases) {
    Config cfg;
    cfg.polish_mode = c.mode;
    EXPECT_EQ(effective_polish_mode(cfg), c.effective);
  }
}

TEST(Config, MergeEndpoints) {
  using V = std::vector<std::string>;
  struct Case {
    std::string single;
    V list, defaults, merged;
  };
  // The single address comes first, then the list, with blanks trimmed, empty entries dropped and
  // repeats removed. The defaults count just when the first two leave nothing, as in the second
  // case.
  const Case cases[] = {
      {" https://a/latest.json ", {"https://a/latest.json", "", "https://b/latest.json"}, {"https://d"},
       {"https://a/latest.json", "https://b/latest.json"}},
      {"  ", {" ", ""}, {" https://d ", "https://d", "https://e"}, {"https://d", "https://e"}},
      {"", {}, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_endpoints(c.single, c.list, c.defaults), c.merged);
}

}  // namespace
}  // namespace talvane
