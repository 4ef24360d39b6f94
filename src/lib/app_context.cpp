#include "lib/app_context.h"

#include "blocks/models/catalog.h"
#include "lib/embedded_files.h"

namespace talvane {
namespace {

shell::WindowDefinition main_window() {
  shell::WindowDefinition w;
  w.label = kMainWindow;
  w.page = "index.html";
  w.title = "Тальвейн — настройки";
  w.width = 760;
  w.height = 720;
  // The updates area reads the change list beside the update feed.
  w.access.web_fetch = true;
  return w;
}

shell::WindowDefinition recording_window() {
  shell::WindowDefinition w;
  w.label = kRecordingWindow;
  w.page = "recording.html";
  w.title = "";
  w.width = 400;
  w.height = 96;
  w.decorations = false;
  w.transparent = true;
  w.shadow = false;
  w.resizable = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.focusable = false;
  // A pill design's script is text, evaluated when the design is mounted.
  w.access.script_eval = true;
  return w;
}

std::string_view embedded_icon(std::string_view path) {
  for (const auto& file : embedded_icons())
    if (file.path == path) return file.bytes;
  return {};
}

}  // namespace

shell::PageTable embedded_page_table() {
  std::vector<shell::PageFile> files;
  for (const auto& file : embedded_ui_files()) files.push_back({file.path, file.bytes});
  return shell::PageTable(std::move(files));
}

// What a page may call through the bridge besides the application's
// commands: listening to the back end's events. Neither page sends an event
// or asks the framework for anything else, so no window may emit: the
// events a page acts on (a benchmark run, a finished update download, a
// publisher message, a skin change, …) come from the back end alone.
constexpr const char* kPageOperations[] = {"event.listen", "event.unlisten"};

// The pill's page, and the design scripts it runs, reach only the commands
// the pill itself uses: never the settings, the stored key or the service.
// The two probe commands exist only under their test switches.
constexpr const char* kPillCommands[] = {
    "cmd_active_pill_design", "cmd_active_skin",        "cmd_cancel_recording",     "cmd_cancel_transcribe_file",
    "cmd_model_notice_status", "cmd_pick_transcribe_file", "cmd_recording_started_at", "cmd_recording_state",
    "cmd_start_pill_drag",    "cmd_toggle_pill_polish",  "cmd_transcribe_state",     "cmd_page_probe_result",
    "cmd_probe_log",
};

shell::PermissionTable build_permission_table() {
  std::vector<shell::Grant> grants;
  for (const char* operation : kPageOperations) grants.push_back({operation, {kMainWindow, kRecordingWindow}});
  std::vector<shell::Grant> pill_commands;
  for (const char* command : kPillCommands) pill_commands.push_back({command, {kRecordingWindow}});
  return shell::PermissionTable(std::move(grants), std::move(pill_commands));
}

json::Ordered updater_configuration() { return builtin_updater_config(); }

shell::AppContext build_app_context(shell::PageTable pages) {
  shell::AppContext context;
  context.product_name = "Talvane";
  context.executable_name = "talvane";
  context.version = kAppVersion;
  context.identifier = "com.talvane.app";
  context.package_name = "talvane";
  context.authors = "";
  context.description =
      "Голосовая диктовка с локальным распознаванием Whisper и полировкой текста языковой моделью, "
      "собранная из готовых блоков.";
  context.windows = {main_window(), recording_window()};
  context.pages = std::move(pages);
  context.default_window_icon = std::string(embedded_icon("/icon.png"));
  context.permissions = build_permission_table();
  context.plugins = json::Ordered::object();
  context.plugins["updater"] = updater_configuration();
  return context;
}

}  // namespace talvane
