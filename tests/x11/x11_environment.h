// The X11 tests' world: one Xvfb server on a free display number for the
// whole test program (DISPLAY points at it), and on demand a GTK main loop
// on a thread of its own, standing in for the application's main thread.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace talvane::testing {

// ":N", or empty when Xvfb could not start (why_no_display() says why).
const std::string& test_display();
const std::string& why_no_display();

// Runs `work` on the GTK thread without waiting. False when GTK could not
// start on the test display.
bool post_to_gtk(std::function<void()> work);
// Runs `work` on the GTK thread and waits until it has run.
bool run_on_gtk(const std::function<void()>& work);

}  // namespace talvane::testing

#define REQUIRE_TEST_DISPLAY()                                                        \
  do {                                                                                \
    if (::talvane::testing::test_display().empty())                                   \
      GTEST_SKIP() << "no X display for this test: " << ::talvane::testing::why_no_display(); \
  } while (false)
