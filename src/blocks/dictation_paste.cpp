/*
 * Puts text on the clipboard and, when asked, posts the paste keystroke after a fixed pause on the
 * main thread. Each request becomes its own main-thread closure, with no queue and no wait for the
 * text to be fetched. Errors after the hand-over reach only the log, since the requester has
 * already returned.
 */
#include "blocks/dictation_paste.h"

#include <thread>
#include <utility>

#include "lib/log.h"

namespace talvane {

std::expected<void, std::string> paste_text(const PasteDesk& desk, std::string_view text, bool keystroke) {
  if (!desk.clipboard) return std::unexpected("нет буфера обмена");
  // The keystroke depends on this write: on failure the old clipboard content must not be pasted.
  if (auto written = desk.clipboard->set_text(text); !written) return written;
  if (!keystroke) return {};
  if (!desk.keystroke) return std::unexpected("нет способа нажать Control+V");
  return desk.keystroke->post();
}

void delayed_paste(const PasteDesk& desk, PasteRequest request, PasteCaller caller) {
  std::this_thread::sleep_for(kPasteDelay);  // resumed after a signal until the whole pause has passed
  auto pasted = paste_text(desk, request.text, request.keystroke);
  if (pasted) return;
  if (caller == PasteCaller::Dictation)
    log_line("output", pasted.error());
  else
    logf("file", "доставка: {}", pasted.error());
}

std::expected<void, std::string> run_paste_on_main_thread(const PasteDesk& desk, std::string text, bool keystroke,
                                                          PasteCaller caller) {
  if (!desk.run_on_main_thread) return std::unexpected("нет главного потока");
  return desk.run_on_main_thread([desk, request = PasteRequest{std::move(text), keystroke}, caller]() mutable {
    delayed_paste(desk, std::move(request), caller);
  });
}

}  // namespace talvane
