/*
 * Checks pasting from outside the application: xclip, a separate process, reads the clipboard, and
 * a second X client records the keystrokes. Each paste is handed to the GTK thread, so the tests
 * let that thread catch up before they read the clipboard. The last test calls the clipboard
 * directly from the test's own thread and expects a refusal.
 */
#include "blocks/dictation/paste.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x11_clipboard.h"
#include "x11/paste_desk.h"
#include "x11/x11_client.h"
#include "x11/x11_environment.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;

// What another application gets when it pastes.
std::string clipboard_as_seen_by_xclip() {
  std::string out;
  FILE* pipe = ::popen("xclip -o -selection clipboard", "r");
  if (!pipe) return "<xclip did not run>";
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

PasteDesk x11_desk() { return testing::x11_paste_desk(); }

// Waits until the main thread has run everything handed to it so far.
void settle_main_thread() {
  // A failed ASSERT leaves only this helper; the calling test is marked failed but goes on.
  ASSERT_TRUE(testing::run_on_gtk([] {}));
}

TEST(X11Paste, ClipboardHoldsExactlyTheText) {
  REQUIRE_TEST_DISPLAY();
  // Multi-byte characters, joined emoji and a trailing "\r\n" would reveal trimming or newline
  // conversion.
  const char* texts[] = {
      "Привет, мир! Ёлка и щётка 👋🏽🎙️\nвторая строка\tс "
      "табуляцией\r\n",
      "plain ASCII",
      "",
  };
  for (const char* text : texts) {
    // Known content first shows that the paste replaced something. Without it the empty text could
    // pass on a clipboard that was never written.
    ASSERT_EQ(std::system("printf 'old content' | xclip -i -selection clipboard"), 0);
    ASSERT_EQ(clipboard_as_seen_by_xclip(), "old content");
    ASSERT_TRUE(run_paste_on_main_thread(x11_desk(), text, false));
    settle_main_thread();
    EXPECT_EQ(clipboard_as_seen_by_xclip(), text);
  }
}

TEST(X11Paste, FocusedClientReceivesControlV) {
  REQUIRE_TEST_DISPLAY();
  testing::TestClient client;
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.show_focused_window());

  ASSERT_TRUE(run_paste_on_main_thread(x11_desk(), "вставлено ✅", true, PasteCaller::Dictation));
  EXPECT_EQ(client.key_events(4, 5s),
            (std::vector<std::string>{"press Control_L", "press v with Control", "release v with Control",
                                      "release Control_L with Control"}));
  // The four expected events are already taken out, so a fifth, such as from a repeated keystroke,
  // would show up here. A passing run spends the full 200 ms.
  EXPECT_EQ(client.key_events(1, 200ms), std::vector<std::string>{});
  settle_main_thread();
  EXPECT_EQ(clipboard_as_seen_by_xclip(), "вставлено ✅");
}

TEST(X11Paste, ClipboardRefusesThreadsOtherThanTheMainLoops) {
  REQUIRE_TEST_DISPLAY();
  ASSERT_TRUE(testing::run_on_gtk([] {}));  // GTK is up, on its own thread
  auto written = GtkClipboardText().set_text("не отсюда");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "буфер обмена доступен только из главного потока");
}

}  // namespace
}  // namespace talvane
