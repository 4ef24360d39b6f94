#include "platform/x11_error_trap.h"

#include <atomic>
#include <map>
#include <mutex>

namespace talvane::x11 {
namespace {

// The displays being trapped and the first error code each has had. The
// handler runs on whichever thread reads the error, so it looks under the
// lock; nothing holds the lock while waiting on the server.
std::mutex trap_lock;
std::map<Display*, unsigned char> trapped;

std::atomic<XErrorHandler> previous_handler{nullptr};

int trap_handler(Display* display, XErrorEvent* error) {
  {
    std::lock_guard guard(trap_lock);
    auto it = trapped.find(display);
    if (it != trapped.end()) {
      if (it->second == 0) it->second = error->error_code;
      return 0;
    }
  }
  XErrorHandler previous = previous_handler.load();
  return previous ? previous(display, error) : 0;
}

}  // namespace

void install_error_handler() {
  static std::once_flag installed;
  // XSetErrorHandler gives back Xlib's default when no other was set.
  std::call_once(installed, [] { previous_handler.store(XSetErrorHandler(trap_handler)); });
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  install_error_handler();
  XSync(display_, False);
  std::lock_guard guard(trap_lock);
  trapped[display_] = 0;
}

unsigned char ErrorTrap::finish() {
  if (finished_) return 0;
  finished_ = true;
  XSync(display_, False);
  std::lock_guard guard(trap_lock);
  auto it = trapped.find(display_);
  if (it == trapped.end()) return 0;
  unsigned char code = it->second;
  trapped.erase(it);
  return code;
}

ErrorTrap::~ErrorTrap() { finish(); }

}  // namespace talvane::x11
