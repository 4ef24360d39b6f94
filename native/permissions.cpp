// Permission answers on X11. There is no Accessibility trust to ask for;
// posting keyboard events needs the XTest extension on the display.
#include "native/permissions.h"

#include <mutex>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "native/talvane_native.h"

namespace talvane::native {
namespace {

// Held for both the replacement and the copying of the answers, so a reader on another thread sees
// either the old set or the new one.
std::mutex answers_lock;
std::optional<PermissionAnswers> answers;

// Returns a copy, so the lock is already released when a caller uses the answers or goes on to
// open the display.
std::optional<PermissionAnswers> current_answers() {
  std::lock_guard guard(answers_lock);
  return answers;
}

// Connects anew on each call to the display named by DISPLAY; when that fails, the answer is
// false, the same as for a display without XTest.
bool display_offers_xtest() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  bool offered = XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
  XCloseDisplay(display);
  return offered;
}

}  // namespace

void set_permission_answers(std::optional<PermissionAnswers> replacement) {
  std::lock_guard guard(answers_lock);
  answers = replacement;
}

}  // namespace talvane::native

using talvane::native::current_answers;

extern "C" int32_t talvane_request_ax_prompt(void) {
  if (auto set = current_answers()) return set->ax_prompt;
  return 1;
}

extern "C" bool talvane_preflight_post_event(void) {
  if (auto set = current_answers()) return set->post_event;
  return talvane::native::display_offers_xtest();
}

extern "C" bool talvane_request_post_event(void) { return talvane_preflight_post_event(); }
