// Catches the X errors of the requests made on one display while alive,
// so a refused request (another client holds a key) becomes an error value
// rather than the Xlib default, which ends the process. Errors of other
// displays go on to the handler that was installed before ours.
//
// Xlib has one error handler for the whole process, and GTK swaps it in
// and out on the main thread around its own traps. Ours is therefore
// installed once and stays: install_error_handler() runs on the main
// thread before any other thread makes a trap (X11Shortcuts::open does it
// before its event thread starts). A trap installs it only when nothing
// has yet (a program without GTK) and never restores the one before.
#pragma once

#include <X11/Xlib.h>

namespace talvane::x11 {

// Installs the process's trap handler the first time; later calls do
// nothing. Call it on the main thread while no GTK error trap is pushed.
void install_error_handler();

// One trap per display at a time; traps on different displays may run on
// different threads at once.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has answered every request made so far and
  // returns the first error code among them (0: none). Ends the trap.
  unsigned char finish();

 private:
  Display* display_;
  bool finished_ = false;
};

}  // namespace talvane::x11
