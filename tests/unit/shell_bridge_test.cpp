/*
 * Exercises the route from a page's call to a command's reply. The first tests start a headless
 * shell, send calls as a named window, and compare the reply or refusal and then the state left
 * behind, such as visible windows, delivered events or the exit code. The middle tests need no
 * shell: they check how page messages are decoded, how replies and event scripts are written, and
 * how scripts queue up for a page that is not ready. The last one hands dispatch_command a small
 * table of its own, so that argument errors, command failures and exceptions can be told apart.
 */
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/commands.h"
#include "platform/shell/bridge.h"
#include "support/shell_fixture.h"

namespace talvane {
namespace {

using testing::ShellFixture;

TEST(Bridge, CallsFromThePages) {
  ShellFixture f;
  ASSERT_EQ(f.start(), 0);
  struct Case {
    const char* window;
    const char* name;
    // False sends the call as if from a page that is not the application's. Such a call is refused
    // even for a command the window could otherwise make, as the last two rows show.
    bool own_origin;
    std::optional<std::string> reply;  // none: rejected
    // Searched for inside the error, so a row may give only the part that matters to it. Unused
    // when the row expects a reply.
    std::string error_part;
  };
  // The expected text is built from the loaded configuration, so the row does not depend on what
  // the settings hold.
  const std::string config = json::write_compact(to_json(load_config()));
  // The settings page passes the permission check with unknown names and fails at the lookup,
  // hence "не найдена". The pill is stopped earlier, by permission, even for a command that
  // exists. "cmd_exi" and "cmd_exit " show that a name must match whole: neither a prefix nor a
  // trailing space finds cmd_exit.
  const Case cases[] = {
      {"main", "cmd_get_config", true, config, ""},
      // The pill is kept to its own commands: no settings, no stored key.
      {"recording", "cmd_get_config", true, std::nullopt, "команда cmd_get_config не разрешена окну «recording»"},
      {"recording", "cmd_recording_state", true, "false", ""},
      {"main", "cmd_no_such_command", true, std::nullopt, "команда cmd_no_such_command не найдена"},
      {"main", "cmd_exi", true, std::nullopt, "не найдена"},
      {"main", "cmd_exit ", true, std::nullopt, "не найдена"},
      {"main", "event.listen", true, std::nullopt, "«event»"},  // granted, but its argument is missing
      // Neither page asks the framework for anything but events.
      {"main", "app.version", true, std::nullopt, "app.version не разрешено окну «main»"},
      {"recording", "app.name", true, std::nullopt, "app.name не разрешено окну «recording»"},
      {"main", "event.emit", true, std::nullopt, "event.emit не разрешено окну «main»"},
      {"recording", "event.emit_to", true, std::nullopt, "event.emit_to не разрешено окну «recording»"},
      {"main", "window.show", true, std::nullopt, "window.show не разрешено окну «main»"},
      {"recording", "window.start_dragging", true, std::nullopt, "не разрешено"},
      {"main", "autostart.enable", true, std::nullopt, "не разрешено"},
      {"main", "notification.notify", true, std::nullopt, "не разрешено"},
      {"main", "window.outer_size", true, std::nullopt, "window.outer_size не разрешено окну «main»"},
      {"main", "cmd_get_config", false, std::nullopt, "не из страницы приложения"},
      {"main", "app.version", false, std::nullopt, "не из страницы приложения"},
  };
  for (const auto& c : cases) {
    // Every row sends an empty argument object, which is why the granted event.listen still fails,
    // with an error naming its missing argument.
    auto reply = f.shell.invoke(c.window, c.name, json::Ordered::object(), c.own_origin);
    if (c.reply) {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error();
      EXPECT_EQ(*reply, *c.reply) << c.name;
    } else {
      // Must be an ASSERT: the next line reads error(), which is only valid when the call was
      // refused.
      ASSERT_FALSE(reply) << c.name << " in " << c.window;
      EXPECT_NE(reply.error().find(c.error_part), std::string::npos) << reply.error();
    }
  }
  EXPECT_FALSE(f.main().visible());  // the refused show ran nothing
}

// Both pages listen; neither may send an event, by any route, to any
// window: what a page acts on comes from the back end alone, which still
// reaches both.
TEST(Bridge, EventsComeOnlyFromTheBackEnd) {
  ShellFixture f;
  ASSERT_EQ(f.start(), 0);
  json::Ordered listen = {{"event", "run-bench"}};
  EXPECT_TRUE(f.shell.invoke("main", "event.listen", listen));
  EXPECT_TRUE(f.shell.invoke("recording", "event.listen", listen));
  EXPECT_TRUE(f.shell.invoke("recording", "event.unlisten", listen));

  struct Case {
    const char* from;
    const char* operation;
    json::Ordered args;
  };
  const json::Ordered payload = {{"pending", {{"id", "x"}, {"title", "чужой"}}}};
  // The rows vary the sender, the target and the presence of a payload, and even let a page
  // address itself. The refusal is the same each time, so none of these decides it.
  const Case cases[] = {
      {"recording", "event.emit", {{"event", "run-bench"}}},
      {"recording", "event.emit", {{"event", "message-feed-changed"}, {"payload", payload}}},
      {"recording", "event.emit_to", {{"target", "main"}, {"event", "update-download-finished"}}},
      {"recording", "event.emit_to", {{"target", "recording"}, {"event", "dictation"}}},
      {"main", "event.emit", {{"event", "skin-changed"}, {"payload", {{"id", "x"}}}}},
      {"main", "event.emit_to", {{"target", "recording"}, {"event", "pill-design-changed"}}},
  };
  for (const auto& c : cases) {
    auto reply = f.shell.invoke(c.from, c.operation, c.args);
    ASSERT_FALSE(reply) << c.operation << " from " << c.from;
    // The whole text is compared to prove that the permission check refused the call, not a
    // missing or unreadable argument.
    EXPECT_EQ(reply.error(), fmt::format("{} не разрешено окну «{}»", c.operation, c.from));
  }
  // Has to come before emit_all below: once the back end has sent its event, the lists are no
  // longer empty.
  for (auto* window : {&f.main(), &f.pill()}) EXPECT_TRUE(window->events().empty());

  ASSERT_TRUE(f.shell.emit_all("run-bench", "null"));
  for (auto* window : {&f.main(), &f.pill()})
    EXPECT_EQ(window->events(), (std::vector<shell::HeadlessWindow::Event>{{"run-bench", "null"}}));
}

TEST(Bridge, ExitOnlyFromTheSettingsPage) {
  ShellFixture f;
  ASSERT_EQ(f.start(), 0);
  // The pill tries first, while nothing has asked to exit. After the settings page's call, the
  // exit code could no longer show that the refused call had no effect.
  auto refused = f.shell.invoke("recording", "cmd_exit");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(f.shell.exit_code());
  auto reply = f.shell.invoke("main", "cmd_exit");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "null");
  EXPECT_EQ(f.shell.exit_code(), 0);
}

TEST(Bridge, PageMessages) {
  auto invoke = shell::decode_page_message(R"({"kind":"invoke","name":"cmd_status","args":{"a":1}})");
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->kind, shell::PageMessage::Kind::Invoke);
  EXPECT_EQ(invoke->name, "cmd_status");
  EXPECT_EQ(invoke->args, json::Ordered({{"a", 1}}));
  // A ready message needs nothing but its kind; the list below shows that an invoke without a name
  // is refused.
  EXPECT_EQ(shell::decode_page_message(R"({"kind":"ready"})")->kind, shell::PageMessage::Kind::Ready);
  // In order: no text, a value that is not an object, a call without a name, an unknown kind, a
  // name that is not a string, and text left over after a complete object.
  for (const char* bad : {"", "[]", R"({"kind":"invoke"})", R"({"kind":"other"})", R"({"kind":"invoke","name":1})",
                          R"({"kind":"ready"} x)"})
    EXPECT_FALSE(shell::decode_page_message(bad)) << bad;

  // A successful value is already JSON and is inserted as it stands, so "[1]" arrives as an array,
  // not a string. An error is plain text and is quoted and escaped, as the next check shows.
  EXPECT_EQ(shell::encode_reply(std::string("[1]")), R"({"ok":true,"value":[1]})");
  EXPECT_EQ(shell::encode_reply(std::unexpected(std::string("нет \"ключа\""))),
            R"({"ok":false,"error":"нет \"ключа\""})");
  // The event name is a string literal whatever it holds.
  EXPECT_EQ(shell::event_delivery_script("a\");alert(1);//", "null"),
            R"(window.__TALVANE__&&window.__TALVANE__.deliver("a\");alert(1);//",null);)");
  // An empty payload is written as null, so deliver still gets two arguments.
  EXPECT_EQ(shell::event_delivery_script("run-bench", ""),
            R"(window.__TALVANE__&&window.__TALVANE__.deliver("run-bench",null);)");
}

// A page that never says it is ready keeps a bounded queue: the newest
// sample of each level or progress event, the newest kMaxEvents events, and
// every other script, all in the order they came.
TEST(Bridge, EventsForAPageNotReadyAreBounded) {
  shell::PendingScripts queue;
  queue.add_script("skin");
  queue.add_event("rec-level", "level 1");
  queue.add_event("dictation", "started");
  queue.add_event("rec-level", "level 2");
  queue.add_event("models-progress", "10%");
  queue.add_event("rec-level", "level 3");
  queue.add_event("models-progress", "20%");
  // A new sample drops the old one and goes to the back, instead of taking its place. Had "level
  // 3" replaced "level 1" where it stood, it would come before "started". Likewise "10%" is gone
  // and "20%" is last.
  EXPECT_EQ(queue.take(), (std::vector<std::string>{"skin", "started", "level 3", "20%"}));
  // take() also empties the queue, so the counts below start from zero.
  EXPECT_EQ(queue.size(), 0u);

  const std::size_t max = shell::PendingScripts::kMaxEvents;
  queue.add_script("skin");
  // Each turn adds one state that stays and one level that replaces the previous level, so however
  // many turns run, levels take up one event place.
  for (std::size_t i = 0; i < max + 100; ++i) {
    queue.add_event("dictation", "state " + std::to_string(i));
    queue.add_event("rec-level", "level " + std::to_string(i));
  }
  queue.add_script("probe");
  auto scripts = queue.take();
  // The two plain scripts do not count towards the limit: "skin", max events, "probe". One of the
  // events is the last level, which leaves max - 1 states, numbered 101 to max + 99.
  ASSERT_EQ(scripts.size(), max + 2);
  EXPECT_EQ(scripts.front(), "skin");
  EXPECT_EQ(scripts[1], "state " + std::to_string(100 + 1));  // the oldest states went
  EXPECT_EQ(scripts[max - 1], "state " + std::to_string(max + 99));
  EXPECT_EQ(scripts[max], "level " + std::to_string(max + 99));
  EXPECT_EQ(scripts.back(), "probe");
}

TEST(Dispatcher, ArgumentsAreReadBeforeTheBody) {
  ShellFixture f;
  // Counts how often the body of cmd_echo runs. It is compared again after the bad arguments to
  // show that they never reached the body.
  int runs = 0;
  std::vector<Command> table = {
      {"cmd_echo", Runs::Main,
       with_args<std::string, std::optional<std::uint32_t>>(
           {"id", "version"},
           [&](const AppHandle&, const std::string& id, const std::optional<std::uint32_t>& version) -> CommandResult {
             ++runs;
             return json::Ordered({{"id", id}, {"version", version.value_or(0)}});
           })},
      {"cmd_fail", Runs::Task, no_args([](const AppHandle&) -> CommandResult { return std::unexpected("занято"); })},
      {"cmd_throw", Runs::Task,
       no_args([](const AppHandle&) -> CommandResult { throw std::runtime_error("сбой"); })},
      {"cmd_later", Runs::Main, {}},  // its block is not part of the application
  };
  // Turns the callback into a return value, waiting on the future because a command may answer
  // later than dispatch_command returns. An unknown name is handled before get(), which would wait
  // forever on a promise nobody fulfils. A second answer would make set_value throw.
  auto call = [&](std::string_view name, json::Ordered args) {
    std::promise<shell::Reply> promise;
    auto future = promise.get_future();
    bool known = dispatch_command(table, f.app, name, args, [&](shell::Reply r) { promise.set_value(std::move(r)); });
    if (!known) return shell::Reply(std::unexpected(std::string("unknown")));
    return future.get();
  };
  EXPECT_EQ(call("cmd_echo", {{"id", "x"}}), shell::Reply(R"({"id":"x","version":0})"));
  // An explicit null counts as an absent optional argument, and both give version 0 through
  // value_or.
  EXPECT_EQ(call("cmd_echo", {{"id", "x"}, {"version", nullptr}}), shell::Reply(R"({"id":"x","version":0})"));
  EXPECT_EQ(call("cmd_echo", {{"id", "x"}, {"version", 3u}}), shell::Reply(R"({"id":"x","version":3})"));
  EXPECT_EQ(runs, 3);
  // A required argument is missing, one has the wrong type, and -1 does not fit an unsigned 32-bit
  // version.
  for (const auto& args : {json::Ordered::object(), json::Ordered({{"id", 5}}),
                           json::Ordered({{"id", "x"}, {"version", -1}})}) {
    auto reply = call("cmd_echo", args);
    ASSERT_FALSE(reply) << args.dump();
    EXPECT_TRUE(reply.error().starts_with("cmd_echo: ")) << reply.error();
  }
  EXPECT_EQ(runs, 3);
  // The command's own error is passed on unchanged, whereas argument errors are prefixed with the
  // command's name.
  EXPECT_EQ(call("cmd_fail", json::Ordered::object()).error(), "занято");
  testing::LogCapture log;  // the escaped exception is a panic of that task alone
  // The caller gets a general message with the command's name; the exception's text "сбой" is not
  // in it.
  EXPECT_EQ(call("cmd_throw", json::Ordered::object()).error(), "cmd_throw: команда прервана");
  EXPECT_EQ(call("cmd_nope", json::Ordered::object()).error(), "unknown");
  // An entry with an empty handler is answered just like a name that is not in the table.
  EXPECT_EQ(call("cmd_later", json::Ordered::object()).error(), "unknown");
}

}  // namespace
}  // namespace talvane
