#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, …) would break its headers.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/x11_error_trap.h"
#include "platform/x11_shortcuts.h"
#include "x11/x11_environment.h"

namespace talvane {
namespace {

// The errors that reached the handler installed before ours. It stands in
// for Xlib's default handler, which would end the test program.
std::mutex foreign_lock;
std::vector<std::pair<Display*, int>> foreign_errors;

int record_foreign(Display* display, XErrorEvent* error) {
  std::lock_guard guard(foreign_lock);
  foreign_errors.emplace_back(display, error->error_code);
  return 0;
}

std::vector<std::pair<Display*, int>> take_foreign_errors() {
  std::lock_guard guard(foreign_lock);
  return std::exchange(foreign_errors, {});
}

// Maps a window that no longer exists: the server answers BadWindow.
void provoke_error(Display* display) {
  Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  XMapWindow(display, gone);
}

enum class Step {
  OursBegins,   // a trap on the key connection, on this thread
  OursEnds,     // … which then gets an error and finishes
  ToolkitPush,  // GTK pushes a trap on its own thread
  ToolkitPop,   // … which gets an error on GTK's display and pops
};

// GTK sets the process's one X error handler on its thread around each of
// its traps while the key thread makes traps of its own: in every order of
// the two, each trap gets its own display's error, and afterwards errors
// of other displays still reach the handler that was there before ours.
// While a GTK trap is pushed, GTK drops the errors of displays it did not
// open, so ours gets its error only outside one.
// ctest runs each test in a process of its own: the handler before ours is
// the one set here.
TEST(X11ErrorTrap, OursAndTheToolkitsOverlapInAnyOrder) {
  REQUIRE_TEST_DISPLAY();
  GdkDisplay* toolkit = nullptr;
  ASSERT_TRUE(testing::run_on_gtk([&] { toolkit = gdk_display_get_default(); }));
  ASSERT_NE(toolkit, nullptr);
  XSetErrorHandler(record_foreign);
  auto shortcuts = X11Shortcuts::open([](std::function<void()> work) { work(); });
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  Display* ours = XOpenDisplay(nullptr);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(ours && other);

  using enum Step;
  struct Case {
    const char* order;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"toolkit's trap within ours", {OursBegins, ToolkitPush, ToolkitPop, OursEnds}},
      {"ours within the toolkit's", {ToolkitPush, OursBegins, OursEnds, ToolkitPop}},
      {"ours first, toolkit's last", {OursBegins, ToolkitPush, OursEnds, ToolkitPop}},
      {"toolkit's first, ours last", {ToolkitPush, OursBegins, ToolkitPop, OursEnds}},
  };
  for (const auto& c : cases) {
    std::optional<x11::ErrorTrap> trap;
    bool toolkit_trap = false;
    for (Step step : c.steps) {
      switch (step) {
        case OursBegins:
          trap.emplace(ours);
          break;
        case OursEnds:
          if (!toolkit_trap) provoke_error(ours);
          EXPECT_EQ(trap->finish(), toolkit_trap ? 0 : BadWindow) << c.order;
          break;
        case ToolkitPush:
          testing::run_on_gtk([&] { gdk_x11_display_error_trap_push(toolkit); });
          toolkit_trap = true;
          break;
        case ToolkitPop: {
          toolkit_trap = false;
          int code = -1;
          testing::run_on_gtk([&] {
            provoke_error(GDK_DISPLAY_XDISPLAY(toolkit));
            code = gdk_x11_display_error_trap_pop(toolkit);
          });
          EXPECT_EQ(code, BadWindow) << c.order;
          break;
        }
      }
    }
    x11::ErrorTrap next(ours);
    provoke_error(other);
    XSync(other, False);
    provoke_error(ours);
    EXPECT_EQ(next.finish(), BadWindow) << c.order;
    EXPECT_EQ(take_foreign_errors(), (std::vector<std::pair<Display*, int>>{{other, BadWindow}})) << c.order;
  }
  XCloseDisplay(other);
  XCloseDisplay(ours);
}

}  // namespace
}  // namespace talvane
