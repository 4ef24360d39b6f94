// The application context: identity and version, the two windows, the
// built-in pages, the bridge's permission table and the updater's
// configuration. Built once at start, read-only afterwards.
#pragma once

#include <string>

#include "platform/shell/app_context.h"

namespace talvane {

inline constexpr const char* kAppVersion = TALVANE_APP_VERSION;
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kRecordingWindow = "recording";

// The pages compiled into the program, as the context's page table.
shell::PageTable embedded_page_table();

shell::AppContext build_app_context(shell::PageTable pages);

// What the pages may call besides the application's commands: the
// framework's default core set, the file dialogs' and updater's default
// sets and three global-shortcut operations, for both windows.
shell::PermissionTable build_permission_table();

// The updater's configuration: builtin_updater_config(), whose endpoints
// are also the model manager's default_update_endpoints().
json::Ordered updater_configuration();

}  // namespace talvane
