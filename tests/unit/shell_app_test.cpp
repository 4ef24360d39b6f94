/*
 * Runs the application on a headless shell and checks what outlives a single command: windows, the
 * exit path, the stored pill position, the autostart entry, background tasks and events. The shell
 * tests prepare files, processes or seams, call start, and then act through the shell. An exit is
 * only queued by the command, so pump must run before its effects can be seen. The autostart tests
 * work in a temporary home, and the runtime test needs no shell.
 */
#include <future>

#include <gtest/gtest.h>

#include "lib/events.h"
#include "platform/runtime.h"
#include "platform/shell/xdg_autostart.h"
#include "lib/panic.h"
#include "platform/fs.h"
#include "support/eventually.h"
#include "support/shell_fixture.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::LogCapture;
using testing::read_text;
using testing::ShellFixture;
using testing::TempHome;
using testing::write_text;

// The main window survives a close request because the tray icon has to bring the same one back.
// Other windows are destroyed, and neither case ends the program.
TEST(ShellApp, ClosingTheSettingsWindowOnlyHidesIt) {
  ShellFixture f;
  ASSERT_EQ(f.start(), 0);
  ASSERT_TRUE(f.main().show());
  f.shell.request_close("main");
  ASSERT_NE(f.shell.get_window("main"), nullptr);
  EXPECT_FALSE(f.main().visible());
  EXPECT_FALSE(f.shell.exit_code());
  f.shell.click_tray_icon(shell::MouseButton::Left);  // the same window comes back
  EXPECT_TRUE(f.main().visible());

  f.shell.request_close("recording");  // any other window takes the default course
  EXPECT_EQ(f.shell.get_window("recording"), nullptr);
  EXPECT_FALSE(f.shell.exit_code());
}

TEST(ShellApp, ExitStoresThePillPosition) {
  ShellFixture f;
  write_text(f.home.data_dir() / "config.json", R"({"pill_pos": {"x": 1, "y": 1}})");
  ASSERT_EQ(f.start(), 0);
  // Moved after the start and away from the stored (1, 1), so the saved value can only come from
  // the window's position at exit.
  ASSERT_TRUE(f.pill().set_position({640, 900}));
  ASSERT_TRUE(f.shell.invoke("main", "cmd_exit"));
  f.shell.pump();
  EXPECT_EQ(f.shell.exit_code(), 0);
  EXPECT_EQ(load_config().pill_pos, (PillPos{640, 900}));
}

// A running process of the same name makes this one the second copy, which exits by itself. The
// pill has been moved, so storing its position on the way out would overwrite the first copy's.
// Comparing raw text also catches a rewrite with equal values.
TEST(ShellApp, SecondCopyDoesNotTouchTheStoredPosition) {
  ShellFixture f;
  const std::string stored = R"({"pill_pos": {"x": 1, "y": 1}})";
  write_text(f.home.data_dir() / "config.json", stored);
  f.processes = {{200, 1000, "talvane"}};
  f.pill().set_position({640, 900});
  ASSERT_EQ(f.start(), 0);
  f.shell.pump();  // the exit event
  EXPECT_EQ(f.shell.exit_code(), 0);
  EXPECT_EQ(read_text(f.home.data_dir() / "config.json"), stored);
}

// The seam is set before the start and sees two calls per page load, started and then finished.
TEST(ShellApp, PageLoadHookReachesTheSkinSeam) {
  ShellFixture f;
  std::vector<std::string> loads;
  block_seams().inject_skin_on_page_load = [&](AppHandle, shell::Window& window, shell::PageLoad event) {
    loads.push_back(window.label() + (event == shell::PageLoad::Started ? " started" : " finished"));
  };
  ASSERT_EQ(f.start(), 0);
  f.shell.load_page("main");
  f.shell.load_page("recording");
  EXPECT_EQ(loads, (std::vector<std::string>{"main started", "main finished", "recording started",
                                             "recording finished"}));
  EXPECT_FALSE(f.pill().visible());  // shown at page load only in the pill screenshot mode
}

// State is looked up by type alone. A type that was not stored gives a null pointer, so callers
// have to check.
TEST(ShellApp, ManagedStateByType) {
  ManagedState state;
  struct Slot {
    int value = 0;
  };
  EXPECT_EQ(state.get<Slot>(), nullptr);
  state.manage(std::make_shared<Slot>(Slot{7}));
  ASSERT_NE(state.get<Slot>(), nullptr);
  EXPECT_EQ(state.get<Slot>()->value, 7);
  EXPECT_EQ(state.get<int>(), nullptr);
}

TEST(Autostart, EntryIsWrittenAndRemoved) {
  TempHome home;
  ::unsetenv("XDG_CONFIG_HOME");
  // With XDG_CONFIG_HOME unset the path falls back to .config under the temporary home, which
  // keeps the real autostart directory untouched.
  shell::XdgAutostart item("/opt/talvane/bin/talvane");
  const auto path = home.path() / ".config/autostart/talvane.desktop";
  EXPECT_EQ(shell::XdgAutostart::entry_path(), path);
  EXPECT_EQ(item.is_enabled(), false);
  ASSERT_TRUE(item.enable());
  EXPECT_EQ(item.is_enabled(), true);
  EXPECT_EQ(read_text(path), "[Desktop Entry]\nType=Application\nName=Talvane\n"
                             "Exec=\"/opt/talvane/bin/talvane\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(item.enable());  // again: the same entry
  ASSERT_TRUE(item.disable());
  EXPECT_EQ(item.is_enabled(), false);
  EXPECT_TRUE(item.disable());  // nothing to remove is not an error
}

// Two rules apply in turn. Quoting puts a backslash before $, ", ` and the backslash itself; the
// desktop file's string rule then doubles each backslash. So $ becomes \\$ and a single backslash
// becomes four. A percent sign is doubled because it would otherwise start a field code.
TEST(Autostart, ProgramPathIsQuoted) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/home/a b/talvane", R"(Exec="/home/a b/talvane")"},
      {"/x/$HOME/t", R"(Exec="/x/\\$HOME/t")"},
      {"/x/\"q\"/t", R"(Exec="/x/\\"q\\"/t")"},
      {"/x/`id`/t", R"(Exec="/x/\\`id\\`/t")"},
      {"/x/back\\slash", R"(Exec="/x/back\\\\slash")"},
      {"/x/100%/t", R"(Exec="/x/100%%/t")"},
  };
  for (const auto& c : cases) {
    const std::string text = shell::XdgAutostart::entry_text(c.path);
    // The added newline ties the match to the end of the line, so trailing text after the path
    // would fail.
    EXPECT_NE(text.find(std::string(c.exec) + "\n"), std::string::npos) << c.path << "\n" << text;
  }
  TempHome home;
  // A line break would split the entry into two lines, so enabling is refused.
  EXPECT_FALSE(shell::XdgAutostart("/x/new\nline").enable());
}

// A task that throws must end alone: the error goes to the log, and the pool goes on serving
// timers, posted work and blocking work.
TEST(Runtime, TasksWaitOnTimersAndFailAlone) {
  std::promise<int> done;
  runtime::spawn([&]() -> runtime::Task {
    co_await runtime::sleep_for(std::chrono::milliseconds(5));
    done.set_value(1);
  });
  // The failed task leaves its panic record in the log file.
  testing::TempDir dir;
  const auto log_path = dir / "Talvane.log";
  // Installed before the failing task is spawned, or its record could miss this file.
  install_panic_hook(log_path);
  runtime::spawn([]() -> runtime::Task {
    co_await runtime::sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("сбой задачи");
  });
  EXPECT_EQ(done.get_future().get(), 1);
  // The failure happens on another thread and nothing signals that the record is written, so the
  // file is polled.
  EXPECT_TRUE(testing::eventually([&] {
    auto text = fs::read_file(log_path);
    return text && text->find("сбой задачи\n") != std::string::npos;
  })) << fs::read_file(log_path).value_or("<no log>");
  auto record = fs::read_file(log_path).value_or("");
  EXPECT_TRUE(record.starts_with("[PANIC] panicked at ")) << record;
  EXPECT_NE(record.find(":\nсбой задачи\n"), std::string::npos) << record;
  std::promise<int> after;
  runtime::post([&] { after.set_value(2); });
  EXPECT_EQ(after.get_future().get(), 2);  // the pool lives on
  std::promise<int> blocking;
  runtime::spawn_blocking([&] { blocking.set_value(3); });
  EXPECT_EQ(blocking.get_future().get(), 3);
}

TEST(ShellApp, EventsFromAnyThreadReachEveryWindow) {
  ShellFixture f;
  ASSERT_EQ(f.start(), 0);
  // A failed assertion in here leaves only the lambda, and the test itself runs on.
  std::thread worker([&] { ASSERT_TRUE(emit_json(f.shell, "rec-level", json::Value(0.5))); });
  // Joining first fixes the order: "rec-level" is delivered before "skin-changed" is sent, as the
  // expected list for the pill requires.
  worker.join();
  ASSERT_TRUE(f.shell.emit_to("recording", "skin-changed", R"({"id":"default","css":""})"));
  EXPECT_EQ(f.main().events(), (std::vector<shell::HeadlessWindow::Event>{{"rec-level", "0.5"}}));
  EXPECT_EQ(f.pill().events(), (std::vector<shell::HeadlessWindow::Event>{
                                   {"rec-level", "0.5"}, {"skin-changed", R"({"id":"default","css":""})"}}));
  // Addressing a window that does not exist is reported as a failure, not ignored.
  EXPECT_FALSE(f.shell.emit_to("other", "x", "null"));
}

}  // namespace
}  // namespace talvane
