// Delivery of a dictation's text, or of a transcribed file's, to the
// focused application: the text goes on the clipboard, replacing what was
// there, and when asked the paste keystroke follows. A delivery runs on the
// main thread 120 ms after it was requested.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clipboard.h"

namespace talvane {

// What a delivery needs from the desktop shell.
struct PasteDesk {
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<PasteKeystroke> keystroke;
  // Hands a closure to the main thread without waiting for it; the error
  // is the framework's when the hand-over fails.
  std::function<std::expected<void, std::string>(std::function<void()>)> run_on_main_thread;
  // Runs a closure on the main thread after a pause, without blocking it in
  // between (a timer of its loop). Empty: deliveries follow each other at once.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> run_on_main_thread_after;
};

struct PasteRequest {
  std::string text;
  bool keystroke = false;
};

// Who asked: decides the tag of the error log line.
enum class PasteCaller { Dictation, FileJob };

inline constexpr std::chrono::milliseconds kPasteDelay{120};
// After a pasting delivery, the next one waits (with the main loop running)
// until the pasted text was fetched, at most this long, so the paste
// keystroke never receives the next text.
inline constexpr std::chrono::milliseconds kFetchWait{1000};
inline constexpr std::chrono::milliseconds kFetchPoll{10};
// Shown with the text when the paste keystroke may not be posted (the
// display has no XTest extension).
inline constexpr const char* kPasteNote = "текст в буфере — нет расширения XTest";

// Main thread. The clipboard is written first; the keystroke only after
// that succeeded and when `keystroke` is on. Whether keyboard events may be
// posted is the caller's check.
std::expected<void, std::string> paste_text(const PasteDesk& desk, std::string_view text, bool keystroke);

// Main thread: waits kPasteDelay there, then paste_text. An error is only
// logged: "[output] …" for a dictation, "[file] доставка: …" for a file.
void delayed_paste(const PasteDesk& desk, PasteRequest request, PasteCaller caller);

// Hands delayed_paste to the main thread and returns at once. A failed
// hand-over returns its error and writes nothing. Deliveries run strictly
// one after another, in the order they were handed over; each is one step
// on the main thread (pause, clipboard, keystroke) that runs no events in
// between.
std::expected<void, std::string> run_paste_on_main_thread(const PasteDesk& desk, std::string text, bool keystroke,
                                                          PasteCaller caller = PasteCaller::FileJob);

}  // namespace talvane
