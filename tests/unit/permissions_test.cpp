#include "native/permissions.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "native/talvane_native.h"

namespace talvane {
namespace {

TEST(Permissions, InjectedAnswersReplaceTheSystemsUntilReset) {
  {
    native::ScopedPermissionAnswers denied({.ax_prompt = 0, .post_event = false});
    EXPECT_EQ(talvane_request_ax_prompt(), 0);
    EXPECT_FALSE(talvane_preflight_post_event());
    EXPECT_FALSE(talvane_request_post_event());
  }
  // Back to the system: no Accessibility trust exists on X11, and without
  // a display there is nothing to post keyboard events to.
  std::optional<std::string> display;
  if (const char* d = std::getenv("DISPLAY")) display = d;
  ::unsetenv("DISPLAY");
  EXPECT_EQ(talvane_request_ax_prompt(), 1);
  EXPECT_FALSE(talvane_preflight_post_event());
  EXPECT_FALSE(talvane_request_post_event());
  if (display) ::setenv("DISPLAY", display->c_str(), 1);
}

}  // namespace
}  // namespace talvane
