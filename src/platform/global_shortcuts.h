// System-wide key combinations ("Alt+D", "Control+Shift+K", "F13").
// The X11 implementation grabs keys on the root window; the headless shell
// has a scripted one for tests. Handlers run on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace talvane {

enum class Modifier : std::uint8_t { Shift = 1, Control = 2, Alt = 4, Super = 8 };

struct Shortcut {
  std::uint8_t modifiers = 0;  // Modifier bits; "Command" and "Super" are Super
  std::string key;             // canonical key name: "D", "F13", "Enter", "Escape", …
  bool operator==(const Shortcut&) const = default;
  std::string text() const;    // canonical text, e.g. "Control+Shift+K"
};

enum class KeyState { Pressed, Released };

// Parses the pages' combination text; the error is the component's message.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

class GlobalShortcuts {
 public:
  using Handler = std::function<void(KeyState)>;
  virtual ~GlobalShortcuts() = default;
  // One combination can be registered once; registering it again fails.
  virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut, Handler handler) = 0;
  virtual std::expected<void, std::string> unregister(const Shortcut& shortcut) = 0;
  virtual std::expected<void, std::string> unregister_all() = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;

  // Whether the combination can be had, without keeping it. One this
  // component already holds is answered yes without touching its
  // registration (a second grab by the same X client would succeed, and the
  // release after it would remove the real one). Otherwise it is registered
  // with a handler that does nothing and released at once; the error is the
  // registration's.
  virtual std::expected<void, std::string> check_available(const Shortcut& shortcut);
};

}  // namespace talvane
