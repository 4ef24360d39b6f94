// Installs an update archive over the installed application directory:
// the archive is checked whole, unpacked into a staging directory beside the
// installation, and swapped in by rename; the old directory comes back when
// anything fails.
//
// The installation is the directory that `cmake --install` fills: it holds
// bin/talvane and the marker file below, which says the directory is the
// application's own and may be replaced whole.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::updater {

inline constexpr const char* kInstallationMarker = ".talvane-installation";
inline constexpr const char* kExecutable = "bin/talvane";

// The installation that holds `executable` (…/bin/talvane), when it
// carries the marker.
std::expected<std::filesystem::path, std::string> installation_of(const std::filesystem::path& executable);

struct InstallSteps {
  // rename(2); tests replace it to make a step fail.
  std::function<int(const char* from, const char* to)> rename;
};

// Checks and unpacks `archive`, then puts it in place of `installation`.
// The archive must hold the executable and the marker. On failure the
// installation is as it was and nothing is left beside it.
std::expected<void, std::string> install_archive(std::string_view archive, const std::filesystem::path& installation,
                                                 const InstallSteps& steps = {});

}  // namespace talvane::updater
