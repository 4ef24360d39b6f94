/*
 * Builds the paths of the settings directory and the log file from the user's home directory.
 * Without a home the settings have no place and the caller gets none, while the log falls back to
 * /tmp.
 */
#include "lib/paths.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace talvane {

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);

  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 512);
  struct passwd entry{};
  struct passwd* found = nullptr;
  int rc;
  // ERANGE means the entry did not fit, so the buffer doubles (512, 1024 and so on) and the lookup
  // runs again; any other result ends the loop.
  while ((rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found)) == ERANGE)
    buf.resize(buf.size() * 2);
  if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> config_base_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / "Library/Application Support" / "Talvane";
}

std::filesystem::path log_directory() {
  auto home = home_dir();
  if (!home) return "/tmp";
  return *home / "Library/Logs";
}

std::filesystem::path log_file_path() { return log_directory() / "Talvane.log"; }

}  // namespace talvane
