// Installs an update archive over the application's own directory: the
// archive is checked whole, unpacked into a staging directory beside the
// installation, flushed to disk, and exchanged with the installation in one
// rename; the old tree is removed only once the exchange is on disk.
//
// The installation is the directory that the install rules fill and that
// nothing else uses (cmake/Install.cmake):
//   <prefix>/lib/talvane/                 the installation, replaced whole
//       .talvane-installation             the marker
//       bin/talvane, bin/bench, …         the programs (and what lies beside them)
//       lib/                              their shared libraries
//   <prefix>/bin/talvane -> ../lib/talvane/bin/talvane   (one link per program)
// An update touches nothing outside the installation: the links in
// <prefix>/bin stay as the install rules made them. Earlier install rules
// put the marker into the prefix itself; such an installation is updated only
// while it holds nothing but the program's own files, else it is refused
// before anything is downloaded.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::updater {

inline constexpr const char* kInstallationMarker = ".talvane-installation";
inline constexpr const char* kExecutable = "bin/talvane";

// The installation that holds `executable` (…/bin/talvane), when it carries
// the marker; whether it is the program's own is not asked.
std::expected<std::filesystem::path, std::string> marked_installation_of(const std::filesystem::path& executable);

// The installation that holds `executable`, when an update may replace it
// whole: the marked directory is the program's own (…/lib/talvane), or holds
// only what earlier install rules put there. A directory shared with other
// files gives a text for the user.
std::expected<std::filesystem::path, std::string> installation_of(const std::filesystem::path& executable);

// The moments of an install at which a kill leaves something on disk.
// Where the file system cannot exchange two names in one rename, the
// exchange becomes two renames recorded in a journal beside the installation.
enum class InstallStep { Stage, Flush, Exchange, Exchanged, Journal, MoveAside, MoveIn, Journaled, RemoveOld };

struct InstallSteps {
  // rename(2) and renameat2(2) with RENAME_EXCHANGE; tests replace them.
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(const char* a, const char* b)> exchange;
  // Asked as each step begins; false ends the install right there, leaving
  // the disk as a kill at that moment would (tests).
  std::function<bool(InstallStep)> reached;
};

// Checks and unpacks `archive`, then puts it in place of `installation`.
// The archive must hold the executable and the marker. On failure the
// installation is as it was and nothing is left beside it.
std::expected<void, std::string> install_archive(std::string_view archive, const std::filesystem::path& installation,
                                                 const InstallSteps& steps = {});

// What every start does first: finishes or undoes an install that a kill cut
// off, from what is on disk, and removes the staging and old trees of our
// own naming beside `installation`. Returns one line per thing done.
std::vector<std::string> recover_installation(const std::filesystem::path& installation);

// Our own names beside an installation named N: ".N.staging-<12 hex>",
// ".N.old-<12 hex>" and the journal ".N.swap".
std::filesystem::path fresh_path_beside(const std::filesystem::path& installation, std::string_view role);
bool is_path_beside(std::string_view name, const std::filesystem::path& installation, std::string_view role);
std::filesystem::path journal_of(const std::filesystem::path& installation);

}  // namespace talvane::updater
