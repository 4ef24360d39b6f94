// The start-up sequence: the setup step that runs once on the main thread
// before the event loop handles anything, and the small functions it owns.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "lib/app_handle.h"
#include "lib/config.h"
#include "platform/process_table.h"
#include "platform/runtime.h"

namespace talvane {

// The screenshot and self-test switches, read once from the environment.
struct LaunchSwitches {
  std::optional<std::string> ui_shot;  // TALVANE_UI_SHOT, when set and valid UTF-8
  bool pill_shot = false;              // pill_shot_mode()
  bool update_e2e = false;             // TALVANE_UPDATE_E2E is exactly "1"
  bool models_e2e = false;             // TALVANE_MODELS_E2E is exactly "1"
  static LaunchSwitches from_environment();
};

struct UiShotParams {
  std::string theme;
  std::string tab;
  bool operator==(const UiShotParams&) const = default;
};

// "theme=dark,tab=api": pieces split at ",", key and value at the first
// "=", both trimmed; a later piece overrides an earlier one.
UiShotParams parse_ui_shot(std::string_view value);

// The settings-window script of the screenshot mode; retries every 120 ms
// until the tab exists. The values are inserted as string literals.
std::string ui_shot_script(const UiShotParams& params);

// Another copy of the application: another process of the same user whose
// executable name, lower-cased, contains "talvane".
bool is_other_instance(pid_t self_pid, uid_t self_uid, const ProcessEntry& process);

// Removes the temporary files that the writers of the settings, the state
// files, the registry, the download sidecars and the model copies leave
// when their process dies before the rename: in the settings directory and
// its models directory, only the program's own names (current and earlier
// naming), and only those whose writing process no longer runs. Returns the
// removed paths.
std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& data_dir);

// How the setup step starts background work, and where it reads the
// process table; replaced in tests.
struct Startup {
  LaunchSwitches switches;
  pid_t self_pid = 0;
  uid_t self_uid = 0;
  std::function<std::vector<ProcessEntry>()> process_table;
  std::function<void(std::string name, std::function<runtime::Task()>)> spawn_task;
  std::function<void(std::string name, std::function<void()>)> spawn_thread;
  static Startup for_this_process();
};

// The setup step. The only error it returns is the tray's.
std::expected<void, std::string> setup_app(AppHandle app, const Startup& startup);

// Asks for what the paste keystroke needs (the Accessibility trust, the
// right to post keyboard events) and logs the answers under [output].
void request_paste_permissions();

// True when the punctuation model should be unloaded now: unloading is on
// (polish_idle_unload_s > 0) and the model was never used or was last used
// at least that many whole seconds ago.
bool pcs_idle_expired(const Config& config, std::optional<std::chrono::steady_clock::time_point> last_use,
                      std::chrono::steady_clock::time_point now);

// Every 15 seconds: unloads an idle punctuation model. Never ends.
runtime::Task pcs_idle_watcher(AppHandle app);

}  // namespace talvane
