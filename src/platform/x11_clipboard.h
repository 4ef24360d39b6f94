// The clipboard and the paste keystroke on X11.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace talvane {

// The CLIPBOARD selection through GTK. GTK must be initialised, and
// set_text called, on the thread that runs the GTK main loop: that loop
// answers the other applications' requests for the text afterwards. When
// the program quits, the text it still owns is handed to a clipboard
// manager when one runs, so that it stays after the program has gone.
class GtkClipboardText final : public Clipboard {
 public:
  std::expected<void, std::string> set_text(std::string_view text) override;
  bool text_was_fetched() const override;
};

// Runs `work` on the GTK main loop's thread after `pause` (a timer source of
// the default main context).
void run_on_gtk_main_after(std::chrono::milliseconds pause, std::function<void()> work);

// Control+V through the XTest extension, over a display connection of its
// own for each keystroke: Control down, V down, V up, Control up, each
// after a pause.
class XTestPasteKeystroke final : public PasteKeystroke {
 public:
  static constexpr std::chrono::milliseconds kPauseBeforeEachEvent{20};

  // `display_name`: none for $DISPLAY.
  explicit XTestPasteKeystroke(std::optional<std::string> display_name = std::nullopt)
      : display_name_(std::move(display_name)) {}
  std::expected<void, std::string> post() override;

 private:
  std::optional<std::string> display_name_;
};

}  // namespace talvane
