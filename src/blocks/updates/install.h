// The install of the update kept by the last check: download with progress
// events, signature check, install over the application's installation
// directory, restart as the new version. A second install while one runs
// is refused; a relaunch request waits for a running install and is
// refused after a failed one.
#pragma once

#include <expected>
#include <string>

#include "blocks/updates/check.h"

namespace talvane {

inline constexpr const char* kCheckFirstText = "сначала выполните проверку обновлений";
inline constexpr const char* kInstallRunningText = "обновление уже устанавливается";
inline constexpr const char* kRelaunchAfterFailureText = "обновление не установлено — перезапуск отменён";

// Finishes or undoes an install that a kill cut off and removes what it
// left beside the installation; each thing done is logged.
void finish_interrupted_update(const UpdateEnv& env);

// Returns only on failure (a success ends in the relaunch).
std::expected<void, std::string> install_pending_update(const UpdateEnv& env);

// Restarts the application: the new version after an install, else the
// running program again.
std::expected<void, std::string> cmd_update_relaunch(const UpdateEnv& env);

}  // namespace talvane
