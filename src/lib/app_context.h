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

// What each page may call: both listen to the back end's events (and
// nothing else of the framework); the settings page may call every
// application command, the pill only its own.
shell::PermissionTable build_permission_table();

// The updater's configuration: builtin_updater_config(), whose endpoints
// are also the model manager's default_update_endpoints().
json::Ordered updater_configuration();

}  // namespace talvane
