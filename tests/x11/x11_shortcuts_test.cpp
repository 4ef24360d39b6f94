/*
 * Drives X11Shortcuts against a live X display: xdotool synthesises key events, the registered
 * handlers write to a KeyLog, and the tests compare its entries with the expected presses and
 * releases. A second client, TestClient, probes who holds a key: its own grab gives 0 when the
 * combination is free and BadAccess when it is taken. The fixture opens fresh shortcuts for each
 * test, so registrations do not carry over.
 */
#include "platform/x11_shortcuts.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, …) would break its headers.
#include <X11/Xlib.h>

#include "x11/key_log.h"
#include "x11/x11_client.h"
#include "x11/x11_environment.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::KeyLog;
using testing::TestClient;

// The text must be one that parse_shortcut accepts; there is no failure path here.
Shortcut shortcut(const char* text) { return parse_shortcut(text).value(); }

// Handlers run inline on the event thread here; the application passes its
// run-on-main-thread instead.
std::unique_ptr<X11Shortcuts> open_shortcuts() {
  auto opened = X11Shortcuts::open([](std::function<void()> work) { work(); });
  EXPECT_TRUE(opened) << opened.error();
  // Null after a failure already recorded above; SetUp's assertion then stops the test before
  // anything dereferences it.
  return opened ? std::move(*opened) : nullptr;
}

// Blocks until xdotool exits, but the handlers run on another thread, so callers still have to
// wait on the log. A fatal assertion here leaves only this helper; the calling test carries on.
void press(const std::string& xdotool_args) {
  ASSERT_EQ(std::system(("xdotool " + xdotool_args).c_str()), 0) << xdotool_args;
}

class X11ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_DISPLAY();
    shortcuts = open_shortcuts();
    ASSERT_TRUE(shortcuts);
    ASSERT_TRUE(other.connected());
  }
  std::unique_ptr<X11Shortcuts> shortcuts;
  // A separate connection is essential: X refuses a key grab only when a different client holds
  // the same combination.
  TestClient other;
  KeyLog log;
};

TEST_F(X11ShortcutsTest, EachKindOfCombinationReachesItsHandler) {
  struct Case {
    const char* combination;
    const char* keys;
  };
  const Case cases[] = {
      {"Alt+D", "key alt+d"},
      {"Control+Shift+K", "key ctrl+shift+k"},
      {"Command+Enter", "key super+Return"},
      {"F12", "key F12"},
      {"Alt+7", "key alt+7"},
      {"Control+ArrowLeft", "key ctrl+Left"},
  };
  for (const auto& c : cases) {
    auto registered = shortcuts->register_shortcut(shortcut(c.combination), log.handler(c.combination));
    ASSERT_TRUE(registered) << c.combination << ": " << registered.error();
    press(c.keys);
    std::string name = c.combination;
    EXPECT_EQ(log.take(2, 2s), (std::vector<std::string>{name + " pressed", name + " released"})) << c.combination;
    // Frees the combination, so each row runs with its own registration alone.
    ASSERT_TRUE(shortcuts->unregister(shortcut(c.combination)));
  }
}

TEST_F(X11ShortcutsTest, LocksAndHoldingStillGiveOnePressAndOneRelease) {
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("Alt+D"), log.handler("Alt+D")));
  struct Case {
    const char* what;
    const char* keys;
  };
  // X matches a grab on the exact modifier state, locks included, so Alt+D with Caps Lock on
  // differs from plain Alt+D. Each lock row presses the lock key twice to restore it for the next
  // row. In the last row D comes up with Alt no longer held, so its release cannot be recognised
  // by the modifiers.
  const Case cases[] = {
      {"Caps Lock on", "key Caps_Lock alt+d Caps_Lock"},
      {"Num Lock on", "key Num_Lock alt+d Num_Lock"},
      {"held down past the auto-repeat delay", "keydown alt+d sleep 0.8 keyup d alt"},
      {"Alt let go before D", "keydown alt+d keyup alt keyup d"},
  };
  for (const auto& c : cases) {
    press(c.keys);
    EXPECT_EQ(log.take(2, 2s), (std::vector<std::string>{"Alt+D pressed", "Alt+D released"})) << c.what;
    // With the expected pair taken, a repeat during the 0.8 s hold would show up here as an extra
    // entry.
    EXPECT_EQ(log.take(1, 200ms), std::vector<std::string>{}) << c.what << ": more than one press and release";
  }
}

TEST_F(X11ShortcutsTest, CombinationHeldByAnotherClientIsRefused) {
  ASSERT_EQ(other.grab("k", Mod1Mask), 0);
  auto checked = shortcuts->check_available(shortcut("Alt+K"));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "сочетание «Alt+K» уже занято другой программой");
  auto registered = shortcuts->register_shortcut(shortcut("Alt+K"), log.handler("Alt+K"));
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), checked.error());
  EXPECT_FALSE(shortcuts->is_registered(shortcut("Alt+K")));
}

TEST_F(X11ShortcutsTest, CheckLeavesAFreeCombinationFree) {
  ASSERT_TRUE(shortcuts->check_available(shortcut("Control+Shift+K")));
  EXPECT_FALSE(shortcuts->is_registered(shortcut("Control+Shift+K")));
  EXPECT_EQ(other.grab("k", ControlMask | ShiftMask), 0) << "the check kept its grab";
}

TEST_F(X11ShortcutsTest, CheckOfTheOwnHotkeyKeepsIt) {
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("Alt+D"), log.handler("Alt+D")));
  ASSERT_TRUE(shortcuts->check_available(shortcut("Alt+D")));
  EXPECT_TRUE(shortcuts->is_registered(shortcut("Alt+D")));
  press("key alt+d");
  EXPECT_EQ(log.take(2, 2s), (std::vector<std::string>{"Alt+D pressed", "Alt+D released"}));
  // The handler firing and this refusal together show that the grab itself survived the check, not
  // just the is_registered record.
  EXPECT_EQ(other.grab("d", Mod1Mask), BadAccess);
}

TEST_F(X11ShortcutsTest, OneRegistrationPerCombinationAndReleaseFreesIt) {
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("Alt+D"), log.handler("first")));
  // Letter case does not make a different combination: "alt+d" collides with "Alt+D", and the
  // error gives the capitalised form.
  auto again = shortcuts->register_shortcut(shortcut("alt+d"), log.handler("second"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "сочетание «Alt+D» уже зарегистрировано");

  ASSERT_TRUE(shortcuts->unregister(shortcut("Alt+D")));
  EXPECT_FALSE(shortcuts->unregister(shortcut("Alt+D")));
  EXPECT_EQ(other.grab("d", Mod1Mask), 0);

  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("Enter"), log.handler("Enter")));
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("Escape"), log.handler("Escape")));
  ASSERT_TRUE(shortcuts->unregister_all());
  EXPECT_FALSE(shortcuts->is_registered(shortcut("Enter")));
  // Enter is the keysym Return in X; the 0 means no modifiers.
  EXPECT_EQ(other.grab("Return", 0), 0);
  EXPECT_EQ(other.grab("Escape", 0), 0);
}

TEST_F(X11ShortcutsTest, ClosingReleasesEveryGrab) {
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("Super+F5"), log.handler("Super+F5")));
  // Proves the grab was held, so the success after reset() can only come from closing.
  EXPECT_EQ(other.grab("F5", Mod4Mask), BadAccess);
  shortcuts.reset();
  EXPECT_EQ(other.grab("F5", Mod4Mask), 0);
}

}  // namespace
}  // namespace talvane
