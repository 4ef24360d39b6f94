// The paste desk as the application builds it, with the test's GTK thread
// as the main thread.
#pragma once

#include <functional>
#include <memory>

#include "blocks/dictation/paste.h"
#include "platform/x11_clipboard.h"
#include "x11/x11_environment.h"

namespace talvane::testing {

inline PasteDesk x11_paste_desk() {
  return PasteDesk{
      std::make_shared<GtkClipboardText>(),
      std::make_shared<XTestPasteKeystroke>(),
      [](std::function<void()> work) -> std::expected<void, std::string> {
        if (!post_to_gtk(std::move(work))) return std::unexpected("GTK did not start");
        return {};
      },
      run_on_gtk_main_after,
  };
}

}  // namespace talvane::testing
