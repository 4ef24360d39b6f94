#include "platform/x11_error_trap.h"

namespace talvane::x11 {
namespace {

// Xlib has one error handler per process; one trap at a time owns it.
std::mutex trap_lock;
Display* trapped_display = nullptr;
unsigned char first_error = 0;
XErrorHandler previous_handler = nullptr;

int trap_handler(Display* display, XErrorEvent* error) {
  if (display == trapped_display) {
    if (first_error == 0) first_error = error->error_code;
    return 0;
  }
  return previous_handler ? previous_handler(display, error) : 0;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : guard_(trap_lock), display_(display) {
  XSync(display_, False);
  trapped_display = display_;
  first_error = 0;
  previous_handler = XSetErrorHandler(trap_handler);
}

unsigned char ErrorTrap::finish() {
  if (finished_) return 0;
  XSync(display_, False);
  unsigned char code = first_error;
  XSetErrorHandler(previous_handler);
  trapped_display = nullptr;
  finished_ = true;
  guard_.unlock();
  return code;
}

ErrorTrap::~ErrorTrap() { finish(); }

}  // namespace talvane::x11
