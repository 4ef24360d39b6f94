// Global shortcuts on X11: each combination is grabbed on the root window
// (with its Caps Lock and Num Lock variants) over a display connection of
// its own, watched by an event thread. Presses and releases reach the
// handler through the `post_to_main` callback the desktop shell gives (its
// run-on-main-thread); a held key reports one press and one release.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/global_shortcuts.h"

namespace talvane {

class X11Shortcuts final : public GlobalShortcuts {
 public:
  using PostToMain = std::function<void(std::function<void()>)>;

  // Connects to `display_name` (null: $DISPLAY) and starts the event thread.
  static std::expected<std::unique_ptr<X11Shortcuts>, std::string> open(PostToMain post_to_main,
                                                                        const char* display_name = nullptr);
  ~X11Shortcuts() override;
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  // A combination another X client holds fails with "сочетание «…» уже
  // занято другой программой".
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut, Handler handler) override;
  std::expected<void, std::string> unregister(const Shortcut& shortcut) override;
  std::expected<void, std::string> unregister_all() override;
  bool is_registered(const Shortcut& shortcut) const override;

  class Connection;

 private:
  explicit X11Shortcuts(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace talvane
