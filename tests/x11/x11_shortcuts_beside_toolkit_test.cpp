#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, …) would break its headers.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/x11_shortcuts.h"
#include "x11/key_log.h"
#include "x11/x11_client.h"
#include "x11/x11_environment.h"

namespace talvane {
namespace {

// The errors that reached the process's X error handler, set by the test
// before the shortcuts open. It stands in for Xlib's default handler,
// which would end the test program.
std::mutex handled_lock;
std::vector<std::pair<Display*, int>> handled_errors;

int record_error(Display* display, XErrorEvent* error) {
  std::lock_guard guard(handled_lock);
  handled_errors.emplace_back(display, error->error_code);
  return 0;
}

std::vector<std::pair<Display*, int>> take_handled_errors() {
  std::lock_guard guard(handled_lock);
  return std::exchange(handled_errors, {});
}

// The error text, empty when it was done.
std::string why_not(const std::expected<void, std::string>& done) { return done ? "" : done.error(); }

// Maps a window that no longer exists: the server answers BadWindow.
void provoke_error(Display* display) {
  Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  XMapWindow(display, gone);
}

// GTK pushes error traps on the main thread at any time, and while one is
// pushed it drops the X errors of connections it did not open. The key
// thread's grabs are judged the same either way: a combination another
// client holds is refused, a free one is taken (and freed again). GTK's own
// trap still gets its own error, and an error of any other connection still
// reaches the process's handler.
// ctest runs each test in a process of its own: the handler is the one set
// here.
TEST(X11ShortcutsBesideToolkit, GrabsAreJudgedAlikeWithAndWithoutAToolkitTrap) {
  REQUIRE_TEST_DISPLAY();
  GdkDisplay* toolkit = nullptr;
  ASSERT_TRUE(testing::run_on_gtk([&] { toolkit = gdk_display_get_default(); }));
  ASSERT_NE(toolkit, nullptr);
  XSetErrorHandler(record_error);
  auto shortcuts = X11Shortcuts::open([](std::function<void()> work) { work(); });
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  Display* unrelated = XOpenDisplay(nullptr);
  ASSERT_NE(unrelated, nullptr);
  testing::KeyLog log;

  // A key of its own for each case: a client's grabs end with its
  // connection, which the server may notice only after the next case began.
  struct Case {
    const char* what;
    const char* key;
    const char* keysym;
    bool held_by_other;
    bool toolkit_trap;
  };
  const Case cases[] = {
      {"free", "J", "j", false, false},
      {"held by another client", "K", "k", true, false},
      {"free, toolkit trap pushed", "L", "l", false, true},
      {"held by another client, toolkit trap pushed", "M", "m", true, true},
  };
  for (const auto& c : cases) {
    const std::string name = std::string("Alt+") + c.key;
    const Shortcut alt_key = parse_shortcut(name).value();
    const std::string refusal = "сочетание «" + name + "» уже занято другой программой";
    testing::TestClient other;
    ASSERT_TRUE(other.connected()) << c.what;
    if (c.held_by_other) {
      ASSERT_EQ(other.grab(c.keysym, Mod1Mask), 0) << c.what;
    }
    if (c.toolkit_trap) testing::run_on_gtk([&] { gdk_x11_display_error_trap_push(toolkit); });

    auto checked = (*shortcuts)->check_available(alt_key);
    auto registered = (*shortcuts)->register_shortcut(alt_key, log.handler(name));
    if (c.held_by_other) {
      EXPECT_EQ(why_not(checked), refusal) << c.what;
      EXPECT_EQ(why_not(registered), refusal) << c.what;
      EXPECT_FALSE((*shortcuts)->is_registered(alt_key)) << c.what;
    } else {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error();
      EXPECT_TRUE(registered) << c.what << ": " << registered.error();
      EXPECT_EQ(other.grab(c.keysym, Mod1Mask), BadAccess) << c.what << ": the grab was not made";
      EXPECT_TRUE((*shortcuts)->unregister(alt_key)) << c.what;
      EXPECT_EQ(other.grab(c.keysym, Mod1Mask), 0) << c.what << ": the grab was not released";
    }

    if (c.toolkit_trap) {
      int code = -1;
      testing::run_on_gtk([&] {
        provoke_error(GDK_DISPLAY_XDISPLAY(toolkit));
        code = gdk_x11_display_error_trap_pop(toolkit);
      });
      EXPECT_EQ(code, BadWindow) << c.what << ": the toolkit's trap lost its error";
    }
    provoke_error(unrelated);
    XSync(unrelated, False);
    EXPECT_EQ(take_handled_errors(), (std::vector<std::pair<Display*, int>>{{unrelated, BadWindow}})) << c.what;
    EXPECT_TRUE((*shortcuts)->unregister_all()) << c.what;
  }
  XCloseDisplay(unrelated);
}

}  // namespace
}  // namespace talvane
