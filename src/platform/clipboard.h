// The clipboard and the paste keystroke: how a text reaches the
// application with the keyboard focus. The X11 implementation uses the GTK
// clipboard (CLIPBOARD selection) and XTest; tests use fakes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace talvane {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces what the clipboard holds with `text`.
  virtual std::expected<void, std::string> set_text(std::string_view text) = 0;
  // Whether the text of the last set_text has been fetched by another
  // application since (or is no longer ours to give).
  virtual bool text_was_fetched() const { return true; }
};

class PasteKeystroke {
 public:
  virtual ~PasteKeystroke() = default;
  // Posts the paste keystroke (Control+V) to the focused application.
  virtual std::expected<void, std::string> post() = 0;
};

}  // namespace talvane
