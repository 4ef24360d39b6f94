/*
 * Builds the tray menu from the configuration and carries out what the user picks in it. The icon
 * is created with two callbacks, one for menu picks and one for clicks. A pick arrives as the
 * entry's id, and the handler compares it with the ids given at build time. Entries that change a
 * setting update the stored configuration first and then rebuild the menu, since labels and check
 * marks are fixed when it is built.
 */
#include "lib/tray.h"

#include "lib/app_context.h"
#include "lib/block_seams.h"
#include "lib/log.h"

namespace talvane {
namespace {

using Entry = shell::TrayMenuEntry;

void show_settings(AppHandle app) {
  shell::Window* main = get_window(app, kMainWindow);
  if (!main) return;
  (void)main->show();
  (void)main->set_focus();
}

const char* button_name(shell::MouseButton button) {
  switch (button) {
    case shell::MouseButton::Left: return "Left";
    case shell::MouseButton::Right: return "Right";
    case shell::MouseButton::Middle: return "Middle";
  }
  // Reached only by a value outside the three enumerators.
  return "Left";
}

}  // namespace

// Each id here must match a branch in on_tray_menu_event, where an unknown id does nothing. Any
// language but "ru" is labelled English, and picking that entry switches to "ru".
shell::TrayMenu build_tray_menu(const Config& config) {
  return {
      {Entry::Kind::Item, "toggle", "Старт/стоп записи"},
      {Entry::Kind::Item, "bench", "Тест производительности…"},
      {Entry::Kind::Item, "settings", "Настройки…"},
      {Entry::Kind::Check, "polish", "Полировка текста", config.polish_enabled},
      {Entry::Kind::Check, "paste", "Автовставка", config.auto_paste},
      {Entry::Kind::Item, "lang", config.language == "ru" ? "Язык: русский" : "Язык: English"},
      {Entry::Kind::Separator, "", ""},
      {Entry::Kind::Item, "quit", "Выход"},
  };
}

std::expected<void, std::string> create_tray_icon(AppHandle app) {
  shell::TrayIcon icon;
  icon.id = kTrayId;
  icon.tooltip = "Тальвейн — клик: настройки";
  icon.menu = build_tray_menu(load_config());
  // Both callbacks capture the handle by value because they run after this function has returned.
  icon.on_menu = [app](const std::string& id) { on_tray_menu_event(app, id); };
  icon.on_click = [app](shell::MouseButton button) { on_tray_icon_event(app, button); };
  return app.shell().create_tray(std::move(icon));
}

void rebuild_tray_menu(AppHandle app) {
  if (!app.shell().has_tray(kTrayId)) return;
  (void)app.shell().set_tray_menu(kTrayId, build_tray_menu(load_config()));
}

void on_tray_menu_event(AppHandle app, std::string_view id) {
  if (id == "toggle") {
    block_seams().toggle_dictation(app);
  } else if (id == "bench") {
    // Without the main window the benchmark event is not sent at all.
    if (!get_window(app, kMainWindow)) return;
    show_settings(app);
    (void)app.shell().emit_all("run-bench", "null");
  } else if (id == "settings") {
    show_settings(app);
  } else if (id == "polish") {
    Config config;  // as changed, whether or not the save succeeds
    (void)update_config([&](Config& stored) {
      stored.polish_enabled = !stored.polish_enabled;
      config = stored;
    });
    // Switching polishing on still unloads the model when the effective mode is "off".
    if (!config.polish_enabled || effective_polish_mode(config) == "off") block_seams().unload_pcs_model();
    rebuild_tray_menu(app);
  } else if (id == "paste") {
    (void)update_config([](Config& config) { config.auto_paste = !config.auto_paste; });
    rebuild_tray_menu(app);
  } else if (id == "lang") {
    (void)update_config([](Config& config) { config.language = config.language == "ru" ? "en" : "ru"; });
    rebuild_tray_menu(app);
  } else if (id == "quit") {
    app.shell().request_exit(0);
  }
}

void on_tray_icon_event(AppHandle app, shell::MouseButton button) {
  logf("tray", "клик: {} — открываю настройки", button_name(button));
  show_settings(app);
}

}  // namespace talvane
