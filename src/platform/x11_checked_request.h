// Waiting for the server's answers to checked XCB requests. Their errors
// come back here and never reach Xlib's process-wide error handler, which
// GTK swaps in and out on its own thread around its traps.
#pragma once

#include <cstdlib>
#include <memory>
#include <span>

#include <xcb/xcb.h>

namespace talvane::x11 {

// The request's X error code (BadAccess, …), 0 when the server did it.
inline unsigned char error_of(xcb_connection_t* connection, xcb_void_cookie_t request) {
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(connection, request), &std::free);
  return error ? error->error_code : 0;
}

// Waits for every request's answer; the first error code among them, 0
// when there is none.
inline unsigned char first_error_of(xcb_connection_t* connection, std::span<const xcb_void_cookie_t> requests) {
  unsigned char first = 0;
  for (xcb_void_cookie_t request : requests) {
    unsigned char error = error_of(connection, request);
    if (first == 0) first = error;
  }
  return first;
}

}  // namespace talvane::x11
