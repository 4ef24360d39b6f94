/*
 * Runs the start-up sequence against a fixture that stands in for the shell, the data directory
 * and the process list. A case sets up its seams, config.json, switches or processes first, since
 * start() reads them, then compares the return code, the ordered call list, the captured log and
 * the window state. Work left to the event loop is checked only after shell.pump(). Other cases
 * call plain helpers directly: process matching, screenshot switches and script, and the idle
 * limit.
 */
#include <gtest/gtest.h>

#include "lib/switches.h"
#include "support/shell_fixture.h"

namespace talvane {
namespace {

using testing::LogCapture;
using testing::ShellFixture;
using testing::write_text;

// Seams that log their calls into the fixture's list.
void record_seams(ShellFixture& f) {
  // The seams are changed through a reference, so start-up sees the replacements. The lambdas hold
  // the fixture by reference and must not be called once it is gone.
  BlockSeams& seams = block_seams();
  // Makes one seam per name. The returned lambda keeps only the pointer to the name, so pass
  // string literals or something else that outlives the seam.
  auto task = [&f](const char* name) {
    return [&f, name](AppHandle) -> runtime::Task {
      f.calls.push_back(name);
      // The inner lambda returns a Task without being a coroutine itself, so the name is recorded
      // at the call and not at the first resume. The default notice loop serves all four seams
      // merely as a source of a Task.
      return default_block_seams().run_model_notice_loop(f.app);
    };
  };
  seams.run_model_notice_loop = task("model notice loop");
  seams.run_message_feed_loop = task("message feed loop");
  seams.run_update_e2e = task("update self-test");
  seams.run_models_e2e = task("models self-test");
  seams.finish_interrupted_update = [&f](AppHandle) { f.calls.push_back("update repair"); };
  seams.register_main_hotkey = [&f](AppHandle, const std::string& hotkey,
                                    const Config&) -> std::expected<void, std::string> {
    f.calls.push_back("hotkey " + hotkey);
    // An empty expected<void> means success, so start-up goes past the hotkey step without logging
    // an error.
    return {};
  };
  seams.prepare_microphone = [&f] { f.calls.push_back("microphone"); };
  seams.warm_skin_registry = [&f](AppHandle) { f.calls.push_back("skin warm-up"); };
  seams.request_paste_permissions = [&f] { f.calls.push_back("paste permissions"); };
  seams.migrate_bundled_model = [&f] { f.calls.push_back("migration"); };
  // Path and flag both go into the entry: "/m/ggml.bin" with use_gpu false is recorded as "preload
  // /m/ggml.bin cpu".
  seams.prewarm_speech_model = [&f](std::string path, bool gpu) {
    f.calls.push_back("preload " + path + (gpu ? " gpu" : " cpu"));
  };
}

void write_config(const ShellFixture& f, std::string_view json) {
  write_text(f.home.data_dir() / "config.json", json);
}

// Compares the whole list at once, so a step that is added, dropped, repeated or moved fails the
// test. The config and both switches turn the optional steps on. Entries starting with "task" or
// "thread" are not pushed by the seams above; they mark the launch, and the seam's own entry
// follows it. "task pcs-idle" has no such follower.
TEST(Setup, StepsInOrder) {
  ShellFixture f;
  record_seams(f);
  write_config(f, R"({"whisper_model_path": "/m/ggml.bin", "use_gpu": false, "hotkey": "Alt+D"})");
  f.startup.switches.update_e2e = true;
  f.startup.switches.models_e2e = true;
  LogCapture log;
  ASSERT_EQ(f.start(), 0);
  EXPECT_EQ(f.calls, (std::vector<std::string>{
                         "update repair", "task model-notices", "model notice loop", "task message-feed", "message feed loop",
                         "task pcs-idle", "hotkey Alt+D", "microphone", "thread skins-warmup", "skin warm-up",
                         "paste permissions", "thread model-migrate", "migration", "task update-e2e",
                         "update self-test", "task models-e2e", "models self-test", "thread asr-preload",
                         "preload /m/ggml.bin cpu"}));
  EXPECT_TRUE(has_app_handle());
  ASSERT_TRUE(f.shell.tray());
  EXPECT_EQ(f.shell.tray()->id, "main");
  EXPECT_EQ(f.shell.tray()->tooltip, "Тальвейн — клик: настройки");
  EXPECT_EQ(log.text(), "[update-e2e] активирован (TALVANE_UPDATE_E2E=1)\n"
                        "[models-e2e] активирован (TALVANE_MODELS_E2E=1)\n");
  // A normal start leaves both windows hidden and requests no exit.
  EXPECT_FALSE(f.main().visible());
  EXPECT_FALSE(f.pill().visible());
  EXPECT_FALSE(f.shell.exit_code());
}

// Each missing entry has its own cause: auto_paste false drops the permission request, the empty
// model path drops the preload, and the self-tests need switches that are not set here.
TEST(Setup, OptionalStepsFollowTheSettings) {
  ShellFixture f;
  record_seams(f);
  write_config(f, R"({"auto_paste": false, "whisper_model_path": ""})");
  ASSERT_EQ(f.start(), 0);
  for (const char* absent : {"paste permissions", "thread asr-preload", "task update-e2e", "task models-e2e"})
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), absent), 0) << absent;
}

TEST(Setup, PillScreenshotModeStartsNoLoops) {
  ShellFixture f;
  record_seams(f);
  f.startup.switches.pill_shot = true;
  f.startup.switches.models_e2e = true;
  LogCapture log;
  ASSERT_EQ(f.start(), 0);
  for (const char* absent : {"task model-notices", "task message-feed", "task pcs-idle"})
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), absent), 0) << absent;
  EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "task models-e2e"), 1);  // self-tests still start
  // Searched for instead of compared whole, because the models self-test writes its own line to
  // the same log.
  EXPECT_NE(log.text().find("[pill-shot] ожидаю готовности страницы «recording» — покажу по Finished\n"),
            std::string::npos);
}

// Finding another copy is a normal end with code 0, not an error. The empty call list means that
// not even the update repair, the first step of a full start, has run.
TEST(Setup, SecondCopyEndsBeforeAnyWork) {
  ShellFixture f;
  record_seams(f);
  f.processes = {{1, 1000, "bash"}, {100, 1000, "talvane"}, {200, 1000, "Talvane"}};
  LogCapture log;
  ASSERT_EQ(f.start(), 0);
  f.shell.pump();
  EXPECT_EQ(f.shell.exit_code(), 0);
  EXPECT_EQ(log.text(), "[single-instance] уже запущен, выходим\n");
  EXPECT_TRUE(f.calls.empty());
  EXPECT_FALSE(f.shell.tray());
  EXPECT_FALSE(has_app_handle());
}

// Three conditions must hold together for own pid 100 and uid 1000: another pid, the same uid, and
// a name containing the word in any letter case. A stray byte inside the word breaks the match,
// while one in front of it does not.
TEST(Setup, OnlyAnotherProcessOfTheSameUserCounts) {
  struct Case {
    ProcessEntry process;
    bool other;
  };
  const Case cases[] = {
      {{200, 1000, "talvane"}, true},
      {{200, 1000, "TALVANE-helper"}, true},  // any program whose name has the word
      {{200, 1000, "talvane_tests"}, true},
      {{200, 1000, "tal\xffvane"}, false},
      {{200, 1000, "\xfftalvane"}, true},
      {{100, 1000, "talvane"}, false},  // this process
      {{200, 1001, "talvane"}, false},  // another user's copy
      {{200, 0, "talvane"}, false},
      {{200, 1000, "bash"}, false},
      {{200, 1000, ""}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_other_instance(100, 1000, c.process), c.other) << c.process.name << " uid " << c.process.uid;
}

// Reads the real process table. The expected name is that of the test program, so renaming the
// binary breaks this case. Since that name contains the word, only the pid comparison keeps a
// process from taking itself for another copy.
TEST(Setup, ThisProcessIsInTheProcessTable) {
  const auto table = read_process_table();
  auto self = std::find_if(table.begin(), table.end(), [](const ProcessEntry& p) { return p.pid == ::getpid(); });
  // Has to be an ASSERT, because the lines below dereference the iterator.
  ASSERT_NE(self, table.end());
  EXPECT_EQ(self->uid, ::getuid());
  EXPECT_EQ(self->name, "talvane_tests");
}

// A failed registration costs only the hotkey: its error text is logged after the tag, start()
// still returns 0 and the tray is there.
TEST(Setup, HotkeyFailureIsLoggedAndStartUpGoesOn) {
  ShellFixture f;
  block_seams().register_main_hotkey = [](AppHandle, const std::string&,
                                          const Config&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("сочетание Alt+D уже занято"));
  };
  LogCapture log;
  ASSERT_EQ(f.start(), 0);
  EXPECT_EQ(log.text(), "[hotkey] сочетание Alt+D уже занято\n");
  EXPECT_TRUE(f.shell.tray());
}

// Unlike the hotkey, the tray is required, and its failure makes start() return 101.
TEST(Setup, TrayFailureFailsTheStart) {
  ShellFixture f;
  f.shell.fail_tray("нет трея");
  EXPECT_EQ(f.start(), 101);
}

// A stored 0,0 is a real position and differs from null, and a negative x is kept. An empty
// expected value means that start-up set no position at all.
TEST(Setup, StoredPillPositionIsRestored) {
  struct Case {
    const char* config;
    std::optional<shell::Position> expected;
  };
  const Case cases[] = {
      {R"({"pill_pos": {"x": -200, "y": 40}})", shell::Position{-200, 40}},
      {R"({"pill_pos": {"x": 0, "y": 0}})", shell::Position{0, 0}},
      {R"({"pill_pos": null})", std::nullopt},
      // No monitor shows any part of it: left for show_recording to place.
      {R"({"pill_pos": {"x": 5000, "y": 40}})", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so a position set by one case cannot show up in the next.
    ShellFixture f;
    write_config(f, c.config);
    ASSERT_EQ(f.start(), 0);
    EXPECT_EQ(f.pill().position(), c.expected) << c.config;
    EXPECT_FALSE(f.pill().visible());
  }
}

TEST(Setup, FailedPillRestoreIsLogged) {
  ShellFixture f;
  write_config(f, R"({"pill_pos": {"x": 10, "y": 40}})");
  f.pill().fail("set_position", "нельзя");
  LogCapture log;
  ASSERT_EQ(f.start(), 0);
  EXPECT_EQ(log.text(), "[pill] восстановление позиции не удалось: нельзя\n");
}

// Pairs are separated by commas and cut at the first "=", so "tab=a=b" gives "a=b". Blanks around
// keys and values are dropped, the last of repeated keys wins, and unknown keys or a key without
// "=" change nothing.
TEST(UiShot, SwitchValueIsParsed) {
  struct Case {
    const char* value;
    UiShotParams params;
  };
  const Case cases[] = {
      {"theme=dark,tab=api", {"dark", "api"}},
      {" tab = api , theme= dark ", {"dark", "api"}},
      {"theme=dark,theme=light", {"light", ""}},
      {"tab", {"", ""}},
      {"tab=a=b", {"", "a=b"}},
      {"", {"", ""}},
      {"size=9,tab=models", {"", "models"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ui_shot(c.value), c.params) << c.value;
}

// The quote inside the theme must come out as \" so that the value stays within its string
// literal. The expected texts are raw strings, so that backslash is a real character of the
// script.
TEST(UiShot, ValuesCannotChangeTheScript) {
  const std::string script = ui_shot_script({"dark\";alert(1);//", "</script>"});
  EXPECT_NE(script.find(R"(var theme = "dark\";alert(1);//";)"), std::string::npos) << script;
  EXPECT_NE(script.find(R"(var tab = "</script>";)"), std::string::npos) << script;
  EXPECT_NE(script.find("setTimeout(apply, 120)"), std::string::npos);
  EXPECT_NE(script.find("talvane_theme"), std::string::npos);
}

// Two phases: start() only leaves the work for the loop, and pump() then shows and focuses the
// window and runs exactly one script.
TEST(UiShot, ShowsAndFocusesTheSettingsWindowOnceTheLoopRuns) {
  ShellFixture f;
  f.startup.switches.ui_shot = "theme=dark,tab=api";
  LogCapture log;
  ASSERT_EQ(f.start(), 0);
  EXPECT_FALSE(f.main().visible()) << "shown before start-up was done";
  EXPECT_TRUE(f.shell.tray());
  f.shell.pump();
  EXPECT_TRUE(f.main().visible());
  EXPECT_TRUE(f.main().focused());
  ASSERT_EQ(f.main().scripts().size(), 1u);
  EXPECT_EQ(f.main().scripts()[0], ui_shot_script({"dark", "api"}));
  EXPECT_EQ(log.text(), "[ui-shot] окно: theme=dark tab=api\n");
}

TEST(UiShot, ASecondCopyShowsNothing) {
  ShellFixture f;
  f.startup.switches.ui_shot = "theme=light,tab=none";
  // Takes the uid from the fixture, since a process of another user would not count as a copy.
  f.processes = {{4242, f.startup.self_uid, "talvane"}};
  ASSERT_EQ(f.start(), 0);
  f.shell.pump();
  EXPECT_EQ(f.shell.exit_code(), 0);
  EXPECT_FALSE(f.main().visible());
  EXPECT_TRUE(f.main().scripts().empty());
}

// Only the exact text "1" turns the mode on, with no trimming. An empty ui_shot still counts as
// set and blocks it, which is why the parameters are optionals.
TEST(Switches, PillScreenshotMode) {
  using S = std::optional<std::string>;
  struct Case {
    S ui_shot, pill_shot;
    bool on;
  };
  const Case cases[] = {
      {std::nullopt, "1", true},      {"", "1", false},         {"tab=api", "1", false},
      {std::nullopt, "true", false},  {std::nullopt, " 1", false}, {std::nullopt, "", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pill_shot_mode_for(c.ui_shot, c.pill_shot), c.on) << c.ui_shot.value_or("-") << "/"
                                                                 << c.pill_shot.value_or("-");
}

// The limit is inclusive: 59999 ms keeps the model and 60 s unloads it. No recorded use counts as
// expired, but a limit of 0 switches unloading off in every case. The time is passed in, so
// nothing waits.
TEST(PcsIdle, UnloadsOnlyPastTheLimit) {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  struct Case {
    std::uint64_t limit_s;
    std::optional<steady_clock::duration> since_last_use;
    bool unload;
  };
  const Case cases[] = {
      {60, seconds(59), false}, {60, milliseconds(59999), false}, {60, seconds(60), true},
      {60, seconds(600), true}, {60, std::nullopt, true},         {0, std::nullopt, false},
      {0, seconds(100000), false},
  };
  for (const auto& c : cases) {
    Config config = default_config();
    config.polish_idle_unload_s = c.limit_s;
    std::optional<steady_clock::time_point> last_use;
    if (c.since_last_use) last_use = now - *c.since_last_use;
    EXPECT_EQ(pcs_idle_expired(config, last_use, now), c.unload)
        << c.limit_s << " s limit, " << (c.since_last_use ? c.since_last_use->count() : -1);
  }
}

}  // namespace
}  // namespace talvane
