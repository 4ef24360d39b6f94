/*
 * Maps each shortcut's text form to its handler and keeps a second set of texts that count as
 * taken; firing looks up the map and runs the handler. One mutex guards both containers.
 */
#include "platform/shell/scripted_shortcuts.h"

#include <fmt/format.h>

namespace talvane::shell {

std::expected<void, std::string> ScriptedShortcuts::register_shortcut(const Shortcut& shortcut, Handler handler) {
  std::lock_guard guard(lock_);
  std::string key = shortcut.text();
  if (handlers_.contains(key) || held_elsewhere_.contains(key))
    return std::unexpected(fmt::format("сочетание {} уже занято", key));
  handlers_.emplace(key, std::move(handler));
  return {};
}

std::expected<void, std::string> ScriptedShortcuts::unregister(const Shortcut& shortcut) {
  std::lock_guard guard(lock_);
  if (handlers_.erase(shortcut.text()) == 0)
    return std::unexpected(fmt::format("сочетание {} не зарегистрировано", shortcut.text()));
  return {};
}

std::expected<void, std::string> ScriptedShortcuts::unregister_all() {
  std::lock_guard guard(lock_);
  handlers_.clear();
  return {};
}

bool ScriptedShortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard guard(lock_);
  return handlers_.contains(shortcut.text());
}

void ScriptedShortcuts::hold_elsewhere(const Shortcut& shortcut) {
  std::lock_guard guard(lock_);
  // A registration already made stays and still fires; only later attempts are refused.
  held_elsewhere_.insert(shortcut.text());
}

bool ScriptedShortcuts::fire(const Shortcut& shortcut, KeyState state) {
  Handler handler;
  {
    std::lock_guard guard(lock_);
    auto it = handlers_.find(shortcut.text());
    if (it == handlers_.end()) return false;
    // Copied under the lock and called after its release, so that a handler may itself register or
    // unregister shortcuts without deadlocking on the mutex.
    handler = it->second;
  }
  handler(state);
  return true;
}

}  // namespace talvane::shell
