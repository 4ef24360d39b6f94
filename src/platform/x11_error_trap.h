// Catches the X errors of the requests made on one display while alive,
// so a refused request (another client holds a key) becomes an error value
// rather than the Xlib default, which ends the process. Errors of other
// displays go on to the handler that was installed before.
#pragma once

#include <mutex>

#include <X11/Xlib.h>

namespace talvane::x11 {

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
  std::unique_lock<std::mutex> guard_;
  Display* display_;
  bool finished_ = false;
};

}  // namespace talvane::x11
