// The command table as the pages reach it: names, argument errors, and the
// shell's own command bodies, on the headless shell.
#include <gtest/gtest.h>

#include "blocks/models/commands.h"
#include "lib/shell_commands.h"
#include "support/shell_fixture.h"

namespace talvane {
namespace {

using testing::LogCapture;
using testing::ShellFixture;
using testing::write_text;

// Each test sends a command name and JSON arguments to the shell as the "main" page, then compares
// the reply, which is JSON text on success or an error string. What a command sees is set up
// beforehand through three pieces of state: config.json in the fixture's home directory, the
// replaceable callbacks in block_seams(), and the shell's shortcut registry. GoogleTest builds a
// new fixture for each test and starts the shell before the body, so tests write settings and swap
// callbacks while the shell is already running.
class Commands : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so no command is sent to a shell
  // that failed to start.
  void SetUp() override { ASSERT_EQ(f.start(), 0); }
  // Successful replies are compared as raw JSON text: a string result carries its own quotes, and
  // a command with nothing to return answers null.
  shell::Reply call(std::string_view name, json::Ordered args = json::Ordered::object()) {
    return f.shell.invoke("main", name, std::move(args));
  }
  void write_config(std::string_view text) { write_text(f.home.data_dir() / "config.json", text); }

  ShellFixture f;
};

// Near misses of a real command, by one letter, case, a space or a newline, must not be trimmed,
// folded or matched by prefix.
TEST_F(Commands, OnlyExactNamesAreRecognised) {
  for (const char* name : {"cmd_exi", "cmd_exit ", " cmd_exit", "Cmd_exit", "CMD_EXIT", "cmd_exitt", "cmd_exit\n",
                           "cmd_", ""}) {
    auto reply = call(name);
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error(), fmt::format("команда {} не найдена", name));
  }
  // An unset exit code shows that none of the misspelt names reached the exit command.
  EXPECT_FALSE(f.shell.exit_code());
  EXPECT_EQ(call("cmd_recording_state"), shell::Reply("false"));
  EXPECT_EQ(call("cmd_asr_loaded"), shell::Reply("false"));
  EXPECT_EQ(call("cmd_transcribe_state"), shell::Reply("null"));
}

// The first flip starts from the saved setting: true in the file gives false, and the second call
// flips that result back to true.
TEST_F(Commands, PillPolishSwitchFlipsForTheDictationWithoutSaving) {
  write_config(R"({"polish_enabled": true})");
  EXPECT_EQ(call("cmd_toggle_pill_polish"), shell::Reply("false"));
  EXPECT_EQ(call("cmd_toggle_pill_polish"), shell::Reply("true"));
  EXPECT_TRUE(load_config().polish_enabled);
}

TEST_F(Commands, BadArgumentsNameTheCommandAndTheKey) {
  struct Case {
    const char* command;
    json::Ordered args;
    const char* names;  // the start of the error
  };
  // A missing key and a wrong type give different errors, and an explicit null counts as a wrong
  // type, not as missing. An empty cfg object passes, so the case with apiKey 7 gets as far as the
  // second argument.
  const Case cases[] = {
      {"cmd_check_hotkey", json::Ordered::object(), "cmd_check_hotkey: нет обязательного аргумента «combo»"},
      {"cmd_check_hotkey", {{"combo", 5}}, "cmd_check_hotkey: аргумент «combo»"},
      {"cmd_check_hotkey", {{"combo", nullptr}}, "cmd_check_hotkey: аргумент «combo»"},
      {"cmd_autostart_set", {{"enable", "yes"}}, "cmd_autostart_set: аргумент «enable»"},
      {"cmd_save_config", json::Ordered::object(), "cmd_save_config: нет обязательного аргумента «cfg»"},
      {"cmd_save_config", {{"cfg", {{"hotkey", 5}}}}, "cmd_save_config: аргумент «cfg»"},
      {"cmd_save_config", {{"cfg", "{}"}}, "cmd_save_config: аргумент «cfg»"},
      {"cmd_save_config", {{"cfg", json::Ordered::object()}, {"apiKey", 7}}, "cmd_save_config: аргумент «apiKey»"},
      {"cmd_set_flags", {{"polish", "да"}}, "cmd_set_flags: аргумент «polish»"},
      {"cmd_set_flags", {{"language", false}}, "cmd_set_flags: аргумент «language»"},
      {"cmd_list_models", {{"apiKey", "k"}}, "cmd_list_models: нет обязательного аргумента «baseUrl»"},
      {"cmd_models_select", {{"id", "m"}, {"version", 1u}}, "cmd_models_select: нет обязательного аргумента «clearManual»"},
      {"cmd_models_activate", {{"id", "m"}, {"version", -1}}, "cmd_models_activate: аргумент «version»"},
      {"cmd_models_delete", {{"version", 1u}}, "cmd_models_delete: нет обязательного аргумента «id»"},
  };
  for (const auto& c : cases) {
    // The arguments are copied into the call, so c.args is still intact for the failure message.
    auto reply = call(c.command, c.args);
    ASSERT_FALSE(reply) << c.command << " " << c.args.dump();
    EXPECT_TRUE(reply.error().starts_with(c.names)) << reply.error();
  }
  // None of the bodies ran: no settings file was written.
  EXPECT_FALSE(std::filesystem::exists(f.home.data_dir() / "config.json"));
}

TEST_F(Commands, StatusText) {
  struct Case {
    bool recording;
    double seconds;
    bool model_loaded;
    const char* text;
  };
  // Seconds are rounded to the nearest whole number with halves going to the even one: 12.5 gives
  // 12, 13.5 gives 14 and 0.5 gives 0. 59.51 becomes 60 with no carry into minutes. While
  // recording, the loaded model is not mentioned; when idle, the seconds are ignored.
  const Case cases[] = {
      {true, 12.5, false, "● запись (12 с)"}, {true, 13.5, true, "● запись (14 с)"},
      {true, 0.4, false, "● запись (0 с)"},   {true, 0.5, false, "● запись (0 с)"},
      {true, 59.51, false, "● запись (60 с)"}, {false, 3.0, true, "○ готов (модель в памяти)"},
      {false, 0.0, false, "○ готов"},
  };
  for (const auto& c : cases) {
    // The callbacks are looked up when the command runs, so replacing them between calls is enough
    // to change the answer.
    block_seams().is_recording = [&] { return c.recording; };
    block_seams().recording_seconds = [&] { return c.seconds; };
    block_seams().speech_model_loaded = [&] { return c.model_loaded; };
    EXPECT_EQ(call("cmd_status"), shell::Reply(json::quote(c.text))) << c.seconds;
  }
}

TEST_F(Commands, RecordingQuestions) {
  EXPECT_EQ(call("cmd_recording_started_at"), shell::Reply("null"));
  EXPECT_EQ(call("cmd_recording_state"), shell::Reply("false"));
  block_seams().is_recording = [] { return true; };
  // The value needs more than 32 bits, so the reply also shows that the milliseconds are neither
  // truncated nor written in exponent form.
  block_seams().recording_start_ms = []() -> std::optional<std::int64_t> { return 1700000000123; };
  EXPECT_EQ(call("cmd_recording_started_at"), shell::Reply("1700000000123"));
  EXPECT_EQ(call("cmd_recording_state"), shell::Reply("true"));
}

// Both callbacks append to one list, so a command wired to the wrong block, or to both, would
// change its contents.
TEST_F(Commands, CancelsReachTheirBlocks) {
  std::vector<std::string> calls;
  block_seams().cancel_dictation = [&](AppHandle) { calls.push_back("dictation"); };
  block_seams().cancel_transcribe_file = [&] { calls.push_back("file"); };
  EXPECT_EQ(call("cmd_cancel_recording"), shell::Reply("null"));
  EXPECT_EQ(call("cmd_cancel_transcribe_file"), shell::Reply("null"));
  EXPECT_EQ(calls, (std::vector<std::string>{"dictation", "file"}));
}

TEST_F(Commands, ApiKey) {
  // The padding checks trimming on read: the key comes back as sk-1. After clearing, the getter
  // answers an empty string, not null.
  write_config(R"({"api_key": "  sk-1  "})");
  EXPECT_EQ(call("cmd_has_api_key"), shell::Reply("true"));
  EXPECT_EQ(call("cmd_get_api_key"), shell::Reply(R"("sk-1")"));
  EXPECT_EQ(call("cmd_clear_api_key"), shell::Reply(R"("ключ удалён")"));
  EXPECT_EQ(call("cmd_has_api_key"), shell::Reply("false"));
  EXPECT_EQ(call("cmd_get_api_key"), shell::Reply(R"("")"));
  EXPECT_EQ(load_config().api_key, "");

  // In the raw string, \t stays a JSON escape and becomes a tab when parsed. A key made only of
  // whitespace counts as no key.
  write_config(R"({"api_key": " \t "})");
  EXPECT_EQ(call("cmd_has_api_key"), shell::Reply("false"));
}

TEST_F(Commands, GetConfigIsTheWholeRecord) {
  // With no settings file written yet, the reply is the full set of defaults.
  EXPECT_EQ(call("cmd_get_config"), shell::Reply(json::write_compact(to_json(default_config()))));
  write_config(R"({"hotkey": "F13", "api_key": "k", "pill_pos": {"x": -5, "y": 7}})");
  auto reply = call("cmd_get_config");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json::write_compact(to_json(load_config())));
  // This pins the key order and shows that an unset polish_mode is written as null instead of
  // being left out.
  EXPECT_TRUE(reply->starts_with(R"({"polish_enabled":true,"polish_mode":null,)")) << *reply;
}

TEST_F(Commands, CheckHotkey) {
  // This combination is marked as held by another program, so it parses correctly but cannot be
  // registered.
  const Shortcut held_elsewhere = *parse_shortcut("Control+Alt+H");
  f.shell.shortcuts().hold_elsewhere(held_elsewhere);
  struct Case {
    const char* combo;
    std::optional<std::string> error;
  };
  // Parse errors are taken from parse_shortcut itself, so the command must pass them on unchanged.
  // Alt+D is accepted although it is already registered, because the holder is this application.
  const Case cases[] = {
      {"Control+Alt+J", std::nullopt},
      {"Alt+D", std::nullopt},  // the application's own hotkey
      {"", parse_shortcut("").error()},
      {"Alt+Nope", parse_shortcut("Alt+Nope").error()},
      {"Control+Alt+H", "сочетание Control+Alt+H уже занято"},
  };
  for (const auto& c : cases) {
    auto reply = call("cmd_check_hotkey", {{"combo", c.combo}});
    if (c.error) {
      EXPECT_EQ(reply, shell::Reply(std::unexpected(*c.error))) << c.combo;
    }
    else EXPECT_EQ(reply, shell::Reply("true")) << c.combo;
  }
  // Checking must leave the registry as it was: a leftover registration would keep Control+Alt+J
  // taken, and releasing Alt+D would silence the application's own hotkey.
  auto& keys = f.shell.shortcuts();
  EXPECT_FALSE(keys.is_registered(*parse_shortcut("Control+Alt+J")));  // free again
  EXPECT_TRUE(keys.is_registered(*parse_shortcut("Alt+D")));           // still held
}

TEST_F(Commands, Autostart) {
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(call("cmd_autostart_get"), shell::Reply("false"));
  EXPECT_EQ(call("cmd_autostart_set", {{"enable", true}}), shell::Reply("null"));
  EXPECT_EQ(call("cmd_autostart_get"), shell::Reply("true"));
  EXPECT_EQ(call("cmd_autostart_set", {{"enable", false}}), shell::Reply("null"));
  EXPECT_EQ(call("cmd_autostart_get"), shell::Reply("false"));

  // A file where the autostart directory should be: the entry cannot be written.
  const auto autostart_dir = shell::XdgAutostart::entry_path()->parent_path();
  // The directory has to go first, since a regular file cannot be written over it. A file in its
  // place blocks the entry even for a user who bypasses permission checks.
  std::filesystem::remove_all(autostart_dir);
  write_text(autostart_dir, "");
  LogCapture log;
  auto reply = call("cmd_autostart_set", {{"enable", true}});
  ASSERT_FALSE(reply);
  // The failure is both returned to the page and logged, with the same text.
  EXPECT_EQ(log.text(), fmt::format("[autostart] {}\n", reply.error()));
}

TEST_F(Commands, ModelCommandsReachTheModelManager) {
  auto reply = call("cmd_models_cancel");
  ASSERT_FALSE(reply);
  // The expected error comes from calling the command body directly on the same application's
  // services, so the test checks the wiring without fixing the wording.
  EXPECT_EQ(reply.error(), cmd_models_cancel(*models_services(f.app)).error());

  auto pcs = call("cmd_pcs_status");
  ASSERT_TRUE(pcs);
  // Doubled braces are fmt's escape for literal ones. The path goes through json::quote because it
  // must appear in the reply as an escaped JSON string.
  EXPECT_EQ(*pcs, fmt::format(R"({{"dir":{},"installed":false}})",
                              json::quote((f.home.data_dir() / "models/pcs").string())));
}

}  // namespace
}  // namespace talvane
