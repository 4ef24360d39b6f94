/*
 * Speaks to the X server over a connection of its own, so the server sees a separate application.
 * Grabs go out as checked requests, whose error comes back as a return value. To collect key
 * events the window must first be shown and focused; that wait and the collecting take events from
 * one queue, through a helper bound to a fixed deadline.
 */
#include "x11/x11_client.h"

#include <poll.h>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>

#include "platform/x11_checked_request.h"

namespace talvane::testing {
namespace {

// XPending also flushes queued requests, so the server has them before poll sleeps. The result of
// poll is ignored because the loop checks queue and clock again; less than a millisecond left
// counts as zero and gives false.
bool next_event_before(Display* display, std::chrono::steady_clock::time_point deadline, XEvent& event) {
  while (XPending(display) == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
  XNextEvent(display, &event);
  return true;
}

}  // namespace

TestClient::TestClient() : display_(XOpenDisplay(nullptr)) {}

TestClient::~TestClient() {
  if (display_) XCloseDisplay(display_);
}

unsigned char TestClient::grab(const char* key, unsigned modifiers) {
  KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key));
  xcb_connection_t* connection = XGetXCBConnection(display_);
  return x11::error_of(connection, xcb_grab_key_checked(connection, 0, DefaultRootWindow(display_), modifiers, code,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
}

bool TestClient::show_focused_window() {
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
  XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(display_, window_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  XEvent event;
  do {
    if (!next_event_before(display_, deadline, event)) return false;
  } while (event.type != MapNotify);
  // X refuses focus to a window that is not viewable, hence the wait for MapNotify above. XSync
  // returns only after the server has processed the request.
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  XSync(display_, False);
  return true;
}

std::vector<std::string> TestClient::key_events(std::size_t count, std::chrono::milliseconds wait) {
  std::vector<std::string> seen;
  auto deadline = std::chrono::steady_clock::now() + wait;
  XEvent event;
  while (seen.size() < count && next_event_before(display_, deadline, event)) {
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(event.xkey.keycode), 0, 0);
    const char* name = XKeysymToString(sym);
    std::string line = std::string(event.type == KeyPress ? "press " : "release ") + (name ? name : "?");
    // X reports the modifiers held just before the event, so pressing Control_L gets no suffix
    // while releasing it does.
    if (event.xkey.state & ControlMask) line += " with Control";
    seen.push_back(line);
  }
  return seen;
}

}  // namespace talvane::testing
