#include "lib/app_context.h"

#include <fmt/format.h>

#include "blocks/models/catalog.h"
#include "lib/embedded_files.h"

namespace talvane {
namespace {

struct OperationGroup {
  const char* group;
  std::vector<const char*> operations;
};

const std::vector<OperationGroup>& granted_operations() {
  static const std::vector<OperationGroup> groups = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "framework_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"dialog", {"message", "open", "save"}},
      {"global_shortcut", {"is_registered", "register", "unregister"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu",
                "set_as_window_menu", "set_as_windows_menu", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      // Queries only, but for the framework's own toggles.
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                  "title"}},
  };
  return groups;
}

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
  for (const auto& group : granted_operations())
    for (const char* operation : group.operations)
      grants.push_back({fmt::format("{}.{}", group.group, operation), {kMainWindow, kRecordingWindow}});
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
