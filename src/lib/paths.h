// Where the program's per-user files live.
#pragma once

#include <filesystem>
#include <optional>

namespace talvane {

// $HOME when set and not empty, else the password-database home when it is
// not empty, else none.
std::optional<std::filesystem::path> home_dir();

// $HOME/Library/Application Support/Talvane; creates nothing.
std::optional<std::filesystem::path> config_base_dir();

// $HOME/Library/Logs, or /tmp itself without a home directory.
std::filesystem::path log_directory();
std::filesystem::path log_file_path();

}  // namespace talvane
