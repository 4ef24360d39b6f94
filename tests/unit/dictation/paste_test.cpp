/*
 * Exercises the delivery of text through the clipboard and a paste keystroke, with fakes that
 * write to one shared journal so that the order of effects can be compared as a plain list.
 * desk_for joins the fakes with a hand-over closure that puts work into a MainQueue, and a test
 * plays the main thread by calling the queued closures itself. The desk refers to the journal and
 * the queue without owning them, so both must outlive it. Timers are simulated the same way where
 * a delivery has to wait for an earlier text to be fetched.
 */
#include "blocks/dictation/paste.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace talvane {
namespace {

// Records every clipboard write and keystroke in one journal, in order.
struct Journal {
  // A write is stored as "clipboard:" plus the text, so writing an empty text still leaves an
  // entry and differs from not writing.
  std::vector<std::string> entries;
};

class FakeClipboard : public Clipboard {
 public:
  FakeClipboard(Journal& journal, std::optional<std::string> failure) : journal_(journal), failure_(failure) {}
  std::expected<void, std::string> set_text(std::string_view text) override {
    // Failing before the journal is touched keeps a refused write out of the recorded order.
    if (failure_) return std::unexpected(*failure_);
    journal_.entries.push_back("clipboard:" + std::string(text));
    return {};
  }

 private:
  Journal& journal_;
  std::optional<std::string> failure_;
};

class FakeKeystroke : public PasteKeystroke {
 public:
  FakeKeystroke(Journal& journal, std::optional<std::string> failure) : journal_(journal), failure_(failure) {}
  std::expected<void, std::string> post() override {
    if (failure_) return std::unexpected(*failure_);
    journal_.entries.push_back("control+v");
    return {};
  }

 private:
  Journal& journal_;
  std::optional<std::string> failure_;
};

// The main thread of the tests: closures wait in a queue until run.
struct MainQueue {
  // Running a closure does not remove it, so the size counts accepted hand-overs, not work still
  // to do.
  std::vector<std::function<void()>> waiting;
  // When set, a hand-over fails with this message and queues nothing.
  std::optional<std::string> refuse;
};

// The hand-over closure captures main by reference. No timer function is supplied here; the test
// that needs one assigns run_on_main_thread_after itself.
PasteDesk desk_for(Journal& journal, MainQueue& main, std::optional<std::string> clipboard_failure = {},
                   std::optional<std::string> keystroke_failure = {}) {
  return PasteDesk{
      std::make_shared<FakeClipboard>(journal, clipboard_failure),
      std::make_shared<FakeKeystroke>(journal, keystroke_failure),
      [&main](std::function<void()> work) -> std::expected<void, std::string> {
        if (main.refuse) return std::unexpected(*main.refuse);
        main.waiting.push_back(std::move(work));
        return {};
      },
  };
}

TEST(PasteText, ClipboardFirstThenTheKeystrokeWhenAsked) {
  struct Case {
    const char* what;
    std::string text;
    bool keystroke;
    std::optional<std::string> clipboard_failure, keystroke_failure;
    std::vector<std::string> journal;
    std::optional<std::string> error;
  };
  // Two-byte letters, a four-byte emoji and a newline show that the text passes through byte for
  // byte.
  const std::string mixed = "Привет, мир 👋\nвторая строка";
  // The failures differ in what remains: a refused clipboard ends the paste with an empty journal,
  // while a failed keystroke comes after the write, so "clipboard:текст" stays and the error is
  // still returned.
  const Case cases[] = {
      {"flag off", mixed, false, {}, {}, {"clipboard:" + mixed}, {}},
      {"flag on", mixed, true, {}, {}, {"clipboard:" + mixed, "control+v"}, {}},
      {"empty text still pasted", "", true, {}, {}, {"clipboard:", "control+v"}, {}},
      {"clipboard refused: no keystroke", "текст", true, "gtk_clipboard_set_with_data: returned false", {}, {},
       "gtk_clipboard_set_with_data: returned false"},
      {"keystroke failed: the text stays", "текст", true, {}, "нет XTest", {"clipboard:текст"}, "нет XTest"},
  };
  for (const auto& c : cases) {
    Journal journal;
    MainQueue main;
    auto result = paste_text(desk_for(journal, main, c.clipboard_failure, c.keystroke_failure), c.text, c.keystroke);
    EXPECT_EQ(journal.entries, c.journal) << c.what;
    // Success is mapped to nullopt, so one comparison covers both outcomes, including an
    // unexpected error or a missing one.
    EXPECT_EQ(result ? std::nullopt : std::optional(result.error()), c.error) << c.what;
  }
}

TEST(RunPasteOnMainThread, DeliversLaterOnTheMainThreadAfterThePause) {
  Journal journal;
  MainQueue main;
  auto desk = desk_for(journal, main);
  // A true result means that the work was accepted by the main thread, not that the paste has
  // happened.
  ASSERT_TRUE(run_paste_on_main_thread(desk, "готово", true));
  EXPECT_TRUE(journal.entries.empty()) << "nothing is written before the main thread runs it";
  ASSERT_EQ(main.waiting.size(), 1u);

  // The clock starts right before the closure, so the time measured is spent inside it. The check
  // is a lower bound, which a slow machine cannot break.
  auto start = std::chrono::steady_clock::now();
  main.waiting.front()();
  EXPECT_GE(std::chrono::steady_clock::now() - start, kPasteDelay);
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"clipboard:готово", "control+v"}));
}

// Deliveries follow each other in order; after a keystroke the next one
// waits, with the main loop free, until the pasted text has been fetched.
TEST(RunPasteOnMainThread, NextDeliveryWaitsUntilThePastedTextWasFetched) {
  // Each write marks the text as not yet fetched, and the test sets the flag back to play the
  // program that reads the clipboard. It starts true, so nothing is pending before the first
  // write.
  struct TrackedClipboard : FakeClipboard {
    using FakeClipboard::FakeClipboard;
    std::expected<void, std::string> set_text(std::string_view text) override {
      fetched = false;
      return FakeClipboard::set_text(text);
    }
    bool text_was_fetched() const override { return fetched; }
    bool fetched = true;
  };
  Journal journal;
  MainQueue main;
  auto clipboard = std::make_shared<TrackedClipboard>(journal, std::nullopt);
  std::vector<std::function<void()>> timers;
  auto desk = desk_for(journal, main);
  desk.clipboard = clipboard;
  desk.run_on_main_thread_after = [&](std::chrono::milliseconds pause, std::function<void()> work) {
    EXPECT_EQ(pause, kFetchPoll);
    timers.push_back(std::move(work));
  };
  // The due timers are moved out first because a closure may schedule another one, and a push_back
  // into the vector being iterated would invalidate the loop. A timer added meanwhile waits for
  // the next call.
  auto run_timers = [&] {
    auto due = std::move(timers);
    timers.clear();
    for (auto& t : due) t();
  };
  ASSERT_TRUE(run_paste_on_main_thread(desk, "первый", true));
  ASSERT_TRUE(run_paste_on_main_thread(desk, "второй", true));
  ASSERT_EQ(main.waiting.size(), 2u);
  main.waiting[0]();
  main.waiting[1]();
  // Both closures have run, yet the second text is absent: it was put off instead of replacing the
  // first one, which is still unfetched.
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"clipboard:первый", "control+v"}));
  run_timers();
  EXPECT_EQ(journal.entries.size(), 2u) << "the first text was not fetched yet";
  clipboard->fetched = true;
  run_timers();
  EXPECT_EQ(journal.entries,
            (std::vector<std::string>{"clipboard:первый", "control+v", "clipboard:второй", "control+v"}));
  // The second write cleared the flag again, so it has to be set once more before the last poll
  // can end without scheduling another.
  clipboard->fetched = true;
  run_timers();
  EXPECT_TRUE(timers.empty()) << "the queue is idle again";
}

TEST(RunPasteOnMainThread, RefusedHandOverWritesNothing) {
  Journal journal;
  MainQueue main;
  main.refuse = "цикл событий остановлен";
  auto result = run_paste_on_main_thread(desk_for(journal, main), "текст", true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "цикл событий остановлен");
  EXPECT_TRUE(journal.entries.empty());
}

TEST(DelayedPaste, ErrorsAreLoggedWithTheCallersTag) {
  struct Case {
    PasteCaller caller;
    const char* line;
  };
  const Case cases[] = {
      {PasteCaller::Dictation, "[output] X-сервер не умеет XTest\n"},
      {PasteCaller::FileJob, "[file] доставка: X-сервер не умеет XTest\n"},
  };
  for (const auto& c : cases) {
    Journal journal;
    MainQueue main;
    testing::LogCapture log;
    // The queue is not run here, so the clipboard entry checked below shows that delayed_paste
    // does the work itself before it returns.
    delayed_paste(desk_for(journal, main, {}, "X-сервер не умеет XTest"), {"текст", true}, c.caller);
    EXPECT_EQ(log.text(), c.line);
    EXPECT_EQ(journal.entries, std::vector<std::string>{"clipboard:текст"});
  }
}

}  // namespace
}  // namespace talvane
