// Another X client for the tests: it can hold a key combination, and it
// can show a focused window and report the key events that reach it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace talvane::testing {

class TestClient {
 public:
  TestClient();
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool connected() const { return display_ != nullptr; }

  // Grabs `key` (a keysym name, "d") with `modifiers` (an X mask) on the
  // root window; returns the X error code, 0 when the grab was granted.
  unsigned char grab(const char* key, unsigned modifiers);

  // Maps a window and gives it the keyboard focus.
  bool show_focused_window();
  // The key events the window receives within `wait`, until `count` of
  // them: "press Control_L", "press v with Control", …
  std::vector<std::string> key_events(std::size_t count, std::chrono::milliseconds wait);

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

}  // namespace talvane::testing
