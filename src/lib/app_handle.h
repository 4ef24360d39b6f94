// The process-wide application handle: the shell (windows, tray, events)
// and the managed state that commands and tasks share.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "platform/shell/shell.h"

namespace talvane {

// State the application keeps for its whole run, one object per type.
class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard guard(lock_);
    items_.emplace(std::type_index(typeid(T)), std::move(value));
  }
  // None when no object of that type is managed.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard guard(lock_);
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::type_index, std::any> items_;
};

// Cheap to copy; every copy reaches the same application.
class AppHandle {
 public:
  AppHandle(shell::Shell& shell, ManagedState& state) : shell_(&shell), state_(&state) {}
  shell::Shell& shell() const { return *shell_; }
  ManagedState& state() const { return *state_; }
  const shell::AppContext& context() const { return shell_->context(); }
  const std::string& version() const { return shell_->context().version; }

 private:
  shell::Shell* shell_;
  ManagedState* state_;
};

// APP_HANDLE: set once by the start-up sequence, right after the
// single-instance check.
void set_app_handle(AppHandle handle);
bool has_app_handle();
// Ends with the fatal error "app handle" when it is not set yet.
AppHandle app_handle();
// For tests that start the application more than once in one process.
void clear_app_handle_for_tests();

// The window with that label, or none.
shell::Window* get_window(const AppHandle& app, std::string_view label);

}  // namespace talvane
