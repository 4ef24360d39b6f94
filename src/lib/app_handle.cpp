/*
 * Keeps one process-wide handle behind a mutex: the first one set stays, and later ones are
 * ignored until the test reset. Readers get a copy, so none holds the lock while using the
 * application.
 */
#include "lib/app_handle.h"

#include <optional>

#include "lib/panic.h"

namespace talvane {
namespace {

std::mutex g_lock;
std::optional<AppHandle> g_handle;

}  // namespace

void set_app_handle(AppHandle handle) {
  std::lock_guard guard(g_lock);
  if (!g_handle) g_handle = handle;
}

bool has_app_handle() {
  std::lock_guard guard(g_lock);
  return g_handle.has_value();
}

AppHandle app_handle() {
  std::lock_guard guard(g_lock);
  if (!g_handle) panic("app handle");
  return *g_handle;
}

void clear_app_handle_for_tests() {
  std::lock_guard guard(g_lock);
  g_handle.reset();
}

shell::Window* get_window(const AppHandle& app, std::string_view label) { return app.shell().get_window(label); }

}  // namespace talvane
