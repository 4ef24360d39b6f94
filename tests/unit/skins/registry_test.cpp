// The registry of built-in containers, the six skin and pill-design
// commands with the stored choice and the pill's events, and the skin
// script put into both pages as they load.
#include <gtest/gtest.h>

#include "blocks/skins/commands.h"
#include "blocks/skins/design.h"
#include "blocks/skins/inject.h"
#include "blocks/skins/registry.h"
#include "lib/app_context.h"
#include "lib/config.h"
#include "platform/shell/headless_shell.h"
#include "support/shell_fixture.h"
#include "support/skin_fixtures.h"
#include "support/temp_home.h"

namespace talvane::skins {
namespace {

using testing::LogCapture;
using testing::SkinKey;
using testing::TestRegistry;

// Three good containers as the application carries them, under a key of
// the test.
struct Containers {
  // Must stay the first member: the initialisers below sign with it, and members are initialised
  // in the order of their declaration.
  SkinKey key;
  std::string ocean = testing::write(key, testing::skin_meta("ocean"), testing::skin_css("ocean"));
  std::string sunset = testing::write(key, testing::skin_meta("sunset"), testing::skin_css("sunset"));
  // A design's payload is the whole package written as JSON, where a skin's payload is plain CSS.
  std::string lamp = testing::write(key, testing::design_meta("lamp"), write_package(testing::design_package()));
};

TEST(SkinRegistry, LoadsVerifiedContainersInTableOrderAndLogsTheRest) {
  Containers c;
  // Signs the "foreign" container, which the registry then checks against the first key.
  SkinKey other;
  std::string damaged = c.sunset;
  // Flips one bit of the last byte. That is enough for the signature to fail, with the same
  // message as for a foreign key.
  damaged[damaged.size() - 1] ^= 1;
  LogCapture log;
  // Each row meets one outcome of loading. "sea" holds the validly signed ocean container, so the
  // table name and the id in the metadata disagree. "default" is signed correctly but its id is
  // reserved. Rejected rows do not stop the ones after them.
  TestRegistry registry(c.key, {{"ocean", c.ocean},
                                {"sunset", damaged},
                                {"sea", c.ocean},
                                {"foreign", testing::write(other, testing::skin_meta("foreign"), "")},
                                {"default", testing::write(c.key, testing::skin_meta("default"), "")},
                                {"lamp", c.lamp}});
  registry->warm();
  // The whole log is compared, so the order of the table, the wording and the final counts are all
  // fixed. Of six rows only ocean and lamp remain, hence one skin and one design. A skin shows 0×0
  // because only a design has a size.
  EXPECT_EQ(log.text(),
            "[skins] вшитый контейнер «ocean» (skin, 0×0): подпись издателя верна\n"
            "[skins] вшитый контейнер «sunset» ОТКЛОНЁН: подпись контейнера не соответствует содержимому (файл "
            "подделан или подписан другим издателем)\n"
            "[skins] вшитый контейнер «sea»: id в метаданных «ocean» не совпадает — пропускаю\n"
            "[skins] вшитый контейнер «foreign» ОТКЛОНЁН: подпись контейнера не соответствует содержимому (файл "
            "подделан или подписан другим издателем)\n"
            "[skins] вшитый контейнер «default»: id «default» зарезервирован за стандартным оформлением — пропускаю\n"
            "[skins] вшитый контейнер «lamp» (pillDesign, 1672×340): подпись издателя верна\n"
            "[skins] реестр прогрет: 1 скинов, 1 дизайнов пилюли с верной подписью\n");
  EXPECT_TRUE(registry->has("ocean", kKindSkin));
  // A rejected container is not kept in any form, so a later lookup sees it as unknown.
  EXPECT_FALSE(registry->has("sunset", kKindSkin));
  EXPECT_FALSE(registry->has("default", kKindSkin));
}

// A lookup needs both the id and the kind. An id that exists under the other kind gives the same
// "not found" answer as one that does not exist.
TEST(SkinRegistry, ResolvesByIdAndKind) {
  Containers c;
  TestRegistry registry(c.key, {{"ocean", c.ocean}, {"lamp", c.lamp}});
  EXPECT_EQ(registry->resolve_skin_css("ocean"), testing::skin_css("ocean"));
  EXPECT_EQ(registry->resolve_skin_css("lamp").error(), "скин «lamp» не найден среди вшитых");
  EXPECT_EQ(registry->resolve_pill_design("ocean").error(), "дизайн пилюли «ocean» не найден среди вшитых");
  // The size comes from the container's metadata and the package from its payload; the resolved
  // design joins the two.
  auto design = registry->resolve_pill_design("lamp");
  ASSERT_TRUE(design) << design.error();
  EXPECT_EQ(design->package, testing::design_package());
  EXPECT_EQ(design->w, 1672u);
  EXPECT_EQ(design->h, 340u);
}

// Loading verifies the signature and the metadata but not the payload, so these three containers
// enter the registry and fail only when they are resolved.
TEST(SkinRegistry, AFailedCheckIsNotCachedAndFailsAlike) {
  SkinKey key;
  // "bad" has the marker comment but no palette, "raw" is not UTF-8, and "box" is well-formed JSON
  // with empty parts. Each reaches a different check.
  TestRegistry registry(key, {{"bad", testing::write(key, testing::skin_meta("bad"), "/* Talvane Skin */")},
                              {"raw", testing::write(key, testing::skin_meta("raw"), "\xff\xfe")},
                              {"box", testing::write(key, testing::design_meta("box"), R"({"markup":"","css":"","js":""})")}});
  // The second round must give the same texts as the first, so a failure may not leave a
  // half-filled entry behind.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(registry->resolve_skin_css("bad").error(), "нет блока :root[data-skin=\"bad\"] (светлая палитра)");
    EXPECT_EQ(registry->resolve_skin_css("raw").error(), "скин «raw»: payload не является текстом UTF-8");
    EXPECT_EQ(registry->resolve_pill_design("box").error(),
              "дизайн «box» не прошёл валидацию: в разметке дизайна нет data-role=\"label\"");
  }
  // Only the two skins are visited here. Their cached CSS must still be empty after the failed
  // attempts.
  registry->for_each(kKindSkin, [](const SkinRegistry::Entry& e) { EXPECT_FALSE(e.css) << e.meta.id; });
}

// Gives each command test its own data directory, a signed registry with two skins and a design,
// and a running shell. Commands take the registry and the shell as arguments, so a test can pass a
// different one of either.
class SkinCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test reaches for windows of a
    // shell that did not start.
    ASSERT_EQ(shell.run({}), 0);
    built(*registry);
  }
  // Builds a registry now, so that its load lines stay out of a test's log.
  static void built(const SkinRegistry& r) { (void)r.has("", kKindSkin); }
  // Starts from the default configuration and overwrites the stored one, so a second call also
  // clears what the first had set. An empty optional means that no choice is stored, which differs
  // from storing an empty string.
  void store(std::optional<std::string> skin, std::optional<std::string> design = std::nullopt) {
    Config config = default_config();
    config.skin = std::move(skin);
    config.pill_design = std::move(design);
    ASSERT_TRUE(save_config(config));
  }
  // The events pile up over a test, so a count of 2 covers both the first and the second command.
  std::vector<shell::HeadlessWindow::Event> pill_events() { return shell.window("recording")->events(); }
  std::vector<shell::HeadlessWindow::Event> main_events() { return shell.window("main")->events(); }

  // Declared first so that the temporary home exists before anything below can read or write the
  // configuration, and is removed last.
  testing::TempHome home;
  Containers c;
  // Takes its key and containers from the member above, so that one must be declared earlier.
  TestRegistry registry{c.key, {{"ocean", c.ocean}, {"sunset", c.sunset}, {"lamp", c.lamp}}};
  shell::HeadlessShell shell{build_app_context(embedded_page_table())};
};

TEST_F(SkinCommands, ListsStartWithTheStandardEntries) {
  // With no containers at all, each list still has its standard entry, and the exact JSON fixes
  // the order of the fields for the pages.
  TestRegistry bare(c.key, {});
  EXPECT_EQ(json::write_compact(cmd_list_skins(*bare)),
            R"([{"id":"default","name":"Стандартная","author":"Talvane","version":"1.0","preview":{"light":)"
            R"({"bg":"#f5f5f7","card":"#ffffff","accent":"#0a6cff"},"dark":{"bg":"#1e1e20","card":"#2a2a2d","accent":"#3d8bff"}}}])");
  EXPECT_EQ(json::write_compact(cmd_list_pill_designs(*bare)),
            R"([{"id":"default","name":"Базовый","author":"Talvane","version":"1.0","w":0,"h":0}])");

  const json::Ordered skins = cmd_list_skins(*registry);
  // The standard entry plus two skins. The lamp is left out because each list filters by kind.
  ASSERT_EQ(skins.size(), 3u);
  EXPECT_EQ(skins[1]["id"], "ocean");
  EXPECT_EQ(skins[1]["name"], "Имя");
  // The preview colours are read out of the skin's CSS, separately for the light and the dark
  // block.
  EXPECT_EQ(json::write_compact(skins[1]["preview"]),
            R"({"light":{"bg":"#eee","card":"#eee","accent":"#eee"},"dark":{"bg":"#222","card":"#222","accent":"#222"}})");
  const json::Ordered designs = cmd_list_pill_designs(*registry);
  ASSERT_EQ(designs.size(), 2u);
  EXPECT_EQ(json::write_compact(designs[1]),
            R"({"id":"lamp","name":"Дизайн","author":"Автор","version":"1.2","w":1672,"h":340})");
}

TEST_F(SkinCommands, APreviewWithoutAnAccentTakesTheDefaultOne) {
  // The light block lacks --accent: the skin does not validate, yet it is
  // listed, and its preview falls back per colour.
  const std::string css = testing::skin_css("bare", "", {"accent"});
  TestRegistry bare(c.key, {{"bare", testing::write(c.key, testing::skin_meta("bare"), css)}});
  const json::Ordered skins = cmd_list_skins(*bare);
  ASSERT_EQ(skins.size(), 2u);
  // Index 0 is the standard entry, so the skin under test is at 1.
  EXPECT_EQ(skins[1]["preview"]["light"]["accent"], "#0a6cff");
  EXPECT_EQ(skins[1]["preview"]["light"]["bg"], "#eee");
}

TEST_F(SkinCommands, SettingASkinStoresItAndTellsOnlyThePill) {
  LogCapture log;
  auto reply = cmd_set_skin(*registry, shell, "ocean");
  ASSERT_TRUE(reply) << reply.error();
  // The reply and the event carry the same JSON, with the full CSS in it, so the pill can apply
  // the skin without asking again.
  const std::string expected = json::write_compact(skin_css_json("ocean", testing::skin_css("ocean")));
  EXPECT_EQ(json::write_compact(*reply), expected);
  EXPECT_EQ(load_config().skin, "ocean");
  EXPECT_EQ(pill_events(), (std::vector<shell::HeadlessWindow::Event>{{"skin-changed", expected}}));
  // The main window gets no event and has to work from the reply.
  EXPECT_TRUE(main_events().empty());

  // The same skin again: nothing saved, but logged, sent and replied.
  ASSERT_TRUE(save_config([] { Config k = default_config(); k.skin = "ocean"; k.language = "en"; return k; }()));
  ASSERT_TRUE(cmd_set_skin(*registry, shell, "ocean"));
  // The language stored beside the skin must survive the repeated command.
  EXPECT_EQ(load_config().language, "en");
  EXPECT_EQ(pill_events().size(), 2u);
  EXPECT_EQ(log.text(), "[skins] применён скин «ocean»\n[skins] применён скин «ocean»\n");
}

TEST_F(SkinCommands, ResettingTheSkin) {
  store("ocean");
  LogCapture log;
  auto reply = cmd_set_skin(*registry, shell, "default");
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::write_compact(*reply), R"({"id":"default","css":""})");
  // The reset clears the stored value; it does not store the word "default".
  EXPECT_EQ(load_config().skin, std::nullopt);
  EXPECT_EQ(log.text(), "[skins] пользователь сбросил скин на стандартную палитру\n");
  // Already standard: no log, still the event and the reply.
  ASSERT_TRUE(cmd_set_skin(*registry, shell, "default"));
  // The text is the same as before the second call, so only a real change is logged.
  EXPECT_EQ(log.text(), "[skins] пользователь сбросил скин на стандартную палитру\n");
  // The event is sent even when nothing changes, so both calls count.
  EXPECT_EQ(pill_events().size(), 2u);
}

TEST_F(SkinCommands, AnUnknownOrWrongKindIdChangesNothing) {
  store("sunset");
  // The id is present in the registry but as a design, which must be refused as a skin; the next
  // command tries it the other way round.
  auto reply = cmd_set_skin(*registry, shell, "lamp");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "скин «lamp» не найден среди вшитых");
  EXPECT_EQ(cmd_set_pill_design(*registry, shell, "ocean").error(), "дизайн пилюли «ocean» не найден среди вшитых");
  // The earlier choice stays, and no event goes out, because the id is resolved before anything is
  // stored or sent.
  EXPECT_EQ(load_config().skin, "sunset");
  EXPECT_EQ(load_config().pill_design, std::nullopt);
  EXPECT_TRUE(pill_events().empty());
}

TEST_F(SkinCommands, AFailedSaveIsTheError) {
  std::filesystem::remove_all(home.data_dir());
  // The inner directory keeps config.json from being empty, so a file can neither be written nor
  // renamed over it.
  std::filesystem::create_directories(home.data_dir() / "config.json" / "blocker");  // a directory in the way
  auto reply = cmd_set_skin(*registry, shell, "ocean");
  ASSERT_FALSE(reply);
  // The event follows a successful save. Otherwise the pill would show a skin that is gone after a
  // restart.
  EXPECT_TRUE(pill_events().empty());
}

TEST_F(SkinCommands, SettingADesign) {
  LogCapture log;
  auto reply = cmd_set_pill_design(*registry, shell, "lamp");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(json::write_compact(*reply),
            json::write_compact(pill_design_json("lamp", testing::design_package(), 1672, 340)));
  EXPECT_EQ(load_config().pill_design, "lamp");
  // Unlike the skin event, this one carries just the id, not the markup, css and js.
  EXPECT_EQ(pill_events(), (std::vector<shell::HeadlessWindow::Event>{{"pill-design-changed", R"({"id":"lamp"})"}}));
  auto standard = cmd_set_pill_design(*registry, shell, "default");
  ASSERT_TRUE(standard);
  // The standard design is answered with empty parts and a zero size.
  EXPECT_EQ(json::write_compact(*standard), R"({"id":"default","markup":"","css":"","js":"","w":0,"h":0})");
  EXPECT_EQ(load_config().pill_design, std::nullopt);
  EXPECT_EQ(log.text(), "[pill] применён дизайн «lamp» (1672×340)\n[pill] пользователь сбросил дизайн пилюли на базовый\n");
}

TEST_F(SkinCommands, ActiveChoices) {
  // Nothing has been stored yet in this test, so this is the answer on a first start.
  EXPECT_EQ(json::write_compact(cmd_active_skin(*registry)), R"({"id":"default","css":""})");
  // An empty string and the word "default" both count as the standard choice, just like no value.
  store("", "default");
  EXPECT_EQ(json::write_compact(cmd_active_skin(*registry)), R"({"id":"default","css":""})");
  EXPECT_EQ(json::write_compact(cmd_active_pill_design(*registry)),
            R"({"id":"default","markup":"","css":"","js":"","w":0,"h":0})");
  // Now both choices name real entries, and each command reads its own field.
  store("sunset", "lamp");
  EXPECT_EQ(cmd_active_skin(*registry)["id"], "sunset");
  EXPECT_EQ(cmd_active_pill_design(*registry)["w"], 1672);
}

TEST_F(SkinCommands, AnIdTheRegistryLacksIsReset) {
  // Neither id is in the registry, so both stored choices point at nothing.
  store("gone", "vanished");
  LogCapture log;
  EXPECT_EQ(json::write_compact(cmd_active_skin(*registry)), R"({"id":"default","css":""})");
  EXPECT_EQ(cmd_active_pill_design(*registry)["id"], "default");
  // Asking for the active choice also writes: the dead id is cleared from the stored
  // configuration, so the message appears once and not at each start.
  EXPECT_EQ(load_config().skin, std::nullopt);
  EXPECT_EQ(load_config().pill_design, std::nullopt);
  EXPECT_EQ(log.text(),
            "[skins] скин «gone» не применим: его нет среди вшитых — сбрасываю config.skin\n"
            "[pill] дизайн «vanished» не применим: его нет среди вшитых — сбрасываю config.pill_design\n");
}

// This differs from an unknown id. The entry exists and only its check fails, so the standard look
// is answered for now while the stored choice is left for a later, good version of the same skin.
TEST_F(SkinCommands, AListedSkinThatFailsItsCheckIsKept) {
  TestRegistry broken(c.key, {{"bad", testing::write(c.key, testing::skin_meta("bad"), "/* Talvane Skin */")}});
  // Must run before the log is captured, or the load lines would appear in the exact comparison
  // below.
  built(*broken);
  store("bad");
  LogCapture log;
  EXPECT_EQ(json::write_compact(cmd_active_skin(*broken)), R"({"id":"default","css":""})");
  EXPECT_EQ(load_config().skin, "bad");
  // The reason from the check is logged in full, without the words about a reset.
  EXPECT_EQ(log.text(), "[skins] скин «bad» не применим: нет блока :root[data-skin=\"bad\"] (светлая палитра)\n");
}

TEST_F(SkinCommands, WithoutThePillWindowTheChoiceIsStillMade) {
  shell::AppContext context = build_app_context(embedded_page_table());
  // The window is taken out of the definitions before the shell is built from them, so this shell
  // never has a pill.
  std::erase_if(context.windows, [](const shell::WindowDefinition& w) { return w.label == "recording"; });
  shell::HeadlessShell lone(std::move(context));
  ASSERT_EQ(lone.run({}), 0);
  // The event has no receiver here, and that must not turn the command into a failure.
  ASSERT_TRUE(cmd_set_skin(*registry, lone, "ocean"));
  EXPECT_EQ(load_config().skin, "ocean");
}

// The page-load script, run in both windows only.
class SkinInjection : public SkinCommands {};

// The script is run at both the start and the end of a page load, in each window: two windows
// times two notifications, so every window ends up with the same script twice.
TEST_F(SkinInjection, TheChosenSkinReachesBothWindowsAtEveryNotification) {
  store("ocean");
  for (const char* label : {"main", "recording"})
    for (auto event : {shell::PageLoad::Started, shell::PageLoad::Finished})
      inject_skin_on_page_load(*registry, *shell.window(label), event, false);
  const std::string script = skin_injection_script("ocean", testing::skin_css("ocean"));
  EXPECT_EQ(shell.window("main")->scripts(), (std::vector<std::string>{script, script}));
  EXPECT_EQ(shell.window("recording")->scripts(), (std::vector<std::string>{script, script}));
  // The CSS goes into the script as a quoted JSON string, so its quotes and line breaks cannot end
  // the script's own string.
  EXPECT_NE(script.find(json::quote(testing::skin_css("ocean"))), std::string::npos);
  EXPECT_NE(script.find("root.dataset.skin = \"ocean\""), std::string::npos);
  // With the last argument false, a finished load must not bring the hidden pill on screen.
  EXPECT_FALSE(shell.window("recording")->visible());
}

TEST_F(SkinInjection, NothingForTheStandardSkinOrOneThatFails) {
  TestRegistry broken(c.key, {{"bad", testing::write(c.key, testing::skin_meta("bad"), "/* Talvane Skin */")}});
  // Building the registry here keeps its load lines out of the log, which must stay empty.
  built(*broken);
  LogCapture log;
  // No value, the reserved id, an empty string and a skin that fails its check all lead to the
  // same result: no script.
  for (std::optional<std::string> id : {std::optional<std::string>(), std::optional<std::string>("default"),
                                        std::optional<std::string>(""), std::optional<std::string>("bad")}) {
    store(id);
    inject_skin_on_page_load(*broken, *shell.window("main"), shell::PageLoad::Finished, false);
  }
  EXPECT_TRUE(shell.window("main")->scripts().empty());
  // The failing skin is passed over in silence here. The active-skin command is the one that logs
  // the reason for it.
  EXPECT_EQ(log.text(), "");
}

TEST_F(SkinInjection, AFailedEvalIsLogged) {
  store("ocean");
  // Makes the next script call in this window fail with the given text.
  shell.window("main")->fail("eval", "страница закрыта");
  LogCapture log;
  inject_skin_on_page_load(*registry, *shell.window("main"), shell::PageLoad::Started, false);
  // The hook has no caller to hand an error to, so the failure ends in the log together with the
  // window's label.
  EXPECT_EQ(log.text(), "[skins] eval в окне «main» не удался: страница закрыта\n");
}

TEST_F(SkinInjection, ThePillScreenshotModeShowsThePillWhenItsPageIsReady) {
  LogCapture log;
  // Only the pair of the pill window and a finished load shows the pill. The first two calls each
  // miss one half of it: the page is not ready, or the window is the main one.
  inject_skin_on_page_load(*registry, *shell.window("recording"), shell::PageLoad::Started, true);
  EXPECT_FALSE(shell.window("recording")->visible());
  inject_skin_on_page_load(*registry, *shell.window("main"), shell::PageLoad::Finished, true);
  EXPECT_FALSE(shell.window("main")->visible());
  inject_skin_on_page_load(*registry, *shell.window("recording"), shell::PageLoad::Finished, true);
  EXPECT_TRUE(shell.window("recording")->visible());
  EXPECT_FALSE(shell.window("main")->focused());  // the pill takes no focus; it is asked to anyway
  // One line for three calls, so the other two pass without a trace. No skin is stored, and that
  // adds no line either.
  EXPECT_EQ(log.text(), "[pill-shot] окно «recording» показано (страница ready)\n");
}

// Through the application's own command table and page-load hook.
TEST(SkinApplication, TheCommandsAnswerThroughTheDispatcher) {
  testing::ShellFixture f;
  // The application must be started before its commands can be invoked by name.
  ASSERT_EQ(f.start(), 0);
  auto list = f.shell.invoke("main", "cmd_list_pill_designs");
  ASSERT_TRUE(list) << list.error();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // built-in designs that follow are left open.
  EXPECT_EQ(list->rfind(R"([{"id":"default","name":"Базовый")", 0), 0u);
  // Invoked without arguments on purpose: the dispatcher has to name both the command and the
  // missing argument.
  auto missing = f.shell.invoke("main", "cmd_set_skin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cmd_set_skin: нет обязательного аргумента «id»");
  EXPECT_EQ(f.shell.invoke("main", "cmd_active_skin"), shell::Reply(R"({"id":"default","css":""})"));
}

}  // namespace
}  // namespace talvane::skins

namespace talvane::skins {
namespace {

// The containers the application carries, under the committed publisher
// key. The key is pinned here: re-signing the built-in content with
// another key must be a deliberate change of this test too.
constexpr std::string_view kPublisherKeyHex = "9fbcddcd8f5ddd82d859489a638368077637e4918f3b2d006b960f281e9d15d1";

TEST(BuiltinSkins, VerifyUnderTheCommittedPublisherKey) {
  const crypto::PublicKey& key = builtin_publisher_key();
  // The raw key bytes are viewed as characters only to be turned into hex, so a mismatch can be
  // read in the output.
  EXPECT_EQ(crypto::to_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())), kPublisherKeyHex);
  // Each row holds id, kind, name, version, width and height. The metadata below has another
  // order, with the kind after the version.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string, std::uint32_t, std::uint32_t>>
      expected = {{"ocean", "skin", "Океан", "1.0", 0, 0},
                  {"sunset", "skin", "Закат", "1.0", 0, 0},
                  {"lamp", "pillDesign", "Ламповый", "1.2", 1672, 340}};
  const auto table = builtin_containers();
  // Stops on a different count, because the loop uses the table's index to reach into the expected
  // rows.
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& [id, kind, name, version, w, h] = expected[i];
    EXPECT_EQ(table[i].name, id);
    // Reads each container directly and not through the registry, which would only log a
    // rejection. Here the reason becomes part of the failure.
    auto read = read_container(table[i].bytes, key);
    ASSERT_TRUE(read) << id << ": " << read.error();
    EXPECT_EQ(read->meta, (SkinMeta{id, name, "Talvane", version, kind, w, h}));
  }
}

TEST(BuiltinSkins, EveryBuiltinEntryPassesItsChecks) {
  // The capture must begin before the warm-up that writes the lines.
  testing::LogCapture log;
  skin_registry().warm();
  // Searches for the summary line only, as each container also logs a line of its own.
  EXPECT_NE(log.text().find("[skins] реестр прогрет: 2 скинов, 1 дизайнов пилюли с верной подписью\n"),
            std::string::npos);
  for (const char* id : {"ocean", "sunset"}) {
    // Loading accepts a skin on its signature and metadata. Resolving it is what runs the
    // stylesheet rules on the shipped CSS.
    auto css = skin_registry().resolve_skin_css(id);
    EXPECT_TRUE(css) << css.error();
  }
  auto lamp = skin_registry().resolve_pill_design("lamp");
  ASSERT_TRUE(lamp) << lamp.error();
  // Counts the markup alone, while the package check adds the css to the same limit.
  EXPECT_LE(count_data_uris(lamp->package.markup).bytes, kMaxDataUriBytes);
  // The previews show the skins' own colours.
  const json::Ordered list = cmd_list_skins(skin_registry());
  ASSERT_EQ(list.size(), 3u);
  // Both colours differ from the default palettes, #0a6cff and #1e1e20, so a preview that had
  // fallen back would be noticed. The entries follow the table: ocean at 1, sunset at 2.
  EXPECT_EQ(list[1]["preview"]["light"]["accent"], "#0E8A9E");
  EXPECT_EQ(list[2]["preview"]["dark"]["bg"], "#1C1220");
}

}  // namespace
}  // namespace talvane::skins
