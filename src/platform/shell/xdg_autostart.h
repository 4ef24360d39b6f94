// The login item on X11 desktops: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/talvane.desktop (~/.config when unset).
#pragma once

#include <filesystem>
#include <optional>

#include "platform/shell/shell.h"

namespace talvane::shell {

class XdgAutostart : public LoginItem {
 public:
  // `executable`: the program the entry starts (without arguments).
  explicit XdgAutostart(std::filesystem::path executable) : executable_(std::move(executable)) {}

  Result<bool> is_enabled() const override;
  Result<void> enable() override;
  Result<void> disable() override;

  // Where the entry lives; none without a home directory.
  static std::optional<std::filesystem::path> entry_path();
  // The entry's text for `executable`.
  static std::string entry_text(const std::filesystem::path& executable);

 private:
  std::filesystem::path executable_;
};

}  // namespace talvane::shell
