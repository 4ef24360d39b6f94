// The update self-test (TALVANE_UPDATE_E2E=1): after a pause, checks for an
// update as the page's check does and installs a found one, once per
// sentinel file ~/.talvane-e2e-done, so that the restarted application,
// started with the same switch, does not install again. Without a usable
// home directory it does not run.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "blocks/updates/check.h"
#include "platform/runtime.h"

namespace talvane {

inline constexpr const char* kUpdateE2eSentinel = ".talvane-e2e-done";

// $HOME/.talvane-e2e-done, when HOME is an absolute path in valid UTF-8.
std::optional<std::filesystem::path> update_e2e_sentinel_path();

// Creates the sentinel with "e2e": never through a link, never over an
// existing entry, readable by its owner only.
bool write_update_e2e_sentinel(const std::filesystem::path& path);

// The self-test's steps after the pause.
void update_e2e_steps(const UpdateEnv& env);

runtime::Task run_update_e2e(UpdateEnv env);

}  // namespace talvane
