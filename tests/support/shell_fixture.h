// The application on the headless shell, with a temporary HOME, the
// model manager in its managed state, every permission granted, no
// migration of a shipped model, no skin warm-up (its log lines), and a
// start-up that sees no other process.
#pragma once

#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/app_context.h"
#include "lib/block_seams.h"
#include "lib/model_manager_state.h"
#include "lib/startup.h"
#include "native/permissions.h"
#include "platform/shell/headless_shell.h"
#include "support/temp_home.h"

namespace talvane::testing {

class ShellFixture {
 public:
  ShellFixture() {
    clear_app_handle_for_tests();
    block_seams() = default_block_seams();
    block_seams().migrate_bundled_model = [] {};
    block_seams().warm_skin_registry = [](AppHandle) {};
    block_seams().prepare_microphone = [] {};  // no sound system in the tests
    add_model_manager(app);
    startup.self_pid = 100;
    startup.self_uid = 1000;
    startup.process_table = [this] { return processes; };
    startup.spawn_task = [this](std::string name, std::function<runtime::Task()> task) {
      calls.push_back("task " + name);
      (void)task();  // builds the coroutine (and so calls the seam) without running it
    };
    startup.spawn_thread = [this](std::string name, std::function<void()> body) {
      calls.push_back("thread " + name);
      body();
    };
  }
  ~ShellFixture() {
    clear_app_handle_for_tests();
    block_seams() = default_block_seams();
  }
  ShellFixture(const ShellFixture&) = delete;
  ShellFixture& operator=(const ShellFixture&) = delete;

  // Runs the shell's start (setup included) with the application's hooks.
  int start() {
    shell::Hooks hooks = application_hooks(app);
    hooks.setup = [this]() -> shell::Result<void> { return setup_app(app, startup); };
    return shell.run(std::move(hooks));
  }

  shell::HeadlessWindow& main() { return *shell.window(kMainWindow); }
  shell::HeadlessWindow& pill() { return *shell.window(kRecordingWindow); }

  TempHome home;
  native::ScopedPermissionAnswers permissions{{1, true}};
  shell::HeadlessShell shell{build_app_context(embedded_page_table())};
  ManagedState state;
  AppHandle app{shell, state};
  Startup startup;
  std::vector<ProcessEntry> processes;
  std::vector<std::string> calls;
};

}  // namespace talvane::testing
