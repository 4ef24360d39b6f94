// The tray icon `main` and its menu: the dictation toggle, the benchmark,
// the settings window, three quick settings and quit.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "lib/config.h"

namespace talvane {

inline constexpr const char* kTrayId = "main";

// The eight entries, check marks and language label from `config`.
shell::TrayMenu build_tray_menu(const Config& config);

// Creates the icon with a menu from a fresh Config snapshot.
std::expected<void, std::string> create_tray_icon(AppHandle app);

// Replaces the icon's menu with a freshly built one; failures are ignored.
void rebuild_tray_menu(AppHandle app);

void on_tray_menu_event(AppHandle app, std::string_view id);
void on_tray_icon_event(AppHandle app, shell::MouseButton button);

}  // namespace talvane
