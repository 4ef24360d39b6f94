#include "lib/main_hotkey.h"

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "lib/block_seams.h"

namespace talvane {
namespace {

// The combination this application holds as its main hotkey.
struct MainHotkeySlot {
  std::optional<Shortcut> held;
};

// Main thread only, as every caller of register_main_hotkey.
MainHotkeySlot& main_hotkey_slot(AppHandle app) {
  auto slot = app.state().get<MainHotkeySlot>();
  if (!slot) {
    slot = std::make_shared<MainHotkeySlot>();
    app.state().manage(slot);
  }
  return *slot;
}

}  // namespace

std::expected<void, std::string> register_main_hotkey(AppHandle app, const std::string& hotkey,
                                                      const Config& config) {
  auto failed = [&](const std::string& reason) {
    return std::unexpected(fmt::format("хоткей {}: {}", hotkey, reason));
  };
  auto shortcut = parse_shortcut(hotkey);
  if (!shortcut) return failed(shortcut.error());

  GlobalShortcuts& keys = app.shell().global_shortcuts();
  MainHotkeySlot& slot = main_hotkey_slot(app);
  const bool already_held = slot.held == *shortcut && keys.is_registered(*shortcut);
  if (!already_held) {
    auto registered =
        keys.register_shortcut(*shortcut, [app](KeyState state) { block_seams().on_main_hotkey(app, state); });
    if (!registered) return failed(registered.error());
  }

  // Everything else the application holds goes: the old hotkey and the
  // temporary keys of a running recording (registered again below).
  if (slot.held && *slot.held != *shortcut) (void)keys.unregister(*slot.held);
  for (const char* text : kTemporaryKeys) {
    auto key = parse_shortcut(text);
    if (key && *key != *shortcut) (void)keys.unregister(*key);
  }
  slot.held = *shortcut;

  if (block_seams().is_recording()) block_seams().spawn_temporary_keys(app, config);
  return {};
}

void on_main_hotkey(AppHandle app, KeyState state) {
  if (state == KeyState::Pressed) block_seams().toggle_dictation(app);
}

}  // namespace talvane
