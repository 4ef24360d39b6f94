/*
 * Switches start at login on and off by writing or removing one desktop entry file. The file's
 * presence is the whole state: nothing is cached, and its content is not read back. All three
 * operations find the path anew through entry_path and fail when there is no home directory to
 * build it from.
 */
#include "platform/shell/xdg_autostart.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "lib/paths.h"
#include "platform/fs.h"

namespace talvane::shell {
namespace {

// An Exec argument quoted by the Desktop Entry rules: inside double quotes
// '"', '`', '$' and '\' get a backslash and '%' is doubled; then, as the
// value is a desktop-file string, every backslash is escaped once more.
std::string quoted_exec_argument(const std::string& arg) {
  // For example, /opt/a$b% becomes "/opt/a\$b%%" in the first pass and "/opt/a\\$b%%" in the
  // second. The order matters, since the second pass must also double the backslashes the first
  // one added.
  std::string exec = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
    if (c == '%') exec += '%';
    exec += c;
  }
  exec += '"';
  std::string value;
  for (char c : exec) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return value;
}

bool has_control_character(const std::string& text) {
  // Unsigned, so that the bytes of UTF-8 letters, 0x80 and up, do not turn negative and pass for
  // control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::optional<std::filesystem::path> XdgAutostart::entry_path() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // An empty or relative value counts as unset and falls back to ~/.config.
  if (config_home && *config_home == '/') {
    base = config_home;
  } else {
    auto home = home_dir();
    if (!home) return std::nullopt;
    base = *home / ".config";
  }
  return base / "autostart" / "talvane.desktop";
}

std::string XdgAutostart::entry_text(const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Talvane\n"
         "Exec=" + quoted_exec_argument(executable.string()) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> XdgAutostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return std::unexpected(std::string("нет домашнего каталога"));
  std::error_code ec;
  bool exists = std::filesystem::is_regular_file(*path, ec);
  // A missing file is the plain answer "not enabled", not a failure.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  return exists;
}

Result<void> XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return std::unexpected(std::string("нет домашнего каталога"));
  // A newline in the path would end the Exec line and start another key.
  if (has_control_character(executable_.string()))
    return std::unexpected(std::string("путь программы содержит управляющие символы"));
  if (auto made = fs::create_dirs(path->parent_path()); !made) return std::unexpected(made.error());
  auto written = fs::replace_file(*path, entry_text(executable_), {.mode = 0644});
  if (!written) return std::unexpected(fmt::format("{}: {}", path->string(), written.error().os_message));
  return {};
}

Result<void> XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return std::unexpected(std::string("нет домашнего каталога"));
  std::error_code ec;
  // Removing a file that does not exist sets no error, so disabling twice succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", path->string(), ec.message()));
  return {};
}

}  // namespace talvane::shell
