// A GlobalShortcuts that keeps its registrations in memory and fires only
// when told to: the headless shell's.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/global_shortcuts.h"

namespace talvane::shell {

class ScriptedShortcuts : public GlobalShortcuts {
 public:
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut, Handler handler) override;
  std::expected<void, std::string> unregister(const Shortcut& shortcut) override;
  std::expected<void, std::string> unregister_all() override;
  bool is_registered(const Shortcut& shortcut) const override;

  // Pretends another program holds `shortcut`: registering it fails.
  void hold_elsewhere(const Shortcut& shortcut);
  // Calls the handler of `shortcut`, when registered; returns whether it was.
  bool fire(const Shortcut& shortcut, KeyState state);

 private:
  mutable std::mutex lock_;
  std::map<std::string, Handler> handlers_;
  std::set<std::string> held_elsewhere_;
};

}  // namespace talvane::shell
