/*
 * Writes text to the clipboard, optionally presses the paste key, and keeps deliveries from
 * overtaking one another. A request is posted to the main thread, where it joins a queue; each
 * delivery sleeps, writes the clipboard and posts the keystroke. After a keystroke the queue polls
 * by timer until the text was fetched or the wait runs out, then starts the next delivery. The
 * queue has no lock, so it must be touched on the main thread only.
 */
#include "blocks/dictation/paste.h"

#include <deque>
#include <thread>
#include <utility>

#include "lib/log.h"

namespace talvane {

std::expected<void, std::string> paste_text(const PasteDesk& desk, std::string_view text, bool keystroke) {
  if (!desk.clipboard) return std::unexpected("нет буфера обмена");
  // A failed write returns before the keystroke, which would otherwise paste whatever the
  // clipboard held before.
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

namespace {

// The deliveries waiting for the main thread; touched on the main thread only.
class PasteQueue {
 public:
  void add(PasteDesk desk, PasteRequest request, PasteCaller caller) {
    waiting_.push_back({std::move(desk), std::move(request), caller});
    // While a delivery is waiting for its fetch, `busy_` stays true, so a new one is only appended
    // and run_next picks it up later.
    if (!busy_) run_next();
  }

 private:
  struct Delivery {
    PasteDesk desk;
    PasteRequest request;
    PasteCaller caller;
  };

  void run_next() {
    busy_ = false;
    if (waiting_.empty()) return;
    busy_ = true;
    Delivery delivery = std::move(waiting_.front());
    waiting_.pop_front();
    const bool pasted = delivery.request.keystroke;
    delayed_paste(delivery.desk, std::move(delivery.request), delivery.caller);
    if (!pasted || !delivery.desk.run_on_main_thread_after || !delivery.desk.clipboard) return run_next();
    wait_for_fetch(delivery.desk, std::chrono::steady_clock::now() + kFetchWait);
  }

  // The main loop runs meanwhile, so the application that was sent the
  // keystroke can fetch the text before the next delivery replaces it.
  void wait_for_fetch(const PasteDesk& desk, std::chrono::steady_clock::time_point until) {
    // Polling every 10 ms up to a 1000 ms deadline gives at most about 100 checks.
    if (desk.clipboard->text_was_fetched() || std::chrono::steady_clock::now() >= until) return run_next();
    // The closure copies `desk`, which keeps the clipboard alive until the timer fires.
    desk.run_on_main_thread_after(kFetchPoll, [this, desk, until] { wait_for_fetch(desk, until); });
  }

  std::deque<Delivery> waiting_;
  bool busy_ = false;
};

PasteQueue& paste_queue() {
  static PasteQueue queue;
  return queue;
}

}  // namespace

std::expected<void, std::string> run_paste_on_main_thread(const PasteDesk& desk, std::string text, bool keystroke,
                                                          PasteCaller caller) {
  if (!desk.run_on_main_thread) return std::unexpected("нет главного потока");
  return desk.run_on_main_thread([desk, request = PasteRequest{std::move(text), keystroke}, caller]() mutable {
    paste_queue().add(desk, std::move(request), caller);
  });
}

}  // namespace talvane
